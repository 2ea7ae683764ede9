/*
 * Captures screen areas under X11. on_gtk_thread runs work on the thread that owns GTK's default
 * main context and passes the result back, waiting at most ten seconds. capture_rect and
 * pointer_monitor use it to read the root window or the monitor geometry. pick asks the user for
 * an area through slop and parses what it prints.
 */
#include "platform/screen_capture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/process.h"
#include "core/text.h"
#include "platform/monitors.h"

namespace pw::platform {

namespace {

using Outcome = Result<void, std::string>;

// How long a caller waits for the main loop before giving up.
constexpr auto kMainThreadWait = std::chrono::seconds(10);

// Shared between the posting thread and the main loop, so a job that finishes after the wait has
// timed out still writes into live memory.
struct MainJob {
  std::function<Outcome()> fn;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Outcome result;
};

gboolean run_main_job(gpointer data) {
  auto& job = *static_cast<std::shared_ptr<MainJob>*>(data);
  auto result = job->fn();
  {
    std::lock_guard lock(job->mutex);
    job->result = std::move(result);
    job->done = true;
  }
  job->cv.notify_all();
  return G_SOURCE_REMOVE;
}

// Runs `fn` on the thread that owns the default main context (GTK's), or
// right here when no other thread owns it (no loop running yet).
Outcome on_gtk_thread(std::function<Outcome()> fn) {
  GMainContext* context = g_main_context_default();
  // Succeeds when no other thread owns the context, or when this thread already does, and then the
  // work runs inline.
  if (g_main_context_acquire(context)) {
    auto result = fn();
    g_main_context_release(context);
    return result;
  }
  auto job = std::make_shared<MainJob>();
  job->fn = std::move(fn);
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_main_job, new std::shared_ptr<MainJob>(job),
                             [](gpointer d) { delete static_cast<std::shared_ptr<MainJob>*>(d); });
  std::unique_lock lock(job->mutex);
  // After a timeout the job stays queued, and its result is dropped when it runs.
  if (!job->cv.wait_for(lock, kMainThreadWait, [&] { return job->done; }))
    return fail(std::string("the main loop did not answer"));
  return std::move(job->result);
}

// Main thread only. The rectangle is clipped to the screen.
Outcome grab(GdkWindow* root, ScreenRect r, const std::filesystem::path& png) {
  // Clips to the root window. A request of -50,10,200,100 on a 1920x1080 screen becomes
  // 0,10,150,100.
  int sw = gdk_window_get_width(root), sh = gdk_window_get_height(root);
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = std::min(r.x + r.width, sw), y1 = std::min(r.y + r.height, sh);
  if (x1 <= x0 || y1 <= y0) return fail(std::string("the area lies off the screen"));
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x0, y0, x1 - x0, y1 - y0);
  if (!pixbuf) return fail(std::string("the screen could not be read"));
  GError* err = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = err ? err->message : "the picture could not be written";
    if (err) g_error_free(err);
    return fail(text);
  }
  return {};
}

// The default root window, or null when GDK has no default display.
GdkWindow* root_window() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_get_default_root_window() : nullptr;
}

}  // namespace

Outcome capture_rect(const ScreenRect& rect, const std::filesystem::path& png) {
  // The rectangle and path are copied into the lambda, because it may run on another thread.
  return on_gtk_thread([rect, png]() -> Outcome {
    GdkWindow* root = root_window();
    if (!root) return fail(std::string("no display"));
    return grab(root, rect, png);
  });
}

// Needs exactly four integers with a positive width and height. "10 20 300 200" parses, while "10
// 20 300 200 x" and "0 0 0 5" give none.
std::optional<ScreenRect> parse_area(std::string_view text) {
  std::istringstream in{std::string(text::trim(text))};
  ScreenRect r;
  if (!(in >> r.x >> r.y >> r.width >> r.height)) return std::nullopt;
  std::string rest;
  // Any extra token makes the text invalid.
  if (in >> rest) return std::nullopt;
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

std::vector<std::string> slop_args(screenshot::Mode mode) {
  // slop prints the chosen area in the form that parse_area reads.
  std::vector<std::string> args = {"-f", "%x %y %w %h"};
  // A tolerance no drag can exceed makes every press a window pick.
  if (mode == screenshot::Mode::Window) args.insert(args.begin(), {"-t", "999999"});
  return args;
}

Result<std::optional<ScreenRect>, std::string> X11CaptureScreen::pick(screenshot::Mode mode) {
  auto slop = find_on_path("slop");
  if (!slop) return fail(std::string(kSlopMissing));
  // The user may take a while; a selection left open for this long is gone.
  auto run = run_capture(Command(slop->string(), slop_args(mode)), std::chrono::minutes(10));
  // A failed or cancelled selection gives no area rather than an error; only a missing slop is a
  // failure.
  if (!run || !run->status.success()) return std::optional<ScreenRect>();
  return parse_area(run->out);
}

std::optional<ScreenRect> X11CaptureScreen::pointer_monitor() {
  // Shared, so the lambda can fill it even when it runs on the main thread.
  auto found = std::make_shared<std::optional<ScreenRect>>();
  auto r = on_gtk_thread([found]() -> Outcome {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail(std::string("no display"));
    GdkMonitor* monitor = monitor_under_pointer(display);
    // Without a pointer, the primary or first monitor is used.
    if (!monitor) monitor = primary_monitor(display);
    if (!monitor) return fail(std::string("no monitor"));
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    *found = ScreenRect{g.x, g.y, g.width, g.height};
    return {};
  });
  if (!r) return std::nullopt;
  return *found;
}

Result<void, std::string> X11CaptureScreen::grab(const ScreenRect& rect, const std::filesystem::path& png) {
  return capture_rect(rect, png);
}

void open_keyboard_settings() {
  // GNOME's panel; other desktops have no common address for it.
  auto panel = find_on_path("gnome-control-center");
  if (!panel) return;
  (void)start_detached(panel->string(), {panel->string(), "keyboard"});
}

}  // namespace pw::platform
