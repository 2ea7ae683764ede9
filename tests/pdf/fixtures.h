// PDFs made from PostScript with Ghostscript, and readers built on poppler's
// command-line tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "converters/pdf/pdfium.h"
#include "work_folder_test.h"

namespace pw::test {

// The in-process PDF library's test switches are reset before and after
// each test.
struct PdfTest : WorkFolderTest {
  void SetUp() override {
    pdfium::testing::reset();
    WorkFolderTest::SetUp();
  }
  void TearDown() override { pdfium::testing::reset(); }
};

// One page per label, each showing the label in 72-point Helvetica.
std::filesystem::path make_pdf(const std::filesystem::path& path, const std::vector<std::string>& labels,
                               int width = 612, int height = 792);
// Pages whose words are drawn as outlines: they show text but hold none.
std::filesystem::path make_image_only_pdf(const std::filesystem::path& path, const std::string& words);
// A page with nothing on it.
std::filesystem::path make_blank_pdf(const std::filesystem::path& path);

// pdftotext of the whole file with all white space removed.
std::string pdf_letters(const std::filesystem::path& pdf);
// pdfinfo's fields ("Title", "Pages", ...).
std::map<std::string, std::string> pdf_info(const std::filesystem::path& pdf);
// The rotation of each page, from pdfinfo.
std::vector<int> page_rotations(const std::filesystem::path& pdf);
// A PNG's width and height from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& png);
std::pair<std::uint32_t, std::uint32_t> png_size_of_bytes(const std::string& bytes);
// Names of a ZIP's entries, in archive order.
std::vector<std::string> zip_entries(const std::filesystem::path& zip);
std::string zip_entry(const std::filesystem::path& zip, const std::string& name);

// Runs a program and answers its standard output (fails the test otherwise).
std::string run_ok(const std::vector<std::string>& argv);

// PW_TOOL_OVERRIDE_DIR for the life of the object: tools made absent or
// replaced by scripts.
class ToolOverrides {
 public:
  explicit ToolOverrides(const std::filesystem::path& dir);
  ~ToolOverrides();
  void make_absent(const std::string& tool);
  void make_script(const std::string& tool, const std::string& body);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace pw::test
