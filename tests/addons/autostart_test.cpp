/*
 * Checks the autostart add-on's desktop entry: where its file lives, how the executable path is
 * written into the Exec key, and how enabling, disabling and a blocked folder behave. Tests that
 * touch the disk first build a TestHome, so autostart_file() resolves inside the test's own
 * folder.
 */
#include "framework/addons/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "recording_app.h"

namespace fs = std::filesystem;

namespace {

// What an unset or relative XDG_CONFIG_HOME stands for is core/paths.h's
// rule (tests/core/xdg_test.cpp).
TEST(Autostart, FileFollowsXdgConfigHome) {
  pw::test::TestHome th;
  EXPECT_EQ(pw::fw::autostart_file(), th.path() / "config" / "autostart" / "plexiwander.desktop");
}

// A plain path stays bare and a space brings double quotes. Inside the quotes, a quote, dollar or
// backtick gets a backslash that the entry's string escaping doubles, and a backslash becomes
// four. A percent sign is doubled even when the path is not quoted.
TEST(Autostart, EntryQuotesTheExecKey) {
  struct Case {
    const char* exe;
    const char* exec_line;
  } cases[] = {
      {"/usr/bin/plexiwander", "Exec=/usr/bin/plexiwander\n"},
      {"/opt/My Apps/plexiwander", "Exec=\"/opt/My Apps/plexiwander\"\n"},
      {"/opt/a\"b$c`d/p", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/p\"\n"},
      {"/opt/back\\slash/p", "Exec=\"/opt/back\\\\\\\\slash/p\"\n"},
      {"/opt/100%/p", "Exec=/opt/100%%/p\n"},
  };
  for (const auto& c : cases) {
    auto text = pw::fw::autostart_entry(c.exe);
    ASSERT_TRUE(text) << c.exe;
    EXPECT_NE(text->find(c.exec_line), std::string::npos) << c.exe << "\n" << *text;
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    EXPECT_NE(text->find("\nName=Plexiwander\n"), std::string::npos);
    EXPECT_NE(text->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  }
  // A newline in the path or a relative path gives no entry at all.
  EXPECT_FALSE(pw::fw::autostart_entry("/opt/new\nline/p"));
  EXPECT_FALSE(pw::fw::autostart_entry("relative/p"));
}

TEST(Autostart, EnableWritesAndDisableRemoves) {
  pw::test::TestHome th;
  EXPECT_FALSE(pw::fw::autostart_is_enabled());
  ASSERT_TRUE(pw::fw::autostart_enable("/opt/plexiwander/current/plexiwander"));
  EXPECT_TRUE(pw::fw::autostart_is_enabled());
  std::string text = pw::test::read_file(pw::fw::autostart_file());
  EXPECT_NE(text.find("Exec=/opt/plexiwander/current/plexiwander\n"), std::string::npos);
  // Masked with perms::all, the file must be exactly owner read-write and read-only for everyone
  // else.
  EXPECT_EQ(fs::status(pw::fw::autostart_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(pw::fw::autostart_enable("/opt/plexiwander/current/plexiwander"));  // again: replaced, not duplicated
  ASSERT_TRUE(pw::fw::autostart_disable());
  EXPECT_FALSE(pw::fw::autostart_is_enabled());
  EXPECT_TRUE(pw::fw::autostart_disable());  // already off is no failure
  // Disabling removes the file but keeps the autostart folder, which the second enable left
  // holding nothing else.
  EXPECT_TRUE(fs::is_empty(pw::fw::autostart_file().parent_path()));
}

TEST(Autostart, UnwritableFolderFailsWithTheReason) {
  pw::test::TestHome th;
  // A file where the folder belongs stops even root.
  pw::test::write_file(th.path() / "config" / "autostart", "in the way");
  // The folder cannot be made over the file, so enabling fails and the message names the folder.
  auto r = pw::fw::autostart_enable("/usr/bin/plexiwander");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("autostart"), std::string::npos) << r.error();
  EXPECT_FALSE(pw::fw::autostart_is_enabled());
}

}  // namespace
