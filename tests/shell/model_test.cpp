// The shell's decisions that need no display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/paths.h"
#include "framework/addons/store.h"
#include "shell/shell_model.h"
#include "platform/placement.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw::shell;
using pw::test::TestHome;
using pw::test::write_file;

// Of the ten inputs, only file URLs whose host is empty or localhost become paths. The scheme
// match ignores case, and percent escapes are decoded. A URL is dropped if it has a malformed
// escape, decodes to a NUL byte, has another host, or is not absolute.
TEST(OpenedUrls, FileUrlsBecomePathsInOrder) {
  std::vector<std::string> urls = {
      "plexiwander://x",                      // link: no path
      "file:///home/u/a%20b.png",             // empty host
      "file://localhost/home/u/c.pdf",        // localhost
      "file://otherhost/home/u/d.pdf",        // another host: skipped
      "FILE:///home/u/e.txt",                 // scheme in capitals
      "file:///home/u/f%ZZ.txt",              // bad escape: skipped
      "file:///home/u/g%00.txt",              // NUL: skipped
      "file:///home/u/h%FF.txt",              // not UTF-8: kept as its bytes
      "https://example.com/x",                // other scheme
      "file:relative.txt",                    // not absolute
  };
  // The four survivors keep their input order. %20 becomes a space, and %FF stays as the raw byte
  // 0xFF, since paths are bytes and need not be valid UTF-8.
  EXPECT_EQ(opened_file_paths(urls), (std::vector<std::string>{"/home/u/a b.png", "/home/u/c.pdf", "/home/u/e.txt",
                                                                "/home/u/h\xFF.txt"}));
}

// The scheme check is exact and case-sensitive. A longer scheme that starts with the same letters,
// or the same word with a capital, is not a link.
TEST(OpenedUrls, OnlyOurSchemeIsAnAppLink) {
  EXPECT_TRUE(is_app_link("plexiwander://x"));
  EXPECT_TRUE(is_app_link("plexiwander:///path"));
  EXPECT_FALSE(is_app_link("plexiwanderx://x"));
  EXPECT_FALSE(is_app_link("Plexiwander://x"));
  EXPECT_FALSE(is_app_link("file:///x"));
}

TEST(TrayModel, ItemsInMenuOrderWithTheirKinds) {
  std::vector<std::string> ids;
  // Separators carry no meaningful id, so they are recorded as "-" to pin where each one sits
  // among the items.
  for (const auto& i : tray_menu_model()) ids.push_back(i.kind == TrayKind::Separator ? "-" : i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "-", "shot-area", "shot-window", "shot-screen", "-", "follow",
                                           "review", "-", "wheel", "login", "settings", "quit"}));
  auto model = tray_menu_model();
  // If an id is missing, this returns a default TrayItemSpec, so the checks below fail on empty
  // fields instead of reading past the model.
  auto find = [&](const std::string& id) {
    for (auto& i : model)
      if (i.id == id) return i;
    return TrayItemSpec{};
  };
  EXPECT_EQ(find("settings").text, "Settings\u2026");
  EXPECT_EQ(find("settings").accelerator, "<Control>comma");
  EXPECT_EQ(find("quit").text, "Quit Plexiwander");
  EXPECT_EQ(find("quit").accelerator, "<Control>q");
  EXPECT_EQ(find("wheel").kind, TrayKind::Check);
  EXPECT_EQ(find("login").kind, TrayKind::Check);
  EXPECT_EQ(find("login").text, "Launch at Login");
  EXPECT_EQ(find("open").icon, "app");
  EXPECT_EQ(find("shot-window").icon, "window");
  // An empty icon string means the item has no icon.
  EXPECT_EQ(find("follow").icon, "");
}

TEST(TrayModel, ActionsByExactId) {
  EXPECT_EQ(tray_action("quit"), TrayAction::Quit);
  EXPECT_EQ(tray_action("login"), TrayAction::ToggleLogin);
  EXPECT_EQ(tray_action("shot-screen"), TrayAction::Capture);
  EXPECT_EQ(tray_action("Quit"), TrayAction::None);
  EXPECT_EQ(tray_action(""), TrayAction::None);
}

// Each setting is read only when its stored value is a JSON boolean. Strings, numbers and absent
// keys fall back to that setting's default.
TEST(Settings, OnlyJsonBooleansCount) {
  TestHome home;
  pw::test::RecordingApp app(home.path());
  // Opening through the app goes through the app's shared store registry, so this is the same file
  // the shell would read.
  auto s = *pw::fw::store::open(app, "settings.json");
  // No store: the defaults.
  EXPECT_TRUE(keep_running_in_background(nullptr));
  EXPECT_FALSE(telemetry_enabled(nullptr));
  EXPECT_TRUE(quick_drop_enabled(nullptr));
  EXPECT_TRUE(onboarding_due(nullptr));
  // Launch at login has no default: without an explicit boolean it reports nullopt, so the caller
  // can tell "never set" from false.
  EXPECT_EQ(launch_at_login_setting(nullptr), std::nullopt);

  // The string "no", the number 0 and the string "true" are not booleans. So the two assertions
  // after these sets still see the defaults true, true and false.
  s->set("keepRunningInBackground", "no");
  s->set("quickDropEnabled", 0);
  s->set("telemetryEnabled", "true");
  // This key is not setupComplete, so onboarding stays due.
  s->set("sourceComplete", "yes");
  EXPECT_TRUE(keep_running_in_background(s.get()));
  EXPECT_TRUE(quick_drop_enabled(s.get()));
  EXPECT_FALSE(telemetry_enabled(s.get()));
  EXPECT_TRUE(onboarding_due(s.get()));

  // Only real booleans move the answers away from their defaults.
  s->set("keepRunningInBackground", false);
  s->set("setupComplete", true);
  s->set("launchAtLogin", true);
  EXPECT_FALSE(keep_running_in_background(s.get()));
  EXPECT_FALSE(onboarding_due(s.get()));
  EXPECT_EQ(launch_at_login_setting(s.get()), true);
}

TEST(UserDisplayName, FullNameElseLoginName) {
  struct Case {
    std::string real, login, want;
  } cases[] = {
      {"Jürgen Weiß", "jw", "Jürgen Weiß"},
      {"  Jane Example ", "jane", "Jane Example"},
      // What GLib answers when the system has no full name.
      {"Unknown", "jane", "jane"},
      {"", "jane", "jane"},
      {"   ", "jane", "jane"},
  };
  // The full name is trimmed of surrounding spaces. An empty or all-blank result, or the literal
  // "Unknown", falls back to the login name.
  for (const auto& c : cases) EXPECT_EQ(user_display_name_from(c.real, c.login), c.want) << c.real;
}

TEST(OsVersion, VersionIdOfOsRelease) {
  TestHome home;
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
               {"VERSION_ID=22.04 \n", "22.04"},
               {"NAME=x\n", ""}};
  // VERSION_ID is taken with its quotes and trailing whitespace removed. A file without that key
  // yields an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(os_version_from(write_file(home.path() / "os-release", c.text)), c.want) << c.text;
  // An unreadable or missing file also yields an empty string rather than an error.
  EXPECT_EQ(os_version_from(home.path() / "missing"), "");
}

// Only top-level entries whose names begin with "pw-" or with the full lower-case app name are
// removed. The match is case-sensitive, and a name one letter short of the prefix stays.
TEST(ClearCache, RemovesOnlyOurEntries) {
  TestHome home;
  fs::path dir = home.path() / "cache";
  write_file(dir / "plexiwander-previews" / "a.mp4", "x");
  write_file(dir / "plexiwander" / "shots" / "s.png", "x");
  write_file(dir / "pw-1234", "x");
  write_file(dir / "plexiwande", "stays: only ten letters");
  write_file(dir / "Plexiwander-x", "stays: capital");
  write_file(dir / "other.txt", "stays");
  write_file(home.path() / "outside" / "keep.txt", "kept");
  fs::create_directory_symlink(home.path() / "outside", dir / "pw-link");
  // The result is optional: it holds the number of entries removed, and is empty when the folder
  // cannot be read, as the last check shows.
  auto n = clear_cache_in(dir);
  ASSERT_TRUE(n);
  // Four entries go: the two app-prefixed folders, the pw-1234 file and the pw-link symlink. Each
  // top-level entry counts once, however many files lie beneath it.
  EXPECT_EQ(*n, 4u);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Plexiwander-x", "other.txt", "plexiwande"}));
  EXPECT_TRUE(fs::exists(home.path() / "outside" / "keep.txt"));  // a link goes, not what it names
  // A missing folder gives an empty result, not a count of zero.
  EXPECT_FALSE(clear_cache_in(home.path() / "no-such-folder"));
}

// A pw- folder still held by a live TempDir is left alone, while finished ones are cleared.
TEST(ClearCache, SkipsTheFoldersOfRunningConversions) {
  TestHome home;
  fs::path dir = home.path() / "cache";
  write_file(dir / "pw-done" / "a", "x");
  {
    // The TempDir owns this folder for the length of the inner block and removes it when it goes
    // out of scope.
    pw::TempDir running(dir / "pw-running");  // what a conversion holds while it works
    write_file(running.path() / "profile" / "x", "x");
    auto n = clear_cache_in(dir);
    ASSERT_TRUE(n);
    // The count of 1 is pw-done alone; pw-running is not counted.
    EXPECT_EQ(*n, 1u);
    EXPECT_TRUE(fs::exists(running.path() / "profile" / "x"));
  }
  // The folder vanishes only through the TempDir's own cleanup at scope end, not through
  // clear_cache_in.
  EXPECT_FALSE(fs::exists(dir / "pw-running"));
}

// The window asks for 1440x720 with a minimum of 1180x620. Each case shows how centring and
// shrinking to fit the work area, less the frame, give the expected box.
TEST(MainWindowPlace, CentredInTheWorkAreaAndKeptInsideIt) {
  struct Case {
    const char* label;
    int frame_w, frame_h;
    pw::platform::WindowBox area;
    pw::platform::Placement placed;
  } cases[] = {
      {"1600 x 1000, no panels", 0, 0, {0, 0, 1600, 1000}, {{80, 140, 1440, 720}, 1180, 620}},
      {"a top panel and a frame", 0, 37, {0, 27, 1600, 973}, {{80, 135, 1440, 720}, 1180, 620}},
      {"the second monitor", 0, 0, {1600, 0, 1920, 1080}, {{1840, 180, 1440, 720}, 1180, 620}},
      {"1366 x 768 with a panel", 0, 0, {0, 0, 1366, 740}, {{0, 10, 1366, 720}, 1180, 620}},
      {"smaller than the minimum", 0, 30, {0, 0, 1024, 600}, {{0, 0, 1024, 570}, 1024, 570}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // For the top-panel case the usable height is 973 - 37 = 936, so y = 27 + (936 - 720) / 2 =
    // 135. On the 1366-wide area the width shrinks to 1366 at x = 0, and y = (740 - 720) / 2 = 10.
    auto p = pw::platform::centre_in_work_area(1440, 720, 1180, 620, c.frame_w, c.frame_h, c.area);
    // In the smallest case the minimum is also cut to the area, 1024 x (600 - 30) = 570, so the
    // window is never asked to be larger than the space it may fill.
    EXPECT_EQ(p, c.placed) << p.box.x << "," << p.box.y << " " << p.box.width << "x" << p.box.height << " min "
                           << p.min_width << "x" << p.min_height;
    // The frame's outer edges stay in the work area.
    EXPECT_GE(p.box.x, c.area.x);
    EXPECT_GE(p.box.y, c.area.y);
    // The frame's width and height are added to the client box, since the outer frame is what must
    // fit.
    EXPECT_LE(p.box.x + p.box.width + c.frame_w, c.area.x + c.area.width);
    EXPECT_LE(p.box.y + p.box.height + c.frame_h, c.area.y + c.area.height);
  }
}
