// The engine routes beyond sips, each with its real converter on a fixture
// made here. A converter whose tool is missing skips with that text.
#include <gtest/gtest.h>

#include "converters/detect.h"
#include "converters/embroidery/dst.h"
#include "converters/pipeline/pipeline.h"
#include "converters/runner/runner.h"
#include "core/process.h"
#include "fixture.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

// A stitch record moving by (dx, dy) in balanced ternary over 1..81.
std::array<std::uint8_t, 3> dst_move(int dx, int dy) {
  // The record starts with the bits that every move shares; each nonzero ternary digit then ORs in
  // its flag bits.
  std::array<std::uint8_t, 3> r{0, 0, 0x03};
  // Each table row maps a signed value such as +27 or -9 to one bit in one of the three bytes.
  auto put = [&](int v, const dst::DeltaTable& table) {
    for (int weight = 1; weight <= 81; weight *= 3) {
      // The digit is taken from v mod 3 made non-negative, with 2 turned into -1. Tracing 50: the
      // digits by weight are -1, -1, 0, -1, +1, which gives 81 - 27 - 3 - 1 = 50.
      int digit = ((v % 3) + 3) % 3;
      if (digit == 2) digit = -1;
      // v - digit is always divisible by 3, so the division is exact, even for negative v.
      v = (v - digit) / 3;
      // Zero digits set no bit, which leaves those weights clear in the record.
      if (digit == 0) continue;
      for (const auto& row : table)
        if (row.value == digit * weight) r[static_cast<std::size_t>(row.byte)] |= row.mask;
    }
  };
  put(dx, dst::kDxTable);
  put(dy, dst::kDyTable);
  return r;
}

// A one-page (or `pages`-page) PDF with a line of text, from PostScript.
bool make_pdf(const fs::path& out, int pages, const std::string& text) {
  std::string ps = "%!PS\n";
  for (int p = 0; p < pages; ++p)
    ps += "/Helvetica findfont 24 scalefont setfont 72 700 moveto (" + text + ") show showpage\n";
  fs::path src = out.parent_path() / "fixture.ps";
  test::write_file(src, ps);
  // Ghostscript's pdfwrite device turns the PostScript into the PDF at `out`.
  bool ok = run_tool("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + out.string(),
                                     src.string()});
  // The PostScript source is removed whether or not gs succeeded, so it never shows in listings of
  // the output's directory.
  fs::remove(src);
  return ok;
}

struct Routes : test::ConversionTest {
  ConvertRequest request(const fs::path& input, std::string format) {
    ConvertRequest r;
    r.input_path = input.string();
    r.output_format = std::move(format);
    return r;
  }

  // This collects (stage, fraction) pairs for `input` only, in the order they were emitted.
  std::vector<std::pair<std::string, double>> progress(const fs::path& input) {
    std::vector<std::pair<std::string, double>> v;
    for (auto& e : app.events_named("conversion-progress"))
      if (e.payload["filePath"] == input.string()) v.emplace_back(e.payload["stage"], e.payload["progress"]);
    return v;
  }
};

// "starting" 0, then `stage` from 0.3 rising to at most 0.95, then "complete" 1.
void expect_in_process_stages(const std::vector<std::pair<std::string, double>>& p, const std::string& stage) {
  // Four entries is the least allowed: "starting", the stage at 0.3, and "complete", plus at least
  // one further report of the stage.
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p.front(), (std::pair<std::string, double>{"starting", 0.0}));
  EXPECT_EQ(p[1], (std::pair<std::string, double>{stage, 0.3}));
  for (size_t i = 2; i + 1 < p.size(); ++i) {
    EXPECT_EQ(p[i].first, stage);
    // Each middle report may not go below the one before it, and none may pass 0.95, which leaves
    // room for "complete" at 1.0.
    EXPECT_GE(p[i].second, p[i - 1].second);
    EXPECT_LE(p[i].second, 0.95);
  }
  EXPECT_EQ(p.back(), (std::pair<std::string, double>{"complete", 1.0}));
}

// The conversion, or a skip when its tool is not there yet.
#define CONVERT_OR_SKIP(var, req)                                                         \
  auto var = convert_blocking(app, req);                                                  \
  if (!var && var.error().kind() == ConversionError::Kind::ToolNotFound) GTEST_SKIP() << var.error(); \
  ASSERT_TRUE(var) << var.error()

TEST_F(Routes, FfmpegWavToMp3) {
  fs::path wav = dir / "tone.wav";
  // The fixture is a one-second 440 Hz mono tone made by ffmpeg's lavfi sine source.
  ASSERT_TRUE(run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=1", "-ac", "1", wav.string()}));
  CONVERT_OR_SKIP(r, request(wav, "mp3"));
  EXPECT_EQ(engine_name(r->engine), "ffmpeg");
  EXPECT_EQ(r->output_path, (dir / "tone.mp3").string());
  EXPECT_EQ(detect_format_at(r->output_path, r->output_path).value(), "mp3");
}

TEST_F(Routes, ArchiveZipToTarGz) {
  test::write_file(dir / "src" / "a.txt", "alpha");
  test::write_file(dir / "src" / "b.txt", "beta");
  fs::path zip = dir / "bundle.zip";
  // zip runs inside src, so the entries are the bare names a.txt and b.txt that the listing below
  // looks for.
  ASSERT_TRUE(run_tool("/usr/bin/zip", {"-q", "-r", zip.string(), "a.txt", "b.txt"}, dir / "src"));
  CONVERT_OR_SKIP(r, request(zip, "gz"));
  EXPECT_EQ(engine_name(r->engine), "in_process");
  auto listed = run_capture(Command("/usr/bin/bsdtar", {"-tzf", r->output_path}), 30s);
  ASSERT_TRUE(listed && listed->status.success());
  EXPECT_NE(listed->out.find("a.txt"), std::string::npos);
  EXPECT_NE(listed->out.find("b.txt"), std::string::npos);
  // The in-process archive route reports "extracting" with fractions up to "complete".
  expect_in_process_stages(progress(zip), "extracting");
}

TEST_F(Routes, DstToPngRendersWithItsStages) {
  // The first 512 bytes form a space-filled header that begins with the label; the stitch records
  // follow it.
  std::vector<std::uint8_t> bytes(512, ' ');
  std::copy_n("LA:SQUARE", 9, bytes.begin());
  // The four moves of 50 trace the sides of a square and end back at the start.
  for (auto rec : {dst_move(50, 0), dst_move(0, 50), dst_move(-50, 0), dst_move(0, -50)})
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  // These three bytes end the design after the stitch records.
  for (std::uint8_t b : {0x00, 0x00, 0xF3}) bytes.push_back(b);
  fs::path input = dir / "design.dst";
  test::write_file(input, std::string(bytes.begin(), bytes.end()));
  CONVERT_OR_SKIP(r, request(input, "png"));
  EXPECT_EQ(engine_name(r->engine), "in_process");
  EXPECT_EQ(detect_format_at(r->output_path, r->output_path).value(), "png");
  // The whole file read cleanly, so no notice is given.
  EXPECT_EQ(r->notice, "");
  expect_in_process_stages(progress(input), "rendering");

  // The same design cut inside its third stitch: what was read is drawn, and
  // the user hears that the file is damaged.
  fs::path cut = dir / "cut.dst";
  // 512 header bytes plus 7 is two whole 3-byte records and one byte of the third, so the file is
  // cut inside the third stitch.
  test::write_file(cut, std::string(bytes.begin(), bytes.begin() + 512 + 7));
  CONVERT_OR_SKIP(c, request(cut, "png"));
  EXPECT_EQ(detect_format_at(c->output_path, c->output_path).value(), "png");
  EXPECT_EQ(c->notice, dst::kCutShortNotice);
  // The notice is also carried in the JSON form of the result under "notice".
  EXPECT_EQ(to_json(*c)["notice"], std::string(dst::kCutShortNotice));
}

TEST_F(Routes, PngToSvgThroughTheTracer) {
  fs::path input = dir / "shape.png";
  // A black 20x20 square on a 40x40 white field gives the tracer clear edges to follow.
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-size", "40x40", "xc:white", "-fill", "black", "-draw",
                                            "rectangle 10,10 30,30", input.string()}));
  CONVERT_OR_SKIP(r, request(input, "svg"));
  EXPECT_EQ(engine_name(r->engine), "tracer");
  EXPECT_NE(test::read_file(r->output_path).find("<svg"), std::string::npos);
}

// Text is read from pictures tesseract's image library cannot open too:
// they are drawn first, as their conversion to PNG would draw them.
TEST_F(Routes, TextFromPicturesTesseractCannotOpen) {
  const fs::path png = dir / "words.png";
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-size", "420x90", "xc:white", "-fill", "black", "-pointsize", "48",
                                            "-annotate", "+16+62", "Hallo Welt", png.string()}));
  fs::path svg = test::write_file(dir / "words.svg",
                                  "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='40'>"
                                  "<rect width='200' height='40' fill='white'/><text x='8' y='28' font-size='20' "
                                  "font-family='DejaVu Sans'>Hallo Welt</text></svg>");
  fs::path heic = dir / "words.heic", psd = dir / "words.psd";
  // The HEIC fixture is made by the built sips engine, and the PSD by ImageMagick.
  ASSERT_TRUE(run_tool((fs::path(PW_BINARY_DIR) / "engines" / "sips").string(),
                       {"-s", "format", "heic", png.string(), "--out", heic.string()}));
  ASSERT_TRUE(run_tool("/usr/bin/convert", {png.string(), psd.string()}));
  // All three inputs must go to tesseract and yield the drawn words.
  for (const fs::path& input : {svg, heic, psd}) {
    SCOPED_TRACE(input.filename().string());
    CONVERT_OR_SKIP(r, request(input, "txt"));
    EXPECT_EQ(engine_name(r->engine), "tesseract");
    EXPECT_NE(test::read_file(r->output_path).find("Hallo Welt"), std::string::npos) << test::read_file(r->output_path);
  }
}

TEST_F(Routes, PdfToTextAndPdfCopies) {
  fs::path pdf = dir / "letter.pdf";
  ASSERT_TRUE(make_pdf(pdf, 1, "Hello pipeline"));
  {
    // Each block gives its own scope to the macro, which declares `r`.
    CONVERT_OR_SKIP(r, request(pdf, "txt"));
    EXPECT_EQ(engine_name(r->engine), "ghostscript");
    EXPECT_NE(test::read_file(r->output_path).find("Hello pipeline"), std::string::npos);
  }
  {
    // No compression asked: a byte copy under the next free name.
    CONVERT_OR_SKIP(r, request(pdf, "pdf"));
    // letter.pdf is the input itself, so the copy takes the next free name: letter_1.pdf.
    EXPECT_EQ(r->output_path, (dir / "letter_1.pdf").string());
    EXPECT_EQ(test::read_file(r->output_path), test::read_file(pdf));
  }
  {
    ConvertRequest req = request(pdf, "pdf");
    req.pdf_image_options = PdfImageOptions{};
    // Asking for compression makes the PDF be rewritten, so its bytes differ from the input while
    // it still sniffs as a PDF.
    req.pdf_image_options->compression = 40;
    CONVERT_OR_SKIP(r, req);
    EXPECT_EQ(detect_format_at(r->output_path, r->output_path).value(), "pdf");
    EXPECT_NE(test::read_file(r->output_path), test::read_file(pdf));
  }
}

TEST_F(Routes, PdfPagesToImages) {
  fs::path one = dir / "one.pdf", three = dir / "three.pdf";
  ASSERT_TRUE(make_pdf(one, 1, "single"));
  ASSERT_TRUE(make_pdf(three, 3, "page"));
  ConvertRequest single = request(one, "jpg");
  single.pdf_image_options = PdfImageOptions{};
  // A density of 20 keeps the rendered pages small, so the fixtures are quick to make.
  single.pdf_image_options->density = 20;
  {
    CONVERT_OR_SKIP(r, single);
    // A single page gives a single picture, named like the input.
    EXPECT_EQ(r->output_path, (dir / "one.jpg").string());
    EXPECT_EQ(detect_format_at(r->output_path, r->output_path).value(), "jpg");
  }
  // Several pages: a ZIP whose name goes through the collision rule.
  test::write_file(dir / "three-png.zip", "someone else's");
  ConvertRequest several = request(three, "png");
  several.pdf_image_options = single.pdf_image_options;
  CONVERT_OR_SKIP(r, several);
  EXPECT_EQ(r->output_path, (dir / "three-png_1.zip").string());
  EXPECT_EQ(test::read_file(dir / "three-png.zip"), "someone else's");
  auto listed = run_capture(Command("/usr/bin/bsdtar", {"-tf", r->output_path}), 30s);
  ASSERT_TRUE(listed && listed->status.success());
  // The listing has one line per entry: three pages give three pictures.
  EXPECT_EQ(std::count(listed->out.begin(), listed->out.end(), '\n'), 3);
  // With several pages, no single picture is written beside the ZIP.
  EXPECT_FALSE(fs::exists(dir / "three.png"));
}

TEST_F(Routes, PandocMarkdownToHtml) {
  fs::path md = test::write_file(dir / "notes.md", "# Heading\n\nSome *text*.\n");
  CONVERT_OR_SKIP(r, request(md, "html"));
  EXPECT_EQ(engine_name(r->engine), "pandoc");
  // Markdown emphasis shows up as an em element in the HTML.
  EXPECT_NE(test::read_file(r->output_path).find("<em>text</em>"), std::string::npos);
}

// LibreOffice names its file after the input; an existing file of that name
// beside the output stays as it was.
TEST_F(Routes, LibreOfficeNeverReplacesAFileNamedLikeTheInput) {
  // The markdown is written outside `dir`, so `dir` holds only the docx, the pdf to keep and what
  // the conversion makes.
  fs::path md = test::write_file(home.path() / "report.md", "Quarterly words.\n");
  fs::path docx = dir / "report.docx";
  ASSERT_TRUE(run_tool("/usr/bin/pandoc", {md.string(), "-o", docx.string()}));
  test::write_file(dir / "report.pdf", "keep me");
  CONVERT_OR_SKIP(r, request(docx, "pdf"));
  EXPECT_EQ(engine_name(r->engine), "libreoffice");
  // report.pdf exists, so the output is numbered report_1.pdf.
  EXPECT_EQ(r->output_path, (dir / "report_1.pdf").string());
  EXPECT_EQ(detect_format_at(r->output_path, r->output_path).value(), "pdf");
  EXPECT_EQ(test::read_file(dir / "report.pdf"), "keep me");
  // No entry whose name starts with the staging prefix is left in `dir`.
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".plexiwander_lo_", 0), 0u) << e.path();
}

}  // namespace

namespace {

// LibreOffice has no JSON export; the pipeline offers it all the same.
TEST_F(Routes, SpreadsheetToJson) {
  fs::path csv = test::write_file(dir / "stock.csv", "name,count\npears,4\n");
  // The CSV is first converted to xlsx, and that output is the input for the JSON step.
  CONVERT_OR_SKIP(xlsx, request(csv, "xlsx"));
  CONVERT_OR_SKIP(r, request(xlsx->output_path, "json"));
  EXPECT_EQ(engine_name(r->engine), "libreoffice");
  // Each row becomes one object keyed by the header, and the count is read as the number 4, not
  // the string "4".
  EXPECT_EQ(nlohmann::json::parse(test::read_file(r->output_path)),
            nlohmann::json::parse(R"([{"name": "pears", "count": 4}])"));
}

}  // namespace
