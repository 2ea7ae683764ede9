/*
 * Checks that a picture copied to the clipboard reads back unchanged. A 13x7 RGBA sample is drawn
 * and encoded as PNG, then passed to copy_image_to_clipboard. xclip reads it back on a worker
 * thread while the GTK thread runs the main loop, and GdkPixbuf decodes the result for a
 * pixel-by-pixel comparison. The fixture skips without DISPLAY or xclip and installs the clipboard
 * into the RecordingApp first. Error texts are checked separately, with no display needed.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/process.h"
#include "recording_app.h"

using namespace pw;
using pw::test::RecordingApp;
using pw::test::TestHome;

namespace {

struct Pixels {
  int width = 0, height = 0, channels = 0;
  // Equality covers size, channel count and these bytes, so pixbufs with different rowstrides
  // still compare equal.
  std::vector<std::uint8_t> data;  // rows packed, no padding
  bool operator==(const Pixels&) const = default;
};

Pixels pixels_of(GdkPixbuf* pb) {
  Pixels p{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), gdk_pixbuf_get_n_channels(pb), {}};
  const guchar* base = gdk_pixbuf_read_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  // Only width*channels bytes per row are taken, which drops the stride padding: 13 RGBA pixels
  // give 52 bytes whatever the rowstride.
  for (int y = 0; y < p.height; ++y) p.data.insert(p.data.end(), base + y * stride, base + y * stride + p.width * p.channels);
  return p;
}

std::optional<Pixels> decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Close runs even after a failed write, so the loader is finished before unref; ok needs both
  // calls to succeed.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  std::optional<Pixels> out;
  if (ok && gdk_pixbuf_loader_get_pixbuf(loader)) out = pixels_of(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return out;
}

// A small RGBA picture with a gradient and partly transparent pixels.
std::vector<std::uint8_t> sample_png(Pixels& drawn) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 13, 7);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      guchar* p = px + y * stride + x * 4;
      // At x=12 red is 228, and at y=6 green is 216.
      p[0] = static_cast<guchar>(x * 19);
      p[1] = static_cast<guchar>(y * 36);
      p[2] = static_cast<guchar>((x * y) % 256);
      // Alpha is 128 wherever x+y is a multiple of three, e.g. (1,2), so the check covers alpha
      // surviving the copy.
      p[3] = (x + y) % 3 == 0 ? 128 : 255;
    }
  drawn = pixels_of(pb);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// Runs `work` on a thread while this (the GTK) thread keeps serving the
// main loop, as the application does.
void while_serving(const std::function<void()>& work) {
  // Atomic because the worker sets it and the GTK thread reads it.
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  while (!done) {
    // Drains every pending event without blocking, then sleeps 2 ms; the clipboard owner answers
    // xclip's request through this loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  t.join();
}

std::string read_clipboard_png() {
  std::string out;
  while_serving([&] {
    auto r = run_capture(Command("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}),
                         std::chrono::seconds(20));
    // A failed or timed-out read leaves the string empty, and decode then gives no picture.
    if (r && r->status.success()) out = r->out;
  });
  return out;
}

struct GtkClipboard : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run this under xvfb-run -a";
    if (!find_on_path("xclip")) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    platform::install_clipboard(app);
  }
};

TEST_F(GtkClipboard, CopiedPictureReadsBackWithTheSamePixels) {
  Pixels drawn;
  auto png = sample_png(drawn);
  auto copied = copy_image_to_clipboard(app, png);
  ASSERT_TRUE(copied) << copied.error();

  auto back = decode(read_clipboard_png());
  ASSERT_TRUE(back) << "xclip gave no PNG";
  EXPECT_EQ(*back, drawn);
}

TEST_F(GtkClipboard, CopyFromAWorkerIsDoneOnTheMainLoop) {
  Pixels drawn;
  auto png = sample_png(drawn);
  // Starts as a failure, so the assertion fails if the work never assigned it.
  Result<void, std::string> copied = fail(std::string("not run"));
  while_serving([&] { copied = copy_image_to_clipboard(app, png); });
  ASSERT_TRUE(copied) << copied.error();
  auto back = decode(read_clipboard_png());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, drawn);
}

TEST(ClipboardErrors, Texts) {
  TestHome home;
  RecordingApp app{home.path()};
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'p', 'n', 'g'};

  // With no ClipboardWriter managed yet, only the generic text comes back.
  auto unregistered = copy_image_to_clipboard(app, garbage);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), "the picture could not be copied");

  app.states().manage<ClipboardWriter>(std::make_shared<platform::GtkClipboardWriter>());
  // An empty buffer gets its own message, while undecodable bytes get the generic one.
  auto empty = copy_image_to_clipboard(app, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "renderer returned an empty image");

  auto undecodable = copy_image_to_clipboard(app, garbage);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), "the picture could not be copied");
}

}  // namespace
