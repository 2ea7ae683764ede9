// The converters' own logic, with scripts standing in for the tools.
#include <gtest/gtest.h>

#include "converters/documents/documents.h"
#include "helpers.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// Each fake records its arguments, one per line, in $LOG_DIR/TOOL.args.
const char* kSoffice = R"SH(
printf '%s\n' "$@" > "$LOG_DIR/soffice.args"
profile="${1#-env:UserInstallation=file://}"
[ -d "$profile" ] && echo "$profile" > "$LOG_DIR/soffice.profile"
echo "soffice says hello" >&2
[ -n "$SOFFICE_WRITE_NOTHING" ] && exit 0
outdir= target= last=
while [ $# -gt 0 ]; do
  case "$1" in
    --outdir) outdir="$2"; shift ;;
    --convert-to) target="$2"; shift ;;
  esac
  last="$1"; shift
done
ext="${target%%:*}"
name="$(basename "$last")"
echo "made by fake" > "$outdir/${name%.*}.$ext")SH";

// The fake pandoc logs its arguments and writes a fixed HTML line to the file after -o, whatever
// the format. If PANDOC_PDF_FAILS is set and a --pdf-engine= argument appears, it prints "latex
// broke" and exits 43 before writing anything.
const char* kPandoc = R"SH(
printf '%s\n' "$@" > "$LOG_DIR/pandoc.args"
out=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift ;;
    --pdf-engine=*) [ -n "$PANDOC_PDF_FAILS" ] && { echo "latex broke" >&2; exit 43; } ;;
  esac
  shift
done
echo "<html>made by fake pandoc</html>" > "$out")SH";

// Splits a log file into lines; the fakes write one argument per line.
std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Sorted, so comparisons do not depend on the order the directory is iterated in.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Members are built in declaration order, so override_dir points tool lookup at `tools` before
// SetUp writes the soffice and pandoc fakes there. Tests add further fakes to the same folder.
struct Fakes : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  fs::path tools = home.path() / "tools";
  fs::path logs = home.path() / "logs";
  fs::path docs = home.path() / "docs";
  ToolOverride override_dir{tools};
  void SetUp() override {
    fs::create_directories(logs);
    fs::create_directories(docs);
    ::setenv("LOG_DIR", logs.c_str(), 1);
    fake_tool(tools, "soffice", kSoffice);
    fake_tool(tools, "pandoc", kPandoc);
  }
  void TearDown() override {
    // Clears the variables that tests set, so a failed test cannot change how the fakes behave in
    // the next one.
    for (auto v : {"LOG_DIR", "SOFFICE_WRITE_NOTHING", "PANDOC_PDF_FAILS"}) ::unsetenv(v);
  }
};

}  // namespace

// Pairs are matched as written: "DOCX" is refused though "docx" is a known format, a format is not
// paired with itself, and pdf is no input.
TEST(Textutil, SupportsExactlyItsFormatPairs) {
  EXPECT_FALSE(textutil_supports("docx", "docx"));
  EXPECT_TRUE(textutil_supports("rtf", "webarchive"));
  EXPECT_TRUE(textutil_supports("txt", "rtfd"));
  EXPECT_FALSE(textutil_supports("pdf", "txt"));
  EXPECT_FALSE(textutil_supports("DOCX", "txt"));
}

TEST_F(Fakes, TextutilLowerCasesTheFormatAndChecksTheOutput) {
  fs::path in = write_file(docs / "a.txt", "hi");
  // This textutil writes output only when its second argument is docx, so the rtf call below finds
  // no file.
  fake_tool(tools, "textutil", R"(printf '%s\n' "$@" > "$LOG_DIR/textutil.args"; [ "$2" = docx ] && echo x > "$4"; exit 0)");
  // "DOCX" reaches the tool as "docx", after "-convert" and before "-output", the output path and
  // the input.
  ASSERT_TRUE(convert_with_textutil(app, in.string(), docs / "a.docx", "DOCX").ok());
  EXPECT_EQ(lines(logs / "textutil.args"),
            (std::vector<std::string>{"-convert", "docx", "-output", (docs / "a.docx").string(), in.string()}));

  auto nothing = convert_with_textutil(app, in.string(), docs / "a.rtf", "rtf");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().text(),
            "conversion failed: textutil completed but output file not found at " + (docs / "a.rtf").string());

  // The log is removed so that, if it exists afterwards, it can only come from the pdf attempt.
  fs::remove(logs / "textutil.args");
  auto pdf = convert_with_textutil(app, in.string(), docs / "a.pdf", "pdf");
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().text(), "unsupported conversion: " + in.string() + " -> " + (docs / "a.pdf").string());
  // Only the version probe ran.
  if (fs::exists(logs / "textutil.args")) {
    EXPECT_EQ(lines(logs / "textutil.args"), std::vector<std::string>{"-h"});
  }

  EXPECT_EQ(convert_with_textutil(app, (docs / "none.txt").string(), docs / "x.rtf", "rtf").error().text(),
            "input file not found: " + (docs / "none.txt").string());
  // The script is removed and a "textutil.absent" file is left in the override folder; lookup then
  // reports the tool as not found.
  write_file(tools / "textutil.absent", "");
  fs::remove(tools / "textutil");
  EXPECT_EQ(convert_with_textutil(app, in.string(), docs / "a.rtf", "rtf").error().text(), "tool not found: textutil");
}

TEST_F(Fakes, CalibreTurnsGpuAndSandboxOffAndNeedsItsOutput) {
  fs::path in = write_file(docs / "book.epub", "epub");
  // This fake logs the flag variable it was given and writes output only when CALIBRE_WRITES is
  // set.
  fake_tool(tools, "ebook-convert",
            R"(printf '%s' "$QTWEBENGINE_CHROMIUM_FLAGS" > "$LOG_DIR/flags"; [ -n "$CALIBRE_WRITES" ] && echo m > "$2"; exit 0)");
  auto none = convert_with_calibre(app, in, docs / "book.mobi");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "conversion failed: ebook-convert completed but output file not found at " +
                                     (docs / "book.mobi").string());
  std::string expected = "--disable-gpu --disable-gpu-compositing";
  // --no-sandbox is added only when the tests run as root.
  if (::geteuid() == 0) expected += " --no-sandbox";
  EXPECT_EQ(read_file(logs / "flags"), expected);
  // The flags were set for the child alone; the test process has no such variable afterwards.
  EXPECT_EQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), nullptr);

  ::setenv("CALIBRE_WRITES", "1", 1);
  ASSERT_TRUE(convert_with_calibre(app, in, docs / "book.mobi").ok());
  ::unsetenv("CALIBRE_WRITES");
  EXPECT_EQ(names(docs), (std::vector<std::string>{"book.epub", "book.mobi"}));

  write_file(tools / "ebook-convert.absent", "");
  fs::remove(tools / "ebook-convert");
  EXPECT_EQ(convert_with_calibre(app, in, docs / "b.pdf").error().text(), "tool not found: ebook-convert (Calibre)");
}

// soffice's first argument is a profile folder under the test home, which exists during the run
// and is gone afterwards. Next come the fixed flags, an input filter chosen by target for PDF
// inputs (impress for pptx, writer for docx), --convert-to, --outdir, then the private output
// folder and the input. For a tsv target, soffice is asked for csv with filter options; the fake
// writes memo.csv in its own folder and the converter leaves memo.tsv in docs.
TEST_F(Fakes, SofficeGetsAPrivateProfileAndTheRightFilters) {
  fs::path pdf = write_file(docs / "scan.pdf", "%PDF");
  fs::path docx = write_file(docs / "memo.docx", "docx");
  struct Case {
    fs::path input;
    std::string format;
    std::vector<std::string> filter;  // what sits between the fixed flags and --convert-to
    std::string target;
  };
  std::vector<Case> cases = {
      {pdf, "pptx", {"--infilter=impress_pdf_import"}, "pptx"},
      {pdf, "docx", {"--infilter=writer_pdf_import"}, "docx"},
      {docx, "odt", {}, "odt"},
      {docx, "tsv", {}, "csv:Text - txt - csv (StarCalc):9,34,76,1"},
  };
  for (const auto& c : cases) {
    auto r = convert_with_libreoffice(app, c.input, c.format, docs / (c.input.stem().string() + "." + c.format),
                                      std::string("Landscape"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto args = lines(logs / "soffice.args");
    ASSERT_GE(args.size(), 7u);
    EXPECT_TRUE(args[0].starts_with("-env:UserInstallation=file://" + home.path().string())) << args[0];
    // The profile was there for the run and is gone after it.
    const fs::path profile = args[0].substr(std::string("-env:UserInstallation=file://").size());
    EXPECT_EQ(read_file(logs / "soffice.profile"), profile.string() + "\n");
    EXPECT_FALSE(fs::exists(profile));
    std::vector<std::string> expected = {"--headless", "--invisible", "--nologo", "--norestore",
                                         "--nofirststartwizard", "--nolockcheck"};
    expected.insert(expected.end(), c.filter.begin(), c.filter.end());
    expected.insert(expected.end(), {"--convert-to", c.target, "--outdir"});
    // Leaves out the profile argument at the front and the output folder and input at the back.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end() - 2), expected);
    // soffice writes into a folder of its own, never the user's.
    EXPECT_NE(fs::path(args[args.size() - 2]).parent_path(), docs);
    EXPECT_EQ(args.back(), c.input.string());
  }
  EXPECT_EQ(names(docs), (std::vector<std::string>{"memo.docx", "memo.odt", "memo.tsv", "scan.docx", "scan.pdf",
                                                   "scan.pptx"}));
}

// soffice writes report.pdf into its private folder, so the user's report.pdf is untouched and
// only the requested report_1.pdf receives the fake's text.
TEST_F(Fakes, SofficeNeverReplacesOrPicksUpTheUsersFiles) {
  fs::path in = write_file(docs / "report.docx", "docx");
  write_file(docs / "report.pdf", "the user's own");
  write_file(docs / "unrelated.pdf", "also the user's");
  auto r = convert_with_libreoffice(app, in, "pdf", docs / "report_1.pdf", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_file(docs / "report.pdf"), "the user's own");
  EXPECT_EQ(read_file(docs / "report_1.pdf"), "made by fake\n");

  ::setenv("SOFFICE_WRITE_NOTHING", "1", 1);
  auto none = convert_with_libreoffice(app, in, "pdf", docs / "report_2.pdf", std::nullopt);
  ASSERT_FALSE(none.ok());
  // soffice's stderr appears twice: once in the message and once after "soffice log:".
  EXPECT_EQ(none.error().text(), "conversion failed: LibreOffice made no PDF file from this document: soffice says hello\n"
                                 "soffice log: soffice says hello");
  // After the failed run, no report_2.pdf exists and unrelated.pdf was not taken as output.
  EXPECT_EQ(names(docs), (std::vector<std::string>{"report.docx", "report.pdf", "report_1.pdf", "unrelated.pdf"}));
  EXPECT_EQ(read_file(docs / "unrelated.pdf"), "also the user's");
}

TEST_F(Fakes, SofficeMissingOrInputMissing) {
  fs::path in = write_file(docs / "a.docx", "d");
  EXPECT_EQ(convert_with_libreoffice(app, docs / "no.docx", "pdf", docs / "no.pdf", std::nullopt).error().text(),
            "input file not found: " + (docs / "no.docx").string());
  write_file(tools / "soffice.absent", "");
  fs::remove(tools / "soffice");
  EXPECT_EQ(convert_with_libreoffice(app, in, "pdf", docs / "a.pdf", std::nullopt).error().text(),
            "tool not found: soffice (LibreOffice)");
}

// Every run is sandboxed, also those whose writer reads data files or that
// cite (the files they need are handed over).
TEST_F(Fakes, PandocAlwaysRunsSandboxed) {
  // "--sandbox" comes first and the custom arguments come last, after everything built from the
  // options.
  fs::path in = write_file(docs / "notes.md", "# Hi");
  ASSERT_TRUE(convert_with_pandoc(app, in, docs / "notes.rst", std::nullopt, std::string("--toc")).ok());
  auto args = lines(logs / "pandoc.args");
  EXPECT_EQ(args.front(), "--sandbox");
  EXPECT_EQ(args.back(), "--toc");
  EXPECT_EQ(names(docs), (std::vector<std::string>{"notes.md", "notes.rst"}));

  ASSERT_TRUE(convert_with_pandoc(app, in, docs / "notes.docx", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(lines(logs / "pandoc.args").front(), "--sandbox");

  PandocOptions cite;
  cite.citeproc = true;
  ASSERT_TRUE(convert_with_pandoc(app, in, docs / "notes.html", cite, std::nullopt).ok());
  EXPECT_EQ(lines(logs / "pandoc.args").front(), "--sandbox");

  // A refused custom argument stops the run before pandoc: no output file appears.
  auto refused = convert_with_pandoc(app, in, docs / "x.html", std::nullopt, std::string("--lua-filter=x.lua"));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(docs / "x.html"));
}

// Stub engines go in front of PATH and PANDOC_PDF_FAILS makes every engine run fail. With no
// options the engine is searched, so the failure is logged to stderr and the run retries through
// HTML and LibreOffice: the fake soffice is handed an .html file and writes "made by fake". When
// the options name an engine, pandoc's error is returned as is and soffice never runs.
TEST_F(Fakes, PdfRetriesThroughHtmlOnlyWhenTheEngineWasSearched) {
  fs::path bin = home.path() / "bin";
  fake_tool(bin, "pdflatex", "exit 0");
  fake_tool(bin, "xelatex", "exit 0");
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  ::setenv("PANDOC_PDF_FAILS", "1", 1);
  fs::path in = write_file(docs / "notes.md", "# Hi");

  testing::internal::CaptureStderr();
  auto r = convert_with_pandoc(app, in, docs / "notes.pdf", std::nullopt, std::nullopt);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(err.find("pandoc pdf via LaTeX failed, retrying via html: conversion failed: process exited with"),
            std::string::npos) << err;
  EXPECT_EQ(read_file(docs / "notes.pdf"), "made by fake\n");
  EXPECT_EQ(lines(logs / "soffice.args").back().substr(lines(logs / "soffice.args").back().size() - 5), ".html");

  PandocOptions chosen;
  chosen.pdf_engine = "xelatex";
  // The log is removed so that its absence afterwards shows soffice did not run for the chosen
  // engine.
  fs::remove(logs / "soffice.args");
  auto user = convert_with_pandoc(app, in, docs / "mine.pdf", chosen, std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(user.ok());
  EXPECT_NE(user.error().text().find("latex broke"), std::string::npos) << user.error().text();
  EXPECT_FALSE(fs::exists(logs / "soffice.args"));
  // Neither the intermediate HTML nor a mine.pdf is left in docs.
  EXPECT_EQ(names(docs), (std::vector<std::string>{"notes.md", "notes.pdf"}));
}
