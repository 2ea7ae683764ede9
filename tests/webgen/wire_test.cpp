// The records' page module: the replies' declarations match their writers,
// and a member the back end gains fails the page's type check until every
// builder of that record says what it sends for it.
#include "converters/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "converters/detect.h"
#include "converters/progress.h"
#include "core/process.h"
#include "recording_app.h"

namespace pw {
namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}
std::vector<std::string> keys_of(const WireRecord& r) {
  std::vector<std::string> keys;
  for (const auto& f : r.fields) keys.push_back(f.key);
  return keys;
}

TEST(WireRecords, RepliesDeclareWhatTheirWritersWrite) {
  ConversionResult result;
  result.notice = "Left out of the archive: a (a link)";
  EXPECT_EQ(keys_of(to_json(result)), keys_of(conversion_result_wire()));
  // A result without a notice leaves it out, which only an optional member allows.
  for (const auto& f : conversion_result_wire().fields) EXPECT_EQ(f.required, f.key != "notice") << f.key;
  EXPECT_EQ(keys_of(to_json(FormatResult{})), keys_of(format_result_wire()));
  ConversionProgress progress;
  progress.conversion_id = "c1";
  EXPECT_EQ(keys_of(to_json(progress)), keys_of(conversion_progress_wire()));
  // Without a conversion the id is left out, which only an optional member allows.
  auto declared = conversion_progress_wire().fields;
  for (const auto& f : declared) EXPECT_EQ(f.required, f.key != "conversionId") << f.key;
}

TEST(WireRecords, AMemberAddedToARequestFailsThePagesTypeCheck) {
  auto node = find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  const std::filesystem::path web = std::filesystem::path(PW_SOURCE_DIR) / "web";
  auto records = request_wire_records();
  std::vector<std::string> added;
  for (auto& r : records) {
    added.push_back("added" + r.name + "Member");
    r.fields.push_back({added.back(), "string | null", false});
  }
  auto replies = reply_wire_records();
  records.insert(records.end(), replies.begin(), replies.end());
  test::TestHome home;
  auto module = test::write_file(home.path() / "wire.ts", wire_module(records));

  Command tsc(node->string(), {(web / "scripts/typecheck.mjs").string(), "bindings/wire.ts=" + module.string()});
  tsc.cwd = web;
  // A whole type check of the page: CPU work that a busy machine stretches, so the limit is the
  // runner's own and only catches a hang.
  auto run = run_capture(tsc);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_FALSE(run.value().timed_out) << "the type check did not finish";
  EXPECT_FALSE(run.value().status.success()) << run.value().out << run.value().err;
  for (const auto& name : added)
    EXPECT_NE(run.value().out.find("'" + name + "'"), std::string::npos) << name << " not named in:\n" << run.value().out;
}

}  // namespace
}  // namespace pw
