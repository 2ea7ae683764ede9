// Argument decoding of the smaller add-ons.
#include <gtest/gtest.h>

#include "framework/addons/dialog.h"
#include "framework/addons/global_shortcut.h"
#include "framework/addons/path.h"
#include "framework/addons/window.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Command and Super both become <Super>, and CommandOrControl becomes <Control>. Modifiers are
// written as Control, Shift, Super whatever their order in the text. Key codes map as KeyA to a,
// Digit4 to 4, ArrowUp to Up and PrintScreen to Print, and a bare 5 is kept.
TEST(Hotkeys, SettingsTextsBecomeKeybinderAccelerators) {
  struct Case {
    const char* text;
    const char* accel;  // null: refused
  } cases[] = {
      {"Control+Shift+Command+Digit4", "<Control><Shift><Super>4"},
      {"Command+Shift+Digit4", "<Shift><Super>4"},
      {"Shift+Command+Digit4", "<Shift><Super>4"},
      {"Alt+KeyA", "<Alt>a"},
      {"CommandOrControl+F12", "<Control>F12"},
      {"Ctrl+Space", "<Control>space"},
      {"Control+ArrowUp", "<Control>Up"},
      {"Super+PrintScreen", "<Super>Print"},
      {"Control+5", "<Control>5"},
      {"Control+", nullptr},
      {"Hyper+KeyA", nullptr},
      {"Control+NoSuchKey", nullptr},
      {"", nullptr},
  };
  // A missing key after the last plus, an unknown modifier such as Hyper, an unknown key name or
  // an empty text each parse to nothing.
  for (const auto& c : cases) {
    auto k = pw::fw::parse_hotkey(c.text);
    if (!c.accel) {
      EXPECT_FALSE(k) << c.text;
      continue;
    }
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->accelerator, c.accel) << c.text;
  }
  // The same combination keeps one id whatever the order; another differs.
  EXPECT_EQ(pw::fw::parse_hotkey("Shift+Command+Digit4")->id, pw::fw::parse_hotkey("Command+Shift+Digit4")->id);
  EXPECT_NE(pw::fw::parse_hotkey("Shift+Command+Digit4")->id, pw::fw::parse_hotkey("Shift+Command+Digit5")->id);
}

TEST(Paths, BaseFoldersAndTheirSubPaths) {
  // Folder names are looked up in upper case, so Download reads DOWNLOAD. A name missing from the
  // map, like Picture here, or an unknown name gives nothing.
  std::map<std::string, fs::path> vars = {{"DOWNLOAD", "/h/Downloads"}, {"TEMP", "/tmp/plexiwander-0"}};
  EXPECT_EQ(*pw::fw::base_directory("Download", "", vars, "/app/resources"), "/h/Downloads");
  EXPECT_EQ(*pw::fw::base_directory("Temp", "", vars, "/app/resources"), "/tmp/plexiwander-0");
  // Only Resource takes a sub-path, joined below the resources folder with ./ and a trailing slash
  // dropped. A sub-path that climbs out with .., is absolute or holds a NUL byte is refused.
  EXPECT_EQ(*pw::fw::base_directory("Resource", "licenses", vars, "/app/resources"), "/app/resources/licenses");
  EXPECT_EQ(*pw::fw::base_directory("Resource", "a/./b/", vars, "/app/resources"), "/app/resources/a/b");
  EXPECT_FALSE(pw::fw::base_directory("Resource", "../../etc", vars, "/app/resources"));
  EXPECT_FALSE(pw::fw::base_directory("Resource", "/etc", vars, "/app/resources"));
  EXPECT_FALSE(pw::fw::base_directory("Resource", std::string("a\0b", 3), vars, "/app/resources"));
  EXPECT_FALSE(pw::fw::base_directory("Picture", "", vars, "/app/resources"));
  EXPECT_FALSE(pw::fw::base_directory("Nowhere", "", vars, "/app/resources"));
}

TEST(WindowArgs, LogicalAndPhysicalSizes) {
  // A size is an object with one Logical or Physical key holding width and height. Bare fields, a
  // zero width or a text width are refused.
  auto s = pw::fw::parse_size(json{{"Logical", {{"width", 380}, {"height", 240}}}});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->logical);
  EXPECT_EQ(s->width, 380);
  EXPECT_FALSE(pw::fw::parse_size(json{{"Physical", {{"width", 800}, {"height", 600}}}})->logical);
  EXPECT_FALSE(pw::fw::parse_size(json{{"width", 380}, {"height", 240}}));
  EXPECT_FALSE(pw::fw::parse_size(json{{"Logical", {{"width", 0}, {"height", 240}}}}));
  EXPECT_FALSE(pw::fw::parse_size(json{{"Logical", {{"width", "wide"}, {"height", 240}}}}));
}

TEST(DialogArgs, MessageButtons) {
  // Buttons may be an object of ok and cancel labels or a named set, where YesNo gives the cancel
  // label No. Without buttons the label is OK with no cancel, and a dialog with no message is
  // refused.
  auto d = pw::fw::parse_message_dialog(
      json{{"message", "Remove?"}, {"title", "T"}, {"kind", "warning"}, {"buttons", {{"ok", "Remove"}, {"cancel", "Keep"}}}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ok_label, "Remove");
  EXPECT_EQ(d->cancel_label, "Keep");
  EXPECT_EQ(d->kind, "warning");
  auto plain = pw::fw::parse_message_dialog(json{{"message", "Done"}});
  EXPECT_EQ(plain->ok_label, "OK");
  EXPECT_FALSE(plain->cancel_label);
  EXPECT_EQ(pw::fw::parse_message_dialog(json{{"message", "?"}, {"buttons", "YesNo"}})->cancel_label, "No");
  EXPECT_FALSE(pw::fw::parse_message_dialog(json{{"title", "no message"}}));
  auto open = pw::fw::parse_open_dialog(json{{"directory", true}, {"multiple", false},
                                             {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}});
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->directory);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions[1], "jpg");
}

// GTK's own matching, with the patterns the choosers get.
TEST(Dialogs, FiltersShowCameraNamesInAnyCase) {
  const pw::fw::FileFilter pictures{"Images", {"jpg", "nef", "cr2", "tar.gz"}};
  // Case does not matter, and tar.gz matches as a whole suffix.
  for (const char* name : {"PHOTO.JPG", "photo.jpg", "IMG_0001.Jpg", "DSC_0042.NEF", "_MG_7.CR2", "backup.TAR.GZ"})
    EXPECT_TRUE(pw::fw::filter_shows(pictures, name)) << name;
  // JPEG is another extension, a bare jpg has no dot, and x.jpg.part ends in part.
  for (const char* name : {"PHOTO.JPEG", "notes.txt", "jpg", "x.jpg.part"})
    EXPECT_FALSE(pw::fw::filter_shows(pictures, name)) << name;
  EXPECT_TRUE(pw::fw::filter_shows({"All", {"*"}}, "README"));

  // Each letter becomes a bracket of its two cases, and digits stay as they are.
  EXPECT_EQ(pw::fw::filter_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(pw::fw::filter_pattern("mp4"), "*.[mM][pP]4");
  for (const char* bad : {"", "j*g", "[ab]", "a/b", "a\\b", "?"}) EXPECT_FALSE(pw::fw::filter_pattern(bad)) << bad;
  // A sign in one extension costs only that one.
  EXPECT_TRUE(pw::fw::filter_shows({"Mixed", {"j?g", "png"}}, "A.PNG"));
  // j?g gets no pattern, so a.jpg is not shown although ? would match it.
  EXPECT_FALSE(pw::fw::filter_shows({"Mixed", {"j?g", "png"}}, "a.jpg"));
}

}  // namespace
