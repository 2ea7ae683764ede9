/*
 * Builds, in memory, the image files the tests feed to the converter, and reads back the few
 * header fields the tests compare. gradient_rgba produces one fixed RGBA picture. make_jpeg and
 * make_png encode that picture with libjpeg and libpng into byte vectors. make_dng packs a 16-bit
 * Bayer mosaic into a little-endian TIFF through the local Tiff builder, which lays out the
 * directory, an overflow area and the pixel data in a single pass. png_size, png_format and
 * jpeg_size return nullopt when the bytes do not start the way that format requires.
 */
#include "fixtures.h"

#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pw::test {

// Four bytes per pixel, in row-major order. Red rises from 0 to 255 left to right and blue rises
// top to bottom. max(1, side - 1) stops a one-pixel side from dividing by zero; for w = 5, x = 2
// gives red 255*2/4 = 127.
std::vector<std::uint8_t> gradient_rgba(int w, int h, bool alpha) {
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
      // Green mixes both coordinates so that neighbouring pixels differ in every channel.
      p[1] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[2] = static_cast<std::uint8_t>(255 * y / std::max(1, h - 1));
      // With alpha, the left quarter (x < w/4) is fully transparent, and the rest goes from 128 on
      // the top row to 255 on the bottom row.
      p[3] = alpha ? static_cast<std::uint8_t>(x < w / 4 ? 0 : 128 + (y * 127) / std::max(1, h - 1)) : 255;
    }
  return px;
}

std::vector<std::uint8_t> make_jpeg(int w, int h, JpegKind kind) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates buffer itself and sets size; both are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = kind.components;
  // Any component count other than 1 or 4 is treated as RGB. This must be set before
  // jpeg_set_defaults, which derives the sampling from it.
  cinfo.in_color_space = kind.components == 1 ? JCS_GRAYSCALE : kind.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kind.quality, TRUE);
  // Forcing every sampling factor to 1 gives full-resolution chroma. This has to follow
  // jpeg_set_defaults, which would overwrite it.
  if (!kind.subsampled)
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (kind.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  auto rgba = gradient_rgba(w, h, false);
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * kind.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < w; ++x) {
      const auto* p = &rgba[(static_cast<size_t>(cinfo.next_scanline) * w + x) * 4];
      // Channel c takes gradient channel c % 3, so grey uses red and the fourth CMYK channel
      // repeats red.
      for (int c = 0; c < kind.components; ++c) row[static_cast<size_t>(x) * kind.components + c] = p[c % 3];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the buffer from jpeg_mem_dest is freed.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// libpng write callback: appends each encoded chunk to the vector that make_png registered as the
// io pointer.
static void png_write_vec(png_structp png, png_bytep data, png_size_t len) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + len);
}
static void png_flush_noop(png_structp) {}

std::vector<std::uint8_t> make_png(int w, int h, int type, int depth) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps here on any later error; the writer is destroyed and an empty vector is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_write_vec, png_flush_noop);
  png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    // Palette entry i is (i, 255 - i, 128); indices are taken from the red channel below.
    for (int i = 0; i < 256; ++i) pal[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), 128};
    png_set_PLTE(png, info, pal, 256);
  }
  png_write_info(png, info);
  auto rgba = gradient_rgba(w, h, true);
  // Samples per pixel by colour type: grey (0) and palette (3) use one, RGB (2) three, grey+alpha
  // (4) two, and anything else four.
  int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
  int bps = depth / 8;
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * channels * bps);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      std::uint8_t vals[4];
      if (type == 0) vals[0] = p[0];
      else if (type == 3) vals[0] = p[0];
      else if (type == 4) { vals[0] = p[0]; vals[1] = p[3]; }
      else for (int c = 0; c < channels; ++c) vals[c] = p[c];
      for (int c = 0; c < channels; ++c) {
        size_t at = (static_cast<size_t>(x) * channels + c) * bps;
        row[at] = vals[c];
        // 16-bit samples are big-endian, so the gradient byte becomes the high byte. XOR with a
        // nonzero constant keeps the low byte from ever equalling the high byte.
        if (bps == 2) row[at + 1] = static_cast<std::uint8_t>(vals[c] ^ 0x5A);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {
// Collects TIFF directory entries and serialises them as a little-endian file with one directory
// at offset 8.
struct Tiff {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> payload;
    // When this is set, payload is ignored and the value field later receives the offset of the
    // pixel data.
    bool data_offset = false;
  };
  std::vector<Entry> entries;
  static void put16(std::vector<std::uint8_t>& v, std::uint32_t x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); }
  static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF); }
  void shorts(std::uint16_t tag, std::vector<std::uint32_t> vals) {
    Entry e{tag, 3, static_cast<std::uint32_t>(vals.size()), {}};
    for (auto x : vals) put16(e.payload, x);
    entries.push_back(e);
  }
  void longs(std::uint16_t tag, std::vector<std::uint32_t> vals) {
    Entry e{tag, 4, static_cast<std::uint32_t>(vals.size()), {}};
    for (auto x : vals) put32(e.payload, x);
    entries.push_back(e);
  }
  void bytes(std::uint16_t tag, std::vector<std::uint8_t> vals) {
    entries.push_back({tag, 1, static_cast<std::uint32_t>(vals.size()), vals});
  }
  void ascii(std::uint16_t tag, const std::string& s) {
    std::vector<std::uint8_t> p(s.begin(), s.end());
    p.push_back(0);
    entries.push_back({tag, 2, static_cast<std::uint32_t>(p.size()), p});
  }
  // Each pair is written as numerator then denominator, 32 bits each. Negative ints keep their
  // two's-complement bits.
  void rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<int, int>> vals) {
    Entry e{tag, type, static_cast<std::uint32_t>(vals.size()), {}};
    for (auto [a, b] : vals) { put32(e.payload, static_cast<std::uint32_t>(a)); put32(e.payload, static_cast<std::uint32_t>(b)); }
    entries.push_back(e);
  }
  std::vector<std::uint8_t> write(const std::vector<std::uint8_t>& data) {
    // TIFF directories must list tags in ascending order, whatever order they were added in.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    const std::uint32_t ifd = 8;
    // The overflow area follows the directory: an 8-byte header, a 2-byte count, 12 bytes per
    // entry, and a 4-byte next-directory offset. With make_dng's 23 entries that is 8 + 2 + 276 +
    // 4 = 290.
    std::uint32_t extra_at = ifd + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::vector<std::uint8_t> extra, dir;
    put16(dir, static_cast<std::uint32_t>(entries.size()));
    std::vector<size_t> fix;
    for (auto& e : entries) {
      put16(dir, e.tag);
      put16(dir, e.type);
      put32(dir, e.count);
      // The data offset is known only after every overflow payload is placed, so zero is written
      // and its position remembered.
      if (e.data_offset) {
        fix.push_back(dir.size());
        put32(dir, 0);
      } else if (e.payload.size() <= 4) {
        auto p = e.payload;
        p.resize(4, 0);
        dir.insert(dir.end(), p.begin(), p.end());
      } else {
        put32(dir, extra_at + static_cast<std::uint32_t>(extra.size()));
        extra.insert(extra.end(), e.payload.begin(), e.payload.end());
        // Keeps overflow values on even offsets; a 5-byte string takes 6 bytes.
        if (extra.size() % 2) extra.push_back(0);
      }
    }
    put32(dir, 0);
    // Pixel data follows the overflow area directly; each deferred field is now patched,
    // little-endian.
    std::uint32_t data_at = extra_at + static_cast<std::uint32_t>(extra.size());
    for (size_t f : fix)
      for (int i = 0; i < 4; ++i) dir[f + i] = (data_at >> (8 * i)) & 0xFF;
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, ifd);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};
}  // namespace

std::vector<std::uint8_t> make_dng(int w, int h) {
  std::vector<std::uint8_t> data;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t r = 60000u * x / w, g = 30000, b = 60000u * y / h;
      // Even rows alternate red and green, odd rows green and blue, matching the 2x2 pattern bytes
      // below. Red and blue climb to just under 60000.
      std::uint32_t v = ((y % 2) == 0) ? ((x % 2) == 0 ? r : g) : ((x % 2) == 0 ? g : b);
      Tiff::put16(data, v);
    }
  Tiff t;
  t.longs(254, {0});
  t.longs(256, {static_cast<std::uint32_t>(w)});
  t.longs(257, {static_cast<std::uint32_t>(h)});
  t.shorts(258, {16});
  t.shorts(259, {1});
  t.shorts(262, {32803});  // colour filter array
  t.ascii(271, "Plexiwander");
  t.ascii(272, "Test");
  // A single strip: its offset is deferred to the data, its rows-per-strip value is the full
  // height, and its byte count is w*h*2, which is 12288 for 96x64.
  t.entries.push_back({273, 4, 1, {}, true});
  t.shorts(274, {1});
  t.shorts(277, {1});
  t.longs(278, {static_cast<std::uint32_t>(h)});
  t.longs(279, {static_cast<std::uint32_t>(data.size())});
  t.shorts(284, {1});
  t.shorts(33421, {2, 2});
  t.bytes(33422, {0, 1, 1, 2});  // RGGB
  t.bytes(50706, {1, 4, 0, 0});
  t.bytes(50707, {1, 1, 0, 0});
  t.ascii(50708, "Plexiwander Test");
  t.longs(50717, {65535});
  // The nine rationals form a 3x3 identity matrix in row order.
  t.rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
  t.rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}});
  t.shorts(50778, {21});
  return t.write(data);
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

static std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The 33-byte minimum covers the signature, the IHDR length, type, 13 data bytes and CRC. Width is
// at byte 16 and height at byte 20, big-endian.
std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& b) {
  if (b.size() < 33 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(&b[12], "IHDR", 4) != 0)
    return std::nullopt;
  return std::pair{static_cast<int>(be32(&b[16])), static_cast<int>(be32(&b[20]))};
}

// Byte 24 is the bit depth and byte 25 is the colour type, so 8-bit RGB gives {8, 2}.
std::optional<std::pair<int, int>> png_format(const std::vector<std::uint8_t>& b) {
  if (!png_size(b)) return std::nullopt;
  return std::pair{static_cast<int>(b[24]), static_cast<int>(b[25])};
}

// Walks the marker segments after SOI, skipping each by 2 plus its big-endian length. A non-0xFF
// byte where a marker should start ends the walk.
std::optional<std::pair<int, int>> jpeg_size(const std::vector<std::uint8_t>& b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t i = 2;
  // This bound keeps b[i + 8], the last byte read, inside the vector.
  while (i + 9 < b.size()) {
    if (b[i] != 0xFF) return std::nullopt;
    std::uint8_t m = b[i + 1];
    size_t len = (size_t(b[i + 2]) << 8) | b[i + 3];
    // These are the start-of-frame markers; C4, C8 and CC are excluded. Height sits at i+5 and
    // width at i+7, so the pair is reordered to {width, height}.
    if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF))
      return std::pair{static_cast<int>((b[i + 7] << 8) | b[i + 8]), static_cast<int>((b[i + 5] << 8) | b[i + 6])};
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace pw::test
