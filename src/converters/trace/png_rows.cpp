#include "converters/trace/png_rows.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pw {
namespace {

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message ? message : "damaged PNG data";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr std::uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
// Bytes past a filtered row's end: the Paeth filter reads the four after
// its last pixel.
constexpr std::size_t kRowSlack = 4;

// The libpng header reading, let go of before the pixels are read.
struct Header {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  ~Header() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

#ifdef __SSE2__
// The Paeth filter undone a whole pixel of 3 or 4 bytes at a time, in
// 16-bit lanes: each pixel takes the same choice per byte as one at a time.
// A pixel of 3 bytes is read and written as 4, the fourth (the next
// pixel's, still filtered) written back as it was; the rows have room for
// what the last pixel reads and writes past their end. The lanes are
// written as plain vector arithmetic so that the processors that have them
// take one instruction for an absolute value and for a choice of lanes.
using Lanes = std::int16_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes absolute(Lanes x) { return x < 0 ? -x : x; }
[[gnu::always_inline]] inline Lanes least(Lanes x, Lanes y) { return x < y ? x : y; }
[[gnu::always_inline]] inline std::uint32_t four_bytes(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
[[gnu::always_inline]] inline Lanes widen(std::uint32_t v) {
  return reinterpret_cast<Lanes>(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128()));
}

template <std::size_t bpp>
[[gnu::always_inline]] inline void paeth_row(std::uint8_t* cur, const std::uint8_t* prev, std::size_t pixels) {
  Lanes a{}, c{};
  // Each pixel's bytes are read before the one before it is written: a
  // read of 3-byte pixels overlaps that write, which would hold it up.
  std::uint32_t next = four_bytes(cur);
  for (std::size_t k = 0; k < pixels; ++k, cur += bpp, prev += bpp) {
    const std::uint32_t raw = next;
    next = four_bytes(cur + bpp);
    const Lanes b = widen(four_bytes(prev)), x = widen(raw);
    const Lanes from_b = b - c, from_a = a - c;
    const Lanes pa = absolute(from_b), pb = absolute(from_a), pc = absolute(from_b + from_a);
    const Lanes smallest = least(pc, least(pa, pb));
    a = (x + (pa == smallest ? a : pb == smallest ? b : c)) & 0xFF;
    std::uint32_t out = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(reinterpret_cast<__m128i>(a), _mm_setzero_si128())));
    if constexpr (bpp == 3) out = (out & 0x00FFFFFFu) | (raw & 0xFF000000u);
    std::memcpy(cur, &out, 4);
    c = b;
  }
}

[[gnu::target_clones("default", "sse4.1")]] void paeth_pixels_3(std::uint8_t* cur, const std::uint8_t* prev,
                                                                std::size_t pixels) {
  paeth_row<3>(cur, prev, pixels);
}
[[gnu::target_clones("default", "sse4.1")]] void paeth_pixels_4(std::uint8_t* cur, const std::uint8_t* prev,
                                                                std::size_t pixels) {
  paeth_row<4>(cur, prev, pixels);
}
#endif

}  // namespace

struct PngRows::Inflate {
  inflate_state state;
};

// libpng reading the whole file, with the same widening as the rows here.
struct PngRows::Libpng {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;

  ~Libpng() {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }

  bool open(const std::filesystem::path& path, int width, int height) {
    file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // The file may have been replaced since its header was read.
    return png_get_image_width(png, info) == static_cast<png_uint_32>(width) &&
           png_get_image_height(png, info) == static_cast<png_uint_32>(height) &&
           png_get_rowbytes(png, info) == 4 * static_cast<std::size_t>(width);
  }

  bool read(std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
  }
};

PngRows::PngRows() = default;
PngRows::~PngRows() { close(); }

void PngRows::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  inflate_.reset();
  libpng_.reset();
}

const std::uint8_t* PngRows::fail(const std::string& why) {
  if (error_.empty()) error_ = why.empty() ? "damaged PNG data" : why;
  close();
  return nullptr;
}

bool PngRows::open(const std::filesystem::path& path) {
  close();
  error_.clear();
  handed_over_ = false;
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file_) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    close();
    return false;
  }
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  {
    Header header;
    header.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &header.error, on_error, on_warning);
    if (!header.png) {
      close();
      return false;
    }
    header.info = png_create_info_struct(header.png);
    if (!header.info || setjmp(png_jmpbuf(header.png))) {
      close();
      return false;  // libvips reads it, or says what is wrong with it
    }
    png_init_io(header.png, file_);
    png_set_sig_bytes(header.png, 8);
    png_read_info(header.png, header.info);
    png_get_IHDR(header.png, header.info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    const bool plain = interlace == PNG_INTERLACE_NONE && !png_get_valid(header.png, header.info, PNG_INFO_tRNS) &&
                       (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY || depth == 8) && depth <= 8 &&
                       w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF;
    if (!plain) {
      close();
      return false;
    }
    palette_.fill(0);  // as libpng: colours past the palette's end are black
    if (type == PNG_COLOR_TYPE_PALETTE) {
      png_colorp colours = nullptr;
      int count = 0;
      if (png_get_PLTE(header.png, header.info, &colours, &count) != PNG_INFO_PLTE) {
        close();
        return false;
      }
      for (int i = 0; i < std::min(count, 256); ++i) {
        palette_[3 * i] = colours[i].red;
        palette_[3 * i + 1] = colours[i].green;
        palette_[3 * i + 2] = colours[i].blue;
      }
    }
  }
  const int channels = type == PNG_COLOR_TYPE_RGB          ? 3
                       : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                           : 1;
  const std::uint64_t bits = std::uint64_t(w) * std::uint64_t(channels) * std::uint64_t(depth);
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  colour_type_ = type;
  depth_ = depth;
  bpp_ = std::max<std::size_t>(1, static_cast<std::size_t>(channels * depth / 8));
  row_bytes_ = static_cast<std::size_t>((bits + 7) / 8);
  row_.resize(4 * static_cast<std::size_t>(w));
  next_ = 0;

  // The chunks again from the start, to the first IDAT: libpng has checked
  // the ones before it.
  std::uint8_t zlib_header[2] = {0, 0};
  bool usual = std::fseek(file_, 8, SEEK_SET) == 0;
  while (usual) {
    std::uint8_t head[8];
    if (std::fread(head, 1, 8, file_) != 8) {
      usual = false;
      break;
    }
    const std::uint32_t length = big_endian(head);
    if (length > 0x7FFFFFFFu) {
      usual = false;
      break;
    }
    if (std::memcmp(head + 4, kIdat, 4) == 0) {
      usual = length >= 2 && std::fread(zlib_header, 1, 2, file_) == 2 && std::fseek(file_, -2, SEEK_CUR) == 0;
      chunk_left_ = length;
      chunk_crc_ = crc32_gzip_refl(0, kIdat, 4);
      in_chunk_ = true;
      chunks_ended_ = faulted_ = false;
      break;
    }
    if (std::fseek(file_, static_cast<long>(length) + 4, SEEK_CUR) != 0) usual = false;
  }
  // A zlib header as zlib wants it, without a preset dictionary. zlib keeps
  // only the window the header names and refuses a distance past it, ISA-L
  // always keeps 32 KiB: a smaller window reads here only when it holds the
  // whole image.
  if (usual) {
    const unsigned method = zlib_header[0] & 0x0F, window_bits = (zlib_header[0] >> 4) + 8u;
    const std::uint64_t image_bytes = std::uint64_t(h) * (row_bytes_ + 1);
    usual = method == 8 && window_bits <= 15 && (zlib_header[0] * 256u + zlib_header[1]) % 31 == 0 &&
            !(zlib_header[1] & 0x20) && (window_bits == 15 || image_bytes <= (std::uint64_t(1) << window_bits));
  }
  if (!usual) return hand_over(-1) != nullptr;
  inflate_ = std::make_unique<Inflate>();
  isal_inflate_init(&inflate_->state);
  inflate_->state.crc_flag = ISAL_ZLIB;
  input_.resize(64 * 1024);
  previous_.assign(bpp_ + row_bytes_ + kRowSlack, 0);
  current_.assign(bpp_ + row_bytes_ + kRowSlack, 0);
  return true;
}

const std::uint8_t* PngRows::hand_over(int y) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  inflate_.reset();
  handed_over_ = true;
  libpng_ = std::make_unique<Libpng>();
  if (!libpng_->open(path_, width_, height_)) return fail(libpng_->error);
  for (int k = 0; k <= y; ++k)
    if (!libpng_->read(row_.data())) return fail(libpng_->error);
  next_ = y + 1;
  return row_.data();
}

bool PngRows::more_input() {
  inflate_state& z = inflate_->state;
  if (faulted_ || chunks_ended_) return false;
  for (;;) {
    if (in_chunk_ && chunk_left_ > 0) {
      const std::size_t n = std::min<std::size_t>(chunk_left_, input_.size());
      if (std::fread(input_.data(), 1, n, file_) != n) return fault();
      chunk_crc_ = crc32_gzip_refl(chunk_crc_, input_.data(), n);
      chunk_left_ -= static_cast<std::uint32_t>(n);
      z.next_in = input_.data();
      z.avail_in = static_cast<std::uint32_t>(n);
      return true;
    }
    if (in_chunk_ && !end_chunk()) return false;
    std::uint8_t head[8];
    if (std::fread(head, 1, 8, file_) != 8) return fault();
    const std::uint32_t length = big_endian(head);
    if (std::memcmp(head + 4, kIdat, 4) != 0) {
      chunks_ended_ = true;
      return false;
    }
    if (length > 0x7FFFFFFFu) return fault();
    in_chunk_ = true;
    chunk_left_ = length;
    chunk_crc_ = crc32_gzip_refl(0, kIdat, 4);
  }
}

bool PngRows::fault() {
  faulted_ = true;
  return false;
}

bool PngRows::end_chunk() {
  while (chunk_left_ > 0) {
    const std::size_t n = std::min<std::size_t>(chunk_left_, input_.size());
    if (std::fread(input_.data(), 1, n, file_) != n) return fault();
    chunk_crc_ = crc32_gzip_refl(chunk_crc_, input_.data(), n);
    chunk_left_ -= static_cast<std::uint32_t>(n);
  }
  std::uint8_t crc[4];
  if (std::fread(crc, 1, 4, file_) != 4 || big_endian(crc) != chunk_crc_) return fault();
  in_chunk_ = false;
  return true;
}

bool PngRows::inflate_into(std::uint8_t* out, std::size_t size) {
  inflate_state& z = inflate_->state;
  z.next_out = out;
  z.avail_out = static_cast<std::uint32_t>(size);
  while (z.avail_out > 0) {
    if (z.block_state == ISAL_BLOCK_FINISH) return false;  // the stream ends before the image
    // ISA-L takes its input ahead of the data it gives, so the chunks may
    // run out while it still holds the rest of the stream.
    if (z.avail_in == 0) more_input();
    if (faulted_) return false;
    const std::uint32_t in = z.avail_in, wanted = z.avail_out;
    if (isal_inflate(&z) < 0) return false;
    if (z.avail_in == in && z.avail_out == wanted && z.block_state != ISAL_BLOCK_FINISH) return false;
  }
  return true;
}

bool PngRows::finish() {
  inflate_state& z = inflate_->state;
  while (z.block_state != ISAL_BLOCK_FINISH) {
    if (z.avail_in == 0) more_input();
    if (faulted_) return false;
    std::uint8_t spare[1];
    z.next_out = spare;
    z.avail_out = sizeof spare;
    const std::uint32_t in = z.avail_in;
    if (isal_inflate(&z) < 0 || z.avail_out == 0) return false;  // damaged, or data past the image
    if (z.avail_in == in && z.block_state != ISAL_BLOCK_FINISH) return false;
  }
  // The rest of the chunk the stream ends in is skipped; its check counts.
  return !in_chunk_ || end_chunk();
}

void PngRows::unfilter(std::uint8_t filter) {
  // Both rows have bpp_ zero bytes before them, for the first pixel's
  // neighbours on the left.
  std::uint8_t* cur = current_.data() + bpp_;
  const std::uint8_t* prev = previous_.data() + bpp_;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(row_bytes_), left = static_cast<std::ptrdiff_t>(bpp_);
  switch (filter) {
    case 1:
      for (std::ptrdiff_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - left]);
      break;
    case 2:
      for (std::ptrdiff_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
      break;
    case 3:
      for (std::ptrdiff_t i = 0; i < n; ++i)
        cur[i] = static_cast<std::uint8_t>(cur[i] + ((cur[i - left] + prev[i]) >> 1));
      break;
    case 4:
#ifdef __SSE2__
      if (bpp_ == 3 || bpp_ == 4) {
        if (bpp_ == 3)
          paeth_pixels_3(cur, prev, row_bytes_ / 3);
        else
          paeth_pixels_4(cur, prev, row_bytes_ / 4);
        break;
      }
#endif
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        const int a = cur[i - left], b = prev[i], c = prev[i - left];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        cur[i] = static_cast<std::uint8_t>(cur[i] + predicted);
      }
      break;
    default:
      break;
  }
}

void PngRows::expand() {
  const std::uint8_t* in = current_.data() + bpp_;
  std::uint8_t* out = row_.data();
  const std::size_t w = static_cast<std::size_t>(width_);
  // Sample x of a row of 1, 2 or 4-bit samples, the first in the high bits.
  auto sample = [&](std::size_t x) -> unsigned {
    const unsigned per_byte = 8u / static_cast<unsigned>(depth_);
    const unsigned shift = 8u - static_cast<unsigned>(depth_) * (1u + static_cast<unsigned>(x % per_byte));
    return (in[x / per_byte] >> shift) & ((1u << depth_) - 1u);
  };
  switch (colour_type_) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      std::memcpy(out, in, 4 * w);
      break;
    case PNG_COLOR_TYPE_RGB: {
      std::size_t x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // A pixel read as four bytes, the fourth (the next pixel's) made
        // opaque: one read and one write a pixel instead of seven. The last
        // one byte-wise, as its fourth byte lies past the row.
        for (; x + 1 < w; ++x, out += 4, in += 3) {
          std::uint32_t v;
          std::memcpy(&v, in, 4);
          v |= 0xFF000000u;
          std::memcpy(out, &v, 4);
        }
      }
      for (; x < w; ++x, out += 4, in += 3) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
      break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      for (std::size_t x = 0; x < w; ++x, out += 4, in += 2) out[0] = out[1] = out[2] = in[0], out[3] = in[1];
      break;
    case PNG_COLOR_TYPE_GRAY: {
      // Fewer bits are widened by repeating them, as libpng does.
      const unsigned scale = depth_ == 8 ? 1 : depth_ == 4 ? 17 : depth_ == 2 ? 85 : 255;
      for (std::size_t x = 0; x < w; ++x, out += 4) {
        const unsigned v = depth_ == 8 ? in[x] : sample(x) * scale;
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v), out[3] = 255;
      }
      break;
    }
    case PNG_COLOR_TYPE_PALETTE:
      for (std::size_t x = 0; x < w; ++x, out += 4) {
        const std::uint8_t* colour = &palette_[3 * (depth_ == 8 ? in[x] : sample(x))];
        out[0] = colour[0], out[1] = colour[1], out[2] = colour[2], out[3] = 255;
      }
      break;
    default:
      break;
  }
}

const std::uint8_t* PngRows::row(int y) {
  if ((!file_ && !libpng_) || y != next_) {
    if (error_.empty()) error_ = "rows asked for out of order";
    return nullptr;
  }
  if (libpng_) {
    if (!libpng_->read(row_.data())) return fail(libpng_->error);
    ++next_;
    return row_.data();
  }
  std::uint8_t filter = 0;
  if (!inflate_into(&filter, 1) || filter > 4 || !inflate_into(current_.data() + bpp_, row_bytes_)) return hand_over(y);
  unfilter(filter);
  expand();
  previous_.swap(current_);
  if (++next_ == height_ && !finish()) return hand_over(y);
  return row_.data();
}

}  // namespace pw
