/*
 * Runs ocr_to_txt and ocr_to_document on a PNG that Ghostscript renders from a small PostScript
 * page before each test, so recognition always sees a known text. The Ocr fixture gives each test
 * its own TestHome, a RecordingApp rooted there and a scans folder. names() lists that folder so a
 * test can assert that nothing beyond the expected outputs was left behind. Some tests put a shell
 * script named tesseract in the folder named by PW_TOOL_OVERRIDE_DIR; the script logs its
 * arguments or environment, and the test reads that log back. Each test sets such variables just
 * around the calls they should affect and clears them afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "converters/active.h"
#include "converters/ocr/ocr.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// home is declared before app because members are built in declaration order, and app's
// initializer reads home.path().
struct Ocr : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  fs::path dir = home.path() / "scans";
  fs::path png;
  void SetUp() override {
    fs::create_directories(dir);
    png = dir / "scan.png";
    fs::path ps = write_file(dir / "scan.ps",
                             "%!PS\n<< /PageSize [400 100] >> setpagedevice\n/Helvetica findfont 40 scalefont "
                             "setfont\n20 35 moveto (HELLO WORLD) show showpage\n");
    // Renders at 150 dpi to 24-bit colour PNG; if gs is missing or fails, the assertion stops the
    // test here.
    auto r = run_capture(Command("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r150",
                                        "-sOutputFile=" + png.string(), ps.string()}));
    ASSERT_TRUE(r.ok() && r->status.success());
    // The PostScript source is removed so that names() starts with scan.png alone.
    fs::remove(ps);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the list is sorted before tests compare it with
    // a literal vector.
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(Ocr, ReadsTextIntoATxtFile) {
  auto r = ocr_to_txt(app, png, dir / "scan.txt", std::string("eng"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(read_file(dir / "scan.txt").find("HELLO WORLD"), std::string::npos) << read_file(dir / "scan.txt");
  // The output is the only new file, so any temporary file must have been removed.
  EXPECT_EQ(names(), (std::vector<std::string>{"scan.png", "scan.txt"}));
}

// The language is a name tesseract looks up as a file below its data
// folder: only installed ones pass, never a path.
TEST_F(Ocr, LanguageMustBeAnInstalledOne) {
  // A file named like a model is placed where the climbing path below can reach it, so only a
  // check on the name itself can reject it.
  write_file(home.path() / "x.traineddata", "not a model");
  // The run of ".." climbs to the root from any data folder, and the absolute home path then leads
  // to x.traineddata.
  const std::string up = "../../../../../../../../.." + (home.path() / "x").string();
  // Cases: the path alone, the path after a valid language joined with '+', an unknown name, and
  // an empty part at either end of a '+' list.
  for (const std::string& lang : {up, "eng+" + up, std::string("klingon"), std::string("eng+"), std::string("+eng")}) {
    auto r = ocr_to_txt(app, png, dir / "scan.txt", lang);
    ASSERT_FALSE(r.ok()) << lang;
    // rfind with position 0 succeeds only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(r.error().text().rfind("conversion failed: The OCR language is not installed: ", 0), 0u) << r.error().text();
  }
  // A rejected language leaves no output file.
  EXPECT_EQ(names(), (std::vector<std::string>{"scan.png"}));
  // Installed languages joined with '+' are still accepted, so the rejections above are not caused
  // by the '+' itself.
  ASSERT_TRUE(ocr_to_txt(app, png, dir / "scan.txt", std::string("eng+osd")).ok());
}

TEST_F(Ocr, OtherFormatsGoThroughPandocWithoutTouchingTheUsersFiles) {
  // A user file whose name could clash with an intermediate file; it must keep its contents and
  // stay the only extra file.
  write_file(dir / "scan_ocr_temp.txt", "mine");
  // A language made only of spaces is expected to be accepted here.
  auto r = ocr_to_document(app, png, dir / "scan.docx", "docx", std::string("  "));
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto plain = run_capture(Command("pandoc", {(dir / "scan.docx").string(), "-t", "plain"}));
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->out.find("HELLO WORLD"), std::string::npos) << plain->out;
  EXPECT_EQ(read_file(dir / "scan_ocr_temp.txt"), "mine");
  EXPECT_EQ(names(), (std::vector<std::string>{"scan.docx", "scan.png", "scan_ocr_temp.txt"}));
}

// pandoc would read the recognised text as Markdown and run its lines
// together; every line stays a line, in Markdown and in Word.
TEST_F(Ocr, MarkdownAndDocxKeepTheRecognisedLines) {
  fs::path lines = dir / "lines.png";
  fs::path ps = write_file(dir / "lines.ps",
                           "%!PS\n<< /PageSize [500 160] >> setpagedevice\n/Helvetica findfont 36 scalefont "
                           "setfont\n20 100 moveto (FIRST LINE) show\n20 40 moveto (SECOND LINE) show showpage\n");
  auto r = run_capture(Command("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r150",
                                      "-sOutputFile=" + lines.string(), ps.string()}));
  ASSERT_TRUE(r.ok() && r->status.success());
  for (const char* format : {"md", "docx"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir / (std::string("lines.") + format);
    // std::nullopt leaves the language unset.
    auto done = ocr_to_document(app, lines, out, format, std::nullopt);
    ASSERT_TRUE(done.ok()) << done.error().text();
    // Word's text as pandoc reads it back, one paragraph line per line.
    auto text = run_capture(Command("pandoc", {out.string(), "-t", "plain", "--wrap=none"}));
    ASSERT_TRUE(text.ok() && text->status.success());
    const std::string& got = text->out;
    const auto first = got.find("FIRST LINE"), second = got.find("SECOND LINE");
    ASSERT_NE(first, std::string::npos) << got;
    ASSERT_NE(second, std::string::npos) << got;
    // With --wrap=none pandoc adds no line breaks of its own, so a newline between the two starts
    // can only come from the conversion.
    EXPECT_NE(got.substr(first, second - first).find('\n'), std::string::npos) << got;  // not one merged line
  }
}

TEST_F(Ocr, ATxtOutputMustEndInTxt) {
  // tesseract writes "<base>.txt", so an output path ending in ".text" is not where the file
  // appears; the test expects an error that names the given path, and no leftover file.
  auto r = ocr_to_txt(app, png, dir / "scan.text", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "conversion failed: tesseract completed but output file not found at " + (dir / "scan.text").string());
  EXPECT_EQ(names(), (std::vector<std::string>{"scan.png"}));
}

TEST_F(Ocr, ReportsAMissingInputOrTool) {
  // A missing input is reported before the tool is looked up.
  EXPECT_EQ(ocr_to_txt(app, dir / "none.png", dir / "x.txt", std::nullopt).error().text(),
            "input file not found: " + (dir / "none.png").string());
  fs::path overrides = home.path() / "overrides";
  // An empty tesseract.absent marker in the override folder makes the tool lookup fail; the test
  // expects exactly "tool not found: tesseract".
  write_file(overrides / "tesseract.absent", "");
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.c_str(), 1);
  EXPECT_EQ(ocr_to_document(app, png, dir / "x.txt", "txt", std::nullopt).error().text(), "tool not found: tesseract");
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
}

TEST_F(Ocr, PassesTheLanguageAndTheShippedDataOnlyWhenTheyApply) {
  // A bundled stand-in that records what it was given.
  fs::path engines = home.path() / "exe" / "engines";
  fs::create_directories(engines);
  fs::path log = home.path() / "args.log";
  fs::path fake = write_file(engines / "tesseract",
                             "#!/bin/sh\n[ \"$1\" = --version ] && { echo tesseract 5; exit 0; }\n"
                             "[ \"$1\" = --list-langs ] && { printf 'List of available languages (1):\\neng\\n'; exit 0; }\n"
                             "echo \"$@ TESSDATA_PREFIX=${TESSDATA_PREFIX:-unset}\" >> " + log.string() +
                             "\necho text > \"$2.txt\"\n");
  ::chmod(fake.c_str(), 0755);
  // The script sits under exe_dir/engines. res_dir points at a folder that is never created, and
  // the test expects TESSDATA_PREFIX to stay unset.
  app.exe_dir = home.path() / "exe";
  app.res_dir = home.path() / "res";
  fs::path overrides = home.path() / "overrides";
  fs::create_directories(overrides);
  // The override folder links to the same script, so the lookup finds it.
  fs::create_symlink(fake, overrides / "tesseract");
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.c_str(), 1);
  ASSERT_TRUE(ocr_to_txt(app, png, dir / "a.txt", std::string(" eng")));
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  std::string line = read_file(log);
  // The language " eng" keeps its leading space, which gives two spaces after -l, so the value is
  // passed as given.
  EXPECT_NE(line.find(" -l  eng "), std::string::npos) << line;
  EXPECT_NE(line.find("TESSDATA_PREFIX=unset"), std::string::npos) << line;
}

// Each tesseract gets its share of the cores: all of them alone, half when
// two conversions run; a limit set by the user is left as it is.
TEST_F(Ocr, TesseractsRunningSideBySideShareTheCores) {
  fs::path overrides = home.path() / "overrides";
  fs::path log = home.path() / "limit.log";
  fs::path fake = write_file(overrides / "tesseract",
                             "#!/bin/sh\n[ \"$1\" = --version ] && { echo tesseract 5; exit 0; }\n"
                             "echo \"${OMP_THREAD_LIMIT:-unset}\" >> " + log.string() + "\necho text > \"$2.txt\"\n");
  ::chmod(fake.c_str(), 0755);
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.c_str(), 1);
  // The caller's limit is saved so it can be restored below; the calls under test start with it
  // unset.
  const char* outer = std::getenv("OMP_THREAD_LIMIT");
  const std::string saved = outer ? outer : "";
  ::unsetenv("OMP_THREAD_LIMIT");

  auto active = std::make_shared<ActiveConversions>();
  app.states().manage(active);
  ASSERT_TRUE(ocr_to_txt(app, png, dir / "alone.txt", std::nullopt));
  // Two entries in runs count as two conversions running side by side for the next call.
  active->runs["a"] = std::make_shared<ActiveRun>();
  active->runs["b"] = std::make_shared<ActiveRun>();
  ASSERT_TRUE(ocr_to_txt(app, png, dir / "two.txt", std::nullopt));
  ::setenv("OMP_THREAD_LIMIT", "3", 1);
  ASSERT_TRUE(ocr_to_txt(app, png, dir / "set.txt", std::nullopt));

  if (outer) ::setenv("OMP_THREAD_LIMIT", saved.c_str(), 1);
  else ::unsetenv("OMP_THREAD_LIMIT");
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 8 cores the log must read "8\n4\n3\n"; with 1 core, cores / 2 is 0 and max lifts it to 1,
  // giving "1\n1\n3\n".
  EXPECT_EQ(read_file(log), std::to_string(cores) + "\n" + std::to_string(std::max(1u, cores / 2)) + "\n3\n");
}
