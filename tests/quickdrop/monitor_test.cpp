#include "quickdrop/monitor.h"

#include <gtest/gtest.h>

#include "recording_app.h"

using namespace pw::quickdrop;
using pw::test::RecordingApp;
using pw::test::TestHome;

namespace {

// A scripted desktop: each sleep of the monitor moves to the next frame; the
// last frame holds (button up) so a pass always ends.
struct Frame {
  InputState in;
  std::uint64_t count = 0;
};

struct Script : DragSource, WheelWindow {
  std::vector<Frame> frames;
  std::vector<std::string> paths;
  size_t at = 0;
  std::vector<std::string> ops;  // "show x,y", "hide", "front"
  std::vector<int> sleeps;
  std::function<void(size_t)> on_frame;
  std::optional<Rect> area;

  // Past the end of the script the last frame repeats, which is why every script ends on a frame
  // with the button up.
  const Frame& now() const { return frames[std::min(at, frames.size() - 1)]; }
  std::uint64_t change_count() override { return now().count; }
  std::vector<std::string> file_paths() override { return paths; }
  InputState input() override { return now().in; }
  std::optional<Rect> screen_area(double, double) override { return area; }
  void show_at(double x, double y) override {
    ops.push_back("show " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void order_front() override { ops.push_back("front"); }
  // Records the frame index, so a test can check at which step the wheel closed, as in "hide@2".
  void hide() override { ops.push_back("hide@" + std::to_string(at)); }
  // Each wait moves the script one frame on, and on_frame then sees the new index: a callback
  // keyed to index 5 runs after the fifth wait.
  void sleep(int ms) {
    sleeps.push_back(ms);
    ++at;
    if (on_frame) on_frame(at);
  }
};

// By default Shift is held and the change count is 1, which differs from the fixture's starting
// last of 0 and so counts as a new drag.
Frame down(double x, double y, bool shift = true, std::uint64_t count = 1) {
  return {{true, shift, false, false, x, y}, count};
}
Frame up(std::uint64_t count = 1) { return {{false, false, false, false, 0, 0}, count}; }

struct Monitor : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  QuickDrop state;
  Script script;
  std::uint64_t last = 0;

  void SetUp() override {
    state.enabled = true;
    // The file starts with the PNG signature, which the show payload reports as format "png".
    script.paths = {pw::test::write_file(home.path() / "a.png", "\x89PNG\r\n\x1a\n" + std::string(32, '\0')).string()};
  }
  void pass() {
    // The script serves as both the drag source and the wheel window, and the sleep callback is
    // the only clock, so frames advance only when the monitor waits.
    MonitorDeps deps{app, state, script, script, [this](int ms) { script.sleep(ms); }};
    monitor_pass(deps, last);
  }
  size_t shows() { return app.events_named("quickdrop://show").size(); }
};

}  // namespace

TEST_F(Monitor, ShiftDragShowsAtPointerAndHidesWhenNotClaimed) {
  script.frames = {down(500, 400), down(500, 400), down(510, 405), up()};
  pass();
  ASSERT_EQ(shows(), 1u);
  auto payload = app.events_named("quickdrop://show")[0].payload;
  EXPECT_EQ(payload["paths"], nlohmann::json(script.paths));
  EXPECT_EQ(payload["format"], "png");
  EXPECT_EQ(payload["tools"], false);
  // After release: 20 unanswered claim checks, 25 ms apart, then the hide.
  ASSERT_EQ(script.ops.size(), 2u);
  // The wheel's corner is the pointer less 220 on each axis: (500, 400) gives 280,180.
  EXPECT_EQ(script.ops[0], "show 280,180");
  EXPECT_EQ(script.ops[1].rfind("hide", 0), 0u);
  EXPECT_EQ(std::count(script.sleeps.begin(), script.sleeps.end(), 25), 20);
  // last takes the drag's change count, so the next pass does not take the same drag as new.
  EXPECT_EQ(last, 1u);
}

TEST_F(Monitor, ClaimKeepsTheWheelUp) {
  script.frames = {down(500, 400), down(500, 400), down(500, 400), up(), up(), up()};
  script.on_frame = [this](size_t at) {
    if (at == 5) state.claimed = true;  // the page claims during the wait
  };
  pass();
  EXPECT_EQ(script.ops, std::vector<std::string>{"show 280,180"});
  // Only two claim waits run before the claim set on frame 5 ends the wait, and no hide follows.
  EXPECT_EQ(std::count(script.sleeps.begin(), script.sleeps.end(), 25), 2);
}

TEST_F(Monitor, NoShowWithoutShiftNewDragOrFiles) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::uint64_t last;
    bool files;
  } cases[] = {
      {"no shift", {down(1, 1, false), down(1, 1, false), up()}, 0, true},
      {"same drag pasteboard", {down(1, 1), down(1, 1), up()}, 1, true},
      {"no files", {down(1, 1), down(1, 1), up()}, 0, false},
  };
  for (auto& c : cases) {
    // A fresh Script has no paths, so only the cases with files set get one.
    script = Script{};
    script.frames = c.frames;
    if (c.files) script.paths = {pw::test::write_file(home.path() / "b.png", "\x89PNG\r\n\x1a\n").string()};
    // The second case sets last to the drag's count of 1, so the pasteboard looks unchanged since
    // the previous pass.
    last = c.last;
    pass();
    EXPECT_EQ(shows(), 0u) << c.what;
    EXPECT_TRUE(script.ops.empty()) << c.what;
  }
}

TEST_F(Monitor, ShiftPressedLateOpensAtTheFirstPollThatSeesIt) {
  script.frames = {down(0, 0, false), down(0, 0, false), down(300, 300, false), down(300, 300), down(300, 300),
                   up()};
  pass();
  EXPECT_EQ(shows(), 1u);
  // 300 - 220 = 80 on both axes: the wheel is placed at the frame where Shift is first seen, not
  // where the drag began.
  EXPECT_EQ(script.ops.at(0), "show 80,80");
}

TEST_F(Monitor, OptionPressesToggleTheModeOnce) {
  auto opt = [](bool on) {
    Frame f = down(500, 400);
    f.in.option = on;
    return f;
  };
  // Held while the wheel opens: tools ring, no toggle for that press.
  script.frames = {opt(true), opt(true), opt(true), opt(false), opt(true), opt(true), opt(false), opt(true), up()};
  // Claimed up front, so the pass ends without a hide.
  state.claimed = true;
  pass();
  ASSERT_EQ(shows(), 1u);
  EXPECT_EQ(app.events_named("quickdrop://show")[0].payload["tools"], true);
  auto modes = app.events_named("quickdrop://mode");
  // The two off-to-on edges after the opening press, at frames 4 and 7, give two toggle events.
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].payload, (nlohmann::json{{"toggle", true}}));
}

TEST_F(Monitor, LeavingTheCircleOrEscapeHidesAndShiftReopens) {
  Frame esc = down(800, 400);
  esc.in.escape = true;
  script.frames = {down(500, 400), down(500, 400),
                   down(500 + 263, 400),  // just outside the circle
                   down(800, 400),        // shown again, centred here
                   esc, down(800, 400), up()};
  pass();
  EXPECT_EQ(shows(), 3u);
  // After each hide, a Shift still held reopens the wheel at the pointer: 800 - 220 = 580.
  std::vector<std::string> want = {"show 280,180", "hide@2", "show 580,180", "hide@4", "show 580,180"};
  EXPECT_EQ(std::vector<std::string>(script.ops.begin(), script.ops.begin() + 5), want);
}

TEST_F(Monitor, NearTheScreenEdgesTheWheelOpensWholeOnTheScreen) {
  script.area = Rect{0, 24, 1600, 976};  // a panel along the top
  // Top-left corner: the wheel is kept inside the area, and the pointer may
  // cross it to the far side without closing it.
  script.frames = {down(60, 30), down(60, 30), down(400, 300), down(60, 30), up()};
  script.on_frame = [this](size_t at) {
    if (at == 4) state.claimed = true;  // dropped on a segment
  };
  pass();
  // At (60, 30) the corner would be (-160, -190), so it is pushed to the area's corner 0,24.
  EXPECT_EQ(script.ops, std::vector<std::string>{"show 0,24"});
  // Bottom-right corner; leaving the kept wheel still closes it.
  script = Script{};
  script.area = Rect{0, 24, 1600, 976};
  script.paths = {pw::test::write_file(home.path() / "c.png", "\x89PNG\r\n\x1a\n" + std::string(32, '\0')).string()};
  script.frames = {down(1590, 990), down(1590, 990), down(1000, 990), down(1000, 990), up()};
  last = 0;
  pass();
  ASSERT_GE(script.ops.size(), 2u);
  // The area ends at x 1600 and at y 24 + 976 = 1000, so the 440-pixel wheel starts at 1160,560
  // instead of 1370,770.
  EXPECT_EQ(script.ops[0], "show 1160,560");
  EXPECT_EQ(script.ops[1], "hide@2");
}

// The switch comes on while the monitor waits, and a Shift drag starts at once: the wheel shows for it.
TEST_F(Monitor, ADragStartedAsTheWheelIsSwitchedOnShows) {
  state.enabled = false;
  last = 1;
  script.frames = {up(1), down(500, 400, true, 2), down(500, 400, true, 2), up(2)};
  script.on_frame = [this](size_t at) {
    if (at == 1) state.enabled = true;
  };
  // The first pass starts disabled and the switch comes on at frame 1. The second pass then sees
  // the Shift drag at change count 2 and shows it.
  pass();
  pass();
  EXPECT_EQ(shows(), 1u);
}

TEST_F(Monitor, IdleAndDisabledOnlyWait) {
  script.frames = {up(7)};
  pass();
  // When idle there is one 120 ms wait, and last follows the change count.
  EXPECT_EQ(script.sleeps, std::vector<int>{120});
  EXPECT_EQ(last, 7u);
  state.enabled = false;
  script.frames = {down(1, 1, true, 9)};
  pass();
  // When disabled there is a 500 ms wait even with a Shift drag under way, and no show.
  EXPECT_EQ(script.sleeps.back(), 500);
  EXPECT_EQ(shows(), 0u);
}
