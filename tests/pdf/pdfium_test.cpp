/*
 * Tests the in-process PDF engine loaded from LibreOffice's PDFium library. It checks that the
 * library exports every symbol the binding lists, and that pages render to PNGs of the expected
 * pixel size and channel layout. It also checks the limits on resolution and image size, per-page
 * text output, and refusal of password-locked documents. Further tests cover concurrent renders,
 * the Ghostscript path when LibreOffice is absent, and retrying after the library failed to load.
 * Each fixture test derives from PdfTest, so the engine's test switches are reset around it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <thread>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// The library inside LibreOffice's program directory; AFailedBindIsTriedAgain also links to it.
const fs::path kLib = "/usr/lib/libreoffice/program/libpdfiumlo.so";

struct Pdfium : PdfTest {};

}  // namespace

TEST(PdfiumLibrary, ExportsEveryFunctionTheBindingNeeds) {
  ASSERT_TRUE(fs::exists(kLib)) << kLib;
  // Loaded lazily and locally, only to look names up with dlsym.
  void* h = ::dlopen(kLib.c_str(), RTLD_LOCAL | RTLD_LAZY);
  ASSERT_NE(h, nullptr) << ::dlerror();
  for (auto name : pdfium::required_symbols()) EXPECT_NE(::dlsym(h, std::string(name).c_str()), nullptr) << name;
}

TEST_F(Pdfium, RendersALetterPageAtTheRequestedResolution) {
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  ASSERT_TRUE(pdfium::available(app));
  // Pixels are points × dpi / 72, so a 612 by 792 page is 612 by 792 at 72 dpi and 1224 by 1584 at
  // 144 dpi.
  for (auto [dpi, w, h] : {std::tuple{72u, 612u, 792u}, std::tuple{144u, 1224u, 1584u}}) {
    fs::path png = dir / ("p" + std::to_string(dpi) + ".png");
    auto r = pdfium::render_page_png(app, pdf, 1, dpi, png);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(png_size(png), std::pair(w, h)) << dpi;
  }
  // Page 0 is taken as the first page: its bytes equal the 72-dpi render of page 1.
  ASSERT_TRUE(pdfium::render_page_png(app, pdf, 0, 72, dir / "zero.png"));
  EXPECT_EQ(read_file(dir / "zero.png"), read_file(dir / "p72.png"));
  EXPECT_EQ(pdfium::render_page_png(app, pdf, 5, 72, dir / "five.png").error().text(),
            "conversion failed: page 5 is not in this PDF: it has 3 pages");
  // The refused page-5 render wrote nothing.
  EXPECT_FALSE(fs::exists(dir / "five.png"));
}

// Pages are stored in as few channels as hold them exactly: grey for black
// text, RGB for colour; both read back as the colours drawn.
TEST_F(Pdfium, PagePngsKeepOnlyTheChannelsThePageUses) {
  const fs::path svg = dir / "red.svg";
  write_file(svg,
             "<svg xmlns='http://www.w3.org/2000/svg' width='72' height='72'>"
             "<rect width='72' height='72' fill='#fff'/><rect x='20' y='20' width='40' height='40' fill='#f00'/>"
             "</svg>");
  const fs::path red = dir / "red.pdf";
  // rsvg-convert turns the SVG, a white square with a red square inside, into a one-page PDF.
  run_ok({"rsvg-convert", "-f", "pdf", "-o", red.string(), svg.string()});
  struct Case {
    fs::path pdf;
    int colour_type;
    std::uint32_t x, y, rgba;
  };
  // The text page is sampled at (2, 2), in the white margin away from the text at x 36. The red
  // page is sampled at (72, 72), inside the red square at 144 dpi.
  for (const Case& c : {Case{make_pdf(dir / "abc.pdf", {"A"}), PNG_COLOR_TYPE_GRAY, 2, 2, 0xFFFFFFFF},
                        Case{red, PNG_COLOR_TYPE_RGB, 72, 72, 0xFF0000FF}}) {
    SCOPED_TRACE(c.pdf.string());
    const fs::path png = dir / "page.png";
    ASSERT_TRUE(pdfium::render_page_png(app, c.pdf, 1, 144, png));
    const std::string bytes = read_file(png);
    ASSERT_GT(bytes.size(), 26u);
    // Byte 25 of a PNG is the IHDR colour type, after width (16), height (20) and bit depth (24).
    EXPECT_EQ(static_cast<unsigned char>(bytes[25]), c.colour_type);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    // Whatever the stored type, libpng converts to RGBA, so one comparison serves both cases.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // Four bytes per pixel, in rows of image.width pixels.
    const unsigned char* p = &pixels[(static_cast<size_t>(c.y) * image.width + c.x) * 4];
    // Packs R, G, B and A into one number: opaque white is 0xFFFFFFFF and opaque red is
    // 0xFF0000FF.
    EXPECT_EQ(static_cast<std::uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]), c.rgba);
  }
}

TEST_F(Pdfium, CapsResolutionAndPageSize) {
  // A 14400-point square page at 1200 dpi would be 240000 pixels a side, 5.76 × 10^10 pixels, far
  // past the 100 million limit.
  fs::path pdf = make_pdf(dir / "huge.pdf", {"A"}, 14400, 14400);
  // A dpi above 1200 is refused before the page size is considered.
  EXPECT_EQ(pdfium::render_page_png(app, pdf, 1, 5000, dir / "x.png").error().text(),
            "conversion failed: dpi must be between 1 and 1200, not 5000");
  auto big = pdfium::render_page_png(app, pdf, 1, 1200, dir / "x.png");
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().text().find("more than the 100 million"), std::string::npos) << big.error().text();
}

TEST_F(Pdfium, ExtractsTextPageByPage) {
  fs::path pdf = make_pdf(dir / "ab.pdf", {"A  ", "B"});
  // The trailing spaces of "A  " do not appear, and each page's text is followed by a blank line.
  EXPECT_EQ(pdfium::extract_text(app, pdf).value(), "A\n\nB\n\n");
}

TEST_F(Pdfium, RefusesAPasswordProtectedDocument) {
  fs::path pdf = make_pdf(dir / "plain.pdf", {"A"});
  run_ok({"qpdf", "--encrypt", "user", "owner", "256", "--", pdf.string(), (dir / "locked.pdf").string()});
  auto r = pdfium::extract_text(app, dir / "locked.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "conversion failed: could not open the PDF: the document is protected by a password");
}

TEST_F(Pdfium, EightRendersAtOnceEachGetTheirOwnPage) {
  std::vector<fs::path> pdfs;
  // Page widths of 100 + 20i points differ, so each PNG's size shows which document it came from;
  // for example, d7 is 240 by 200.
  for (int i = 0; i < 8; ++i) pdfs.push_back(make_pdf(dir / ("d" + std::to_string(i) + ".pdf"), {"X"}, 100 + 20 * i, 200));
  // Pre-filled with failures, so a thread that never stored its result fails the check.
  std::vector<ConvResult<std::string>> results(8, fail(ConversionError::failed("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[i] = render_pdf_page(app, pdfs[i], 1, 72, dir / ("d" + std::to_string(i) + ".png")); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().text();
    EXPECT_EQ(png_size(results[i].value()), std::pair(100u + 20 * i, 200u)) << i;
  }
}

TEST_F(Pdfium, WithoutLibreOfficeGhostscriptRendersAndReadsText) {
  ToolOverrides tools(home.path() / "overrides");
  tools.make_absent("soffice");
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  // Without soffice the engine is not available.
  EXPECT_FALSE(pdfium::available(app));
  EXPECT_EQ(pdfium::extract_text(app, pdf).error().text(), "tool not found: pdfium");
  // Rendering still succeeds through Ghostscript, and page 4 below shows the page number is still
  // checked.
  auto r = render_pdf_page(app, pdf, 2, 72, dir / "p2.png");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(png_size(dir / "p2.png"), std::pair(612u, 792u));
  EXPECT_EQ(render_pdf_page(app, pdf, 4, 72, dir / "p4.png").error().text(),
            "conversion failed: page 4 is not in this PDF: it has 3 pages");
  auto text = pdf_extract_text(app, pdf, dir / "abc.txt");
  ASSERT_TRUE(text.ok()) << text.error().text();
  std::string got = read_file(dir / "abc.txt");
  for (auto letter : {"A", "B", "C"}) EXPECT_NE(got.find(letter), std::string::npos) << got;
}

// The engine comes from the LibreOffice that tool lookup finds: a copy
// whose library does not load is not bound, and is tried again later.
TEST_F(Pdfium, AFailedBindIsTriedAgain) {
  ToolOverrides tools(home.path() / "overrides");
  // A soffice that exits at once, so lookup finds LibreOffice in the overrides directory next to a
  // file that is not a library.
  tools.make_script("soffice", "exit 0\n");
  write_file(tools.dir() / "libpdfiumlo.so", "not a library");
  EXPECT_FALSE(pdfium::available(app));
  auto r = pdfium::extract_text(app, dir / "any.pdf");
  ASSERT_FALSE(r.ok());
  // Only the prefix is checked; the loader's own message follows it.
  EXPECT_EQ(r.error().text().rfind("conversion failed: could not load the PDF engine: ", 0), 0u) << r.error().text();
  fs::remove(tools.dir() / "libpdfiumlo.so");
  // With a real library in place the next check binds, so the earlier failure was not remembered.
  fs::create_symlink(kLib, tools.dir() / "libpdfiumlo.so");
  EXPECT_TRUE(pdfium::available(app));
}
