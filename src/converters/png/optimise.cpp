// The lossless PNG optimiser: find the smallest colour type and bit depth
// that hold the same pixels (palette, grey, dropped alpha, 16 to 8 bits),
// rank the layouts and filter strategies on a sample of the rows, then
// filter and deflate the whole picture once with the winner.
// The picture is decoded twice, row by row, instead of being held decoded:
// once to learn its colours, once into the chosen layout, so the memory it
// takes is about one copy of the rows as they are written.
// Chunks that only describe the file (text, time, Exif) are dropped; colour
// management chunks are copied unchanged.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>

#include "converters/png/png_pass.h"

namespace pw {

namespace {

// Ranking the candidates takes a fast deflate on the sample. The winner is
// deflated by libdeflate at the strongest level whose compressor stays small
// (levels 10 to 12 need about 8 MiB of their own) and, where the rows shrink
// well, by zlib at level 9, whose deeper search wins on screenshots; the
// smaller is kept.
constexpr int kRankLevel = 5;
constexpr int kFinalLevel = 9;
// Samples: bands of rows spread over the picture, about an eighth of it.
constexpr std::uint32_t kBandRows = 8;
constexpr std::uint64_t kWholeBelowPixels = 300'000;  // smaller pictures are ranked whole

// --- reading ---------------------------------------------------------------

struct Reader {
  std::span<const std::uint8_t> data;
  size_t pos = 0;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->data.size() - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

void error_fn(png_structp png, png_const_charp msg) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}
void warning_fn(png_structp, png_const_charp) {}

// Rows of a PNG as RGBA, 8 bits a sample or 16 (big-endian), one at a time;
// an interlaced picture is read whole first, as its passes need.
class RowSource {
 public:
  // `eight`: 16-bit samples are given as their high byte (only when every
  // sample is v * 257, so nothing is lost).
  bool open(std::span<const std::uint8_t> bytes, bool eight) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, error_fn, warning_fn);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    reader_ = Reader{bytes};
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &reader_, read_fn);
    png_read_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    sixteen_ = png_get_bit_depth(png_, info_) == 16 && !eight;
    if (png_get_bit_depth(png_, info_) == 16 && eight) png_set_strip_16(png_);
    png_set_expand(png_);
    png_set_gray_to_rgb(png_);
    if (!(png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png_, info_, PNG_INFO_tRNS))
      png_set_add_alpha(png_, sixteen_ ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    row_bytes_ = png_get_rowbytes(png_, info_);
    if (row_bytes_ != static_cast<size_t>(width_) * (sixteen_ ? 8 : 4)) {
      error_ = "unexpected row layout";
      return false;
    }
    if (passes > 1) {
      whole_.resize(row_bytes_ * height_);
      row_pointers_.resize(height_);
      for (std::uint32_t y = 0; y < height_; ++y) row_pointers_[y] = whole_.data() + y * row_bytes_;
      png_read_image(png_, row_pointers_.data());
    }
    return true;
  }
  // The next row, or null on a decoding error (error() says which).
  const std::uint8_t* next() {
    if (!whole_.empty()) return whole_.data() + row_bytes_ * next_row_++;
    row_.resize(row_bytes_);
    if (setjmp(png_jmpbuf(png_))) return nullptr;
    png_read_row(png_, row_.data(), nullptr);
    ++next_row_;
    return row_.data();
  }
  ~RowSource() { png_destroy_read_struct(&png_, &info_, nullptr); }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool sixteen() const { return sixteen_; }
  const std::string& error() const { return error_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  Reader reader_;
  std::string error_ = "decode failed";
  std::uint32_t width_ = 0, height_ = 0, next_row_ = 0;
  bool sixteen_ = false;
  size_t row_bytes_ = 0;
  std::vector<std::uint8_t> row_, whole_;
  std::vector<png_bytep> row_pointers_;
};

// --- what the pixels need ----------------------------------------------------

// An open-addressed table of up to 256 RGBA8 colours, each with a value.
template <typename Value>
class ColourTable {
 public:
  // The colour's slot: its own, or the free one it would take.
  size_t slot(std::uint32_t c) const {
    size_t at = (c * 2654435761u) >> 22;
    while (used_[at] && keys_[at] != c) at = (at + 1) % kSlots;
    return at;
  }
  bool used(size_t at) const { return used_[at]; }
  void take(size_t at, std::uint32_t c) {
    used_[at] = true;
    keys_[at] = c;
  }
  std::uint32_t key(size_t at) const { return keys_[at]; }
  Value& value(size_t at) { return values_[at]; }
  const Value& value(size_t at) const { return values_[at]; }
  static constexpr size_t kSlots = 1024;

 private:
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<Value, kSlots> values_{};
  std::array<bool, kSlots> used_{};
};

// Up to 256 distinct RGBA8 colours with their counts, then "more".
class ColourSet {
 public:
  void add(std::uint32_t c) {
    if (many_) return;
    const size_t at = table_.slot(c);
    if (!table_.used(at)) {
      if (count_ == 256) {
        many_ = true;
        return;
      }
      table_.take(at, c);
      ++count_;
    }
    ++table_.value(at);
  }
  bool many() const { return many_; }
  // Translucent entries first (tRNS then stays short), then the commonest
  // first; ties by value, so the order never depends on the table.
  std::vector<std::uint32_t> palette() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
    for (size_t i = 0; i < table_.kSlots; ++i)
      if (table_.used(i)) e.emplace_back(table_.key(i), table_.value(i));
    std::sort(e.begin(), e.end(), [](auto& x, auto& y) {
      const bool xt = (x.first & 0xFF) != 0xFF, yt = (y.first & 0xFF) != 0xFF;
      if (xt != yt) return xt;
      if (x.second != y.second) return x.second > y.second;
      return x.first < y.first;
    });
    std::vector<std::uint32_t> out;
    for (auto& [c, n] : e) out.push_back(c);
    return out;
  }

 private:
  ColourTable<std::uint32_t> table_;
  size_t count_ = 0;
  bool many_ = false;
};

// Palette indices by colour, for the rows.
class PaletteIndex {
 public:
  explicit PaletteIndex(const std::vector<std::uint32_t>& palette) {
    for (size_t i = 0; i < palette.size(); ++i) {
      const size_t at = table_.slot(palette[i]);
      table_.take(at, palette[i]);
      table_.value(at) = static_cast<std::uint8_t>(i);
    }
  }
  std::uint8_t operator()(std::uint32_t c) const { return table_.value(table_.slot(c)); }

 private:
  ColourTable<std::uint8_t> table_;
};

std::uint32_t rgba8(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

struct Analysis {
  std::uint32_t width = 0, height = 0;
  bool sixteen = false;  // 16-bit samples
  bool opaque = true, grey = true, fits8 = true;
  std::array<bool, 256> grey_levels{};  // 8-bit grey values seen
  ColourSet colours;
  // Sample rows as read (RGBA), each band with the row above it.
  std::vector<std::uint8_t> sample;
  std::vector<std::uint32_t> sample_rows;  // their row numbers
};

bool sampled(std::uint32_t y, std::uint32_t height, std::uint64_t pixels) {
  if (pixels < kWholeBelowPixels) return true;
  // Bands of kBandRows every 8 bands, each with the row above it.
  const std::uint32_t period = kBandRows * 8, at = y % period;
  return at < kBandRows || (at == period - 1 && y + 1 < height);
}

Result<Analysis, std::string> analyse(std::span<const std::uint8_t> png) {
  RowSource rows;
  if (!rows.open(png, false)) return fail(rows.error());
  Analysis a;
  const std::uint32_t w = rows.width(), h = rows.height();
  a.width = w;
  a.height = h;
  a.sixteen = rows.sixteen();
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
  const size_t row_bytes = static_cast<size_t>(w) * (rows.sixteen() ? 8 : 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* r = rows.next();
    if (!r) return fail(rows.error());
    if (rows.sixteen()) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = r + 8 * x;
        for (int k = 0; k < 8; k += 2)
          if (p[k] != p[k + 1]) a.fits8 = false;
        if (p[6] != 0xFF || p[7] != 0xFF) a.opaque = false;
        if (p[0] != p[2] || p[1] != p[3] || p[0] != p[4] || p[1] != p[5]) a.grey = false;
        const std::uint8_t eight[4] = {p[0], p[2], p[4], p[6]};
        if (a.fits8) {
          a.colours.add(rgba8(eight));
          if (a.grey) a.grey_levels[p[0]] = true;
        }
      }
    } else {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = r + 4 * x;
        if (p[3] != 0xFF) a.opaque = false;
        if (p[0] != p[1] || p[1] != p[2]) a.grey = false;
        else a.grey_levels[p[0]] = true;
        a.colours.add(rgba8(p));
      }
    }
    if (sampled(y, h, pixels)) {
      a.sample.insert(a.sample.end(), r, r + row_bytes);
      a.sample_rows.push_back(y);
    }
  }
  return a;
}

// --- layouts -----------------------------------------------------------------

// One way of storing the pixels.
struct Layout {
  int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int depth = 8;
  std::vector<std::uint32_t> palette;  // RGBA8
  std::shared_ptr<PaletteIndex> index;
  int channels() const {
    switch (colour_type) {
      case 0: case 3: return 1;
      case 4: return 2;
      case 2: return 3;
      default: return 4;
    }
  }
  size_t row_bytes(std::uint32_t width) const {
    return (static_cast<size_t>(width) * static_cast<size_t>(channels() * depth) + 7) / 8;
  }
  size_t filter_bpp() const { return std::max<size_t>(1, static_cast<size_t>(channels() * depth) / 8); }
};

std::vector<Layout> candidate_layouts(const Analysis& a, bool sixteen) {
  std::vector<Layout> out;
  const bool eight = !sixteen || a.fits8;
  if (eight && !a.colours.many()) {
    Layout l;
    l.colour_type = 3;
    l.palette = a.colours.palette();
    l.index = std::make_shared<PaletteIndex>(l.palette);
    const size_t k = l.palette.size();
    l.depth = k <= 2 ? 1 : k <= 4 ? 2 : k <= 16 ? 4 : 8;
    out.push_back(std::move(l));
  }
  const int depth = eight ? 8 : 16;
  if (a.grey) {
    Layout l;
    l.colour_type = a.opaque ? 0 : 4;
    l.depth = depth;
    if (a.opaque && eight) {
      // The smallest grey depth that holds every level exactly.
      for (int dd : {1, 2, 4}) {
        const int f = 255 / ((1 << dd) - 1);
        bool ok = true;
        for (int v = 0; v < 256 && ok; ++v) ok = !a.grey_levels[v] || v % f == 0;
        if (ok) {
          l.depth = dd;
          break;
        }
      }
    }
    out.push_back(std::move(l));
  }
  Layout t;
  t.colour_type = a.opaque ? 2 : 6;
  t.depth = depth;
  out.push_back(std::move(t));
  return out;
}

// One RGBA row (8 bits a sample, or 16 big-endian) in the layout's form.
void layout_row(const Layout& l, const std::uint8_t* in, bool sixteen_in, std::uint32_t width, std::uint8_t* out) {
  const size_t px = sixteen_in ? 8 : 4;
  const size_t n = l.row_bytes(width);
  if (l.depth == 16) {  // 16-bit samples are copied as their byte pairs
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = in + px * x;
      std::uint8_t* o = out + static_cast<size_t>(x) * l.channels() * 2;
      switch (l.colour_type) {
        case 0: std::memcpy(o, p, 2); break;
        case 4: std::memcpy(o, p, 2); std::memcpy(o + 2, p + 6, 2); break;
        case 2: std::memcpy(o, p, 6); break;
        default: std::memcpy(o, p, 8); break;
      }
    }
    return;
  }
  // 8-bit or less: the sample's high byte when the rows are 16-bit.
  const size_t hi = sixteen_in ? 2 : 1;
  auto sample = [&](const std::uint8_t* p, int k) { return p[k * hi]; };
  if (l.depth == 8) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = in + px * x;
      switch (l.colour_type) {
        case 3: {
          const std::uint8_t c[4] = {sample(p, 0), sample(p, 1), sample(p, 2), sample(p, 3)};
          out[x] = (*l.index)(rgba8(c));
          break;
        }
        case 0: out[x] = sample(p, 0); break;
        case 4: out[2 * x] = sample(p, 0), out[2 * x + 1] = sample(p, 3); break;
        case 2: for (int k = 0; k < 3; ++k) out[3 * static_cast<size_t>(x) + k] = sample(p, k); break;
        default: for (int k = 0; k < 4; ++k) out[4 * static_cast<size_t>(x) + k] = sample(p, k); break;
      }
    }
    return;
  }
  // Packed 1, 2 or 4 bits: palette indices or grey levels.
  std::memset(out, 0, n);
  const int grey_factor = 255 / ((1 << l.depth) - 1);
  size_t bit = 0;
  for (std::uint32_t x = 0; x < width; ++x, bit += static_cast<size_t>(l.depth)) {
    const std::uint8_t* p = in + px * x;
    unsigned v;
    if (l.colour_type == 3) {
      const std::uint8_t c[4] = {sample(p, 0), sample(p, 1), sample(p, 2), sample(p, 3)};
      v = (*l.index)(rgba8(c));
    } else {
      v = sample(p, 0) / grey_factor;
    }
    out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - l.depth - bit % 8));
  }
}

// --- filters -------------------------------------------------------------------

int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filter `f` (0 to 4) of row `cur` under `up` into `out`; `out` may be `cur`
// itself, as the row is worked from its end.
void apply_filter(int f, const std::uint8_t* cur, const std::uint8_t* up, size_t n, size_t bpp, std::uint8_t* out) {
  for (size_t i = n; i-- > 0;) {
    const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
    out[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
}

std::uint64_t abs_sum(const std::uint8_t* v, size_t n) {
  std::uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += v[i] < 128 ? v[i] : 256 - v[i];
  return s;
}

// Filters `rows` raw rows in place; each row is its filter byte (written
// here) then `n` bytes. The rows are worked from the last, so the row above
// is still raw. `above` is the raw row over the first (zeros at the top).
// Strategy 0 to 4: that filter for every row; 5: row by row, the filter with
// the smallest sum of absolute values.
void filter_rows(std::uint8_t* rows, size_t count, size_t n, size_t bpp, int strategy, const std::uint8_t* above) {
  const size_t stride = n + 1;
  std::vector<std::uint8_t> zero(n, 0), trial, best;
  if (strategy == 5) trial.resize(n), best.resize(n);
  for (size_t y = count; y-- > 0;) {
    std::uint8_t* row = rows + y * stride;
    const std::uint8_t* up = y ? rows + (y - 1) * stride + 1 : above ? above : zero.data();
    if (strategy < 5) {
      row[0] = static_cast<std::uint8_t>(strategy);
      apply_filter(strategy, row + 1, up, n, bpp, row + 1);
      continue;
    }
    std::uint64_t least = UINT64_MAX;
    int chosen = 0;
    for (int f = 0; f < 5; ++f) {
      apply_filter(f, row + 1, up, n, bpp, trial.data());
      const std::uint64_t sum = abs_sum(trial.data(), n);
      if (sum < least) {
        least = sum;
        chosen = f;
        best.swap(trial);
      }
    }
    row[0] = static_cast<std::uint8_t>(chosen);
    std::memcpy(row + 1, best.data(), n);
  }
}

struct Compressor {
  explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~Compressor() { libdeflate_free_compressor(c); }
  // The output buffer is left uninitialised: only the pages deflate writes
  // are ever touched, and its bound is about the size of the input.
  struct Deflated {
    std::unique_ptr<std::uint8_t[]> bytes;
    size_t size = 0;
    std::span<const std::uint8_t> span() const { return {bytes.get(), size}; }
  };
  Deflated zlib(std::span<const std::uint8_t> data) const {
    if (!c) return {};
    const size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    Deflated out{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bound])};
    out.size = libdeflate_zlib_compress(c, data.data(), data.size(), out.bytes.get(), bound);
    return out;
  }
  size_t size_of(std::span<const std::uint8_t> data) const {
    if (!c) return SIZE_MAX;
    const size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bound]);
    return libdeflate_zlib_compress(c, data.data(), data.size(), buf.get(), bound);
  }
  libdeflate_compressor* c;
};

// zlib's level 9, fed from memory and writing as it goes (its own state is
// under half a megabyte); empty when it fails.
std::vector<std::uint8_t> zlib9(std::span<const std::uint8_t> data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  std::uint8_t buf[1 << 16];
  z.next_in = const_cast<Bytef*>(data.data());
  int rc = Z_OK;
  size_t left = data.size();
  while (rc == Z_OK) {
    const uInt take = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    z.avail_in = take;
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = deflate(&z, take == left ? Z_FINISH : Z_NO_FLUSH);
    left -= take - z.avail_in;
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  return out;
}

// --- the file ------------------------------------------------------------------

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

struct Choice {
  const Layout* layout = nullptr;
  int strategy = 0;
};

// The layout and filter strategy whose sample deflates smallest.
Choice rank(const Analysis& a, const std::vector<Layout>& layouts, std::uint32_t width, bool sixteen) {
  const size_t in_row = static_cast<size_t>(width) * (sixteen ? 8 : 4);
  const size_t count = a.sample_rows.size();
  Compressor fast(kRankLevel);
  std::vector<std::uint8_t> raw, work;
  Choice best;
  size_t least = SIZE_MAX;
  for (const Layout& l : layouts) {
    const size_t n = l.row_bytes(width), stride = n + 1;
    raw.assign(stride * count, 0);
    for (size_t i = 0; i < count; ++i) layout_row(l, a.sample.data() + i * in_row, sixteen, width, raw.data() + i * stride + 1);
    // Palette and low-bit pictures rarely gain from prediction.
    const bool packed = l.colour_type == 3 || l.depth < 8;
    for (int s : packed ? std::vector<int>{0, 5} : std::vector<int>{0, 1, 2, 4, 5}) {
      work = raw;
      // Each band is filtered under its own top row, which is not counted.
      for (size_t i = 0; i < count;) {
        size_t j = i + 1;
        while (j < count && a.sample_rows[j] == a.sample_rows[j - 1] + 1) ++j;
        const bool headed = a.sample_rows[i] != 0 && j - i > 1;
        const size_t first = headed ? i + 1 : i;
        filter_rows(work.data() + first * stride, j - first, n, l.filter_bpp(), s,
                    headed ? raw.data() + i * stride + 1 : nullptr);
        if (headed) std::memset(work.data() + i * stride, 0, stride);
        i = j;
      }
      const size_t size = fast.size_of(work);
      if (size < least) {
        least = size;
        best = {&l, s};
      }
    }
  }
  return best;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> optimise_png_lossless(std::span<const std::uint8_t> png) {
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) return fail(std::string("not a PNG"));
  auto keep = kept_chunks(png);
  if (!keep) return std::vector<std::uint8_t>(png.begin(), png.end());

  std::uint32_t width = 0, height = 0;
  bool sixteen = false;
  std::vector<Layout> layouts;
  Choice choice;
  {
    auto analysis = analyse(png);
    if (!analysis) return fail(analysis.error());
    width = analysis->width;
    height = analysis->height;
    sixteen = analysis->sixteen;
    layouts = candidate_layouts(*analysis, sixteen);
    choice = rank(*analysis, layouts, width, sixteen);
    // 8-bit samples in a 16-bit file are stored as v * 257: read as 8 bits.
    if (sixteen && analysis->fits8) sixteen = false;
  }
  if (!choice.layout) return std::vector<std::uint8_t>(png.begin(), png.end());
  const Layout& l = *choice.layout;

  // The whole picture in the chosen layout, filtered in place.
  const size_t n = l.row_bytes(width), stride = n + 1;
  std::vector<std::uint8_t> rows(stride * height);
  {
    RowSource source;
    if (!source.open(png, !sixteen)) return fail(source.error());
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* r = source.next();
      if (!r) return fail(source.error());
      layout_row(l, r, source.sixteen(), width, rows.data() + y * stride + 1);
    }
  }
  filter_rows(rows.data(), height, n, l.filter_bpp(), choice.strategy, nullptr);
  const auto deflated = Compressor(kFinalLevel).zlib(rows);
  std::span<const std::uint8_t> idat = deflated.span();
  // zlib's deeper search pays on rows that repeat a lot (screenshots, drawings);
  // on a photo it only takes time.
  std::vector<std::uint8_t> deeper;
  if (idat.empty() || idat.size() * 4 < rows.size()) {
    deeper = zlib9(rows);
    if (!deeper.empty() && (idat.empty() || deeper.size() < idat.size())) idat = deeper;
  }
  std::vector<std::uint8_t>().swap(rows);
  if (idat.empty()) return fail(std::string("deflate failed"));

  std::vector<std::uint8_t> out;
  out.reserve(idat.size() + keep->size() + 2048 + idat.size() / (1u << 20) * 12);
  out.assign(kSig, kSig + 8);
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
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
    chunk(out, "IDAT", idat.subspan(at, std::min<size_t>(1u << 20, idat.size() - at)));
  chunk(out, "IEND", {});
  if (out.size() >= png.size()) return std::vector<std::uint8_t>(png.begin(), png.end());
  return out;
}

}  // namespace pw
