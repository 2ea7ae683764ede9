// The outside-process runner with small shell scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "converters/runner/runner.h"
#include "recording_app.h"

using namespace pw;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets a home, a recording app and an ActiveConversions state that the runner registers
// children in. TearDown restores the 15-minute watchdog because some tests shorten it.
struct Fixture : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  std::shared_ptr<ActiveConversions> active = std::make_shared<ActiveConversions>();
  void SetUp() override { app.states().manage(active); }
  void TearDown() override { set_watchdog_limit_for_tests(15min); }

  // Runs a shell script with the progress band a to b, under the key that progress() expects.
  ConvResult<std::string> sh(const std::string& script, double a = 0.1, double b = 0.9,
                             const std::string& key = "/in/file.png") {
    return run_streaming(Command("/bin/sh", {"-c", script}), app, key, a, b);
  }
  // Collects the values of conversion-progress events, checking that each has stage "converting"
  // and the fixture's key; a null progress becomes NaN.
  std::vector<double> progress() const {
    std::vector<double> v;
    for (auto& e : app.events_named("conversion-progress")) {
      EXPECT_EQ(e.payload["stage"], "converting");
      EXPECT_EQ(e.payload["filePath"], "/in/file.png");
      v.push_back(e.payload["progress"].is_null() ? NAN : e.payload["progress"].get<double>());
    }
    return v;
  }
};

// Gone, or a zombie waiting for its new parent to reap it.
bool process_gone(pid_t pid) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  // In /proc/PID/stat the state follows the command name in parentheses, so ") Z " marks a zombie,
  // and an empty read means the process is gone.
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition met during the final sleep still counts.
  return f();
}

}  // namespace

TEST_F(Fixture, ProgressLineMapsOntoTheBandAndStaysOutOfTheLog) {
  auto r = sh("echo 'PROGRESS 0.25' >&2");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "");
  auto p = progress();
  ASSERT_EQ(p.size(), 1u);
  // 0.25 of the band 0.1 to 0.9 is 0.1 + 0.8 × 0.25 = 0.3, and the line is not kept in the
  // returned log.
  EXPECT_NEAR(p[0], 0.3, 1e-12);
}

TEST_F(Fixture, ProgressIsClampedToTheBand) {
  auto r = sh("echo 'PROGRESS 1.7' >&2; echo 'PROGRESS -3' >&2; echo 'PROGRESS   0.5  ' >&2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
  auto p = progress();
  ASSERT_EQ(p.size(), 3u);
  // 1.7 clamps to 0.9 and -3 to 0.1. Surrounding spaces are allowed, and 0.5 gives 0.1 + 0.8 × 0.5
  // = 0.5.
  EXPECT_NEAR(p[0], 0.9, 1e-12);
  EXPECT_NEAR(p[1], 0.1, 1e-12);
  EXPECT_NEAR(p[2], 0.5, 1e-12);
}

TEST_F(Fixture, ProgressWordAloneOrWithLettersIsALogLine) {
  auto r = sh("echo 'PROGRESS' >&2; echo 'PROGRESS abc' >&2; echo 'PROGRESS: 0.5' >&2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "PROGRESS\nPROGRESS abc\nPROGRESS: 0.5\n");
  // Each of these lines still gives an event, as plain log lines do.
  EXPECT_EQ(progress().size(), 3u);
}

TEST_F(Fixture, PlainLinesGivePseudoProgress) {
  auto r = sh("echo one >&2; echo two >&2; echo three >&2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "one\ntwo\nthree\n");
  auto p = progress();
  ASSERT_EQ(p.size(), 3u);
  // The nth plain line gives a + (b - a) × (1 - 1 / (1 + 0.1n)), which rises towards b without
  // reaching it.
  EXPECT_NEAR(p[0], 0.1 + 0.8 * (1 - 1 / 1.1), 1e-12);
  EXPECT_NEAR(p[1], 0.1 + 0.8 * (1 - 1 / 1.2), 1e-12);
  EXPECT_NEAR(p[2], 0.1 + 0.8 * (1 - 1 / 1.3), 1e-12);
  EXPECT_NEAR(p[0], 0.1 + 0.8 * 0.0909090909, 1e-9);
}

TEST_F(Fixture, EmptyLinesAndRunsOfLineEndsCountOnce) {
  auto r = sh("printf 'a\\r\\nb\\n\\n\\r\\r' >&2");
  ASSERT_TRUE(r.ok());
  // CRLF counts as one line end, the blank line and trailing CRs add nothing, and lines come back
  // ending in LF.
  EXPECT_EQ(*r, "a\nb\n");
  EXPECT_EQ(progress().size(), 2u);
}

TEST_F(Fixture, CarriageReturnRedrawsAreLinesAsTheyArrive) {
  auto r = sh("printf '10%%\\r20%%\\r30%%\\r' >&2");
  ASSERT_TRUE(r.ok());
  // Each CR ends a line, so a redrawn counter gives one line and one event per redraw.
  EXPECT_EQ(*r, "10%\n20%\n30%\n");
  EXPECT_EQ(progress().size(), 3u);
}

TEST_F(Fixture, FinalLineWithoutEndIsLoggedWithoutAnEvent) {
  auto r = sh("printf 'first\\nlast' >&2");
  ASSERT_TRUE(r.ok());
  // The unterminated last line gets an LF in the log but no event.
  EXPECT_EQ(*r, "first\nlast\n");
  EXPECT_EQ(progress().size(), 1u);
}

TEST_F(Fixture, FinalProgressLineWithoutEndIsNotParsed) {
  auto r = sh("printf 'PROGRESS 0.5' >&2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "PROGRESS 0.5\n");
  // Unterminated, it is logged as text and gives no progress.
  EXPECT_TRUE(progress().empty());
}

TEST_F(Fixture, NonUtf8ByteIsReadAsLatin1) {
  auto r = sh("printf 'caf\\351\\n' >&2");
  ASSERT_TRUE(r.ok());
  // Byte 0xE9 is read as the Latin-1 é and stored as its UTF-8 pair C3 A9.
  EXPECT_EQ(*r, "caf\xC3\xA9\n");
}

TEST_F(Fixture, StandardOutputFollowsTheErrorLines) {
  auto r = sh("echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  ASSERT_TRUE(r.ok());
  // The log holds all the error lines first and then standard output, however the two were
  // interleaved.
  EXPECT_EQ(*r, "err1\nerr2\nout1\nout2\n");
}

TEST_F(Fixture, StandardOutputThatIsNotUtf8AddsNothing) {
  auto r = sh("echo err >&2; printf 'caf\\351\\n'");
  ASSERT_TRUE(r.ok());
  // Invalid UTF-8 on standard output is dropped whole.
  EXPECT_EQ(*r, "err\n");
}

TEST_F(Fixture, ExitStatusTwoFailsWithTheTrimmedLog) {
  auto r = sh("printf '  bad input \\n' >&2; exit 2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::Failed);
  // The log is trimmed of surrounding spaces and follows the exit status after a colon.
  EXPECT_EQ(r.error().detail(), "process exited with exit status: 2: bad input");
  EXPECT_EQ(r.error().text(), "conversion failed: process exited with exit status: 2: bad input");
}

// A tool that says a lot: the line with the cause comes first.
TEST_F(Fixture, ALongLogStartsWithItsCause) {
  auto r = sh("printf 'GPL Ghostscript 10.00.0\\n   **** Error: Cannot find a %%%%EOF marker.\\n"
              "   ****         The file has been damaged.\\n' >&2; exit 1");
  ASSERT_FALSE(r.ok());
  // printf turns %%%% into %%. The detail is the cause line without its "**** Error:" lead, and
  // the text is the cause, a line break, then the full report.
  EXPECT_EQ(r.error().detail(), "Cannot find a %%EOF marker.");
  EXPECT_EQ(r.error().report().rfind("process exited with exit status: 1: GPL Ghostscript", 0), 0u) << r.error();
  EXPECT_EQ(r.error().text(), "conversion failed: Cannot find a %%EOF marker.\n" + r.error().report());

  const std::vector<std::pair<std::string, std::string>> causes = {
      {"Traceback (most recent call last):\n  File \"x.py\"\nValueError: Not a ZIP file\n1% Converting\n",
       "ValueError: Not a ZIP file"},
      {"Warning: failed to launch javaldx\nError: source file could not be loaded\n", "source file could not be loaded"},
      {"first\nthe last words\n\n", "the last words"},
      {"", ""},
  };
  // A Python traceback gives its exception line rather than the later progress line, and a leading
  // "Error:" is stripped. Otherwise the cause is the last non-empty line, and an empty log gives
  // an empty cause.
  for (const auto& [log, cause] : causes) EXPECT_EQ(runner_detail::failure_cause(log), cause) << log;
}

TEST_F(Fixture, KilledBySignalIsDescribed) {
  auto r = sh("echo dying >&2; kill -9 $$");
  ASSERT_FALSE(r.ok());
  // The signal's number and name come first, then the log.
  EXPECT_EQ(r.error().detail(), "process exited with signal: 9 (SIGKILL): dying");
}

TEST_F(Fixture, MissingProgramFailsToSpawnWithoutEvents) {
  auto r = run_streaming(Command("/nonexistent/tool"), app, "/in/file.png", 0.1, 0.9);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail().rfind("failed to spawn process: ", 0), 0u) << r.error().detail();
  EXPECT_NE(r.error().detail().find("No such file"), std::string::npos);
  // A failed spawn sends no events and leaves nothing registered.
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(active->idle());
}

TEST_F(Fixture, RegisteredWhileRunningAndRemovedAfter) {
  auto marker = home.path() / "started";
  std::thread t([&] { (void)sh("touch " + marker.string() + "; sleep 0.5"); });
  // The child may run before the runner has registered it.
  EXPECT_TRUE(wait_until([&] {
    // Exactly one child is registered under the key while the script sleeps.
    return fs::exists(marker) && active->children("/in/file.png").size() == 1;
  }));
  t.join();
  // The entry is removed once the run ends.
  EXPECT_TRUE(active->idle());
}

TEST_F(Fixture, RunsWithoutTheStateObject) {
  test::RecordingApp bare(home.path());
  // This app manages no ActiveConversions, yet the run still works and a cancel answers false.
  auto r = run_streaming(Command("/bin/sh", {"-c", "echo hi >&2"}), bare, "k", 0, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "hi\n");
  auto c = cancel_conversion(bare, "k");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(*c);
}

TEST_F(Fixture, CancelOfAKeyNotRunningAnswersFalse) {
  auto c = cancel_conversion(app, "/not/running.png");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(*c);
}

TEST_F(Fixture, CancelEndsTheWholeGroupGrandchildIncluded) {
  auto marker = home.path() / "grandchild.pid";
  ConvResult<std::string> result = fail(ConversionError::failed("not run"));
  auto started = std::chrono::steady_clock::now();
  std::thread t([&] {
    // The shell backgrounds a long sleep and writes its pid, so the grandchild shares the child's
    // process group.
    result = sh("sleep 60 & echo $! > " + marker.string() + "; echo working >&2; wait");
  });
  // Written by the child, which may run before the runner has registered it.
  ASSERT_TRUE(wait_until([&] { return !test::read_file(marker).empty() && !active->children("/in/file.png").empty(); }));
  pid_t grandchild = std::stoi(test::read_file(marker));
  ASSERT_FALSE(process_gone(grandchild));
  auto c = cancel_conversion(app, "/in/file.png");
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(*c);
  t.join();
  // Well short of the 60 s sleep, so the cancel is what ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail().rfind("process exited with signal: 9 (SIGKILL)", 0), 0u)
      << result.error().detail();
  // Killing the group takes the backgrounded sleep with it.
  EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); })) << "the grandchild outlived its group";
  // The entry went with the cancel; a second cancel finds nothing.
  auto again = cancel_conversion(app, "/in/file.png");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

// The page operations' captured runs: both streams kept apart, and a cancel of the key ends the run.
TEST_F(Fixture, CapturedRunKeepsBothStreamsAndACancelEndsIt) {
  auto r = run_captured(Command("/bin/sh", {"-c", "echo out; echo one >&2; printf two >&2; exit 3"}), app, "/in/a.pdf",
                        "sh");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  // The unterminated "two" gets an LF, and a nonzero exit is still an ok capture with status code
  // 3.
  EXPECT_EQ(r->err, "one\ntwo\n");
  EXPECT_EQ(r->status.code, 3);

  Result<Captured, std::string> cancelled = fail(std::string("not run"));
  std::thread t([&] { cancelled = run_captured(Command("/bin/sh", {"-c", "sleep 60"}), app, "/in/a.pdf", "sh"); });
  ASSERT_TRUE(wait_until([&] { return !active->children("/in/a.pdf").empty(); }));
  auto c = cancel_conversion(app, "/in/a.pdf");
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(*c);
  t.join();
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // A cancelled captured run is still ok, with its status showing signal 9.
  EXPECT_EQ(cancelled->status.signal, 9);
}

TEST_F(Fixture, OneMebibyteOfStandardOutputDoesNotHang) {
  auto start = std::chrono::steady_clock::now();
  // Far more output than a pipe buffer holds, with error lines still coming, so both streams must
  // be drained while the child runs.
  auto r = sh("head -c 1048576 /dev/zero | tr '\\0' 'x'; i=0; while [ $i -lt 200 ]; do echo line $i >&2; i=$((i+1)); done");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Each of the 200 lines takes 6 bytes for "line ", a space and the LF, plus its digits: 10 × 1 +
  // 90 × 2 + 100 × 3 = 490.
  EXPECT_EQ(r->size(), 1048576u + 200 * 6 + 490);  // "line N\n" for N < 200: 490 digits
  EXPECT_EQ(r->substr(r->size() - 1048576), std::string(1048576, 'x'));
  EXPECT_EQ(progress().size(), 200u);
}

TEST_F(Fixture, ChattyStandardErrorAndOutputTogetherDoNotStall) {
  auto r = sh("head -c 1048576 /dev/zero | tr '\\0' 'y' >&2 & head -c 1048576 /dev/zero | tr '\\0' 'z'; wait");
  ASSERT_TRUE(r.ok());
  // 2 MiB of data plus the LF added to the error stream's one unterminated line.
  EXPECT_EQ(r->size(), 1048576u * 2 + 1);  // the error stream's one line gets its LF
}

TEST_F(Fixture, WatchdogKillsTheGroupAfterTheShortenedLimit) {
  set_watchdog_limit_for_tests(300ms);
  auto marker = home.path() / "grandchild.pid";
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 60 & echo $! > " + marker.string() + "; wait");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail().rfind("process exited with signal: 9 (SIGKILL)", 0), 0u) << r.error().detail();
  // The run lasted about the 300 ms limit, allowing 50 ms of slack for timing.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s);
  pid_t grandchild = std::stoi(test::read_file(marker));
  EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }));
}

TEST_F(Fixture, WatchdogLeavesAQuickRunAlone) {
  // A 2 s limit that a one-line script stays well under.
  set_watchdog_limit_for_tests(2s);
  auto r = sh("echo fine >&2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "fine\n");
}

TEST_F(Fixture, ManyRunsAtOnceUnderTheirOwnKeys) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      auto r = run_streaming(Command("/bin/sh", {"-c", "echo " + std::to_string(i) + " >&2"}), app,
                             "/k/" + std::to_string(i), 0, 1);
      // Each run's log holds only its own number, so output does not cross between keys.
      if (r.ok() && *r == std::to_string(i) + "\n") ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_TRUE(active->idle());
}

TEST(RunnerDetail, ProgressParsing) {
  using runner_detail::parse_progress_line;
  EXPECT_EQ(parse_progress_line("PROGRESS 0.25"), 0.25);
  EXPECT_EQ(parse_progress_line("PROGRESS 1e-1"), 0.1);
  EXPECT_EQ(parse_progress_line("PROGRESS .5"), 0.5);
  // inf comes back as 1.0 while NaN passes through; hex, a trailing percent sign, a missing
  // number, a missing space and lowercase are all rejected.
  EXPECT_EQ(parse_progress_line("PROGRESS inf"), 1.0);
  EXPECT_TRUE(std::isnan(*parse_progress_line("PROGRESS NaN")));
  EXPECT_FALSE(parse_progress_line("PROGRESS 0x10"));
  EXPECT_FALSE(parse_progress_line("PROGRESS 0.5%"));
  EXPECT_FALSE(parse_progress_line("PROGRESS "));
  EXPECT_FALSE(parse_progress_line("PROGRESSX0.5"));
  EXPECT_FALSE(parse_progress_line("progress 0.5"));
}

TEST(RunnerDetail, Trim) {
  EXPECT_EQ(runner_detail::trim("  a b \n\t"), "a b");
  // C2 A0 is the UTF-8 no-break space, trimmed like ASCII whitespace, while a multibyte letter at
  // the end is kept.
  EXPECT_EQ(runner_detail::trim("\xC2\xA0x\xC2\xA0"), "x");
  EXPECT_EQ(runner_detail::trim(""), "");
  EXPECT_EQ(runner_detail::trim("caf\xC3\xA9"), "caf\xC3\xA9");
}
