// The desktop entry as file managers read it: it validates, and "Open With"
// offers the program for every format it converts.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "converters/formats.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using pw::test::TestHome;

namespace {

const fs::path kEntry = fs::path(PW_SOURCE_DIR) / "resources" / "desktop" / "plexiwander.desktop";

std::set<std::string> declared_types() {
  std::istringstream in(pw::test::read_file(kEntry));
  std::set<std::string> types;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("MimeType=", 0) != 0) continue;
    std::istringstream list(line.substr(9));
    for (std::string t; std::getline(list, t, ';');)
      if (!t.empty()) types.insert(t);
  }
  return types;
}

TEST(DesktopEntry, Validates) {
  if (!pw::find_on_path("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate missing";
  TestHome home;
  std::string text = pw::test::read_file(kEntry);
  text.replace(text.find("@EXEC@"), 6, "plexiwander");
  auto entry = pw::test::write_file(home.path() / "plexiwander.desktop", text);
  auto r = pw::run_capture(pw::Command("desktop-file-validate", {entry.string()}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  // Hints too: one with more than one main category shows in as many menus.
  EXPECT_EQ(r->out + r->err, "");
}

TEST(DesktopEntry, DeclaresTheTypeOfEveryFormatItConverts) {
  // Names the type database reads as something else: .ts as Qt translations
  // (the video sniffs as video/mp2t), .rb as Ruby scripts.
  const std::set<std::string> misread = {"text/vnd.trolltech.linguist", "application/x-ruby"};
  std::set<std::string> wanted = {"x-scheme-handler/plexiwander", "audio/x-vorbis+ogg", "audio/x-opus+ogg"};
  for (const auto& format : pw::input_formats()) {
    std::string name = "file." + format;
    char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    std::string t = type;
    g_free(type);
    if (t == "application/octet-stream" || misread.count(t)) continue;  // the database has no type of its own
    wanted.insert(t);
  }
  auto declared = declared_types();
  for (const auto& t : wanted) EXPECT_TRUE(declared.count(t)) << "not declared: " << t;
  for (const auto& t : declared) EXPECT_TRUE(wanted.count(t)) << "no format of ours: " << t;
  for (const char* common : {"image/jpeg", "image/heif", "video/mp4", "audio/mpeg", "application/pdf",
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                             "application/epub+zip", "application/zip"})
    EXPECT_TRUE(declared.count(common)) << common;
}

}  // namespace
