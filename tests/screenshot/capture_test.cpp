/*
 * Tests the screenshot capture flow: capture_now and capture_from_tray with fake capture and
 * editor hooks, capture_with against a scripted screen, and the X11 layer (slop answer parsing, a
 * fake slop on PATH, real grabs). Flow puts a RecordingApp and shared CaptureHooks together
 * through the app's managed state, so the code under test finds the hooks the test replaces. Its
 * open_editor records every EditorJob and fails whenever editor_error holds text. Tests that need
 * a display skip when DISPLAY is unset or GTK cannot start. The slop-driven test runs its own
 * display and restores DISPLAY and GDK's default display before it asserts.
 */
#include "screenshot/capture.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "shell/commands_screenshot.h"
#include "commands/opened_files.h"
#include "core/process.h"
#include "platform/screen_capture.h"
#include "private_display.h"
#include "recording_app.h"

using namespace pw;
using namespace pw::screenshot;
using pw::test::PrivateDisplay;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::read_file;
using pw::test::write_file;
namespace fs = std::filesystem;

namespace {

struct Flow {
  TestHome home;
  // Declared after home because members initialise in declaration order and the app is built from
  // home's path.
  RecordingApp app{home.path()};
  std::shared_ptr<CaptureHooks> hooks = std::make_shared<CaptureHooks>();
  std::vector<EditorJob> jobs;
  std::string editor_error;

  Flow() {
    app.states().manage(hooks);
    // The hook captures this, so the Flow must outlive every capture that reaches the editor.
    hooks->open_editor = [this](AppContext&, const EditorJob& job) -> Result<void, std::string> {
      jobs.push_back(job);
      // The job is recorded first, so a failing editor still shows up in jobs; an empty
      // editor_error means success.
      if (!editor_error.empty()) return fail(editor_error);
      return {};
    };
  }
};

bool have_display() {
  // The static caches the first answer, so gtk_init_check runs at most once per process, and never
  // when DISPLAY is unset.
  static bool ok = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
  return ok;
}

}  // namespace

TEST(ScreenshotCapture, ACaptureOpensInTheCropEditorWithTheSaveFolder) {
  Flow f;
  std::optional<Mode> asked;
  f.hooks->capture_to = [&](Mode mode, const fs::path& png) -> Result<bool, std::string> {
    asked = mode;
    write_file(png, "png bytes");
    return true;
  };
  // The hook writes the file itself, so the bytes read back prove capture_now handed the hook the
  // same path it returned.
  auto shot = capture_now(f.app, Mode::Window);
  ASSERT_TRUE(shot);
  EXPECT_EQ(asked, Mode::Window);
  EXPECT_EQ(read_file(*shot), "png bytes");
  EXPECT_TRUE(is_capture(*shot));
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].paths, std::vector<std::string>{shot->string()});
  EXPECT_EQ(f.jobs[0].editor, "crop");
  EXPECT_EQ(f.jobs[0].tab, std::nullopt);
  // The test home has no user-dirs file, so the save folder expected is the Desktop under HOME.
  EXPECT_EQ(f.jobs[0].save_dir, std::string(std::getenv("HOME")) + "/Desktop");

  // An editor that cannot open leaves the capture where it is.
  f.editor_error = "no window";
  // A second capture gets a name of its own, and an editor failure still returns the path and
  // keeps the file.
  auto second = capture_now(f.app, Mode::Screen);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *shot);
  EXPECT_TRUE(fs::exists(*second));
}

// Three cases: a hook that returns true without writing (cancelled), one that writes part of a
// file and returns false, and one that fails with a message. Each must make capture_now fail, and
// only the failure's text reaches tell_user.
TEST(ScreenshotCapture, CancelledOrFailedCapturesLeaveNothing) {
  Flow f;
  std::vector<std::string> told;
  f.hooks->tell_user = [&](const std::string& text) { told.push_back(text); };
  using Capture = std::function<Result<bool, std::string>(Mode, const fs::path&)>;
  struct Case {
    const char* label;
    Capture capture;
    std::vector<std::string> told;
  } cases[] = {
      {"cancelled: nothing written", [](Mode, const fs::path&) -> Result<bool, std::string> { return true; }, {}},
      {"failed", [](Mode, const fs::path& p) -> Result<bool, std::string> {
         // The empty-folder check at the end proves capture_now removes this half-written file.
         write_file(p, "half");
         return false;
       }, {}},
      {"a picker the user must install", [](Mode, const fs::path&) -> Result<bool, std::string> {
         // The error text is expected at tell_user verbatim.
         return fail(std::string("Install slop."));
       }, {"Install slop."}},
  };
  for (const auto& c : cases) {
    told.clear();
    f.hooks->capture_to = c.capture;
    EXPECT_FALSE(capture_now(f.app, Mode::Area)) << c.label;
    EXPECT_EQ(told, c.told) << c.label;
  }
  EXPECT_TRUE(f.jobs.empty());
  auto dir = shots_dir();
  ASSERT_TRUE(dir.ok());
  // Nothing from any case may stay in the shots folder.
  EXPECT_TRUE(fs::is_empty(*dir));
}

// "wheel" and "screen" are not tray ids, so they return false and start nothing; the two shot- ids
// return true and must each run capture_to on a thread other than the caller's.
TEST(ScreenshotCapture, TrayIdsStartOnlyTheirCaptureOnItsOwnThread) {
  Flow f;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Mode> started;
  const auto caller = std::this_thread::get_id();
  // Starts true and is ANDed on every call, so a single hook run on the calling thread makes it
  // false.
  bool other_thread = true;
  f.hooks->capture_to = [&](Mode mode, const fs::path&) -> Result<bool, std::string> {
    std::lock_guard lock(mutex);
    started.push_back(mode);
    other_thread = other_thread && std::this_thread::get_id() != caller;
    cv.notify_all();
    // Returning false makes each capture fail, so no editor job or file outlives the threads.
    return false;
  };
  EXPECT_FALSE(capture_from_tray(f.app, "wheel"));
  EXPECT_FALSE(capture_from_tray(f.app, "screen"));
  EXPECT_TRUE(capture_from_tray(f.app, "shot-area"));
  EXPECT_TRUE(capture_from_tray(f.app, "shot-screen"));
  std::unique_lock lock(mutex);
  // wait_for rechecks the predicate under the mutex, so a notify that arrives before the wait is
  // not lost; thirty seconds bounds a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started.size() == 2; }));
  // The threads may start in either order; sorting makes the comparison order-free, and the
  // expected list follows Mode's underlying order.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<Mode>{Mode::Area, Mode::Screen}));
  EXPECT_TRUE(other_thread);
  // Past their hook the threads touch neither the app nor these locals.
}

// A display whose picker and pointer the test decides.
struct FakeScreen : CaptureScreen {
  // Defaults to an ok but empty answer, which capture_with treats as a cancelled pick.
  Result<std::optional<ScreenRect>, std::string> picked = std::optional<ScreenRect>();
  std::optional<ScreenRect> monitor;
  std::vector<Mode> picks;
  std::vector<ScreenRect> grabs;
  Result<std::optional<ScreenRect>, std::string> pick(Mode mode) override {
    picks.push_back(mode);
    return picked;
  }
  std::optional<ScreenRect> pointer_monitor() override { return monitor; }
  // Writing a file lets capture_with see a finished grab.
  Result<void, std::string> grab(const ScreenRect& rect, const fs::path& png) override {
    grabs.push_back(rect);
    write_file(png, "png");
    return {};
  }
};

// Window and Area call pick and grab the picked rect; Screen skips pick and grabs the pointer's
// monitor. An empty pick or a missing monitor answers false without grabbing, and a pick error
// passes through unchanged.
TEST(ScreenshotCapture, WindowAndAreaArePickedAndTheScreenIsThePointersMonitor) {
  TestHome home;
  const ScreenRect window{100, 50, 640, 480}, right_monitor{1600, 0, 1280, 1024};
  using Picked = Result<std::optional<ScreenRect>, std::string>;
  struct Case {
    const char* label;
    Mode mode;
    Picked picked;
    std::optional<ScreenRect> monitor;
    Result<bool, std::string> answer;
    std::vector<Mode> picks;
    std::vector<ScreenRect> grabs;
  } cases[] = {
      {"window", Mode::Window, std::optional(window), right_monitor, true, {Mode::Window}, {window}},
      {"area", Mode::Area, std::optional(window), right_monitor, true, {Mode::Area}, {window}},
      {"screen", Mode::Screen, std::optional(window), right_monitor, true, {}, {right_monitor}},
      {"pick cancelled", Mode::Window, std::optional<ScreenRect>(), right_monitor, false, {Mode::Window}, {}},
      {"no monitor", Mode::Screen, std::optional(window), std::nullopt, false, {}, {}},
      {"no picker", Mode::Area, Picked(fail(std::string("Install slop."))), right_monitor,
       Result<bool, std::string>(fail(std::string("Install slop."))), {Mode::Area}, {}},
  };
  for (const auto& c : cases) {
    // Tags each failure with the case's label.
    SCOPED_TRACE(c.label);
    FakeScreen screen;
    screen.picked = c.picked;
    screen.monitor = c.monitor;
    // A fresh FakeScreen per case keeps picks and grabs from one case out of the next.
    auto r = capture_with(screen, c.mode, home.path() / "shot.png");
    ASSERT_EQ(r.ok(), c.answer.ok());
    // Compares the value when ok and the error text otherwise.
    if (r) EXPECT_EQ(*r, *c.answer);
    else EXPECT_EQ(r.error(), c.answer.error());
    EXPECT_EQ(screen.picks, c.picks);
    EXPECT_EQ(screen.grabs, c.grabs);
  }
}

// Handing over a capture records its path in OpenedFiles and its save folder in OpenedHomes, emits
// one files-opened event, widens the asset and fs scopes and calls the show callback once.
TEST(ScreenshotOpenInApp, QueuesTheCaptureWithItsSaveFolder) {
  Flow f;
  auto files = std::make_shared<commands::opened_files::OpenedFiles>();
  auto homes = std::make_shared<commands::opened_files::OpenedHomes>();
  f.app.states().manage(files);
  f.app.states().manage(homes);
  auto shot = temp_path();
  ASSERT_TRUE(shot);
  write_file(*shot, "captured");
  int shown = 0;

  const fs::path desktop = f.home.path() / "Desktop";
  fs::create_directories(desktop);
  // Empty bytes leave the capture's content as captured.
  auto r = shell::screenshot_open_in_app(f.app, *shot, {}, desktop.string(), [&] { ++shown; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(*shot), "captured");
  EXPECT_EQ(files->paths, std::vector<std::string>{shot->string()});
  EXPECT_EQ(homes->homes.at(shot->string()), desktop.string());
  EXPECT_EQ(f.app.events_named("files-opened").size(), 1u);
  EXPECT_TRUE(f.app.asset_scope_allows(*shot));
  EXPECT_TRUE(f.app.fs_scope_allows(*shot));
  EXPECT_EQ(shown, 1);

  // A save folder the page may not write to (or one that is gone) becomes the screenshot folder of now: the
  // capture is still handed over.
  auto second = temp_path();
  ASSERT_TRUE(second);
  write_file(*second, "captured too");
  // "/etc" is replaced by whatever save_dir() gives now, and the handover still succeeds.
  auto kept = shell::screenshot_open_in_app(f.app, *second, {}, "/etc", [&] { ++shown; });
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(files->paths.back(), second->string());
  EXPECT_EQ(homes->homes.at(second->string()), save_dir().string());
  EXPECT_EQ(shown, 2);

  fs::path outside = write_file(f.home.path() / "Documents" / "x.png", "x");
  std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  // A file outside the shots folder is refused even with new bytes: nothing is written, queued,
  // emitted or shown.
  auto refused = shell::screenshot_open_in_app(f.app, outside, bytes, "/tmp", [&] { ++shown; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a screenshot");
  EXPECT_EQ(read_file(outside), "x");
  EXPECT_EQ(files->paths.size(), 2u);
  EXPECT_EQ(f.app.events_named("files-opened").size(), 2u);
  EXPECT_EQ(shown, 2);
}

// parse_area takes exactly four integers and allows a trailing newline and a negative origin; zero
// width, three or five fields and non-numbers all give nothing.
TEST(ScreenCapture, SlopAnswersParse) {
  struct Case {
    const char* text;
    std::optional<ScreenRect> rect;
  } cases[] = {
      {"10 20 300 200\n", ScreenRect{10, 20, 300, 200}},
      {"-5 0 40 30", ScreenRect{-5, 0, 40, 30}},
      {"", std::nullopt},
      {"10 20 0 200", std::nullopt},
      {"10 20 300", std::nullopt},
      {"10 20 300 200 extra", std::nullopt},
      {"x y w h", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = platform::parse_area(c.text);
    ASSERT_EQ(bool(r), bool(c.rect)) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->x, c.rect->x);
    EXPECT_EQ(r->y, c.rect->y);
    EXPECT_EQ(r->width, c.rect->width);
    EXPECT_EQ(r->height, c.rect->height);
  }
}

// A slop on PATH that records its arguments and answers what the test says.
struct FakeSlop {
  // Each FakeSlop has its own home, so the args file and bin folder are not shared.
  TestHome home;
  fs::path args = home.path() / "slop-args";
  // Member initialisers run before the constructor body, so this is PATH from before the fake was
  // put on it.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit FakeSlop(const std::string& body) {
    // The script writes each argument on its own line into args, then runs the test's body.
    fs::path slop = write_file(home.path() / "bin" / "slop",
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n" + body);
    // owner_all includes execute, so the shell can run the script.
    fs::permissions(slop, fs::perms::owner_all);
    ::setenv("PATH", (slop.parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  // Restoring in the destructor also covers a scope left by a failed assertion.
  ~FakeSlop() { ::setenv("PATH", saved_path.c_str(), 1); }
};

// Window mode passes "-t 999999" ahead of the format, area mode only the format; both parse the
// same four numbers.
TEST(ScreenCapture, SlopPicksAWindowWithEveryPressAndAnAreaByDragging) {
  platform::X11CaptureScreen screen;
  {
    FakeSlop slop("echo '12 34 560 780'\n");
    auto window = screen.pick(Mode::Window);
    ASSERT_TRUE(window.ok()) << window.error();
    EXPECT_EQ(*window, (ScreenRect{12, 34, 560, 780}));
    EXPECT_EQ(read_file(slop.args), "-t\n999999\n-f\n%x %y %w %h\n");
    auto area = screen.pick(Mode::Area);
    ASSERT_TRUE(area.ok());
    EXPECT_EQ(*area, (ScreenRect{12, 34, 560, 780}));
    EXPECT_EQ(read_file(slop.args), "-f\n%x %y %w %h\n");
  }
  {
    // A slop that exits with an error counts as a cancel: an ok, empty answer rather than a
    // failure.
    FakeSlop cancelled("exit 1\n");
    auto r = screen.pick(Mode::Window);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::nullopt);
  }
  TestHome empty;
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (empty.path() / "bin").c_str(), 1);
  // PATH names only an empty bin, so no slop is found and pick fails with kSlopMissing, whose text
  // names slop.
  auto missing = screen.pick(Mode::Area);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::kSlopMissing);
  EXPECT_NE(missing.error().find("slop"), std::string::npos);
}

// pointer_monitor must equal GDK's geometry for the monitor under the pointer, and grab must write
// a PNG of exactly that size.
TEST(ScreenCapture, TheScreenIsAPngOfThePointersMonitor) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestHome home;
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  GdkRectangle g{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_point(display, px, py), &g);
  int width = g.width, height = g.height;
  platform::X11CaptureScreen screen;
  auto monitor = screen.pointer_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(*monitor, (ScreenRect{g.x, g.y, g.width, g.height}));
  fs::path png = home.path() / "screen.png";
  auto r = screen.grab(*monitor, png);
  ASSERT_TRUE(r.ok()) << r.error();
  // The first eight bytes must be the PNG signature.
  EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  ASSERT_TRUE(pb) << (err ? err->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pb), width);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), height);
  g_object_unref(pb);
}

// x = width-30 with w = 100 leaves 30 visible columns; y = -10 with h = 50 leaves 40 visible rows.
// A rect starting past the right edge has nothing to grab and fails.
TEST(ScreenCapture, AreasAreClippedToTheScreen) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestHome home;
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root);
  fs::path png = home.path() / "edge.png";
  ASSERT_TRUE(platform::capture_rect({width - 30, -10, 100, 50}, png).ok());
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_TRUE(pb);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 30);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 40);
  g_object_unref(pb);
  EXPECT_FALSE(platform::capture_rect({width + 10, 0, 20, 20}, home.path() / "off.png").ok());
}

TEST(ScreenCapture, CaptureFromAnotherThreadRunsOnTheMainLoop) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestHome home;
  fs::path png = home.path() / "threaded.png";
  // Held here so the worker has to go through the loop.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Result<void, std::string> result = fail(std::string("not run"));
  std::thread worker([&] {
    // capture_rect must post its work to the main loop and wait for it, because this thread does
    // not own the main context.
    result = platform::capture_rect({0, 0, 64, 48}, png);
    // Queued on the default context after the capture returns, so the loop quits only once result
    // is set.
    g_idle_add([](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
  });
  // Blocks until the idle callback quits it; join comes after so the worker's last call has
  // finished.
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  g_main_context_release(nullptr);
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::exists(png));
}

namespace {

// Returns {0, 0} when the file cannot be loaded, so a missing capture never equals a real size.
std::pair<int, int> png_size(const fs::path& png) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pb) return {0, 0};
  std::pair<int, int> size{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)};
  g_object_unref(pb);
  return size;
}

}  // namespace

// The real picker on a display of the test's own: slop waits for a click,
// the click lands on a window, and the capture is that window.
TEST(ScreenCapture, AWindowPickedWithSlopIsCapturedAtItsSize) {
  if (!find_on_path("slop") || !find_on_path("Xvfb")) GTEST_SKIP() << "slop or Xvfb missing";
  PrivateDisplay x(1600, 1000);
  ASSERT_TRUE(x);
  // slop finds the display through DISPLAY, the grab through GDK's default.
  std::string saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", x.name().c_str(), 1);
  GdkDisplayManager* displays = gdk_display_manager_get();
  GdkDisplay* before = gdk_display_manager_get_default_display(displays);
  // The grab goes through GDK's default display, so the test's own display is made default for the
  // capture and restored afterwards.
  GdkDisplay* own = gdk_display_open(x.name().c_str());
  ASSERT_TRUE(own);
  gdk_display_manager_set_default_display(displays, own);
  // The window spans 200 to 500 across and 150 to 350 down, so both pointer positions below fall
  // inside it.
  x.map_window(200, 150, 300, 200);
  TestHome home;
  fs::path png = home.path() / "window.png";
  platform::X11CaptureScreen screen;
  Result<bool, std::string> captured = false;
  std::atomic<bool> done{false};
  // slop blocks until it gets a click, so the capture runs on its own thread while this one drives
  // the pointer.
  std::thread capture([&] {
    captured = capture_with(screen, Mode::Window, png);
    done = true;
  });
  // Pressing before slop holds the pointer would be missed, so the presses wait for the grab.
  bool waiting = x.wait_for_pointer_grab();
  if (waiting) {
    // slop samples the button once a frame, so the press is held the way a
    // hand holds it; a press it missed is made again, longer. Moving while
    // pressed still picks the window in window mode.
    for (int hold_ms = 100; !done && hold_ms <= 3200; hold_ms *= 2) {
      // Holds run 100, 200, 400, 800, 1600 and 3200 ms, and each is followed by up to two seconds
      // of polling for done.
      x.move_pointer(300, 220);
      XTestFakeButtonEvent(x.display(), 1, True, 0);
      XSync(x.display(), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms / 2));
      x.move_pointer(420, 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms / 2));
      XTestFakeButtonEvent(x.display(), 1, False, 0);
      XSync(x.display(), False);
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!done) x.stop();  // ends the picker
  capture.join();
  // Display and DISPLAY are restored before the asserts, so a failure does not leave them pointing
  // at the test's display.
  if (before) gdk_display_manager_set_default_display(displays, before);
  gdk_display_close(own);
  ::setenv("DISPLAY", saved_display.c_str(), 1);
  ASSERT_TRUE(waiting) << "slop never took the pointer";
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_TRUE(*captured);
  // The capture must match the mapped window's 300 by 200.
  EXPECT_EQ(png_size(png), std::make_pair(300, 200));
}
