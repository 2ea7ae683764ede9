// Crash reports: the filter, the report files and their events.
#include <gtest/gtest.h>

#include "telemetry/telemetry.h"
#include "recording_app.h"

using nlohmann::json;
using namespace pw::telemetry;

namespace {
// Saves the global ENABLED flag and restores it on destruction, so a test that changes it leaves
// later tests as it found them.
struct EnabledFlag {
  bool saved = ENABLED.load();
  ~EnabledFlag() { ENABLED = saved; }
};
}  // namespace

TEST(Telemetry, TheFilterDropsEverythingWhileDisabled) {
  EnabledFlag keep;
  ENABLED = false;
  // While disabled, every event is dropped: the filter returns an empty result.
  EXPECT_FALSE(filter_event(Event{{{"a", 1}}}));
  ENABLED = true;
  // While enabled, the event passes with its body unchanged.
  auto e = filter_event(Event{{{"a", 1}}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body["a"], 1);
}

TEST(Telemetry, ReleaseName) { EXPECT_EQ(release(), "plexiwander@1.8.0"); }

TEST(Telemetry, AnExceptionReportBecomesOneEvent) {
  pw::test::TestHome home;
  // The message contains a newline and is written into a report file under the given folder; the
  // call returns that file's path.
  auto file = write_exception_report(home.path() / "reports", "uncaught exception: bad\nthing");
  ASSERT_TRUE(file);
  auto event = parse_report(pw::test::read_file(*file));
  ASSERT_TRUE(event);
  const json& b = event->body;
  EXPECT_EQ(b["release"], "plexiwander@1.8.0");
  EXPECT_EQ(b["level"], "fatal");
  EXPECT_EQ(b["exception"]["values"][0]["type"], "exception");
  // Newlines in the message become spaces in the event's exception value.
  EXPECT_EQ(b["exception"]["values"][0]["value"], "uncaught exception: bad thing");
  EXPECT_TRUE(b["timestamp"].is_number());
  // The event id is 32 characters long.
  EXPECT_EQ(b["event_id"].get<std::string>().size(), 32u);
  EXPECT_TRUE(b["contexts"]["os"].contains("name"));
}

TEST(Telemetry, ASignalReportNamesTheSignal) {
  // The cause line is signal=11. The one backtrace line after it becomes a single stack frame.
  std::string text = report_header(release()) + "time=5\nsignal=11\n./plexiwander(+0x1234)[0x55]\n";
  auto event = parse_report(text);
  ASSERT_TRUE(event);
  // The signal number is reported by its name, so 11 appears as SIGSEGV.
  EXPECT_EQ(event->body["exception"]["values"][0]["value"], "fatal signal SIGSEGV");
  EXPECT_EQ(event->body["exception"]["values"][0]["stacktrace"]["frames"].size(), 1u);
}

TEST(Telemetry, WhatIsNoReportIsRefused) {
  EXPECT_FALSE(parse_report(""));
  // Text without the report header is refused.
  EXPECT_FALSE(parse_report("hello\n{}\n"));
  EXPECT_FALSE(parse_report(report_header(release())));  // cut short before the cause
  // A correct first line followed by text that is not JSON is refused even though a cause line
  // follows.
  EXPECT_FALSE(parse_report("PWCRASH 1\nnot json\nsignal=6\n"));
}

TEST(Telemetry, NothingIsSentWithoutAnEndpointOrWhileDisabled) {
  EnabledFlag keep;
  pw::test::TestHome home;
  auto file = write_exception_report(home.path() / "reports", "x");
  ASSERT_TRUE(file);
  ENABLED = true;
  // An empty endpoint makes the client inactive, so it sends nothing even while telemetry is
  // enabled.
  Client inert(Options{"", release(), 1.0, 100, home.path() / "reports"});
  EXPECT_FALSE(inert.active());
  EXPECT_EQ(inert.send_pending(), 0u);
  ENABLED = false;
  // With an endpoint but telemetry disabled, send_pending still sends nothing.
  Client off(Options{"http://127.0.0.1:9/", release(), 1.0, 100, home.path() / "reports"});
  // Nothing was sent and the report file remains on disk.
  EXPECT_EQ(off.send_pending(), 0u);
  EXPECT_TRUE(std::filesystem::exists(*file));  // kept for when sending is allowed
}
