/*
 * Tests turning PDF pages into images: the mapping from file extension to Ghostscript device, when
 * QuickLook's qlmanage is tried, and how its failure is passed over. It also covers the dpi bounds
 * and pdf_to_images writing a single image for a one-page PDF but a ZIP of numbered pages
 * otherwise. qlmanage is replaced by a ToolOverrides script that logs its arguments and writes a
 * 1x1 PNG, so a 1x1 output shows the thumbnail path was taken.
 */
#include <gtest/gtest.h>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

struct Render : PdfTest {
  fs::path abc;
  void SetUp() override {
    PdfTest::SetUp();
    abc = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  }
};

// A stand-in qlmanage: records its arguments and writes a 1x1 PNG where
// QuickLook would put its thumbnail.
const char* kFakeQuicklook = R"(
[ "$1" = "-t" ] || exit 0
echo "$@" >> "$QL_LOG"
out="$5"; in="$6"
printf '\211PNG\r\n\032\n\000\000\000\rIHDR\000\000\000\001\000\000\000\001\010\006\000\000\000' > "$out/$(basename "$in").png"
)";

}  // namespace

TEST(RasterDevices, FollowTheExtension) {
  // Extensions match in any letter case; png maps to png16m, tif and tiff to tiff24nc, and webp to
  // no device.
  EXPECT_EQ(gs_device_for_raster("png"), "png16m");
  EXPECT_EQ(gs_device_for_raster("JPG"), "jpeg");
  EXPECT_EQ(gs_device_for_raster("jpeg"), "jpeg");
  EXPECT_EQ(gs_device_for_raster("Tiff"), "tiff24nc");
  EXPECT_EQ(gs_device_for_raster("tif"), "tiff24nc");
  EXPECT_EQ(gs_device_for_raster("webp"), std::nullopt);
}

TEST_F(Render, QuickLookOnlyForTheFirstPageAtModestResolutions) {
  ToolOverrides tools(home.path() / "overrides");
  tools.make_script("qlmanage", kFakeQuicklook);
  fs::path log = home.path() / "ql.log";
  ::setenv("QL_LOG", log.c_str(), 1);
  struct Case { std::uint32_t page, dpi; std::string size; };
  // At 72 dpi the thumbnail size is the page's 792-point height. At 10 and 250 dpi it is 320 and
  // 2000, where 792 × dpi / 72 would give 110 and 2750. Page 2, or 400 dpi, must not call qlmanage
  // at all.
  for (const Case& c : {Case{1, 72, "792"}, Case{1, 10, "320"}, Case{1, 250, "2000"}, Case{2, 72, ""},
                        Case{1, 400, ""}}) {
    // Removed each round, so the log's existence reflects only this case.
    fs::remove(log);
    fs::path out = dir / "preview.png";
    auto r = render_pdf_page(app, abc, c.page, c.dpi, out);
    ASSERT_TRUE(r.ok()) << r.error().text();
    if (c.size.empty()) {
      EXPECT_FALSE(fs::exists(log)) << c.page << "@" << c.dpi;
      // A real render, not the 1x1 thumbnail.
      EXPECT_NE(png_size(out), std::pair(1u, 1u));
    } else {
      // The log starts with -t -s followed by the size.
      EXPECT_EQ(read_file(log).substr(0, 6 + c.size.size()), "-t -s " + c.size) << c.dpi;
      EXPECT_EQ(png_size(out), std::pair(1u, 1u));
    }
  }
  ::unsetenv("QL_LOG");
}

TEST_F(Render, AFailingQuickLookFallsThroughSilently) {
  ToolOverrides tools(home.path() / "overrides");
  // qlmanage exits 1, and the render falls back to a full-size page with no error.
  tools.make_script("qlmanage", "exit 1\n");
  auto r = render_pdf_page(app, abc, 1, 72, dir / "p.png");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(png_size(dir / "p.png"), std::pair(612u, 792u));
}

TEST_F(Render, RefusesUnboundedResolutions) {
  for (std::uint32_t dpi : {0u, 1201u, 100000u})
    EXPECT_EQ(render_pdf_page(app, abc, 1, dpi, dir / "p.png").error().text(),
              "conversion failed: dpi must be between 1 and 1200, not " + std::to_string(dpi));
  // pdf_to_images checks the dpi as well.
  EXPECT_EQ(pdf_to_images(app, abc, dir / "p.png", dir / "p.zip", "png", 5000).error().text(),
            "conversion failed: dpi must be between 1 and 1200, not 5000");
}

TEST_F(Render, OnePageBecomesOneImage) {
  fs::path one = make_pdf(dir / "one.pdf", {"A"});
  auto r = pdf_to_images(app, one, dir / "one.png", dir / "one-png.zip", "png", 72);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // With one page, the answer is the image path and no ZIP is made.
  EXPECT_EQ(r.value(), (dir / "one.png").string());
  EXPECT_EQ(png_size(dir / "one.png"), std::pair(612u, 792u));
  EXPECT_FALSE(fs::exists(dir / "one-png.zip"));
}

TEST_F(Render, SeveralPagesBecomeAZipInPageOrder) {
  auto r = pdf_to_images(app, abc, dir / "abc.tiff", dir / "abc-tiff.zip", "tiff", 50);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), (dir / "abc-tiff.zip").string());
  // Entries are named page- plus a four-digit page number in page order, with the .tif extension
  // for "tiff".
  EXPECT_EQ(zip_entries(dir / "abc-tiff.zip"),
            (std::vector<std::string>{"page-0001.tif", "page-0002.tif", "page-0003.tif"}));
  std::string tif = zip_entry(dir / "abc-tiff.zip", "page-0002.tif");
  ASSERT_GE(tif.size(), 4u);
  // Either TIFF byte-order header, little-endian II or big-endian MM.
  EXPECT_TRUE(tif.compare(0, 4, "II*\0", 4) == 0 || tif.compare(0, 4, "MM\0*", 4) == 0);
  // Only the ZIP remains; no loose image is left at the image path.
  EXPECT_FALSE(fs::exists(dir / "abc.tiff"));
}

TEST_F(Render, JpegPagesHoldJpeg) {
  ASSERT_TRUE(rasterize_page(app, abc, 3, 50, dir / "c.jpg"));
  // The JPEG start-of-image marker.
  EXPECT_EQ(read_file(dir / "c.jpg").substr(0, 2), "\xFF\xD8");
  // No intermediate PNG is left in the folder.
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".png"), std::string::npos) << e.path();
}

TEST_F(Render, UnknownImageFormatsAreRefusedBeforeCounting) {
  // The unknown format is reported as an unsupported conversion rather than as a page-count or
  // render error.
  EXPECT_EQ(pdf_to_images(app, dir / "abc.pdf", dir / "x.webp", dir / "x.zip", "webp", 72).error().text(),
            "unsupported conversion: pdf -> webp");
}
