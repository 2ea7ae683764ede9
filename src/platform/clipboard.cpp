/*
 * Puts a PNG image on the GTK clipboard for the ClipboardWriter app state. set_png first decodes
 * the bytes into an owned pixbuf, so decode errors are reported on the calling thread. On the
 * thread that built the writer it writes straight away. From any other thread it queues an idle
 * source on the default main context and waits up to ten seconds for run_job to store the result
 * in a shared Job. The waiter holds the Job, and so does a heap-held shared_ptr that drop_job
 * deletes when the source goes, so the Job outlives whichever side finishes last.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pw::platform {

namespace {

// A main loop that does not get to the job in this time is stuck.
constexpr auto kMainThreadWait = std::chrono::seconds(10);

// Deleter for PixbufPtr, dropping the reference the pointer owns.
struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

Result<PixbufPtr, std::string> decode_png(std::span<const std::uint8_t> png) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    std::string text = err ? err->message : "no PNG loader";
    if (err) g_error_free(err);
    return fail(text);
  }
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err);
  // close always runs; after a failed write it gets no error slot, so the write's error is the one
  // reported.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  if (!ok) {
    std::string text = err ? err->message : "the image could not be decoded";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail(text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return fail(std::string("the image could not be decoded"));
  }
  // The loader owns the pixbuf, so an extra reference lets it outlive the loader.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return PixbufPtr(pixbuf);
}

// Must run on the GTK main thread.
Result<void, std::string> put_on_clipboard(GdkPixbuf* pixbuf) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(std::string("no display"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail(std::string("no clipboard"));
  gtk_clipboard_set_image(clipboard, pixbuf);
  return {};
}

// Shared by set_png's waiting thread and run_job; done and result are guarded by mutex.
struct Job {
  PixbufPtr pixbuf;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<void, std::string> result;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::shared_ptr<Job>*>(data);
  auto result = put_on_clipboard((*job)->pixbuf.get());
  {
    std::lock_guard lock((*job)->mutex);
    (*job)->result = std::move(result);
    (*job)->done = true;
  }
  (*job)->cv.notify_all();
  // G_SOURCE_REMOVE makes the job run once; the source then calls drop_job.
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); }

}  // namespace

// Records the constructing thread as the main thread for later set_png calls.
GtkClipboardWriter::GtkClipboardWriter() : main_thread_(std::this_thread::get_id()) {}

Result<void, std::string> GtkClipboardWriter::set_png(std::span<const std::uint8_t> png) {
  auto pixbuf = decode_png(png);
  if (!pixbuf) return fail(pixbuf.error());
  if (std::this_thread::get_id() == main_thread_) return put_on_clipboard(pixbuf->get());

  auto job = std::make_shared<Job>();
  job->pixbuf = std::move(pixbuf.value());
  // Always queued, never run here: g_main_context_invoke would run it on
  // this thread whenever the main loop happens to be between iterations.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, new std::shared_ptr<Job>(job), drop_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  // The predicate keeps the wait correct across spurious wakeups and a notify that came before the
  // wait began.
  std::unique_lock lock(job->mutex);
  if (!job->cv.wait_for(lock, kMainThreadWait, [&] { return job->done; }))
    return fail(std::string("the main loop did not take the image"));
  return job->result;
}

void install_clipboard(AppContext& app) {
  app.states().manage<ClipboardWriter>(std::make_shared<GtkClipboardWriter>());
}

}  // namespace pw::platform
