// Inputs that are not what their names say: each is refused with a text that
// names the format, before any tool could turn it into a "done" card.
#include <gtest/gtest.h>

#include "converters/pdf/pdf.h"
#include "converters/pdf/unlocked.h"
#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "fixture.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fills n bytes from a xorshift generator with a fixed seed, taking the low byte of each step, so
// every run writes the same noise and a failure can be repeated.
std::string noise(std::size_t n) {
  std::string s;
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s.push_back(static_cast<char>(x & 0xFF));
  }
  return s;
}

// Lists the names directly in folder, subfolders included, sorted so the result can be compared
// with a fixed vector.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using Garbage = test::ConversionTest;

}  // namespace

// Each case writes bytes under a name whose extension claims a format, converts it, and expects a
// Failed error with the case's text and no new file beside the input.
TEST_F(Garbage, InputsThatAreNotTheirFormatAreRefusedWithItsName) {
  struct Case {
    std::string name, bytes, out_format, text;
  };
  // The empty inputs expect "(it is empty)" and the PDFs with a valid first line but noise after
  // it expect "(it is damaged)"; the zip.docx case is 22 bytes, a 4-byte prefix plus 18 zeros, so
  // it is not noise yet still not a DOCX.
  const std::vector<Case> cases = {
      {"empty.docx", "", "pdf", "the input is not a valid DOCX file (it is empty)"},
      {"noise.docx", noise(3000), "pdf", "the input is not a valid DOCX file"},
      {"zip.docx", std::string("PK\5\6", 4) + std::string(18, '\0'), "pdf", "the input is not a valid DOCX file"},
      {"noise.pdf", "%PDF-1.4\n" + noise(3000), "docx", "the input is not a valid PDF file (it is damaged)"},
      {"noise2.pdf", "%PDF-1.7\n" + noise(3000), "png", "the input is not a valid PDF file (it is damaged)"},
      {"noise.dst", noise(2000), "png", "the input is not a valid DST file"},
      {"noise.mp4", noise(3000), "mp3", "the input is not a valid MP4 file"},
      {"noise.png", noise(2000), "jpg", "the input is not a valid PNG file"},
      {"noise.zip", noise(2000), "tar", "the input is not a valid ZIP file"},
      {"noise.epub", noise(2000), "pdf", "the input is not a valid EPUB file"},
      {"empty.mp3", "", "wav", "the input is not a valid MP3 file (it is empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Splits the name at its first dot into two folder levels, e.g. "noise2.pdf" gives
    // dir/noise2/pdf and "noise.docx" gives dir/noise/docx, so every case has a folder of its own
    // and the listing check sees only that case's files.
    const fs::path folder = dir / c.name.substr(0, c.name.find('.')) / c.name.substr(c.name.find('.') + 1);
    fs::create_directories(folder);
    test::write_file(folder / c.name, c.bytes);
    ConvertRequest r;
    r.input_path = (folder / c.name).string();
    r.output_format = c.out_format;
    auto result = convert_blocking(app, r);
    // The streamed path is read only when the assertion fails, that is when the result holds an
    // output.
    ASSERT_FALSE(result) << result->output_path;
    EXPECT_EQ(result.error().kind(), ConversionError::Kind::Failed);
    // The message carries the "conversion failed: " prefix before the format's own text.
    EXPECT_EQ(result.error().text(), "conversion failed: " + c.text);
    // Only the input remains: a refused conversion leaves neither an output nor a partial file.
    EXPECT_EQ(files_in(folder), std::vector<std::string>{c.name});
  }
}

// A PDF that opens only with its password: every route says so, where the
// page count failed with Ghostscript's words and text extraction called it blank.
TEST_F(Garbage, APasswordLockedPdfIsRefusedAsLocked) {
  // plain holds one page with the word "Locked"; locked needs "secret" to open; owner opens
  // without a password and has only an owner password.
  const fs::path plain = dir / "plain.pdf", locked = dir / "locked.pdf", owner = dir / "owner.pdf";
  ASSERT_TRUE(run_capture(Command("/usr/bin/gs", {"-q", "-sDEVICE=pdfwrite", "-o", plain.string(), "-c",
                                                  "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Locked) show showpage"}),
                          60s));
  // qpdf takes the user password, the owner password and the key length in bits, then -- before
  // the input and output paths.
  ASSERT_TRUE(run_capture(Command("/usr/bin/qpdf", {"--encrypt", "secret", "secret", "256", "--", plain.string(), locked.string()}), 60s));
  // A password for changing it only still opens for reading.
  ASSERT_TRUE(run_capture(Command("/usr/bin/qpdf", {"--encrypt", "", "owner", "256", "--", plain.string(), owner.string()}), 60s));
  // Image, text and Office routes must all give the same locked-PDF error, not their tool's own
  // failure.
  for (const std::string format : {"png", "txt", "docx"}) {
    SCOPED_TRACE(format);
    ConvertRequest r;
    r.input_path = locked.string();
    r.output_format = format;
    auto result = convert_blocking(app, r);
    ASSERT_FALSE(result) << result->output_path;
    EXPECT_EQ(result.error(), ConversionError::failed(std::string(kPasswordLockedPdf)));
  }
  // After the three refusals the folder holds only the three PDFs, so no route wrote an output or
  // an unlocked copy.
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"locked.pdf", "owner.pdf", "plain.pdf"}));
  // The owner-only file is the control case: it converts to text and the text holds the page's
  // word.
  ConvertRequest r;
  r.input_path = owner.string();
  r.output_format = "txt";
  auto result = convert_blocking(app, r);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_NE(test::read_file(result->output_path).find("Locked"), std::string::npos);
}

// The same PDF once the page has given its password: it converts, a PDF made
// from it is locked as it was, and no decrypted copy stays behind.
TEST_F(Garbage, APasswordLockedPdfConvertsWithThePasswordThePageGave) {
  const fs::path plain = dir / "plain.pdf", locked = dir / "locked.pdf";
  ASSERT_TRUE(run_capture(Command("/usr/bin/gs", {"-q", "-sDEVICE=pdfwrite", "-o", plain.string(), "-c",
                                                  "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Locked) show showpage"}),
                          60s));
  // --extract=n withdraws the extraction permission, so the text route must still work once the
  // password is known.
  ASSERT_TRUE(run_capture(Command("/usr/bin/qpdf", {"--encrypt", "secret", "owner", "256", "--extract=n", "--",
                                                    plain.string(), locked.string()}),
                          60s));
  // Stores the password for this file in app; every conversion below relies on it instead of
  // carrying the password in the request.
  ASSERT_TRUE(remember_pdf_password(app, locked, "secret"));
  // Prints the encryption settings qpdf reports for a PDF, or "unreadable" when qpdf fails, so two
  // files can be compared as text.
  auto show = [](const std::string& pdf) {
    auto r = run_capture(Command("/usr/bin/qpdf", {"--password=secret", "--show-encryption", pdf}), 60s);
    return r && r->status.success() ? r->out : std::string("unreadable");
  };
  for (const std::string format : {"pdf", "png", "txt"}) {
    SCOPED_TRACE(format);
    ConvertRequest r;
    r.input_path = locked.string();
    r.output_format = format;
    // Outputs go to a separate folder so the listing at the end sees only the outputs.
    r.output_dir = (dir / "out").string();
    fs::create_directories(dir / "out");
    auto result = convert_blocking(app, r);
    ASSERT_TRUE(result) << result.error().text();
    if (format == "pdf") {
      // A PDF made from the locked one must report the same encryption settings as its source.
      EXPECT_EQ(show(result->output_path), show(locked.string()));
      auto opens = run_capture(Command("/usr/bin/qpdf", {"--requires-password", result->output_path}), 60s);
      EXPECT_EQ(opens->status.code, 0) << "opens only with the password";
    }
    if (format == "txt") {
      EXPECT_NE(test::read_file(result->output_path).find("Locked"), std::string::npos);
    }
  }
  // Each output keeps the input's stem, locked, with its own extension.
  EXPECT_EQ(files_in(dir / "out"), (std::vector<std::string>{"locked.pdf", "locked.png", "locked.txt"}));
  // The private temp folder must hold no file whose name starts with "pw-unlocked"; such a file
  // would be a decrypted copy left behind.
  for (auto& e : fs::directory_iterator(private_temp_dir().value()))
    EXPECT_FALSE(e.path().filename().string().starts_with("pw-unlocked")) << e.path();
}

TEST_F(Garbage, APictureWithoutTextIsNoTextNotAnEmptyFile) {
  // A JPEG under a PDF's name is read as the picture it is.
  const fs::path jpeg = dir / "photo.pdf";
  // The "jpg:" prefix makes convert write JPEG data under the .pdf name; the picture is a 40x40
  // solid red square with no text.
  Command cmd("/usr/bin/convert", {"-size", "40x40", "xc:red", "jpg:" + jpeg.string()});
  ASSERT_TRUE(run_capture(cmd, 60s));
  for (const std::string format : {"txt", "md"}) {
    SCOPED_TRACE(format);
    ConvertRequest r;
    r.input_path = jpeg.string();
    r.output_format = format;
    auto result = convert_blocking(app, r);
    // Without tesseract the error is tool_not_found, and the test is skipped rather than failed.
    if (!result && result.error() == ConversionError::tool_not_found("tesseract")) GTEST_SKIP();
    ASSERT_FALSE(result) << result->output_path;
    // A picture with no text gives this failure rather than an empty text or Markdown file, and
    // the folder still holds only the input.
    EXPECT_EQ(result.error(), ConversionError::failed("no text found in this picture"));
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"photo.pdf"});
  }
}
