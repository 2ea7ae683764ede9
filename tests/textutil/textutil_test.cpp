// The textutil stand-in, run the way the converter runs it.
#include <gtest/gtest.h>

#include "converters/documents/documents.h"
#include "core/paths.h"
#include "core/process.h"
#include "loopback.h"
#include "recording_app.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// Renders a document with pandoc so its words can be searched without parsing the format; a failed
// run records a test failure and returns "", so the find checks that follow fail as well.
std::string plain_text(const fs::path& doc) {
  auto r = run_capture(Command("pandoc", {doc.string(), "-t", "plain", "--wrap=none"}));
  EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : "";
}

struct Textutil : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  fs::path docs = home.path() / "docs";
  void SetUp() override { fs::create_directories(docs); }
  // A failed ASSERT returns only from this helper, so the calling test records the failure but
  // keeps running.
  void convert(const fs::path& in, const fs::path& out, const std::string& format) {
    auto r = convert_with_textutil(app, in.string(), out, format);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
};

}  // namespace

TEST_F(Textutil, IsFoundBesideTheExecutableAndAnswersHelp) {
  // Resolved with "-h" as the probe; the tool must come from the engines folder of the build, not
  // from PATH.
  ToolInfo tool = resolve_tool(app, "textutil", "-h");
  ASSERT_TRUE(tool.available);
  EXPECT_EQ(tool.path, fs::path(PW_BINARY_DIR) / "engines" / "textutil");
  auto help = run_capture(Command(tool.path->string(), {"-h"}));
  ASSERT_TRUE(help.ok() && help->status.success());
  EXPECT_NE(help->out.find("-convert FMT -output OUT IN"), std::string::npos);
  // A conversion the tool refuses must end with a non-zero status.
  auto bad = run_capture(Command(tool.path->string(), {"-convert", "pdf", "-output", "/tmp/x.pdf", "/etc/hostname"}));
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(bad->status.success());
  // A run that fails after making its work folder removes it.
  fs::create_directories(docs / "empty.rtfd");
  auto broken = run_capture(
      Command(tool.path->string(), {"-convert", "txt", "-output", (docs / "e.txt").string(), (docs / "empty.rtfd").string()}));
  ASSERT_TRUE(broken.ok());
  EXPECT_NE(broken->err.find("no TXT.rtf inside"), std::string::npos) << broken->err;
  // No entry named pw-textutil- may remain in the private temporary folder once the failed run has
  // ended.
  for (auto& e : fs::directory_iterator(*private_temp_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("pw-textutil-")) << e.path();
}

TEST_F(Textutil, RtfToDocxAndBack) {
  fs::path rtf = write_file(docs / "letter.rtf", "{\\rtf1\\ansi{\\b Dear reader},\\par Rich text travels well.\\par}");
  convert(rtf, docs / "letter.docx", "docx");
  EXPECT_NE(plain_text(docs / "letter.docx").find("Rich text travels well."), std::string::npos);

  // The source RTF is removed first, so the letter.rtf read back can only be the converted output.
  fs::remove(rtf);
  convert(docs / "letter.docx", docs / "letter.rtf", "rtf");
  std::string back = read_file(docs / "letter.rtf");
  EXPECT_TRUE(back.starts_with("{\\rtf1"));
  EXPECT_NE(back.find("Rich text travels well."), std::string::npos);
}

TEST_F(Textutil, PlainTextThroughARichTextBundleAndBack) {
  // Non-ASCII text has to survive both trips; the rtfd output is a folder holding TXT.rtf.
  fs::path txt = write_file(docs / "note.txt", "Grüße aus Köln\n\nSecond paragraph.\n");
  convert(txt, docs / "note.rtfd", "rtfd");
  ASSERT_TRUE(fs::is_regular_file(docs / "note.rtfd" / "TXT.rtf"));

  convert(docs / "note.rtfd", docs / "back.txt", "txt");
  std::string back = read_file(docs / "back.txt");
  EXPECT_TRUE(back.starts_with("Grüße aus Köln")) << back;  // no byte-order mark before it
  EXPECT_NE(back.find("Second paragraph."), std::string::npos) << back;
}

TEST_F(Textutil, PlainTextQuickRouteToDocxHtmlAndWebArchive) {
  fs::path txt = write_file(docs / "memo.txt", "Tea & biscuits <at four>\n\nBring mugs.\n");
  // An existing output holding other bytes must be replaced, and the format word is given in upper
  // case.
  write_file(docs / "memo.docx", "old output");
  convert(txt, docs / "memo.docx", "DOCX");
  std::string text = plain_text(docs / "memo.docx");
  EXPECT_NE(text.find("Tea & biscuits <at four>"), std::string::npos) << text;
  EXPECT_NE(text.find("Bring mugs."), std::string::npos) << text;

  convert(txt, docs / "memo.webarchive", "webarchive");
  // The web archive must begin with the binary property-list signature.
  EXPECT_EQ(read_file(docs / "memo.webarchive").substr(0, 8), "bplist00");
  convert(docs / "memo.webarchive", docs / "memo.html", "html");
  // Characters that are markup in HTML must come out escaped, so the text reads the same.
  EXPECT_NE(read_file(docs / "memo.html").find("Tea &amp; biscuits &lt;at four&gt;"), std::string::npos);

  // The folder must hold exactly the source and its three outputs: no work files and no extra
  // copies left beside them.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"memo.docx", "memo.html", "memo.txt", "memo.webarchive"}));
}

// A web page's pictures stay where they are: RTF would carry a copy of a
// picture from anywhere on the disk, and the page's addresses would be
// fetched.
TEST_F(Textutil, WebPagePicturesAreNeitherFetchedNorCopiedIn) {
  // Nothing is accepted while the conversion runs, so any attempt to fetch the page's second
  // picture waits in the queue until connected() looks.
  LoopbackListener listener;
  ASSERT_TRUE(listener.listening());
  const fs::path secret = home.path() / "secret.png";
  // ImageMagick's convert makes a real picture in the home folder, outside the docs folder that
  // holds the page.
  auto made = run_capture(Command("convert", {"-size", "64x64", "plasma:", secret.string()}));
  ASSERT_TRUE(made.ok() && made->status.success());
  // The page points one picture at that local file through a file URL and the other at the
  // listener over HTTP.
  fs::path html = write_file(docs / "angebot.html",
                             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>Angebot</p>"
                             "<img src=\"file://" + secret.string() + "\" width=\"64\" height=\"64\">"
                             "<img src=\"" + listener.url("/x.png") + "\"></body></html>");
  convert(html, docs / "angebot.rtf", "rtf");
  const std::string rtf = read_file(docs / "angebot.rtf");
  EXPECT_NE(rtf.find("Angebot"), std::string::npos);
  // The picture's bytes as RTF writes them: its PNG signature in hex.
  EXPECT_EQ(rtf.find("89504e470d0a1a0a"), std::string::npos);
  // Called only after the conversion has finished, so any connection made during it is already
  // queued.
  EXPECT_FALSE(listener.connected());
}
