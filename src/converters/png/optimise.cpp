// The lossless PNG optimiser: decode with libpng, find the smallest colour
// type and bit depth that hold the same pixels (palette, grey, dropped
// alpha, 16 to 8 bits), try the filter strategies, deflate with libdeflate.
// Chunks that only describe the file (text, time, Exif) are dropped; colour
// management chunks are copied unchanged.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "converters/png/png_pass.h"

namespace pw {

namespace {

constexpr std::uint64_t kLargePicturePixels = 2'000'000;

struct Decoded {
  std::uint32_t width = 0, height = 0;
  bool sixteen = false;
  std::vector<std::uint16_t> rgba;  // 4 samples per pixel, 0..255 or 0..65535
};

struct Reader {
  std::span<const std::uint8_t> data;
  size_t pos = 0;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->pos + n > r->data.size()) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

void error_fn(png_structp png, png_const_charp msg) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}
void warning_fn(png_structp, png_const_charp) {}

Result<Decoded, std::string> decode(std::span<const std::uint8_t> bytes) {
  std::string err = "decode failed";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, error_fn, warning_fn);
  if (!png) return fail(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  Reader reader{bytes};
  Decoded d;
  std::vector<std::uint8_t> buf;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(err);
  }
  png_set_read_fn(png, &reader, read_fn);
  png_read_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.sixteen = png_get_bit_depth(png, info) == 16;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, d.sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  if (rowbytes != static_cast<size_t>(d.width) * (d.sixteen ? 8 : 4)) png_error(png, "unexpected row layout");
  buf.resize(rowbytes * d.height);
  rows.resize(d.height);
  for (std::uint32_t y = 0; y < d.height; ++y) rows[y] = buf.data() + y * rowbytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  const size_t n = static_cast<size_t>(d.width) * d.height * 4;
  d.rgba.resize(n);
  if (d.sixteen) {
    for (size_t i = 0; i < n; ++i) d.rgba[i] = static_cast<std::uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]);
  } else {
    for (size_t i = 0; i < n; ++i) d.rgba[i] = buf[i];
  }
  return d;
}

// One way of storing the pixels.
struct Layout {
  int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int depth = 8;
  std::vector<std::uint32_t> palette;  // RGBA, translucent entries first
  std::map<std::uint32_t, std::uint8_t> index;
  int channels() const {
    switch (colour_type) {
      case 0: case 3: return 1;
      case 4: return 2;
      case 2: return 3;
      default: return 4;
    }
  }
  size_t bits_per_pixel() const { return static_cast<size_t>(channels() * depth); }
};

std::vector<std::uint8_t> raw_rows(const Decoded& d, const Layout& l, size_t& row_bytes) {
  row_bytes = (static_cast<size_t>(d.width) * l.bits_per_pixel() + 7) / 8;
  std::vector<std::uint8_t> out(row_bytes * d.height, 0);
  const int grey_factor = l.depth < 8 ? 255 / ((1 << l.depth) - 1) : 1;
  for (std::uint32_t y = 0; y < d.height; ++y) {
    std::uint8_t* row = out.data() + y * row_bytes;
    size_t bit = 0;
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const std::uint16_t* p = &d.rgba[(static_cast<size_t>(y) * d.width + x) * 4];
      auto put = [&](unsigned v) {
        if (l.depth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else if (l.depth == 8) {
          row[bit / 8] = static_cast<std::uint8_t>(v);
        } else {
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - l.depth - bit % 8));
        }
        bit += static_cast<size_t>(l.depth);
      };
      switch (l.colour_type) {
        case 3: put(l.index.at(static_cast<std::uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]))); break;
        case 0: put(p[0] / grey_factor); break;
        case 4: put(p[0]); put(p[3]); break;
        case 2: put(p[0]); put(p[1]); put(p[2]); break;
        default: put(p[0]); put(p[1]); put(p[2]); put(p[3]); break;
      }
    }
  }
  return out;
}

int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filter strategy: 0..4 one filter for every row, 5 the row-by-row choice
// with the smallest sum of absolute values.
std::vector<std::uint8_t> filtered(const std::vector<std::uint8_t>& raw, size_t row_bytes, std::uint32_t height,
                                   size_t bpp, int strategy) {
  std::vector<std::uint8_t> out((row_bytes + 1) * height);
  std::vector<std::uint8_t> zero(row_bytes, 0), trial(row_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = raw.data() + y * row_bytes;
    const std::uint8_t* up = y ? raw.data() + (y - 1) * row_bytes : zero.data();
    std::uint8_t* dst = out.data() + y * (row_bytes + 1);
    auto apply = [&](int f, std::uint8_t* o) {
      for (size_t i = 0; i < row_bytes; ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
        o[i] = static_cast<std::uint8_t>(cur[i] - pred);
      }
    };
    if (strategy < 5) {
      dst[0] = static_cast<std::uint8_t>(strategy);
      apply(strategy, dst + 1);
      continue;
    }
    std::uint64_t best = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
      apply(f, trial.data());
      std::uint64_t sum = 0;
      for (auto v : trial) sum += v < 128 ? v : 256 - v;
      if (sum < best) {
        best = sum;
        dst[0] = static_cast<std::uint8_t>(f);
        std::memcpy(dst + 1, trial.data(), row_bytes);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return {};
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
  size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

void chunk(std::vector<std::uint8_t>& png, const char* type, std::span<const std::uint8_t> data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, static_cast<std::uint32_t>(libdeflate_crc32(0, png.data() + start, png.size() - start)));
}

// The source's colour-management chunks (raw, CRC included), or none when
// the file is animated or its chunk layout is broken.
std::optional<std::vector<std::uint8_t>> kept_chunks(std::span<const std::uint8_t> src) {
  static constexpr std::array<std::string_view, 5> kKeep = {"iCCP", "sRGB", "gAMA", "cHRM", "cICP"};
  std::vector<std::uint8_t> out;
  size_t a = 8;
  while (a + 8 <= src.size()) {
    std::uint32_t len = static_cast<std::uint32_t>(src[a] << 24 | src[a + 1] << 16 | src[a + 2] << 8 | src[a + 3]);
    std::string_view type(reinterpret_cast<const char*>(src.data() + a + 4), 4);
    if (a + 12 + static_cast<size_t>(len) > src.size()) return std::nullopt;
    if (type == "acTL") return std::nullopt;
    if (type == "IDAT" || type == "IEND") break;
    for (auto k : kKeep)
      if (type == k) out.insert(out.end(), src.begin() + a, src.begin() + a + 12 + len);
    a += 12 + static_cast<size_t>(len);
  }
  return out;
}

std::vector<Layout> candidate_layouts(const Decoded& d) {
  bool opaque = true, grey = true, fits8 = true;
  std::map<std::uint32_t, size_t> colours;
  const size_t n = d.rgba.size() / 4;
  const std::uint16_t full = d.sixteen ? 0xFFFF : 0xFF;
  for (size_t i = 0; i < n; ++i) {
    const std::uint16_t* p = &d.rgba[i * 4];
    if (p[3] != full) opaque = false;
    if (p[0] != p[1] || p[1] != p[2]) grey = false;
    if (d.sixteen)
      for (int k = 0; k < 4; ++k)
        if ((p[k] >> 8) != (p[k] & 0xFF)) fits8 = false;
  }
  Decoded const* src = &d;
  (void)src;
  std::vector<Layout> out;
  const bool eight = !d.sixteen || fits8;
  if (eight) {
    for (size_t i = 0; i < n && colours.size() <= 256; ++i) {
      const std::uint16_t* p = &d.rgba[i * 4];
      auto v = [&](int k) { return static_cast<std::uint32_t>(d.sixteen ? p[k] >> 8 : p[k]); };
      ++colours[v(0) << 24 | v(1) << 16 | v(2) << 8 | v(3)];
    }
    if (colours.size() <= 256) {
      Layout l;
      l.colour_type = 3;
      std::vector<std::pair<std::uint32_t, size_t>> entries(colours.begin(), colours.end());
      std::stable_sort(entries.begin(), entries.end(), [](auto& x, auto& y) {
        bool xt = (x.first & 0xFF) != 0xFF, yt = (y.first & 0xFF) != 0xFF;
        if (xt != yt) return xt;
        return x.second > y.second;
      });
      for (auto& e : entries) {
        l.index[e.first] = static_cast<std::uint8_t>(l.palette.size());
        l.palette.push_back(e.first);
      }
      size_t k = l.palette.size();
      l.depth = k <= 2 ? 1 : k <= 4 ? 2 : k <= 16 ? 4 : 8;
      out.push_back(l);
    }
  }
  const int depth = eight ? 8 : 16;
  if (grey) {
    Layout l;
    l.colour_type = opaque ? 0 : 4;
    l.depth = depth;
    if (opaque && eight) {
      // The smallest grey depth that holds every level exactly.
      for (int dd : {1, 2, 4}) {
        int f = 255 / ((1 << dd) - 1);
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) ok = ((d.sixteen ? d.rgba[i * 4] >> 8 : d.rgba[i * 4]) % f) == 0;
        if (ok) {
          l.depth = dd;
          break;
        }
      }
    }
    out.push_back(l);
  }
  Layout t;
  t.colour_type = opaque ? 2 : 6;
  t.depth = depth;
  out.push_back(t);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> optimise_png_lossless(std::span<const std::uint8_t> png) {
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) return fail(std::string("not a PNG"));
  auto keep = kept_chunks(png);
  if (!keep) return std::vector<std::uint8_t>(png.begin(), png.end());
  auto decoded = decode(png);
  if (!decoded) return fail(decoded.error());
  Decoded& d = *decoded;
  if (d.sixteen) {
    // 8-bit samples in a 16-bit file are stored as v * 257.
    bool fits8 = true;
    for (auto v : d.rgba)
      if ((v >> 8) != (v & 0xFF)) { fits8 = false; break; }
    if (fits8) {
      for (auto& v : d.rgba) v = static_cast<std::uint16_t>(v >> 8);
      d.sixteen = false;
    }
  }

  // Pick the layout and filter by the fastest deflate (it ranks them as the
  // slow ones do), then compress the winner hard: on large pictures at a
  // level that still beats optipng -o2 at a third less time than the top one.
  struct Best {
    size_t size = SIZE_MAX;
    const Layout* layout = nullptr;
    std::vector<std::uint8_t> filtered;
  } best;
  auto layouts = candidate_layouts(d);
  for (const Layout& l : layouts) {
    size_t row_bytes = 0;
    auto raw = raw_rows(d, l, row_bytes);
    const size_t bpp = std::max<size_t>(1, l.bits_per_pixel() / 8);
    // Palette and low-bit images rarely gain from prediction.
    std::vector<int> strategies = (l.colour_type == 3 || l.depth < 8) ? std::vector<int>{0, 5}
                                                                         : std::vector<int>{0, 1, 4, 5};
    for (int s : strategies) {
      auto f = filtered(raw, row_bytes, d.height, bpp, s);
      size_t size = zlib(f, 1).size();
      if (size < best.size) best = Best{size, &l, std::move(f)};
    }
  }
  if (!best.layout) return std::vector<std::uint8_t>(png.begin(), png.end());
  const bool large = static_cast<std::uint64_t>(d.width) * d.height > kLargePicturePixels;
  auto idat = zlib(best.filtered, large ? 10 : 12);
  if (idat.empty()) return fail(std::string("deflate failed"));

  const Layout& l = *best.layout;
  std::vector<std::uint8_t> out(kSig, kSig + 8);
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, d.width);
  put32(ihdr, d.height);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(l.depth), static_cast<std::uint8_t>(l.colour_type), 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  out.insert(out.end(), keep->begin(), keep->end());
  if (l.colour_type == 3) {
    std::vector<std::uint8_t> plte, trns;
    for (auto c : l.palette) {
      plte.insert(plte.end(), {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                               static_cast<std::uint8_t>(c >> 8)});
      if ((c & 0xFF) != 0xFF) trns.push_back(static_cast<std::uint8_t>(c));
    }
    chunk(out, "PLTE", plte);
    if (!trns.empty()) chunk(out, "tRNS", trns);
  }
  for (size_t at = 0; at < idat.size(); at += (1u << 20))
    chunk(out, "IDAT", std::span(idat).subspan(at, std::min<size_t>(1u << 20, idat.size() - at)));
  chunk(out, "IEND", {});
  if (out.size() >= png.size()) return std::vector<std::uint8_t>(png.begin(), png.end());
  return out;
}

}  // namespace pw
