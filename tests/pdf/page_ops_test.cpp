/*
 * Tests the PDF page operations: counting, reordering with rotation, splitting, merging, writing
 * and stripping metadata, compression and text extraction. Each runs with qpdf available and also
 * with Ghostscript as the fallback, once ToolOverrides marks qpdf absent. Pure helpers that build
 * PostScript strings, pdfmark lines and qpdf arguments are checked against exact strings. Results
 * are judged by reading the output back through the fixtures: letters in page order, pdfinfo
 * fields, page rotations and low-resolution page pictures. Failure cases check the exact error
 * text and that no output file is left, and the pdf_commands layer is checked to keep an existing
 * user file when an operation fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "converters/pdf/commands.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// Each test starts with abc.pdf in the work folder dir: three letter-sized pages showing A, B and
// C.
struct PdfOps : WorkFolderTest {
  fs::path abc;
  void SetUp() override {
    WorkFolderTest::SetUp();
    abc = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  }
};

}  // namespace

TEST(PdfHelpers, EscapesPostScriptStrings) {
  // Parentheses and backslashes each get a backslash, newline and carriage return become the
  // two-character escapes \n and \r, and bytes outside ASCII pass through unchanged.
  EXPECT_EQ(escape_ps_string("a(b)\\c"), "a\\(b\\)\\\\c");
  EXPECT_EQ(escape_ps_string("one\ntwo\r"), "one\\ntwo\\r");
  EXPECT_EQ(escape_ps_string("Café"), "Café");
}

TEST(PdfHelpers, ParsesPageCounts) {
  // A leading + and surrounding white space are accepted. A bare sign, empty text, a negative
  // number, trailing words, and 4294967296 (one more than the largest 32-bit unsigned value) all
  // give nullopt.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"12\n", 12}, {"+7", 7}, {" 0 ", 0}, {"+", std::nullopt}, {"", std::nullopt},
      {"-3", std::nullopt}, {"4294967296", std::nullopt}, {"3 pages", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_page_count(text), want) << text;
}

TEST(PdfHelpers, GhostscriptOutputNamesKeepTheirPercentSigns) {
  // Each % is doubled so Ghostscript does not read %d in the output name as a page-number pattern.
  EXPECT_EQ(gs_output_arg("/a/100%/p%d.pdf"), "-sOutputFile=/a/100%%/p%%d.pdf");
}

TEST(PdfHelpers, PdfmarkWritesAsciiLiteralsAndUnicodeAsHex) {
  // An empty string still writes its key, as /Subject (), while nullopt leaves the key out. With
  // every field nullopt, only the bare DOCINFO mark remains.
  EXPECT_EQ(build_docinfo_pdfmark("a(b)\\c", std::nullopt, "", "x\ny"),
            "[ /Title (a\\(b\\)\\\\c) /Subject () /Keywords (x\\ny) /DOCINFO pdfmark\n");
  // Non-ASCII text is written as a hex string of UTF-16BE preceded by the FEFF byte-order mark.
  EXPECT_EQ(build_docinfo_pdfmark(std::nullopt, "Café", std::nullopt, std::nullopt),
            "[ /Author <FEFF00430061006600E9> /DOCINFO pdfmark\n");
  EXPECT_EQ(build_docinfo_pdfmark(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "[ /DOCINFO pdfmark\n");
}

TEST(PdfHelpers, QpdfReorderRotatesByPosition) {
  // Rotations are keyed by source page but applied to every output position holding that page:
  // page 2 appears twice, so positions 1 and 2 both get +180.
  EXPECT_EQ(qpdf_reorder_args("/in.pdf", "/out.pdf", {2, 2}, {{2, 180}}),
            (std::vector<std::string>{"/in.pdf", "--pages", ".", "2,2", "--", "--rotate=+180:1", "--rotate=+180:2",
                                      "/out.pdf"}));
  // A rotation for a page not in the list (4) and a zero rotation (1) add no --rotate arguments.
  EXPECT_EQ(qpdf_reorder_args("/in.pdf", "/out.pdf", {3, 1}, {{4, 90}, {1, 0}}),
            (std::vector<std::string>{"/in.pdf", "--pages", ".", "3,1", "--", "/out.pdf"}));
}

TEST(PdfHelpers, CompressionPresetsByValue) {
  // 40 gives screen but 41 gives ebook, and 90 gives printer but 91 gives prepress, which pins
  // where each preset begins.
  EXPECT_EQ(compression_preset(40), "screen");
  EXPECT_EQ(compression_preset(41), "ebook");
  EXPECT_EQ(compression_preset(90), "printer");
  EXPECT_EQ(compression_preset(91), "prepress");
}

TEST_F(PdfOps, CountsPagesWithQpdfAndWithGhostscript) {
  EXPECT_EQ(get_pdf_page_count(app, abc).value(), 3u);
  // gs reads the path inside a PostScript string, escaped.
  fs::path odd = dir / "odd (1) \\ name.pdf";
  fs::copy_file(abc, odd);
  // With qpdf marked absent, this count must come from Ghostscript reading the odd name.
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("qpdf");
  EXPECT_EQ(get_pdf_page_count(app, odd).value(), 3u);
  // A missing input is reported by its path, not as a tool failure.
  EXPECT_EQ(get_pdf_page_count(app, dir / "missing.pdf").error().text(),
            "input file not found: " + (dir / "missing.pdf").string());
}

TEST_F(PdfOps, ReordersWithQpdfAndWithGhostscript) {
  // Page list {3, 1, 2} writes page 3 first, so the letters read CAB.
  auto out = pdf_reorder_pages(app, abc, dir / "qpdf.pdf", {3, 1, 2}, {});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(pdf_letters(dir / "qpdf.pdf"), "CAB");

  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("qpdf");
  // Zero rotations are accepted without qpdf.
  out = pdf_reorder_pages(app, abc, dir / "gs.pdf", {3, 1, 2}, {{1, 0}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(pdf_letters(dir / "gs.pdf"), "CAB");
  // Any non-zero rotation needs qpdf, so this request fails and names it.
  EXPECT_EQ(pdf_reorder_pages(app, abc, dir / "r.pdf", {1}, {{1, 90}}).error().text(), "tool not found: qpdf");
  // Past the end, gs would quietly write a blank page.
  EXPECT_EQ(pdf_reorder_pages(app, abc, dir / "r.pdf", {1, 4}, {}).error().text(),
            "conversion failed: page 4 is not in this PDF: it has 3 pages");
  // Neither refused call leaves r.pdf behind.
  EXPECT_FALSE(fs::exists(dir / "r.pdf"));
}

TEST_F(PdfOps, RotationsLandOnTheirPositions) {
  // Source page 2 is turned 90 and page 1 is turned 180. Page 2 lands at positions 1 and 3, so the
  // rotations read 90, 180, 90.
  auto out = pdf_reorder_pages(app, abc, dir / "rot.pdf", {2, 1, 2}, {{2, 90}, {1, 180}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(pdf_letters(dir / "rot.pdf"), "BAB");
  EXPECT_EQ(page_rotations(dir / "rot.pdf"), (std::vector<int>{90, 180, 90}));
  EXPECT_EQ(pdf_reorder_pages(app, abc, dir / "x.pdf", {}, {}).error().text(),
            "conversion failed: page_list cannot be empty");
}

// A page as pdftoppm shows it: a small grey picture, header included, so the shape counts too.
std::string page_picture(const fs::path& pdf, int page, const fs::path& prefix) {
  // At 12 dpi in grey, -singlefile writes exactly prefix.pgm for the one page. The PGM header
  // holds the picture's size, so a page turned a quarter differs in width and height as well as in
  // pixels.
  run_ok({"pdftoppm", "-r", "12", "-gray", "-singlefile", "-f", std::to_string(page), "-l", std::to_string(page),
          pdf.string(), prefix.string()});
  std::ifstream in(prefix.string() + ".pgm", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PdfOps, TurnedPagesLookTheSameAfterEveryGhostscriptStep) {
  // Ghostscript's own page turning would set a page turned right upright again.
  ASSERT_TRUE(pdf_reorder_pages(app, abc, dir / "turned.pdf", {1, 2, 3}, {{2, 90}}));
  // Page 2 as reordered is the reference that every later output must match.
  std::string turned = page_picture(dir / "turned.pdf", 2, dir / "want");
  ASSERT_TRUE(pdf_set_metadata(app, dir / "turned.pdf", dir / "meta.pdf", "T", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(compress_pdf_with_gs(app, dir / "turned.pdf", dir / "small.pdf", "ebook"));
  // Splitting pages 2..3 makes the turned page the first page of part.pdf, hence page 1 below.
  ASSERT_TRUE(pdf_split(app, dir / "turned.pdf", 2, 3, dir / "part.pdf"));
  EXPECT_TRUE(page_picture(dir / "meta.pdf", 2, dir / "meta") == turned) << "meta";
  EXPECT_TRUE(page_picture(dir / "small.pdf", 2, dir / "small") == turned) << "small";
  EXPECT_TRUE(page_picture(dir / "part.pdf", 1, dir / "part") == turned) << "part";
}

TEST_F(PdfOps, SplitsAnInclusiveRange) {
  auto out = pdf_split(app, abc, 2, 3, dir / "bc.pdf");
  ASSERT_TRUE(out.ok()) << out.error().text();
  // The inclusive range 2..3 holds two pages.
  EXPECT_EQ(pdf_info(dir / "bc.pdf")["Pages"], "2");
  EXPECT_EQ(pdf_letters(dir / "bc.pdf"), "BC");

  // Page numbers start at 1, so 0 is refused. So are a start past the end and an end past the last
  // page; the last message adds the page count.
  EXPECT_EQ(pdf_split(app, abc, 0, 3, dir / "x.pdf").error().text(), "conversion failed: invalid page range 0..=3");
  EXPECT_EQ(pdf_split(app, abc, 3, 2, dir / "x.pdf").error().text(), "conversion failed: invalid page range 3..=2");
  EXPECT_EQ(pdf_split(app, abc, 2, 5, dir / "x.pdf").error().text(),
            "conversion failed: invalid page range 2..=5: this PDF has 3 pages");
  // None of the refused splits created x.pdf.
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST_F(PdfOps, MergesInOrderAndNamesAMissingInput) {
  fs::path de = make_pdf(dir / "de.pdf", {"D", "E"});
  // Inputs are joined in list order with de.pdf first, giving DEABC.
  auto out = pdf_merge(app, {de.string(), abc.string()}, dir / "m.pdf");
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(pdf_letters(dir / "m.pdf"), "DEABC");
  // The missing input is named even though an earlier input exists.
  EXPECT_EQ(pdf_merge(app, {abc.string(), (dir / "gone.pdf").string()}, dir / "x.pdf").error().text(),
            "input file not found: " + (dir / "gone.pdf").string());
  EXPECT_EQ(pdf_merge(app, {}, dir / "x.pdf").error().text(),
            "conversion failed: pdf_merge requires at least one input");
}

// Ghostscript reads a password-locked PDF as no pages and still succeeds: a
// compressed copy came out blank, a merge dropped the document unsaid and
// its text was called blank.
TEST_F(PdfOps, APasswordLockedInputIsRefusedByEveryGhostscriptStep) {
  const fs::path locked = dir / "locked.pdf";
  // AES-256 encryption with a user password, so opening the file needs that password.
  run_ok({"qpdf", "--encrypt", "user", "owner", "256", "--", abc.string(), locked.string()});
  const std::string refused = "conversion failed: " + std::string(kPasswordLockedPdf);
  // A locked input at any position in the list fails the whole merge.
  EXPECT_EQ(pdf_merge(app, {abc.string(), locked.string()}, dir / "m.pdf").error().text(), refused);
  EXPECT_EQ(compress_pdf_with_gs(app, locked, dir / "c.pdf", "ebook").error().text(), refused);
  EXPECT_EQ(pdf_set_metadata(app, locked, dir / "t.pdf", "Title", {}, {}, {}).error().text(), refused);
  EXPECT_EQ(get_pdf_page_count(app, locked).error().text(), refused);
  EXPECT_EQ(pdf_extract_text(app, locked, dir / "x.txt").error().text(), refused);
  // No refused step left an output file.
  for (const char* name : {"m.pdf", "c.pdf", "t.pdf", "x.txt"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST_F(PdfOps, MetadataReadsBackExactly) {
  // A title with PostScript special characters, a non-ASCII author, no subject, and keywords
  // containing a comma.
  auto out = pdf_set_metadata(app, abc, dir / "meta.pdf", "a(b)\\c", "Café", std::nullopt, "x, y");
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto info = pdf_info(dir / "meta.pdf");
  EXPECT_EQ(info["Title"], "a(b)\\c");
  EXPECT_EQ(info["Author"], "Café");
  EXPECT_EQ(info["Keywords"], "x, y");
  // A subject passed as nullopt is not written, so pdfinfo shows no such field.
  EXPECT_EQ(info.count("Subject"), 0u);
  // Rewriting the metadata keeps the page content.
  EXPECT_EQ(pdf_letters(dir / "meta.pdf"), "ABC");
  // A title already there is replaced; the other entries stay.
  ASSERT_TRUE(pdf_set_metadata(app, dir / "meta.pdf", dir / "again.pdf", "New", std::nullopt, std::nullopt,
                               std::nullopt));
  info = pdf_info(dir / "again.pdf");
  EXPECT_EQ(info["Title"], "New");
  // The author from the first call survives when only the title is given.
  EXPECT_EQ(info["Author"], "Café");
}

TEST_F(PdfOps, StripLeavesNoDocumentInformation) {
  ASSERT_TRUE(pdf_set_metadata(app, abc, dir / "meta.pdf", "Title", std::nullopt, std::nullopt, std::nullopt));
  auto out = pdf_strip_metadata(app, dir / "meta.pdf", dir / "bare.pdf");
  ASSERT_TRUE(out.ok()) << out.error().text();
  // Looks in the trailer for an /Info reference rather than at pdfinfo's fields.
  std::string trailer = run_ok({"qpdf", "--show-object=trailer", (dir / "bare.pdf").string()});
  EXPECT_EQ(trailer.find("/Info"), std::string::npos) << trailer;
  EXPECT_EQ(pdf_letters(dir / "bare.pdf"), "ABC");
  EXPECT_EQ(pdf_strip_metadata(app, dir / "none.pdf", dir / "x.pdf").error().text(),
            "input file not found: " + (dir / "none.pdf").string());
}

TEST_F(PdfOps, CompressesWithEachPreset) {
  // Every preset must keep the text readable.
  for (std::string preset : {"screen", "ebook", "printer", "prepress"}) {
    fs::path out = dir / (preset + ".pdf");
    auto r = compress_pdf_with_gs(app, abc, out, preset);
    ASSERT_TRUE(r.ok()) << preset << ": " << r.error().text();
    EXPECT_EQ(pdf_letters(out), "ABC") << preset;
  }
  // Preset names are matched case-sensitively.
  EXPECT_EQ(compress_pdf_with_gs(app, abc, dir / "x.pdf", "Screen").error().text(),
            "conversion failed: invalid quality preset 'Screen': must be screen, ebook, printer, or prepress");
  // With the input missing and the preset unknown, the missing input is what gets reported.
  EXPECT_EQ(compress_pdf_with_gs(app, dir / "gone.pdf", dir / "x.pdf", "high").error().text(),
            "input file not found: " + (dir / "gone.pdf").string());
  // No refused call created x.pdf.
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST_F(PdfOps, WritesExactlyTheNamedOutputWhateverItsCharacters) {
  // The name holds %, %d and |, which Ghostscript's output pattern or a shell would treat
  // specially.
  fs::path out = dir / "100% sure %d |x.pdf";
  auto r = pdf_split(app, abc, 1, 1, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(pdf_letters(out), "A");
  size_t files = 0;
  // Counting regular files shows that nothing besides the named output was written.
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // abc.pdf and the output, nothing else
}

// Ghostscript drops the bytes of its arguments that are not UTF-8: without
// qpdf and PDFium, such names are still read and written exactly.
TEST_F(PdfOps, GhostscriptTakesNamesThatAreNotUtf8) {
  // Without qpdf and soffice, every step below falls to Ghostscript.
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("qpdf");
  tools.make_absent("soffice");
  pdfium::testing::reset();
  // Resets the PDF library's test switches when the test ends, even if an ASSERT below returns
  // early.
  struct Reset {
    ~Reset() { pdfium::testing::reset(); }
  } reset;
  // The name's bytes are not valid UTF-8 and are passed on as raw bytes in the path.
  const fs::path odd = dir / "caf\xe9 \xff.pdf";
  fs::copy_file(abc, odd);
  auto count = get_pdf_page_count(app, odd);
  ASSERT_TRUE(count.ok()) << count.error().text();
  EXPECT_EQ(count.value(), 3u);
  const fs::path split = dir / "caf\xe9 \xff B.pdf";
  auto r = pdf_split(app, odd, 2, 2, split);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(pdf_letters(split), "B");
  auto shown = render_pdf_page(app, odd, 3, 72, dir / "caf\xe9 \xff.png");
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  // At 72 dpi a 612 by 792-point page renders at 612 by 792 pixels.
  EXPECT_EQ(png_size(dir / "caf\xe9 \xff.png"), std::make_pair(612u, 792u));
  auto text = pdf_extract_text(app, odd, dir / "caf\xe9 \xff.txt");
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_NE(read_file(dir / "caf\xe9 \xff.txt").find('A'), std::string::npos);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The sorted listing shows every output under its exact name, with no leftovers.
  EXPECT_EQ(names, (std::vector<std::string>{"abc.pdf", "caf\xe9 \xff B.pdf", "caf\xe9 \xff.pdf",
                                             "caf\xe9 \xff.png", "caf\xe9 \xff.txt"}));
}

TEST_F(PdfOps, RefusesAnOutputThatIsTheInput) {
  const std::string before = read_file(abc);
  // This text differs from abc.string() but names the same file, so a plain string comparison
  // would not catch it.
  fs::path same = dir / "." / "abc.pdf";
  // Each direct operation must refuse before writing, including text extraction to a .pdf name.
  const std::vector<std::pair<std::string, std::function<ConvResult<std::string>()>>> ops = {
      {"merge", [&] { return pdf_merge(app, {abc.string()}, same); }},
      {"split", [&] { return pdf_split(app, abc, 1, 2, same); }},
      {"reorder", [&] { return pdf_reorder_pages(app, abc, same, {2, 1}, {}); }},
      {"metadata", [&] { return pdf_set_metadata(app, abc, same, "t", {}, {}, {}); }},
      {"strip", [&] { return pdf_strip_metadata(app, abc, same); }},
      {"compress", [&] { return compress_pdf_with_gs(app, abc, same, "screen"); }},
      {"text", [&] { return pdf_extract_text(app, abc, same); }},
  };
  for (const auto& [name, op] : ops) {
    auto r = op();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), "conversion failed: the output would replace the input: " + same.string()) << name;
  }
  // The commands hand the operations a staged name, which must not hide that
  // the real output is the input.
  const std::string out = same.string(), in = abc.string();
  // The same seven operations go through pdf_commands, where stripping is set_metadata with
  // remove_all.
  const std::vector<std::pair<std::string, std::function<pdf_commands::Answer<std::string>()>>> commands = {
      {"merge", [&] { return pdf_commands::pdf_merge(app, {in}, out); }},
      {"split", [&] { return pdf_commands::pdf_split(app, in, 1, 2, out); }},
      {"reorder", [&] { return pdf_commands::pdf_reorder_pages(app, in, out, {2, 1}, {}); }},
      {"metadata", [&] { return pdf_commands::pdf_set_metadata(app, in, out, PdfMetadata{.title = "t"}); }},
      {"strip", [&] { return pdf_commands::pdf_set_metadata(app, in, out, PdfMetadata{.remove_all = true}); }},
      {"compress", [&] { return pdf_commands::compress_pdf(app, in, out, "screen"); }},
      {"text", [&] { return pdf_commands::pdf_extract_text(app, in, out); }},
  };
  for (const auto& [name, command] : commands) {
    auto r = command();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), ConversionError::failed("the output would replace the input: " + out)) << name;
  }
  // The input is unchanged byte for byte and the folder still holds only abc.pdf, so no staged
  // file survives.
  EXPECT_EQ(read_file(abc), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PdfOps, CommandsKeepTheUsersFileOnFailureAndAnswerItsPath) {
  // A file the user already has at the output path.
  write_file(dir / "x.pdf", "the user's own");
  // The error is compared as a whole ConversionError, not just as text.
  EXPECT_EQ(pdf_commands::pdf_split(app, abc.string(), 2, 5, (dir / "x.pdf").string()).error(),
            ConversionError::failed("invalid page range 2..=5: this PDF has 3 pages"));
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("qpdf");
  // With qpdf absent, the Ghostscript reorder also fails on page 4 of a 3-page file.
  EXPECT_EQ(pdf_commands::pdf_reorder_pages(app, abc.string(), (dir / "x.pdf").string(), {1, 4}, {}).error(),
            ConversionError::failed("page 4 is not in this PDF: it has 3 pages"));
  EXPECT_EQ(read_file(dir / "x.pdf"), "the user's own");
  // Only abc.pdf and x.pdf remain, so the failed commands left no staged output.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  // A successful command replaces the user's file and answers the requested path; abc twice gives
  // ABCABC.
  auto merged = pdf_commands::pdf_merge(app, {abc.string(), abc.string()}, (dir / "x.pdf").string());
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(*merged, (dir / "x.pdf").string());
  EXPECT_EQ(pdf_letters(dir / "x.pdf"), "ABCABC");
}
