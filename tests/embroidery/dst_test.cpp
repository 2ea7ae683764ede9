// DST designs made byte by byte, drawn to PNG and SVG.
#include <gtest/gtest.h>
#include <png.h>

#include "converters/embroidery/dst.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw::dst;

namespace {

using Record = std::array<std::uint8_t, 3>;
constexpr Record kStitch{0, 0, 0x03};  // bits 0 and 1 of b2 mean nothing
constexpr Record kJump{0, 0, 0x83};
constexpr Record kColor{0, 0, 0xC3};
constexpr Record kEnd{0, 0, 0xF3};

// A record moving by (dx, dy) in 0.1 mm (y up, as in the file), with `flags`
// in b2: each axis is written in balanced ternary over 1, 3, 9, 27 and 81.
Record move(int dx, int dy, std::uint8_t flags = 0) {
  Record r{0, 0, flags};
  // Balanced ternary: the remainder is first made non-negative, since % can be negative in C++,
  // then a 2 becomes -1 with a carry. For 5: digit -1 leaves 2, digit -1 leaves 1, digit +1 leaves
  // 0, so 5 = -1 - 3 + 9.
  auto put = [&](int v, const DeltaTable& table) {
    for (int weight = 1; weight <= 81; weight *= 3) {
      int digit = ((v % 3) + 3) % 3;
      if (digit == 2) digit = -1;
      v = (v - digit) / 3;
      if (digit == 0) continue;
      // Each table row whose value equals digit times weight has its mask ORed into the byte it
      // names.
      for (const auto& row : table)
        if (row.value == digit * weight) r[static_cast<std::size_t>(row.byte)] |= row.mask;
    }
    // After five digits anything left means |v| > 121, the sum 1 + 3 + 9 + 27 + 81.
    if (v != 0) throw std::invalid_argument("move not expressible in one record");
  };
  put(dx, kDxTable);
  put(dy, kDyTable);
  return r;
}

std::vector<std::uint8_t> dst(const std::vector<Record>& records) {
  // A 512-byte header of spaces, followed by the records back to back.
  std::vector<std::uint8_t> bytes(512, ' ');
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return bytes;
}

// An empty string stands for success, so a failure shows its message in the expectation output.
std::string error_of(const pw::ConvStatus& r) { return r ? "" : r.error().text(); }

struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Returns the pixel's colour as #rrggbb when it is fully opaque, and "translucent" otherwise.
  std::string at(long x, long y) const {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    char buf[10];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p[0], p[1], p[2]);
    return p[3] == 255 ? buf : "translucent";
  }
};

Png read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
  // Setting the format after begin_read makes finish_read convert any source format to 8-bit RGBA.
  // A row stride of 0 there means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  Png out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) throw std::runtime_error(image.message);
  return out;
}

TEST(DstDelta, EveryBitHasItsValue) {
  // Each pattern sets all five magnitudes of one sign for one axis, so the expected values are
  // +121 and -121. The flag bits in 0xC3 add nothing to dx.
  EXPECT_EQ(delta(std::array<std::uint8_t, 3>{0x05, 0x05, 0x04}, kDxTable), 1 + 9 + 3 + 27 + 81);
  EXPECT_EQ(delta(std::array<std::uint8_t, 3>{0x0A, 0x0A, 0x08}, kDxTable), -121);
  EXPECT_EQ(delta(std::array<std::uint8_t, 3>{0xA0, 0xA0, 0x20}, kDyTable), 1 + 9 + 3 + 27 + 81);
  EXPECT_EQ(delta(std::array<std::uint8_t, 3>{0x50, 0x50, 0x10}, kDyTable), -121);
  EXPECT_EQ(delta(std::array<std::uint8_t, 3>{0x00, 0x00, 0xC3}, kDxTable), 0);
}

TEST(DstParse, RecordKindsAndPaths) {
  // stitch, stitch +10 x, jump, stitch, colour change, stitch: three paths.
  auto d = parse(dst({kStitch, move(10, 0), move(5, 0, 0x83), move(0, 10), kColor, move(0, -20), kEnd, kStitch}));
  ASSERT_TRUE(d.ok()) << d.error().text();
  ASSERT_EQ(d->paths.size(), 3u);
  // A path starts by repeating its first point. The trailing kStitch after kEnd is never read,
  // which keeps the stitch count at 4.
  EXPECT_EQ(d->paths[0].points, (std::vector<Point>{{0, 0}, {0, 0}, {10, 0}}));
  // The jump lands at x 15, and the stitch at file y +10 appears as y -10.
  EXPECT_EQ(d->paths[1].points, (std::vector<Point>{{15, -10}, {15, -10}}));  // y grows downwards
  EXPECT_EQ(d->paths[0].color, d->paths[1].color);  // a jump keeps the colour
  EXPECT_EQ(d->paths[2].color, 1u);
  EXPECT_EQ(d->stitches, 4u);
  EXPECT_EQ(std::tie(d->min_x, d->min_y, d->max_x, d->max_y), std::make_tuple(0, -10, 15, 10));
}

TEST(DstParse, Refusals) {
  std::vector<Record> far(1000, move(121, 0, 0x80));  // jumps 12 m to the right
  far.push_back(kStitch);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {std::vector<std::uint8_t>(514, 0), "conversion failed: not a DST file: shorter than a DST header"},
      {dst({kEnd, kStitch}), "conversion failed: this DST file has no stitches"},
      {dst({kJump, kColor}), "conversion failed: this DST file has no stitches"},
      {dst(far), "conversion failed: this DST design is too large"},
  };
  for (const auto& [bytes, text] : cases) {
    auto d = parse(bytes);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), text);
  }
  // A trailing part of a record is ignored: 515 bytes hold exactly one.
  auto one = dst({kStitch});
  one.push_back(0x01);
  EXPECT_TRUE(parse(one).ok());
}

TEST(DstParse, ADesignWithoutItsEndMarkIsCutShort) {
  auto partial = dst({kStitch, move(10, 0), kEnd});
  // After this the end mark is only a trailing partial record, so it is ignored like any
  // incomplete record.
  partial.resize(partial.size() - 1);  // the end mark loses its last byte
  const std::vector<std::tuple<std::string, std::vector<std::uint8_t>, bool>> cases = {
      {"whole", dst({kStitch, move(10, 0), kEnd}), false},
      {"bytes after the end mark", dst({kStitch, kEnd, move(10, 0)}), false},
      {"no end mark", dst({kStitch, move(10, 0)}), true},
      {"cut inside the end mark", partial, true},
  };
  for (const auto& [name, bytes, cut] : cases) {
    auto d = parse(bytes);
    ASSERT_TRUE(d.ok()) << name;
    EXPECT_EQ(d->cut_short, cut) << name;
    // Records after an end mark are not read, so that case counts just its first stitch.
    EXPECT_EQ(d->stitches, name == "bytes after the end mark" ? 1u : 2u) << name;
  }
}

class DstRender : public ::testing::Test {
 protected:
  pw::test::TestHome home;
  Png render(const std::vector<Record>& records) {
    auto d = parse(dst(records));
    EXPECT_TRUE(d.ok());
    fs::path out = home.path() / "out.png";
    EXPECT_EQ(error_of(to_png(*d, out)), "");
    return read_png(out);
  }
};

TEST_F(DstRender, OneStitchIsOnePenStampAtFourPixelsPerUnit) {
  Png png = render({kStitch});
  // 41 units (1 plus a 40-unit margin) at 4 pixels each. The stitch lies 20 units in, at pixel 80.
  ASSERT_EQ(std::make_pair(png.width, png.height), std::make_pair(164u, 164u));
  // Ink covers pixels 76 through 84 on both axes, corners included. Pixels 75 and 85 are paper.
  for (auto [x, y] : {std::pair{80, 80}, {76, 76}, {84, 84}, {76, 84}})
    EXPECT_EQ(png.at(x, y), "#1a1a1a") << x << "," << y;
  for (auto [x, y] : {std::pair{75, 80}, {85, 80}, {80, 75}, {80, 85}, {0, 0}, {163, 163}})
    EXPECT_EQ(png.at(x, y), "#ffffff") << x << "," << y;
}

TEST_F(DstRender, TwoStitchesInTwoColours) {
  Png png = render({kStitch, kColor, move(40, 0, 0x80), kStitch});
  ASSERT_EQ(std::make_pair(png.width, png.height), std::make_pair(320u, 164u));  // (40+40) x (1+40) at 4x
  EXPECT_EQ(png.at(80, 80), "#1a1a1a");
  // The second stitch, 40 units to the right, lands at 80 + 40 * 4 = 240 in the second palette
  // colour.
  EXPECT_EQ(png.at(240, 80), "#c1121f");
  EXPECT_EQ(png.at(160, 80), "#ffffff");  // a jump draws nothing
}

TEST_F(DstRender, LargeDesignsAreScaledDown) {
  std::vector<Record> records{kStitch};
  for (int i = 0; i < 50; ++i) records.push_back(move(100, 0));
  records.push_back(move(0, -100));
  Png png = render(records);  // 5000 x 100 units
  // At 4 px per unit the width would be 5040 * 4. Here it comes out at 1600, and 140 units at the
  // same 1600/5040 scale give 44.
  EXPECT_EQ(std::make_pair(png.width, png.height), std::make_pair(1600u, 44u));
}

TEST(DstSvg, MillimetresWithoutMargin) {
  auto d = parse(dst({kStitch, move(10, 0), kColor, move(0, -5)}));
  ASSERT_TRUE(d.ok());
  // The SVG works in file units with no margin: 10 units is 1.0 mm, the stroke is 4 units wide,
  // and file y -5 is drawn at y 5.
  EXPECT_EQ(to_svg(*d),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1.0mm\" height=\"0.5mm\" viewBox=\"0 0 10 5\">\n"
            "<rect width=\"10\" height=\"5\" fill=\"#ffffff\"/>\n"
            "<polyline fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"4\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" points=\"0,0 0,0 10,0\"/>\n"
            "<polyline fill=\"none\" stroke=\"#c1121f\" stroke-width=\"4\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" points=\"10,5 10,5\"/>\n"
            "</svg>\n");
}

TEST(DstSvg, PaletteWrapsAfterTwelveColours) {
  std::vector<Record> records;
  for (int i = 0; i < 13; ++i) {
    records.push_back(kStitch);
    records.push_back(kColor);
  }
  auto d = parse(dst(records));
  ASSERT_TRUE(d.ok());
  // The colour change after the last stitch opens no thirteenth-plus-one path, because no stitch
  // follows it.
  ASSERT_EQ(d->paths.size(), 13u);
  EXPECT_EQ(d->paths[12].color, 12u);
  const std::string svg = to_svg(*d);
  const auto last = svg.rfind("<polyline");
  // Colour index 12 reuses palette entry 0, so the palette has twelve entries.
  EXPECT_NE(svg.find("stroke=\"#1a1a1a\"", last), std::string::npos);  // entry 0 again
}

TEST(DstConvert, FilesAndErrors) {
  pw::test::TestHome home;
  auto bytes = dst({kStitch, move(10, 0)});
  fs::path in = pw::test::write_file(home.path() / "d.dst", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(error_of(convert(in, home.path() / "d.svg", "svg")), "");
  EXPECT_EQ(pw::test::read_file(home.path() / "d.svg").rfind("<svg ", 0), 0u);
  EXPECT_EQ(error_of(convert(in, home.path() / "d.png", "png")), "");
  EXPECT_EQ(read_png(home.path() / "d.png").width, 200u);  // (10 + 40) x 4
  EXPECT_EQ(error_of(convert(in, home.path() / "d.jpg", "jpg")), "unsupported conversion: dst -> jpg");
  EXPECT_FALSE(fs::exists(home.path() / "d.jpg"));
  // An unreadable input is reported as an Io error, not as a conversion failure.
  auto missing = convert(home.path() / "absent.dst", home.path() / "x.svg", "svg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), pw::ConversionError::Kind::Io);
  EXPECT_EQ(error_of(convert(in, home.path() / "no-such-dir" / "x.png", "png")).rfind("conversion failed: failed to write PNG: ", 0), 0u);
  // Leading-dot files are the ones counted as staging files here: none may remain after the
  // successful and the failed conversions above.
  for (const auto& e : fs::directory_iterator(home.path()))
    EXPECT_NE(e.path().filename().string().front(), '.') << "staging file left: " << e.path();
}

}  // namespace
