// The user's base folders: what each value of an XDG_* variable stands for,
// and that every folder of ours follows the one lookup.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using pw::XdgDir;

namespace {

TEST(Xdg, AnAbsoluteValueCountsAndAnyOtherGivesTheDefault) {
  struct Case {
    XdgDir which;
    const char* value;
    fs::path expected;
  } cases[] = {
      {XdgDir::Data, "/srv/data", "/srv/data"},
      {XdgDir::Data, nullptr, "/home/u/.local/share"},
      {XdgDir::Data, "", "/home/u/.local/share"},
      {XdgDir::Data, "relative/data", "/home/u/.local/share"},
      {XdgDir::Config, "/etc/u", "/etc/u"},
      {XdgDir::Config, "./config", "/home/u/.config"},
      {XdgDir::Cache, "~/.cache", "/home/u/.cache"},
      {XdgDir::Cache, nullptr, "/home/u/.cache"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pw::xdg_base(c.which, c.value, "/home/u"), c.expected) << (c.value ? c.value : "(unset)");
}

// GLib reads the variables once per process: these are set before anything
// asks. A relative XDG_DATA_HOME, which GLib itself would take, is refused
// by the application's data folder as by the others.
TEST(Xdg, TheApplicationsFoldersFollowTheVariables) {
  pw::test::TestHome home;
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  const fs::path h = home.path() / "home";
  EXPECT_EQ(pw::xdg_dir(XdgDir::Data), h / ".local" / "share");
  EXPECT_EQ(pw::data_dir().value(), h / ".local" / "share" / "com.plexiwander.app");
  EXPECT_EQ(pw::xdg_dir(XdgDir::Config), home.path() / "config");
  EXPECT_EQ(pw::cache_dir(), home.path() / "cache" / "com.plexiwander.app");
  EXPECT_EQ(pw::xdg_runtime_dir(), std::nullopt);
}

}  // namespace
