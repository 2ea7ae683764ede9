// The records' page module: the replies' declarations match their writers,
// and a member the back end gains fails the page's type check until every
// builder of that record says what it sends for it.
#include "converters/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "converters/detect.h"
#include "converters/progress.h"
#include "converters/transcribe/transcribe.h"
#include "core/process.h"
#include "quickdrop/quickdrop.h"
#include "recording_app.h"
#include "sidecar/brew_stream.h"
#include "sidecar/tools_commands.h"
#include "update/commands.h"
#include "watch/commands.h"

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
// Writers that build an unordered object give their keys sorted.
template <class Json>
std::vector<std::string> sorted_keys_of(const Json& j) {
  auto keys = keys_of(nlohmann::ordered_json(j));
  std::sort(keys.begin(), keys.end());
  return keys;
}
std::vector<std::string> sorted_keys_of(const WireRecord& r) {
  auto keys = keys_of(r);
  std::sort(keys.begin(), keys.end());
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

// The records of the commands and events, which the page's records module
// declares: every member each writer writes, and only those.
TEST(WireRecords, BridgeRecordsDeclareWhatTheirWritersWrite) {
  EXPECT_EQ(keys_of(to_json(TranscribeStatus{})), keys_of(transcribe_status_wire()));
  EXPECT_EQ(keys_of(quickdrop::to_json(quickdrop::EditRequest{})), keys_of(quickdrop::edit_request_wire()));
  EXPECT_EQ(keys_of(quickdrop::to_json(quickdrop::ShowPayload{})), keys_of(quickdrop::show_payload_wire()));
  EXPECT_EQ(sorted_keys_of(download::to_json(download::InstallProgress{})),
            sorted_keys_of(download::install_progress_wire()));
  EXPECT_EQ(sorted_keys_of(update_info_json(update::Release{})), sorted_keys_of(update_info_wire()));
  test::TestHome home;
  test::RecordingApp app(home.path());
  auto setup = watch::commands::finder_rename_setup(app);
  ASSERT_TRUE(setup);
  EXPECT_EQ(sorted_keys_of(*setup), sorted_keys_of(watch::commands::finder_rename_setup_wire()));
  auto manager = commands::get_package_manager(app);
  ASSERT_TRUE(manager);
  EXPECT_EQ(sorted_keys_of(*manager), sorted_keys_of(commands::package_manager_wire()));
  auto tools = commands::check_all_tools(app);
  ASSERT_TRUE(tools);
  ASSERT_FALSE(tools->empty());
  for (const auto& tool : *tools) EXPECT_EQ(sorted_keys_of(tool), sorted_keys_of(commands::tool_info_wire())) << tool;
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
