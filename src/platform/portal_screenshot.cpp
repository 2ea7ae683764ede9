/*
 * Takes a screenshot through the desktop portal while the calling thread blocks. A Request is
 * shared between the waiting thread and the main loop. start runs on the main loop, checks for a
 * session bus and asks the portal. on_taken records the resulting URI or error and wakes the
 * waiter, which then copies the picture to the destination path.
 */
#include "platform/portal_screenshot.h"

#include <gio/gio.h>
#include <libportal/portal.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pw::platform {

namespace {

// Shared through a shared_ptr, so it lives until both the waiter and the main-loop side let go of
// it.
struct Request {
  bool interactive = false;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> uri;
  std::string error;

  // Writes the result and sets done under the lock, then wakes every waiter.
  void finish(std::optional<std::string> answer, std::string why) {
    {
      std::lock_guard lock(mutex);
      uri = std::move(answer);
      error = std::move(why);
      done = true;
    }
    cv.notify_all();
  }
};

void on_taken(GObject* portal, GAsyncResult* res, gpointer data) {
  // Takes back the heap shared_ptr that start passed along, so it is freed when this callback
  // ends.
  std::unique_ptr<std::shared_ptr<Request>> request(static_cast<std::shared_ptr<Request>*>(data));
  GError* err = nullptr;
  char* uri = xdp_portal_take_screenshot_finish(XDP_PORTAL(portal), res, &err);
  if (uri) {
    (*request)->finish(std::string(uri), "");
    g_free(uri);
  } else {
    (*request)->finish(std::nullopt, err ? err->message : "the screenshot portal gave no picture");
    g_clear_error(&err);
  }
  // Releases the portal that start created with xdp_portal_new.
  g_object_unref(portal);
}

// Runs on the main loop. Every path either finishes the request at once or hands the heap pointer
// on to on_taken.
gboolean start(gpointer data) {
  auto* request = static_cast<std::shared_ptr<Request>*>(data);
  // XdpPortal takes the session bus for granted; without one it cannot ask.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    (*request)->finish(std::nullopt, err ? err->message : "no session bus");
    g_clear_error(&err);
    delete request;
    return G_SOURCE_REMOVE;
  }
  // The bus was only a check that one exists; the reference is given back at once.
  g_object_unref(bus);
  XdpPortal* portal = xdp_portal_new();
  xdp_portal_take_screenshot(portal, nullptr,
                             (*request)->interactive ? XDP_SCREENSHOT_FLAG_INTERACTIVE : XDP_SCREENSHOT_FLAG_NONE,
                             nullptr, on_taken, request);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Blocks until the main loop answers, so it must not be called on the thread that runs the default
// context.
Result<void, std::string> portal_screenshot(bool interactive, const std::filesystem::path& png) {
  auto request = std::make_shared<Request>();
  request->interactive = interactive;
  // The heap copy of the shared_ptr keeps the Request alive for the main-loop side.
  g_main_context_invoke(g_main_context_default(), start, new std::shared_ptr<Request>(request));
  std::unique_lock lock(request->mutex);
  // No time limit: an interactive portal waits for the user.
  request->cv.wait(lock, [&] { return request->done; });
  if (!request->uri) return fail("screenshot portal: " + request->error);

  // The portal keeps its own file (often in the Pictures folder): ours is a copy.
  GFile* from = g_file_new_for_uri(request->uri->c_str());
  GFile* to = g_file_new_for_path(png.c_str());
  GError* err = nullptr;
  const bool copied = g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &err);
  g_object_unref(from);
  g_object_unref(to);
  if (!copied) {
    std::string why = err ? err->message : "the picture could not be copied";
    g_clear_error(&err);
    return fail("screenshot portal: " + why);
  }
  return {};
}

}  // namespace pw::platform
