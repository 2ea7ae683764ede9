/*
 * Tests for the text helpers and for getting text out of PDFs. The first two tests check blank
 * detection, HTML escaping and plain text turned into HTML paragraphs. The PdfText tests build
 * PDFs with a text layer, image-only or blank, then check extraction through the text layer or
 * OCR, including OCR without LibreOffice, where pages are drawn by Ghostscript. They also check
 * the errors that name a missing tool, and PDF to DOCX, HTML and markdown through pandoc.
 * ToolOverrides mark tools absent under the test home so each fallback route can be reached on
 * purpose.
 */
#include <gtest/gtest.h>

#include "converters/documents/documents.h"
#include "converters/pdf/commands.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "core/text.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// Adds nothing to PdfTest, so these tests share its fixture and its `dir`, `app` and `home` under
// their own suite name.
struct PdfText : PdfTest {};

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char values
  // other than EOF, which bytes above 0x7F become where char is signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(TextHelpers, BlankMeansOnlySpaceAndControls) {
  EXPECT_TRUE(text_is_blank(""));
  // Besides ASCII whitespace and control bytes, the multi-byte UTF-8 sequences here also count as
  // blank, so blankness is judged on decoded characters rather than on raw bytes.
  EXPECT_TRUE(text_is_blank(" \t\n\r\f\x01\x7F \xC2\xA0 \xE3\x80\x80 \xC2\x85"));
  EXPECT_FALSE(text_is_blank("  a "));
  EXPECT_FALSE(text_is_blank("."));
  EXPECT_FALSE(text_is_blank("\xFF"));  // not UTF-8: a replacement character
  // In markup, a written entity is enough to make the text not blank, while tags with only
  // whitespace and line breaks between them are blank.
  EXPECT_FALSE(html_text_is_blank("<p>&nbsp;</p>"));
  EXPECT_TRUE(html_text_is_blank("<p> <br/></p>\n<div></div>"));
}

TEST(TextHelpers, TextBecomesEscapedParagraphs) {
  // An existing `&amp;` is escaped again rather than kept, so escaping is not idempotent.
  EXPECT_EQ(text::html_escape("a & <b> &amp;"), "a &amp; &lt;b&gt; &amp;amp;");
  // A single newline becomes `<br />` inside a paragraph, any run of blank lines makes one
  // paragraph break, and a paragraph's outer spaces are trimmed, so "  z  " gives "<p>z</p>".
  EXPECT_EQ(text::text_to_html("x < y\nsecond\n\n\n\n  z  "),
            "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\" /></head>\n<body>\n"
            "<p>x &lt; y<br />second</p>\n<p>z</p>\n</body>\n</html>\n");
  // Input of only whitespace keeps the whole page skeleton but leaves an empty line where the body
  // would be.
  EXPECT_EQ(text::text_to_html(" \n\n "),
            "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\" /></head>\n<body>\n\n</body>\n</html>\n");
}

TEST_F(PdfText, ExtractsTheTextLayer) {
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  auto r = pdf_extract_text(app, pdf, dir / "abc.txt");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Each of the three pages' text is followed by a blank line, giving "A\n\nB\n\nC\n\n".
  EXPECT_EQ(read_file(dir / "abc.txt"), "A\n\nB\n\nC\n\n");
}

TEST_F(PdfText, ReadsAnImageOnlyPdfByOcr) {
  fs::path pdf = make_image_only_pdf(dir / "scan.pdf", "HELLO WORLD");
  // Checking that the PDF has no letters first ensures that the text found afterwards can only
  // have come from OCR.
  ASSERT_EQ(pdf_letters(pdf), "");
  auto r = pdf_extract_text(app, pdf, dir / "scan.txt");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The output is compared upper-cased so OCR's choice of letter case does not matter.
  EXPECT_NE(upper(read_file(dir / "scan.txt")).find("HELLO WORLD"), std::string::npos) << read_file(dir / "scan.txt");
  auto events = app.events_named("conversion-progress");
  bool reading = false;
  // Every "reading the page" event must report progress 0.9 and the input's path, and `reading`
  // requires at least one of them.
  for (auto& e : events)
    if (e.payload["stage"] == "reading the page") {
      reading = true;
      EXPECT_DOUBLE_EQ(e.payload["progress"].get<double>(), 0.9);
      EXPECT_EQ(e.payload["filePath"], pdf.string());
    }
  EXPECT_TRUE(reading);
}

// Without LibreOffice (and so without PDFium) the pages are drawn for OCR by
// Ghostscript.
TEST_F(PdfText, ReadsAnImageOnlyPdfByOcrWithoutLibreOffice) {
  fs::path pdf = make_image_only_pdf(dir / "scan.pdf", "HELLO WORLD");
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("soffice");
  // This confirms that hiding soffice also makes PDFium unavailable, so the extraction below has
  // to use Ghostscript.
  ASSERT_FALSE(pdfium::available(app));
  auto r = pdf_extract_text(app, pdf, dir / "scan.txt");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(upper(read_file(dir / "scan.txt")).find("HELLO WORLD"), std::string::npos) << read_file(dir / "scan.txt");
}

TEST_F(PdfText, ABlankPdfHasNoTextAndLeavesNothing) {
  fs::path pdf = make_blank_pdf(dir / "blank.pdf");
  EXPECT_EQ(pdf_extract_text(app, pdf, dir / "blank.txt").error().text(),
            "conversion failed: " + std::string(kNoTextMessage));
  // The failure leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir / "blank.txt"));
  // The Ghostscript route writes its text file first: the command keeps
  // nothing of it.
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("soffice");
  pdfium::testing::reset();
  // This calls the command layer directly, with soffice hidden, on the Ghostscript route, which
  // writes a text file before finding it empty.
  EXPECT_FALSE(pdf_commands::pdf_extract_text(app, pdf.string(), (dir / "blank.txt").string()).ok());
  // Only blank.pdf may remain in `dir`, so the text file written on the way must have been
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PdfText, NamesTheMissingOcrToolInsteadOfCallingThePdfBlank) {
  fs::path pdf = make_image_only_pdf(dir / "scan.pdf", "HELLO");
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("tesseract");
  // An image-only PDF whose OCR tool is missing reports that the tool was not found, rather than
  // saying that no text was found.
  EXPECT_EQ(pdf_extract_text(app, pdf, dir / "scan.txt").error().text(),
            "conversion failed: no text found in this PDF, and its pages could not be read as images: tesseract "
            "was not found");
}

TEST_F(PdfText, WithoutPdfiumOrGhostscriptGhostscriptIsNamed) {
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A"});
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("soffice");
  tools.make_absent("gs");
  // With neither PDFium nor gs available, even a PDF with a text layer fails, and the error names
  // gs.
  EXPECT_EQ(pdf_extract_text(app, pdf, dir / "abc.txt").error().text(), "tool not found: gs");
}

TEST_F(PdfText, PdfToDocxToHtmlKeepsTheWords) {
  fs::path pdf = make_pdf(dir / "words.pdf", {"Alpha", "Omega"});
  auto docx = pdf_to_docx(app, pdf, dir / "words.docx");
  ASSERT_TRUE(docx.ok()) << docx.error().text();
  // The DOCX is read back as plain text with pandoc, so the words are checked independently of the
  // converter that made the file.
  std::string plain = run_ok({"pandoc", (dir / "words.docx").string(), "-t", "plain"});
  EXPECT_NE(plain.find("Alpha"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Omega"), std::string::npos) << plain;

  // The two nullopts are the pandoc options and the free arguments, neither of which is given
  // here.
  auto html = pdf_to_html(app, pdf, dir / "words.html", std::nullopt, std::nullopt);
  ASSERT_TRUE(html.ok()) << html.error().text();
  std::string page = read_file(dir / "words.html");
  EXPECT_NE(page.find("Alpha"), std::string::npos) << page;
  EXPECT_NE(page.find("Omega"), std::string::npos) << page;
}

// The real pandoc conversion: the request's options and free arguments
// reach it, and a page without a title of its own is named after the PDF.
TEST_F(PdfText, HtmlCarriesTheRequestsTitleAndArguments) {
  fs::path pdf = make_pdf(dir / "annual.pdf", {"Figures"});
  PandocOptions options;
  options.standalone = true;
  auto plain = pdf_to_html(app, pdf, dir / "plain.html", options, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  // A standalone page with no title metadata takes the PDF's stem, "annual", as its title.
  EXPECT_NE(read_file(dir / "plain.html").find("<title>annual</title>"), std::string::npos);

  options.metadata = "title=Annual report";
  // The metadata replaces the title, and the free argument string reaches pandoc, which sets the
  // page language.
  auto titled = pdf_to_html(app, pdf, dir / "titled.html", options, std::string("--variable=lang:de"));
  ASSERT_TRUE(titled.ok()) << titled.error().text();
  const std::string page = read_file(dir / "titled.html");
  EXPECT_NE(page.find("<title>Annual report</title>"), std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("lang=\"de\""), std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("Figures"), std::string::npos);

  // Arguments that would run a program are refused here as everywhere.
  auto refused = pdf_to_markup(app, pdf, dir / "x.md", std::nullopt, std::string("--lua-filter=/tmp/x.lua"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("is not allowed"), std::string::npos);
}

TEST_F(PdfText, MarkdownKeepsTheTextAsWritten) {
  fs::path pdf = make_pdf(dir / "md.pdf", {"# x *star*"});
  auto r = pdf_to_markup(app, pdf, dir / "md.md", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Markdown syntax characters in the PDF text are escaped, so "# x *star*" stays literal text and
  // does not become a heading or emphasis.
  EXPECT_EQ(read_file(dir / "md.md"), "\\# x \\*star\\*\n");
}

TEST(Docx, ParagraphsSplitAtBlankLines) {
  TestHome home;
  fs::path out = home.path() / "t.docx";
  ASSERT_TRUE(write_text_docx("one & two\nline\n\n\fthree <3>\n\n", out));
  // Blank lines split paragraphs and a single newline stays inside one. The form feed does not
  // survive, and `&` and `<3>` come back literally in pandoc's plain text.
  EXPECT_EQ(run_ok({"pandoc", out.string(), "-t", "plain"}), "one & two\nline\n\nthree <3>\n");
}
