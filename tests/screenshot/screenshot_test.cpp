/*
 * Tests the naming, folder and save-location rules for captures. Modes must round trip through
 * their names and tray ids, and stamps are formatted in local time. A free name takes the first
 * unused counter, and temp_path reserves such names in the shots folder. discard and accept_edit
 * act only on captures directly in that folder. Clearing the cache spares captures still open, and
 * save_dir picks the folder from user-dirs.dirs. Each test builds a TestHome first; the tests read
 * HOME and XDG_CONFIG_HOME from the environment it leaves.
 */
#include "screenshot/screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "shell/shell_model.h"
#include "recording_app.h"

using namespace pw;
using namespace pw::screenshot;
using pw::test::TestHome;
using pw::test::write_file;
using pw::test::read_file;
namespace fs = std::filesystem;

TEST(ScreenshotNames, ModesRoundTripByNameAndTrayId) {
  struct Case {
    Mode mode;
    const char* name;
    const char* tray;
  } cases[] = {{Mode::Area, "area", "shot-area"}, {Mode::Window, "window", "shot-window"},
               {Mode::Screen, "screen", "shot-screen"}};
  for (const auto& c : cases) {
    EXPECT_EQ(mode_name(c.mode), c.name);
    EXPECT_EQ(tray_id(c.mode), c.tray);
    EXPECT_EQ(mode_from_name(c.name), c.mode);
    EXPECT_EQ(mode_from_tray_id(c.tray), c.mode);
  }
  // Matching is exact and case-sensitive, so a capitalised name, a trailing space or an unknown
  // word all fail.
  for (const char* bad : {"", "Area", "full", "shot-area "}) {
    EXPECT_FALSE(mode_from_name(bad)) << bad;
    EXPECT_FALSE(mode_from_tray_id(bad)) << bad;
  }
  // Names and tray ids are separate vocabularies; neither is accepted in place of the other.
  EXPECT_FALSE(mode_from_tray_id("area"));
  EXPECT_FALSE(mode_from_name("shot-area"));
}

TEST(ScreenshotNames, StampIsLocalDateAndTime) {
  TestHome home;
  // tzset makes the new TZ count at once, so the local-time stamp can be checked against fixed
  // strings.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(capture_stamp(0), "1970-01-01 00-00-00");
  EXPECT_EQ(capture_stamp(1797232875), "2026-12-14 07-21-15");
}

TEST(ScreenshotNames, TakenNamesGetTheFirstFreeCounter) {
  TestHome home;
  fs::path dir = home.path() / "shots";
  const std::string stamp = "2026-12-15 07-21-15";
  // With nothing taken, the bare name has no counter.
  EXPECT_EQ(free_capture_name(dir, stamp).filename(), "Screenshot from 2026-12-15 07-21-15.png");
  write_file(dir / "Screenshot from 2026-12-15 07-21-15.png", "a");
  EXPECT_EQ(free_capture_name(dir, stamp).filename(), "Screenshot from 2026-12-15 07-21-15 2.png");
  write_file(dir / "Screenshot from 2026-12-15 07-21-15 2.png", "b");
  write_file(dir / "Screenshot from 2026-12-15 07-21-15 4.png", "d");
  // The counter search stops at the first gap: with the bare name, 2 and 4 taken, the answer is 3.
  EXPECT_EQ(free_capture_name(dir, stamp).filename(), "Screenshot from 2026-12-15 07-21-15 3.png");
  // A dangling link still holds its name.
  fs::create_symlink(dir / "gone", dir / "Screenshot from 2026-12-15 07-21-15 3.png");
  // With the bare name and 2 through 4 all taken, the search reaches 5.
  EXPECT_EQ(free_capture_name(dir, stamp).filename(), "Screenshot from 2026-12-15 07-21-15 5.png");
}

TEST(ScreenshotFolder, TempPathReservesDistinctFilesInTheShotsFolder) {
  TestHome home;
  auto dir = shots_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->parent_path().filename(), "plexiwander");
  EXPECT_EQ(dir->filename(), "shots");
  std::set<fs::path> seen;
  // Each call creates its file, so names that share a stamp still come out with different
  // counters.
  for (int i = 0; i < 5; ++i) {
    auto p = temp_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parent_path(), *dir);
    EXPECT_TRUE(std::regex_match(p->filename().string(),
                                 std::regex(R"(Screenshot from \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \d+)?\.png)")))
        << *p;
    EXPECT_TRUE(fs::exists(*p));
    EXPECT_TRUE(seen.insert(*p).second) << "name handed out twice: " << *p;
  }
}

TEST(ScreenshotFolder, TempPathFailsWhenTheFolderCannotBeMade) {
  TestHome home;
  auto dir = shots_dir();
  ASSERT_TRUE(dir.ok());
  // A file sits where the shots folder's parent belongs, so the folder cannot be made and
  // temp_path gives nothing.
  write_file(dir->parent_path(), "a file where the folder belongs");
  EXPECT_FALSE(temp_path());
}

TEST(ScreenshotFolder, DiscardRemovesOnlyCapturesDirectlyInTheFolder) {
  TestHome home;
  auto shot = temp_path();
  ASSERT_TRUE(shot);
  fs::path outside = write_file(home.path() / "Pictures" / "keep.png", "keep");
  fs::path nested = write_file(shot->parent_path() / "sub" / "nested.png", "nested");
  fs::path link = shot->parent_path() / "link.png";
  fs::create_symlink(outside, link);
  fs::path dotted = shot->parent_path() / ".." / ".." / ".." / "Pictures" / "keep.png";

  // Each path here is outside, nested, a link, a climb out through "..", relative or missing, and
  // each must be left alone.
  for (const auto& p : {outside, nested, link, dotted, fs::path("relative.png"), fs::path("/nonexistent/x.png")})
    discard(p);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(nested));
  // A link in the folder does not count as a capture, so its target survives.
  EXPECT_FALSE(is_capture(link));

  discard(*shot);
  EXPECT_FALSE(fs::exists(*shot));
}

TEST(ScreenshotFolder, AcceptEditReplacesOrKeepsTheCapture) {
  TestHome home;
  auto shot = temp_path();
  ASSERT_TRUE(shot);
  write_file(*shot, "captured");

  // Empty bytes accept the capture as it is.
  auto kept = accept_edit(*shot, {});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(read_file(*shot), "captured");

  std::vector<std::uint8_t> edited = {'e', 'd', 'i', 't'};
  ASSERT_TRUE(accept_edit(*shot, edited).ok());
  EXPECT_EQ(read_file(*shot), "edit");

  fs::path outside = write_file(home.path() / "Desktop" / "other.png", "other");
  // A path outside the folder, or one missing from it, is refused with the same text, and nothing
  // is written.
  auto refused = accept_edit(outside, edited);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a screenshot");
  EXPECT_EQ(read_file(outside), "other");
  EXPECT_EQ(accept_edit(shot->parent_path() / "missing.png", edited).error(), "not a screenshot");
}

// Clearing the app cache while a capture is open in the editor: the capture
// stays, so its markup can still be saved; what nothing holds goes.
TEST(ScreenshotFolder, ClearingTheCacheSparesCapturesStillOpen) {
  TestHome home;
  auto open = temp_path();
  ASSERT_TRUE(open);
  write_file(*open, "captured");
  fs::path left = write_file(open->parent_path() / "Screenshot from an earlier run.png", "old");
  fs::path edit = write_file(open->parent_path().parent_path() / "edit-1" / "a.png", "x");
  fs::path previews = write_file(open->parent_path().parent_path().parent_path() / "pw-previews" / "p.mp4", "x");

  auto cleared = shell::clear_conversion_cache();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // The open capture keeps its content while the leftover capture, the edit folder and the
  // previews all go.
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(read_file(*open), "captured");
  for (const auto& gone : {left, edit, previews}) EXPECT_FALSE(fs::exists(gone)) << gone;

  std::vector<std::uint8_t> edited = {'e', 'd', 'i', 't'};
  ASSERT_TRUE(accept_edit(*open, edited).ok());
  EXPECT_EQ(read_file(*open), "edit");

  // Once the editor lets go of it, the next clear takes the folder whole.
  discard(*open);
  cleared = shell::clear_conversion_cache();
  ASSERT_TRUE(cleared.ok());
  // With nothing open, the whole folder above the shots folder is removed.
  EXPECT_EQ(*cleared, 1u);
  EXPECT_FALSE(fs::exists(open->parent_path().parent_path()));
}

TEST(ScreenshotSaveDir, ThePicturesScreenshotsFolderElseTheDesktopAsUserDirsNameThem) {
  TestHome home;
  const fs::path h = std::getenv("HOME");
  const fs::path user_dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  // No user-dirs.dirs: the English desktop.
  EXPECT_EQ(save_dir(), h / "Desktop");
  // A German desktop names both folders otherwise.
  write_file(user_dirs,
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(save_dir(), h / "Schreibtisch");
  fs::create_directories(h / "Bilder" / "Screenshots");
  EXPECT_EQ(save_dir(), h / "Bilder" / "Screenshots");
  // A change while the program runs counts at once.
  write_file(user_dirs, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_PICTURES_DIR=\"$HOME/Images\"\n");
  // The file is read again on each call, so the new names count at once.
  EXPECT_EQ(save_dir(), h / "Bureau");
}

TEST(ScreenshotSaveDir, AMissingDesktopIsMadeElseThePicturesFolderTakesTheShot) {
  TestHome home;
  const fs::path h = std::getenv("HOME");
  const fs::path user_dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  std::error_code ec;
  fs::remove_all(h / "Desktop", ec);
  // A missing desktop is created and returned.
  EXPECT_EQ(save_dir(), h / "Desktop");
  EXPECT_TRUE(fs::is_directory(h / "Desktop"));
  // A desktop that cannot be made (a file stands where a folder on its path would be).
  write_file(h / "plain-file", "x");
  write_file(user_dirs, "XDG_DESKTOP_DIR=\"$HOME/plain-file/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  // When the desktop cannot be made, the pictures folder is used, and it is created as well.
  EXPECT_EQ(save_dir(), h / "Bilder");
  EXPECT_TRUE(fs::is_directory(h / "Bilder"));
}
