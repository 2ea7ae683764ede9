/*
 * Reads a DST embroidery file and draws its stitches as SVG or PNG. parse skips the 512-byte
 * header and decodes each 3-byte record into a relative move through the two delta tables. It
 * groups consecutive stitches into colored paths while tracking the stitch bounding box and count.
 * to_svg and to_png place points relative to that box's minimum and color each path from a small
 * palette cycled by color index. convert reads, parses and writes the chosen format, and reports
 * when the stream ended without an end record.
 */
#include "converters/embroidery/dst.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::dst {

namespace {

constexpr std::size_t kHeaderBytes = 512;
constexpr std::uint8_t kEnd = 0xF3;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr std::array<Rgb, 12> kPalette{{
    {0x1a, 0x1a, 0x1a}, {0xc1, 0x12, 0x1f}, {0x1f, 0x6f, 0xd1}, {0x2b, 0xa8, 0x4a},
    {0xe2, 0xa2, 0x0c}, {0x7b, 0x2f, 0xd1}, {0xd1, 0x49, 0x9c}, {0x00, 0xa6, 0xa6},
    {0x8c, 0x5a, 0x2b}, {0x60, 0x60, 0x60}, {0xd8, 0x60, 0x18}, {0x3c, 0x3c, 0x78},
}};

// Colors cycle: index 12 reuses the first entry.
Rgb color_of(std::size_t index) { return kPalette[index % kPalette.size()]; }

// At least 1, so a design whose stitches share one coordinate still has a nonzero size for scaling
// and the viewBox.
std::int64_t width_units(const Design& d) {
  return std::max<std::int64_t>(std::int64_t{d.max_x} - d.min_x, 1);
}
std::int64_t height_units(const Design& d) {
  return std::max<std::int64_t>(std::int64_t{d.max_y} - d.min_y, 1);
}

}  // namespace

// Each row is a byte index, a bit mask and a value. A move is the sum of the values whose bits are
// set, in powers of 3, so one record reaches at most ±121 per axis (1+3+9+27+81).
const DeltaTable kDxTable{{
    {0, 0x01, +1}, {0, 0x02, -1}, {0, 0x04, +9}, {0, 0x08, -9}, {1, 0x01, +3},
    {1, 0x02, -3}, {1, 0x04, +27}, {1, 0x08, -27}, {2, 0x04, +81}, {2, 0x08, -81},
}};
const DeltaTable kDyTable{{
    {0, 0x80, +1}, {0, 0x40, -1}, {0, 0x20, +9}, {0, 0x10, -9}, {1, 0x80, +3},
    {1, 0x40, -3}, {1, 0x20, +27}, {1, 0x10, -27}, {2, 0x20, +81}, {2, 0x10, -81},
}};

// For example, a first byte of 0x05 with kDxTable sets 0x01 (+1) and 0x04 (+9), giving dx 10.
int delta(std::span<const std::uint8_t, 3> record, const DeltaTable& table) {
  int sum = 0;
  for (const auto& row : table)
    if (record[static_cast<std::size_t>(row.byte)] & row.mask) sum += row.value;
  return sum;
}

ConvResult<Design> parse(std::span<const std::uint8_t> bytes) {
  // The file needs more than 514 bytes. At 515 bytes exactly one record follows the header.
  if (bytes.size() <= kHeaderBytes + 2) return fail(ConversionError::failed("not a DST file: shorter than a DST header"));
  Design d;
  // The bounds start inverted so the first stitch sets them; jumps and color changes never touch
  // them.
  d.min_x = d.min_y = std::numeric_limits<std::int32_t>::max();
  d.max_x = d.max_y = std::numeric_limits<std::int32_t>::min();
  std::int64_t x = 0, y = 0;
  std::size_t color = 0;
  bool open = false;
  StitchPath current;
  // Stays true unless a record with 0xF3 in its third byte is reached.
  d.cut_short = true;
  auto close_path = [&] {
    // Paths holding a single point are dropped.
    if (open && current.points.size() > 1) d.paths.push_back(std::move(current));
    current = StitchPath{};
    open = false;
  };
  for (std::size_t at = kHeaderBytes; at + 3 <= bytes.size(); at += 3) {
    std::span<const std::uint8_t, 3> rec(bytes.data() + at, 3);
    const std::uint8_t b2 = rec[2];
    if (b2 == kEnd) {
      d.cut_short = false;
      break;
    }
    x += delta(rec, kDxTable);
    // The y delta is negated, so a positive dy moves toward smaller y, which is up in the SVG and
    // PNG whose y grows downward.
    y -= delta(rec, kDyTable);
    // Checked after every record, jumps included, so the casts to int32_t below get values within
    // ±kMaxCoordinate.
    if (x > kMaxCoordinate || x < -kMaxCoordinate || y > kMaxCoordinate || y < -kMaxCoordinate)
      return fail(ConversionError::failed("this DST design is too large"));
    const Point here{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    // Bit 0x40 in the third byte ends the path and advances the color, and takes precedence when
    // 0x80 is also set. Bit 0x80 alone ends the path without a color change. Both still move the
    // position.
    if (b2 & 0x40) {
      close_path();
      ++color;
    } else if (b2 & 0x80) {
      close_path();
    } else {
      // A new path pushes this point twice, so even a single stitch after a jump leaves a
      // two-point path that close_path keeps.
      if (!open) {
        current.points.push_back(here);
        current.color = color;
        open = true;
      }
      current.points.push_back(here);
      ++d.stitches;
      d.min_x = std::min(d.min_x, here.first);
      d.min_y = std::min(d.min_y, here.second);
      d.max_x = std::max(d.max_x, here.first);
      d.max_y = std::max(d.max_y, here.second);
    }
  }
  close_path();
  if (d.stitches == 0) return fail(ConversionError::failed("this DST file has no stitches"));
  return d;
}

ConvStatus to_png(const Design& design, const fs::path& output, const WorkTick& tick) {
  // There is a 20-unit margin on each side. The longer side is scaled toward 1600 pixels, with the
  // scale capped at 4. For a 200×100 design, W=240 and H=140, so s=min(6.67, 4)=4 and the image is
  // 960×560.
  const double W = static_cast<double>(width_units(design) + 40);
  const double H = static_cast<double>(height_units(design) + 40);
  const double s = std::min(1600.0 / std::max(W, H), 4.0);
  const long width = std::max(std::lround(s * W), 1L);
  const long height = std::max(std::lround(s * H), 1L);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);

  // The pen is 4 units scaled by s and clamped to 1–8 pixels. stamp paints a square of side
  // 2*half+1 around each point, clipped at the image edges; with s=4 the pen is 8, half is 4 and
  // the square is 9 pixels.
  const long pen = std::clamp(std::lround(4.0 * s), 1L, 8L);
  const long half = pen / 2;
  auto stamp = [&](long cx, long cy, Rgb c) {
    for (long py = cy - half; py <= cy + half; ++py) {
      if (py < 0 || py >= height) continue;
      for (long px = cx - half; px <= cx + half; ++px) {
        if (px < 0 || px >= width) continue;
        auto* p = &rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      }
    }
  };
  auto to_pixel = [&](const Point& pt) {
    return std::pair<long, long>{std::lround(s * static_cast<double>(std::int64_t{pt.first} - design.min_x + 20)),
                                 std::lround(s * static_cast<double>(std::int64_t{pt.second} - design.min_y + 20))};
  };
  const double total = static_cast<double>(std::max<std::size_t>(design.stitches, 1));
  std::size_t drawn = 0;
  for (const auto& path : design.paths) {
    if (path.points.size() < 2) continue;
    const Rgb c = color_of(path.color);
    for (std::size_t i = 1; i < path.points.size(); ++i) {
      // Progress is reported once every 4096 segments, as segments drawn over the total stitch
      // count. A false return from tick cancels.
      if ((++drawn & 4095) == 0 && tick && !tick(static_cast<double>(drawn) / total))
        return fail(ConversionError::cancelled());
      auto [x0, y0] = to_pixel(path.points[i - 1]);
      auto [x1, y1] = to_pixel(path.points[i]);
      // Integer line stepping for all directions, stamping every pixel from (x0,y0) through
      // (x1,y1), both ends included.
      const long dx = std::labs(x1 - x0), dy = -std::labs(y1 - y0);
      const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
      long err = dx + dy;
      for (;;) {
        stamp(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        const long e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
      }
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Row stride 0 lets libpng work it out from width and format. On failure the message is copied
  // before png_image_free releases the image.
  if (!png_image_write_to_file(&image, output.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail(ConversionError::failed("failed to write PNG: " + why));
  }
  return {};
}

std::string to_svg(const Design& design) {
  const std::int64_t W = width_units(design), H = height_units(design);
  // Units print as tenths of a millimetre: 125 units becomes "12.5mm".
  auto mm = [](std::int64_t units) { return std::to_string(units / 10) + "." + std::to_string(units % 10) + "mm"; };
  std::ostringstream out;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << mm(W) << "\" height=\"" << mm(H)
      << "\" viewBox=\"0 0 " << W << ' ' << H << "\">\n";
  out << "<rect width=\"" << W << "\" height=\"" << H << "\" fill=\"#ffffff\"/>\n";
  char hex[8];
  for (const auto& path : design.paths) {
    const Rgb c = color_of(path.color);
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    out << "<polyline fill=\"none\" stroke=\"" << hex
        << "\" stroke-width=\"4\" stroke-linecap=\"round\" stroke-linejoin=\"round\" points=\"";
    for (std::size_t i = 0; i < path.points.size(); ++i) {
      if (i) out << ' ';
      // Points are shifted by the box minimum only; unlike the PNG, there is no margin.
      out << (std::int64_t{path.points[i].first} - design.min_x) << ','
          << (std::int64_t{path.points[i].second} - design.min_y);
    }
    out << "\"/>\n";
  }
  out << "</svg>\n";
  return out.str();
}

ConvStatus convert(const fs::path& input, const fs::path& output, std::string_view format, const WorkTick& tick,
                   std::string* notice) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return fail(ConversionError::io(errno_text(errno)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(ConversionError::io(errno_text(errno)));
  auto design = parse(bytes);
  if (!design) return fail(design.error());

  // The format is checked after parsing, so an unreadable DST reports its parse error even for an
  // unsupported format.
  if (format != "svg" && format != "png") return fail(ConversionError::unsupported("dst", std::string(format)));
  if (format == "svg") {
    const std::string svg = to_svg(*design);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) return fail(ConversionError::io(errno_text(errno)));
    out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
    out.close();
    if (!out) return fail(ConversionError::io(errno_text(errno)));
  } else {
    PW_TRY(to_png(*design, output, tick));
  }
  // The final tick of 1.0 comes after the file is written and may still cancel the result.
  if (tick && !tick(1.0)) return fail(ConversionError::cancelled());
  if (notice && design->cut_short) *notice = kCutShortNotice;
  return {};
}

}  // namespace pw::dst
