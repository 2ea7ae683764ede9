// The session check, the dark style in one place and screenshots through
// the desktop's portal, against a fake portal on a private session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "core/session.h"
#include "fake_portal.h"
#include "framework/appearance.h"
#include "platform/portal_screenshot.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

// Each case sets what it fakes and puts the environment back.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

bool gtk_up() {
  static bool ok = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
  return ok;
}

bool prefer_dark_setting() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

}  // namespace

TEST(Session, TypeFromTheEnvironment) {
  struct Case {
    const char *type, *wayland_display, *display;
    session::Kind want;
  } cases[] = {
      {"wayland", nullptr, ":0", session::Kind::Wayland},   // GNOME's default, XWayland beside it
      {"x11", "wayland-0", ":0", session::Kind::X11},       // the session type says so
      {"tty", nullptr, ":99", session::Kind::X11},          // a terminal login with an X server
      {nullptr, "wayland-0", nullptr, session::Kind::Wayland},
      {"", nullptr, ":1", session::Kind::X11},
      {nullptr, nullptr, nullptr, session::Kind::None},
  };
  for (const Case& c : cases) {
    Env env;
    env.set("XDG_SESSION_TYPE", c.type);
    env.set("WAYLAND_DISPLAY", c.wayland_display);
    env.set("DISPLAY", c.display);
    EXPECT_EQ(session::current(), c.want) << (c.type ? c.type : "(unset)") << " / "
                                          << (c.wayland_display ? c.wayland_display : "-") << " / "
                                          << (c.display ? c.display : "-");
  }
  EXPECT_EQ(session::name(session::Kind::Wayland), "wayland");
  EXPECT_EQ(session::name(session::Kind::X11), "x11");
}

TEST(Appearance, DesktopWishes) {
  using namespace fw::appearance;
  EXPECT_EQ(dark_from_color_scheme(1), true);
  EXPECT_EQ(dark_from_color_scheme(2), false);
  EXPECT_EQ(dark_from_color_scheme(0), std::nullopt);
  EXPECT_EQ(dark_from_color_scheme(7), std::nullopt);
  for (const char* dark : {"Adwaita-dark", "Yaru-Dark", "Breeze-Dark", "HighContrastInverse"})
    EXPECT_TRUE(theme_name_is_dark(dark)) << dark;
  for (const char* light : {"Adwaita", "Yaru", "Breeze", "HighContrast", ""}) EXPECT_FALSE(theme_name_is_dark(light)) << light;
}

// One portal for the whole run: the application, like this test, takes the
// session bus once.
test::FakePortal* portal() {
  static test::FakePortal* p = new test::FakePortal;
  return p;
}

// The portal's color-scheme beats the theme's name either way, "no
// preference" hands back to the name, changes of both are followed, and
// the page's own choice beats them all; GtkSettings carries the result.
TEST(Appearance, PortalThemeNameAndChoiceReachGtk) {
  ASSERT_TRUE(portal()->ready());
  if (!gtk_up()) GTEST_SKIP() << "no X display";
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  portal()->set_color_scheme(1, false);

  using namespace fw::appearance;
  int changes = 0;
  on_change([&] { ++changes; });
  start();
  EXPECT_FALSE(desktop_dark());  // the portal answers later, through the loop
  ASSERT_TRUE(test::pump_until([] { return desktop_dark(); })) << "the portal's prefer-dark never arrived";
  EXPECT_TRUE(prefer_dark_setting());

  portal()->set_color_scheme(0, true);
  ASSERT_TRUE(test::pump_until([] { return !desktop_dark(); })) << "no preference did not hand back to the name";
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_TRUE(desktop_dark());
  EXPECT_TRUE(prefer_dark_setting());
  portal()->set_color_scheme(2, true);
  ASSERT_TRUE(test::pump_until([] { return !desktop_dark(); })) << "the portal's light did not beat a dark name";
  EXPECT_FALSE(prefer_dark_setting());

  choose(true);
  EXPECT_TRUE(windows_dark());
  EXPECT_FALSE(desktop_dark());  // the tray keeps the desktop's look
  EXPECT_TRUE(prefer_dark_setting());
  choose(std::nullopt);
  EXPECT_FALSE(prefer_dark_setting());
  EXPECT_GE(changes, 6);
}

// The picture the portal names is copied to the capture's path; a cancel
// leaves nothing. The call waits on its own thread while the loop runs.
TEST(PortalScreenshot, CopiesThePortalsPictureOrFailsOnCancel) {
  test::TestHome home;
  ASSERT_TRUE(portal()->ready());
  test::FakePortal& fake = *portal();
  const fs::path theirs = home.path() / "Pictures" / "Screenshot from 2024.png";
  fs::create_directories(theirs.parent_path());
  std::ofstream(theirs, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  fake.set_screenshot(theirs);

  auto take = [](bool interactive, const fs::path& png) {
    std::optional<Result<void, std::string>> out;
    std::thread worker([&] { out = platform::portal_screenshot(interactive, png); });
    test::pump_until([&] { return out.has_value(); }, 10);
    worker.join();
    return *out;
  };
  const fs::path ours = home.path() / "shots" / "Screenshot 1.png";
  fs::create_directories(ours.parent_path());
  auto area = take(true, ours);
  ASSERT_TRUE(area) << area.error();
  EXPECT_TRUE(fake.last_interactive);
  EXPECT_EQ(test::read_file(ours), test::read_file(theirs));
  EXPECT_TRUE(fs::exists(theirs));  // the portal's own file is not ours to remove

  auto screen = take(false, ours);
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_FALSE(fake.last_interactive);

  fake.cancel_screenshots();
  const fs::path cancelled = home.path() / "shots" / "Screenshot 2.png";
  auto none = take(true, cancelled);
  EXPECT_FALSE(none);
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_EQ(fake.screenshot_calls, 3);
}
