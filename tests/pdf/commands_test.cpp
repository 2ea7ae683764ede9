#include <gtest/gtest.h>

#include "converters/pdf/commands.h"
#include "converters/pdf/pdfium.h"
#include "converters/pdf/unlocked.h"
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

namespace {

// qpdf's account of a file's lock, opened with `password`: the method, the
// restrictions and which password was given.
std::string lock_of(const fs::path& pdf, const std::string& password) {
  return run_ok({"qpdf", "--password=" + password, "--show-encryption", pdf.string()});
}

std::string letters_of_locked(const fs::path& pdf, const std::string& password) {
  return run_ok({"pdftotext", "-upw", password, pdf.string(), "-"});
}

std::vector<std::string> unlocked_copies() {
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(private_temp_dir().value()))
    if (e.path().filename().string().starts_with("pw-unlocked")) left.push_back(e.path().string());
  return left;
}

}  // namespace

// A PDF that opens only with its password, given once: every page step reads
// it, and each PDF it makes is locked as it was (the same passwords, method
// and restrictions) and opens with the same password for the next step.
TEST_F(PdfCommands, ALockedPdfGoesThroughEveryStepWithItsPasswordAndStaysLocked) {
  const fs::path locked = dir / "locked.pdf";
  const std::string password = "Kennwort ÄÖÜ 42";
  run_ok({"qpdf", "--encrypt", password, "owner-secret", "256", "--print=none", "--modify=none", "--", abc.string(),
          locked.string()});
  const std::string lock = lock_of(locked, password);
  ASSERT_NE(lock.find("print low resolution: not allowed"), std::string::npos) << lock;
  EXPECT_FALSE(pdf_commands::get_pdf_page_count(app, locked.string()).ok());

  EXPECT_EQ(remember_pdf_password(app, locked, "wrong").error(),
            ConversionError::failed("the password does not open this PDF"));
  ASSERT_TRUE(remember_pdf_password(app, locked, password).ok());
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, locked.string()).value(), 3u);

  const fs::path r = dir / "r.pdf", c = dir / "c.pdf", m = dir / "m.pdf", s = dir / "s.pdf";
  ASSERT_TRUE(pdf_commands::pdf_reorder_pages(app, locked.string(), r.string(), {3, 1, 2}, {{1, 90}}).ok());
  ASSERT_TRUE(pdf_commands::compress_pdf(app, r.string(), c.string(), "ebook").ok());
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, c.string(), m.string(), PdfMetadata{.title = "Bericht"}).ok());
  auto split = pdf_commands::pdf_split(app, m.string(), 2, 3, s.string());
  ASSERT_TRUE(split.ok()) << split.error();
  for (const auto& made : {r, c, m, s}) {
    SCOPED_TRACE(made.filename().string());
    EXPECT_EQ(lock_of(made, password), lock);
    EXPECT_EQ(lock_of(made, "owner-secret"), lock_of(locked, "owner-secret"));
  }
  std::string letters;
  for (char ch : letters_of_locked(s, password))
    if (!std::isspace(static_cast<unsigned char>(ch))) letters.push_back(ch);
  EXPECT_EQ(letters, "AB");
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, s.string()).value(), 2u);
  EXPECT_TRUE(pdf_commands::render_pdf_page(app, s.string(), 1, 36).ok());
  ASSERT_TRUE(pdf_commands::pdf_extract_text(app, s.string(), (dir / "s.txt").string()).ok());
  EXPECT_NE(test::read_file(dir / "s.txt").find('A'), std::string::npos);
  EXPECT_EQ(unlocked_copies(), std::vector<std::string>{});
}
