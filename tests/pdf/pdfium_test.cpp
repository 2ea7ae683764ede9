#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

const fs::path kLib = fs::path(PW_BINARY_DIR) / "resources" / "lib" / "libpdfium.so";

struct Pdfium : PdfTest {};

}  // namespace

TEST(PdfiumLibrary, ExportsEveryFunctionTheBindingNeeds) {
  ASSERT_TRUE(fs::exists(kLib)) << kLib;
  void* h = ::dlopen(kLib.c_str(), RTLD_LOCAL | RTLD_LAZY);
  ASSERT_NE(h, nullptr) << ::dlerror();
  for (auto name : pdfium::required_symbols()) EXPECT_NE(::dlsym(h, std::string(name).c_str()), nullptr) << name;
}

TEST_F(Pdfium, RendersALetterPageAtTheRequestedResolution) {
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  ASSERT_TRUE(pdfium::available(app));
  for (auto [dpi, w, h] : {std::tuple{72u, 612u, 792u}, std::tuple{144u, 1224u, 1584u}}) {
    fs::path png = dir / ("p" + std::to_string(dpi) + ".png");
    auto r = pdfium::render_page_png(app, pdf, 1, dpi, png);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(png_size(png), std::pair(w, h)) << dpi;
  }
  ASSERT_TRUE(pdfium::render_page_png(app, pdf, 0, 72, dir / "zero.png"));
  EXPECT_EQ(read_file(dir / "zero.png"), read_file(dir / "p72.png"));
  EXPECT_EQ(pdfium::render_page_png(app, pdf, 5, 72, dir / "five.png").error().text(),
            "conversion failed: page 5 is not in this PDF: it has 3 pages");
  EXPECT_FALSE(fs::exists(dir / "five.png"));
}

TEST_F(Pdfium, CapsResolutionAndPageSize) {
  fs::path pdf = make_pdf(dir / "huge.pdf", {"A"}, 14400, 14400);
  EXPECT_EQ(pdfium::render_page_png(app, pdf, 1, 5000, dir / "x.png").error().text(),
            "conversion failed: dpi must be between 1 and 1200, not 5000");
  auto big = pdfium::render_page_png(app, pdf, 1, 1200, dir / "x.png");
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().text().find("more than the 100 million"), std::string::npos) << big.error().text();
}

TEST_F(Pdfium, ExtractsTextPageByPage) {
  fs::path pdf = make_pdf(dir / "ab.pdf", {"A  ", "B"});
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
  for (int i = 0; i < 8; ++i) pdfs.push_back(make_pdf(dir / ("d" + std::to_string(i) + ".pdf"), {"X"}, 100 + 20 * i, 200));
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

TEST_F(Pdfium, WithoutTheLibraryGhostscriptRendersAndReadsText) {
  app.res_dir = home.path() / "no-resources";
  fs::path pdf = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  EXPECT_FALSE(pdfium::available(app));
  EXPECT_EQ(pdfium::extract_text(app, pdf).error().text(), "tool not found: pdfium");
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

TEST_F(Pdfium, AFailedBindIsTriedAgain) {
  app.res_dir = home.path() / "res";
  write_file(app.res_dir / "lib" / "libpdfium.so", "not a library");
  EXPECT_FALSE(pdfium::available(app));
  auto r = pdfium::extract_text(app, dir / "any.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("conversion failed: could not load the PDF engine: ", 0), 0u) << r.error().text();
  fs::remove(app.res_dir / "lib" / "libpdfium.so");
  fs::create_symlink(fs::read_symlink(kLib), app.res_dir / "lib" / "libpdfium.so");
  EXPECT_TRUE(pdfium::available(app));
}
