/*
 * Tests the brew output-stream pieces: percent extraction, escape cleaning, the stage table that
 * turns brew lines into messages and progress ranges held in a SharedProgress, the heartbeat that
 * measures the in-flight download, failure condensing, line splitting, and run_streaming, which
 * applies them to a child process. Progress tests record through a RecordingApp and count the
 * install-progress events each call emits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "brew_test_util.h"
#include "sidecar/brew_stream.h"
#include "sidecar/brew_table.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::package_manager;
using pw::test::RecordingApp;
using pw::test::TestHome;

// The last number before a % within 0 to 100 is taken, so "10% then 20%" gives 20; 150%, a bare %
// and a dotted version such as 1.2.3% give nothing.
TEST(BrewStream, PercentCandidates) {
  struct Case { const char* line; std::optional<double> want; };
  const Case cases[] = {
      {"######################                    45.3%", 45.3},
      {"done 150%", std::nullopt},
      {"version 1.2.3%", std::nullopt},
      {"10% then 20%", 20.0},
      {"100%", 100.0},
      {"% alone", std::nullopt},
      {"0%", 0.0},
  };
  for (auto& c : cases) EXPECT_EQ(last_percent(c.line), c.want) << c.line;
}

// Whole ESC [ sequences are removed, an ESC not followed by [ stays, an unfinished sequence at the
// end is dropped, and surrounding spaces are trimmed.
TEST(BrewStream, CleansColourSequences) {
  EXPECT_EQ(clean_log_line("\x1b[34m==>\x1b[0m Pouring x"), "==> Pouring x");
  EXPECT_EQ(clean_log_line("  \x1b" "x stays  "), "\x1bx stays");
  EXPECT_EQ(clean_log_line("cut \x1b[12"), "cut");
}

// A percent maps into the download range as 5 + p × 0.8, so 45.3% gives 41.24 under a ceiling of
// 85; Fetching keeps that value, Pouring lifts to at least 88 under 97, and the success line to at
// least 94 under 99.
TEST(BrewStream, StageTableAndPercentages) {
  TestHome home;
  RecordingApp app(home.path());
  struct Step { const char* line; const char* message; double at_least; double ceiling; };
  // Each row runs on the state the previous rows left.
  const Step steps[] = {
      {"######################   45.3%", "Preparing…", 41.24, 85},
      {"==> Fetching ffmpeg", "Downloading…", 41.24, 85},
      {"==> Pouring ffmpeg--7.1.arm64_sonoma.bottle.tar.gz", "Installing…", 88, 97},
      {"\xF0\x9F\x8D\xBA  /opt/homebrew/Cellar/ffmpeg/7.1", "Finishing…", 94, 99},
  };
  SharedProgress shared;
  for (auto& s : steps) {
    emit_progress_line(app, "ffmpeg", shared, s.line);
    EXPECT_EQ(shared.state.message, s.message) << s.line;
    EXPECT_GE(shared.state.progress, s.at_least) << s.line;
    EXPECT_EQ(shared.state.ceiling, s.ceiling) << s.line;
  }
  // An Uninstalling line starts the removal stage at 30 or more.
  SharedProgress removal;
  emit_progress_line(app, "qpdf", removal, "==> Uninstalling /opt/homebrew/Cellar/qpdf/11.9 (107 files)");
  EXPECT_EQ(removal.state.message, "Removing…");
  EXPECT_GE(removal.state.progress, 30);

  // A line with no usable percent only nudges a fresh state, here to 2.4.
  SharedProgress creep;
  emit_progress_line(app, "x", creep, "done 150%");
  EXPECT_DOUBLE_EQ(creep.state.progress, 2.4);

  // Six events: one per step above, one for the removal and one for the out-of-range line.
  auto events = app.events_named("install-progress");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].payload,
            nlohmann::json::parse(R"({"tool":"ffmpeg","stage":"installing","progress":41.24,"message":"Preparing…"})"));
}

// A plain line keeps the detail in the message, while a percent line clears it so only the stage
// remains.
TEST(BrewStream, DetailClearedByOtherLines) {
  TestHome home;
  RecordingApp app(home.path());
  SharedProgress shared;
  shared.state.message = "Downloading…";
  shared.state.detail = "3 MB";
  emit_progress_line(app, "ffmpeg", shared, "Downloading https://example.invalid/x");
  EXPECT_EQ(app.events().back().payload["message"], "Downloading… 3 MB");
  emit_progress_line(app, "ffmpeg", shared, "########   12.0%");
  EXPECT_FALSE(shared.state.detail);
  EXPECT_EQ(app.events().back().payload["message"], "Downloading…");
}

// With no .incomplete file and an 80 MB size, the heartbeat creeps 0.004 of the 83-point gap from
// 2 to 85: 2.332.
TEST(BrewStream, HeartbeatMeasuresTheInFlightFile) {
  TestHome home;
  RecordingApp app(home.path());
  auto cache = brew::download_cache();
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  auto since = std::chrono::system_clock::now() - std::chrono::seconds(2);

  SharedProgress creep;
  heartbeat_tick(app, "soffice", creep, 80000000ull, since);
  EXPECT_DOUBLE_EQ(creep.state.progress, 2 + 83 * 0.004);
  EXPECT_LT(creep.state.progress, 85);

  // A sparse 12.4 MB file written now, newer than since.
  fs::path partial = *cache / "libreoffice--7.4.deb.incomplete";
  { int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT, 0600); ASSERT_EQ(::ftruncate(fd, 12400000), 0); ::close(fd); }
  SharedProgress measured;
  // 12.4 of 80 MB maps to 5 + 12.4 / 80 × 80 = 17.4; the message shows whole megabytes.
  heartbeat_tick(app, "soffice", measured, 80000000ull, since);
  EXPECT_EQ(app.events().back().payload["message"], "Downloading… 12 of 80 MB");
  EXPECT_NEAR(measured.state.progress, 17.4, 1e-9);

  SharedProgress unsized;
  // With no expected size the message shows only the bytes so far and progress stays at 2.
  heartbeat_tick(app, "ffmpeg", unsized, std::nullopt, since);
  EXPECT_EQ(app.events().back().payload["message"], "Downloading… 12 MB");
  EXPECT_DOUBLE_EQ(unsized.state.progress, 2);

  // A file older than the run does not count.
  EXPECT_FALSE(active_download_bytes(std::chrono::system_clock::now() + std::chrono::hours(1)));
}

// The last Error: line is returned; not-writable and Permission denied texts become
// SETUP_NOT_OWNER:; with no lines the program is named with Some(code) for an exit or None for a
// signal.
TEST(BrewStream, FailureTexts) {
  ExitStatus code1{true, 1};
  std::vector<std::string> tail = {"==> Fetching x", "Warning: slow", "Error: Cannot install x because y"};
  EXPECT_EQ(condense_failure(tail, "/b/brew", code1), "Error: Cannot install x because y");
  EXPECT_EQ(condense_failure({"Error: /opt/homebrew/Cellar is not writable."}, "/b/brew", code1), "SETUP_NOT_OWNER:");
  EXPECT_EQ(condense_failure({"Permission denied @ rb_sysopen"}, "/b/brew", code1), "SETUP_NOT_OWNER:");
  EXPECT_EQ(condense_failure({}, "/opt/homebrew/bin/brew", code1), "/opt/homebrew/bin/brew exited with status Some(1)");
  ExitStatus killed;
  killed.signal = 9;
  EXPECT_EQ(condense_failure({}, "brew", killed), "brew exited with status None");

  // ErrorTail keeps the last 32 lines, so 40 pushes leave 9 to 40; with no Error: line,
  // condense_failure joins the last 8.
  ErrorTail t;
  for (int i = 1; i <= 40; ++i) t.push("line " + std::to_string(i));
  ASSERT_EQ(t.lines.size(), 32u);
  EXPECT_EQ(t.lines.front(), "line 9");
  std::vector<std::string> kept(t.lines.begin(), t.lines.end());
  EXPECT_EQ(condense_failure(kept, "brew", code1),
            "line 33\nline 34\nline 35\nline 36\nline 37\nline 38\nline 39\nline 40");
}

// Closing the write end lets stream_lines reach end of file. \r, \n and \r\n each end a line,
// empty lines are dropped, and the unterminated last piece is still delivered.
TEST(BrewStream, LinesSplitOnCarriageReturns) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string text = "a\r\nbb\r###  10%\r###### 20%\n\n\nlast";
  ASSERT_EQ(::write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(p[1]);
  std::vector<std::string> lines;
  stream_lines(p[0], [&](std::string l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "###  10%", "###### 20%", "last"}));
}

// Partial lines carry across feed calls, including a UTF-8 character and a \r\n split between
// chunks; an invalid byte becomes the replacement character, and the unterminated tail waits for
// finish().
TEST(BrewStream, LinesJoinAcrossChunksAndAreMadeValid) {
  std::vector<std::string> lines;
  LineSplitter split([&](std::string l) { lines.push_back(std::move(l)); });
  for (std::string_view chunk : {"==> Pou", "ring caf\xC3", "\xA9\r", "\n", "bad \xFF byte\nno end"}) split.feed(chunk);
  EXPECT_EQ(lines, (std::vector<std::string>{"==> Pouring caf\xC3\xA9", "bad \xEF\xBF\xBD byte"}));
  split.finish();
  EXPECT_EQ(lines.back(), "no end");
  EXPECT_EQ(lines.size(), 3u);
}

// Stderr holds \r-separated percent lines; every event must name qpdf, never fall, and end at 5 +
// 90 × 0.8 = 77 or more, and the error is the last Error: line.
TEST(BrewStream, RunStreamingReportsLinesAndTheFailure) {
  TestHome home;
  RecordingApp app(home.path());
  fs::path script = pw::test::write_script(home.path() / "fake-brew",
                                           "echo '==> Fetching qpdf'\n"
                                           "printf '#### 50.0%%\\r#### 90.0%%\\n' >&2\n"
                                           "echo 'Warning: something' >&2\n"
                                           "echo 'Error: qpdf: no bottle available' >&2\n"
                                           "exit 1\n");
  auto r = run_streaming(app, "qpdf", Command(script.string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error: qpdf: no bottle available");
  auto events = app.events_named("install-progress");
  ASSERT_GE(events.size(), 4u);
  double last = 0;
  for (auto& e : events) {
    EXPECT_EQ(e.payload["tool"], "qpdf");
    EXPECT_GE(e.payload["progress"].get<double>(), last);
    last = e.payload["progress"].get<double>();
  }
  EXPECT_GE(last, 90 * 0.8 + 5);

  // A program that cannot start gives the spawn message; /bin/true succeeds.
  auto missing = run_streaming(app, "qpdf", Command((home.path() / "nope").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("failed to spawn package manager: ", 0), 0u);

  EXPECT_TRUE(run_streaming(app, "qpdf", Command("/bin/true")));
}
