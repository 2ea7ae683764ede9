#include <gtest/gtest.h>

#include "converters/pdf/commands.h"
#include "converters/pdf/pdfium.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

struct PdfCommands : PdfTest {
  fs::path abc;
  void SetUp() override {
    PdfTest::SetUp();
    abc = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  }
};

}  // namespace

TEST_F(PdfCommands, RenderAnswersPngBytesAndCleansUp) {
  auto bytes = pdf_commands::render_pdf_page(app, abc.string(), 0, 36);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(png_size_of_bytes(std::string(bytes->begin(), bytes->end())), std::pair(306u, 396u));
  auto temp = private_temp_dir().value();
  for (auto& e : fs::directory_iterator(temp))
    EXPECT_EQ(e.path().filename().string().find("plexiwander_pdfpage"), std::string::npos) << e.path();
  EXPECT_EQ(pdf_commands::render_pdf_page(app, (dir / "no.pdf").string(), 1, 72).error(),
            ConversionError::input_not_found((dir / "no.pdf").string()));
}

TEST_F(PdfCommands, CountAnswersANumber) {
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, abc.string()).value(), 3u);
}

TEST_F(PdfCommands, MetadataWritesStripsOrBoth) {
  PdfMetadata set{.title = "Old", .author = "Someone"};
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, abc.string(), (dir / "old.pdf").string(), set).ok());
  EXPECT_EQ(pdf_info(dir / "old.pdf")["Title"], "Old");

  PdfMetadata replace{.title = "New", .remove_all = true};
  auto r = pdf_commands::pdf_set_metadata(app, (dir / "old.pdf").string(), (dir / "new.pdf").string(), replace);
  ASSERT_TRUE(r.ok()) << r.error();
  auto info = pdf_info(dir / "new.pdf");
  EXPECT_EQ(info["Title"], "New");
  EXPECT_EQ(info.count("Author"), 0u);

  PdfMetadata strip{.title = "", .remove_all = true};
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, (dir / "old.pdf").string(), (dir / "bare.pdf").string(), strip).ok());
  EXPECT_EQ(pdf_info(dir / "bare.pdf").count("Title"), 0u);
}

TEST_F(PdfCommands, CompressChecksThePresetOnlyForAnExistingInput) {
  EXPECT_EQ(pdf_commands::compress_pdf(app, abc.string(), (dir / "x.pdf").string(), "high").error(),
            ConversionError::failed("invalid quality preset 'high': must be screen, ebook, printer, or prepress"));
  EXPECT_EQ(pdf_commands::compress_pdf(app, (dir / "no.pdf").string(), (dir / "x.pdf").string(), "high").error(),
            ConversionError::input_not_found((dir / "no.pdf").string()));
  EXPECT_EQ(pdf_commands::compress_pdf(app, abc.string(), (dir / "c.pdf").string(), "ebook").value(),
            (dir / "c.pdf").string());
}

TEST_F(PdfCommands, PageEditsAnswerTheOutputPath) {
  EXPECT_EQ(pdf_commands::pdf_split(app, abc.string(), 1, 2, (dir / "s.pdf").string()).value(),
            (dir / "s.pdf").string());
  EXPECT_EQ(pdf_commands::pdf_reorder_pages(app, abc.string(), (dir / "r.pdf").string(), {2, 1}, {{1, 0}})
                .value(),
            (dir / "r.pdf").string());
  EXPECT_EQ(pdf_letters(dir / "r.pdf"), "BA");
  EXPECT_EQ(pdf_commands::pdf_merge(app, {abc.string(), (dir / "s.pdf").string()}, (dir / "m.pdf").string()).value(),
            (dir / "m.pdf").string());
  EXPECT_EQ(pdf_commands::pdf_extract_text(app, abc.string(), (dir / "t.txt").string()).value(),
            (dir / "t.txt").string());
}
