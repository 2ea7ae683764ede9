#include "screenshot/capture.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/commands_screenshot.h"
#include "lib/opened_files.h"
#include "platform/screen_capture.h"
#include "recording_app.h"

using namespace pw;
using namespace pw::screenshot;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::read_file;
using pw::test::write_file;
namespace fs = std::filesystem;

namespace {

struct Flow {
  TestHome home;
  RecordingApp app{home.path()};
  std::shared_ptr<CaptureHooks> hooks = std::make_shared<CaptureHooks>();
  std::vector<EditorJob> jobs;
  std::string editor_error;

  Flow() {
    app.states().manage(hooks);
    hooks->open_editor = [this](AppContext&, const EditorJob& job) -> Result<void, std::string> {
      jobs.push_back(job);
      if (!editor_error.empty()) return fail(editor_error);
      return {};
    };
  }
};

bool have_display() {
  static bool ok = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
  return ok;
}

}  // namespace

TEST(ScreenshotCapture, ACaptureOpensInTheCropEditorWithTheSaveFolder) {
  Flow f;
  std::optional<Mode> asked;
  f.hooks->capture_to = [&](Mode mode, const fs::path& png) {
    asked = mode;
    write_file(png, "png bytes");
    return true;
  };
  auto shot = capture_now(f.app, Mode::Window);
  ASSERT_TRUE(shot);
  EXPECT_EQ(asked, Mode::Window);
  EXPECT_EQ(read_file(*shot), "png bytes");
  EXPECT_TRUE(is_capture(*shot));
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].paths, std::vector<std::string>{shot->string()});
  EXPECT_EQ(f.jobs[0].editor, "crop");
  EXPECT_EQ(f.jobs[0].tab, std::nullopt);
  EXPECT_EQ(f.jobs[0].save_dir, std::string(std::getenv("HOME")) + "/Desktop");

  // An editor that cannot open leaves the capture where it is.
  f.editor_error = "no window";
  auto second = capture_now(f.app, Mode::Screen);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *shot);
  EXPECT_TRUE(fs::exists(*second));
}

TEST(ScreenshotCapture, CancelledOrFailedCapturesLeaveNothing) {
  Flow f;
  struct Case {
    const char* label;
    std::function<bool(Mode, const fs::path&)> capture;
  } cases[] = {
      {"cancelled: nothing written", [](Mode, const fs::path&) { return true; }},
      {"failed", [](Mode, const fs::path& p) {
         write_file(p, "half");
         return false;
       }},
  };
  for (const auto& c : cases) {
    f.hooks->capture_to = c.capture;
    EXPECT_FALSE(capture_now(f.app, Mode::Area)) << c.label;
  }
  EXPECT_TRUE(f.jobs.empty());
  auto dir = shots_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(fs::is_empty(*dir));
}

TEST(ScreenshotCapture, TrayIdsStartOnlyTheirCaptureOnItsOwnThread) {
  Flow f;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Mode> started;
  const auto caller = std::this_thread::get_id();
  bool other_thread = true;
  f.hooks->capture_to = [&](Mode mode, const fs::path&) {
    std::lock_guard lock(mutex);
    started.push_back(mode);
    other_thread = other_thread && std::this_thread::get_id() != caller;
    cv.notify_all();
    return false;
  };
  EXPECT_FALSE(capture_from_tray(f.app, "wheel"));
  EXPECT_FALSE(capture_from_tray(f.app, "screen"));
  EXPECT_TRUE(capture_from_tray(f.app, "shot-area"));
  EXPECT_TRUE(capture_from_tray(f.app, "shot-screen"));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started.size() == 2; }));
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<Mode>{Mode::Area, Mode::Screen}));
  EXPECT_TRUE(other_thread);
  // Past their hook the threads touch neither the app nor these locals.
}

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

  auto r = shell::screenshot_open_in_app(f.app, *shot, {}, "/home/u/Desktop", [&] { ++shown; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(*shot), "captured");
  EXPECT_EQ(files->paths, std::vector<std::string>{shot->string()});
  EXPECT_EQ(homes->homes.at(shot->string()), "/home/u/Desktop");
  EXPECT_EQ(f.app.events_named("files-opened").size(), 1u);
  EXPECT_TRUE(f.app.asset_scope_allows(*shot));
  EXPECT_TRUE(f.app.fs_scope_allows(*shot));
  EXPECT_EQ(shown, 1);

  fs::path outside = write_file(f.home.path() / "Documents" / "x.png", "x");
  std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  auto refused = shell::screenshot_open_in_app(f.app, outside, bytes, "/tmp", [&] { ++shown; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a screenshot");
  EXPECT_EQ(read_file(outside), "x");
  EXPECT_EQ(files->paths.size(), 1u);
  EXPECT_EQ(f.app.events_named("files-opened").size(), 1u);
  EXPECT_EQ(shown, 1);
}

TEST(ScreenCapture, SlopAnswersParse) {
  struct Case {
    const char* text;
    std::optional<platform::ScreenRect> rect;
  } cases[] = {
      {"10 20 300 200\n", platform::ScreenRect{10, 20, 300, 200}},
      {"-5 0 40 30", platform::ScreenRect{-5, 0, 40, 30}},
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

TEST(ScreenCapture, FullScreenIsAPngOfTheDisplaysSize) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestHome home;
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  fs::path png = home.path() / "screen.png";
  auto r = platform::capture_screen(png);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  ASSERT_TRUE(pb) << (err ? err->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pb), width);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), height);
  g_object_unref(pb);
}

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
    result = platform::capture_screen(png);
    g_idle_add([](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  g_main_context_release(nullptr);
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::exists(png));
}
