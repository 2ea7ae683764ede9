// A transparent window on an X display without a compositor, as a plain
// window manager leaves it: it is cut to what its page draws, and the cut
// follows the page.
// gtest comes before Xlib, whose Bool and None macros clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/window_shape.h"
#include "private_display.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cut {
  std::vector<XRectangle> rects;
  bool holds(int x, int y) const {
    for (const auto& r : rects)
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    return false;
  }
};

Cut cut_of(Display* dpy, ::Window w) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
  Cut cut{std::vector<XRectangle>(rects, rects + count)};
  if (rects) XFree(rects);
  return cut;
}

// Runs the main loop until `ok` holds of the window's cut, for at most a minute.
template <class Ok>
Cut wait_for_cut(Display* dpy, GtkWidget* window, Ok ok) {
  Cut cut;
  for (auto end = Clock::now() + std::chrono::minutes(1); Clock::now() < end;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
      cut = cut_of(dpy, gdk_x11_window_get_xid(gdk));
      if (ok(cut)) break;
    }
    g_usleep(20000);
  }
  return cut;
}

TEST(WindowShape, WithoutACompositorTheWindowIsCutToWhatItsPageDraws) {
  pw::test::PrivateDisplay x(400, 300);
  ASSERT_TRUE(x) << "Xvfb did not start";
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_FALSE(gdk_screen_is_composited(screen));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // A round dot of 100 px in the middle, on nothing.
  webkit_web_view_load_html(view,
                            "<body style='margin:0;background:transparent'><div id=d style='position:fixed;"
                            "left:50px;top:50px;width:100px;height:100px;border-radius:50%;background:red'></div>",
                            nullptr);
  pw::platform::shape_to_page(window, view);
  gtk_widget_show_all(window);

  Display* dpy = x.display();
  Cut round = wait_for_cut(dpy, window, [](const Cut& c) { return c.holds(100, 100) && !c.holds(2, 2); });
  EXPECT_TRUE(round.holds(100, 100));
  EXPECT_TRUE(round.holds(100, 55));
  for (auto [px, py] : {std::pair{2, 2}, {197, 197}, {58, 58}, {100, 20}}) EXPECT_FALSE(round.holds(px, py)) << px << "," << py;

  // The page shows a wide bar instead: the cut follows it.
  webkit_web_view_evaluate_javascript(
      view, "d.style.cssText='position:fixed;left:10px;top:80px;width:180px;height:40px;background:red'", -1,
      nullptr, nullptr, nullptr, nullptr, nullptr);
  Cut bar = wait_for_cut(dpy, window, [](const Cut& c) { return c.holds(12, 82) && !c.holds(100, 55); });
  EXPECT_TRUE(bar.holds(12, 82));
  EXPECT_TRUE(bar.holds(187, 117));
  EXPECT_FALSE(bar.holds(100, 55));
  gtk_widget_destroy(window);
}

}  // namespace
