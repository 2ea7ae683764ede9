/*
 * Shrinks a PNG file in place by trying a palette version and a lossless re-encoding, then keeping
 * the smallest result that beats the original. compress_png reads the file and skips images over a
 * pixel limit. For quality under 100 it calls quantise, which decodes to RGBA, builds a palette
 * with libimagequant, writes an indexed PNG into memory through libpng and copies over the
 * source's iCCP chunk. The optimiser then runs on that palette output, or on the original when
 * there is none. At most one replace_file call writes the winner.
 */
#include "converters/png/png_pass.h"

#include <libimagequant.h>
#include <omp.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Cap on width times height, read from IHDR; larger images leave the file as it is and still
// report success. 4000×4000 = 16,000,000 passes, while 4001×4000 is skipped.
constexpr std::uint64_t kPixelLimit = 16'000'000;

// Turns a libimagequant status code into its enumerator name for messages; any code not listed
// gives "unknown error".
const char* liq_error_name(int e) {
  switch (e) {
    case LIQ_OK: return "LIQ_OK";
    case LIQ_QUALITY_TOO_LOW: return "LIQ_QUALITY_TOO_LOW";
    case LIQ_VALUE_OUT_OF_RANGE: return "LIQ_VALUE_OUT_OF_RANGE";
    case LIQ_OUT_OF_MEMORY: return "LIQ_OUT_OF_MEMORY";
    case LIQ_ABORTED: return "LIQ_ABORTED";
    case LIQ_BITMAP_NOT_AVAILABLE: return "LIQ_BITMAP_NOT_AVAILABLE";
    case LIQ_BUFFER_TOO_SMALL: return "LIQ_BUFFER_TOO_SMALL";
    case LIQ_INVALID_POINTER: return "LIQ_INVALID_POINTER";
    case LIQ_UNSUPPORTED: return "LIQ_UNSUPPORTED";
    default: return "unknown error";
  }
}

// Big-endian read, the byte order of PNG chunk lengths and IHDR sizes: bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// pixels holds four bytes per pixel in R, G, B, A order, width*height*4 in all.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Uses libpng's simplified API and asks for 8-bit RGBA whatever the source colour type.
// PNG_IMAGE_SIZE sizes the buffer, and a row stride of 0 means tightly packed rows. Either failure
// frees the png_image and returns libpng's message.
Result<Rgba, std::string> decode_rgba(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string msg = image.message;
    png_image_free(&image);
    return fail(msg);
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    return fail(msg);
  }
  return out;
}

// Target of the libpng callbacks: bytes collects the written stream in order, and error keeps the
// message error_fn last stored.
struct Writer {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Appends each block libpng emits to the Writer registered as the io pointer; output stays in
// memory, so flush_fn has nothing to do.
void write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<Writer*>(png_get_io_ptr(png));
  w->bytes.insert(w->bytes.end(), data, data + n);
}
void flush_fn(png_structp) {}
// Stores the message, then longjmps back to the setjmp in write_palette_png; it never returns to
// libpng.
void error_fn(png_structp png, png_const_charp msg) {
  auto* w = static_cast<Writer*>(png_get_error_ptr(png));
  w->error = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}
void warning_fn(png_structp, png_const_charp) {}

// Writes with libpng; only plain data lives across setjmp. 0: done,
// 1: failed in the header, 2: failed in the image data.
int write_palette_png(Writer* w, std::uint32_t width, std::uint32_t height, const png_color* colours,
                      const png_byte* alphas, int count, bool translucent, const std::uint8_t* indices) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, error_fn, warning_fn);
  // A creation failure reports stage 1, and the caller's preset text in Writer::error becomes the
  // message.
  if (!png) return 1;
  png_infop info = png_create_info_struct(png);
  // volatile keeps the value set after setjmp readable once longjmp lands here, so the caller
  // learns whether the header or the rows failed.
  volatile int stage = 1;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return stage;
  }
  png_set_write_fn(png, w, write_fn, flush_fn);
  // With 8-bit palette colour, each pixel is one index byte, so row y is exactly width bytes of
  // indices.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, count);
  if (translucent) png_set_tRNS(png, info, alphas, count, nullptr);
  png_write_info(png, info);
  stage = 2;
  // The row offset is computed in size_t, so y*width is not done in 32 bits.
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(indices + static_cast<size_t>(y) * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

// The indexed-colour PNG: PLTE, tRNS only when some entry is translucent.
ConvResult<std::vector<std::uint8_t>> encode_palette_png(std::uint32_t width, std::uint32_t height,
                                                         const liq_palette& pal,
                                                         const std::vector<std::uint8_t>& indices) {
  // Splits libimagequant entries into libpng's separate colour and alpha arrays. With alphas 255,
  // 255, 128, translucent becomes true and tRNS is written.
  std::vector<png_color> colours(pal.count);
  std::vector<png_byte> alphas(pal.count);
  bool translucent = false;
  for (unsigned i = 0; i < pal.count; ++i) {
    colours[i] = {pal.entries[i].r, pal.entries[i].g, pal.entries[i].b};
    alphas[i] = pal.entries[i].a;
    if (alphas[i] != 255) translucent = true;
  }
  Writer w;
  // Preset so a failure that happens before error_fn runs still carries a message.
  w.error = "out of memory";
  int stage = write_palette_png(&w, width, height, colours.data(), alphas.data(), static_cast<int>(pal.count),
                                translucent, indices.data());
  if (stage == 1) return fail(ConversionError::failed("png header: " + w.error));
  if (stage == 2) return fail(ConversionError::failed("png data: " + w.error));
  return std::move(w.bytes);
}

// Each holder frees its libimagequant object on every return path of quantise; LiqAttr creates its
// object on construction, and p is null if that fails.
struct LiqAttr {
  liq_attr* p = liq_attr_create();
  ~LiqAttr() { if (p) liq_attr_destroy(p); }
};
struct LiqImage {
  liq_image* p = nullptr;
  ~LiqImage() { if (p) liq_image_destroy(p); }
};
struct LiqResult {
  liq_result* p = nullptr;
  ~LiqResult() { if (p) liq_result_destroy(p); }
};

// The palette candidate, or none when the minimum quality cannot be reached.
ConvResult<std::optional<std::vector<std::uint8_t>>> quantise(std::span<const std::uint8_t> file, std::uint32_t q) {
  auto rgba = decode_rgba(file);
  if (!rgba) return fail(ConversionError::failed("decode png for quantize: " + rgba.error()));
  // Palette size scales with quality: q=80 gives round(204.8)=205 colours, and q=1 gives 3, which
  // is clamped to 8. The minimum is capped at 65, so q=80 asks for 65–80 and q=50 for 50–50.
  int colours = static_cast<int>(std::round(static_cast<float>(q) / 100.0f * 256.0f));
  colours = std::clamp(colours, 8, 256);
  const int min_quality = static_cast<int>(std::min<std::uint32_t>(q, 65));
  // libimagequant sums its colour statistics per member of its OpenMP team,
  // so the palette it picks depends on the team's width: one thread gives the
  // same bytes on every machine at any load (this thread's setting: other
  // callers keep theirs).
  omp_set_dynamic(0);
  omp_set_num_threads(1);
  LiqAttr attr;
  if (!attr.p) return fail(qerr("create attributes", LIQ_OUT_OF_MEMORY));
  if (int e = liq_set_max_colors(attr.p, colours); e != LIQ_OK) return fail(qerr("set max colours", e));
  if (int e = liq_set_quality(attr.p, min_quality, static_cast<int>(q)); e != LIQ_OK)
    return fail(qerr("set quality", e));
  LiqImage image;
  // rgba is declared before image, so the pixel buffer outlives the liq_image that reads it.
  image.p = liq_image_create_rgba(attr.p, rgba->pixels.data(), static_cast<int>(rgba->width),
                                  static_cast<int>(rgba->height), 0);
  if (!image.p) return fail(qerr("create image", LIQ_INVALID_POINTER));
  LiqResult result;
  if (int e = liq_image_quantize(image.p, attr.p, &result.p); e != LIQ_OK) {
    // An unreachable minimum quality is not an error: the empty optional makes the caller optimise
    // the original instead.
    if (e == LIQ_QUALITY_TOO_LOW) return std::optional<std::vector<std::uint8_t>>{};
    return fail(qerr("quantize", e));
  }
  // Dithering must be set on the result before liq_write_remapped_image, which applies it.
  if (int e = liq_set_dithering_level(result.p, 1.0f); e != LIQ_OK) return fail(qerr("set dithering", e));
  std::vector<std::uint8_t> indices(static_cast<size_t>(rgba->width) * rgba->height);
  if (int e = liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()); e != LIQ_OK)
    return fail(qerr("remap", e));
  const liq_palette* pal = liq_get_palette(result.p);
  auto encoded = encode_palette_png(rgba->width, rgba->height, *pal, indices);
  if (!encoded) return fail(std::move(encoded.error()));
  // The freshly encoded PNG has no colour profile, so the source's iCCP chunk is copied in.
  return std::optional<std::vector<std::uint8_t>>(with_source_iccp(*encoded, file));
}

}  // namespace

// qerr("remap", LIQ_OUT_OF_MEMORY) gives "libimagequant remap failed: LIQ_OUT_OF_MEMORY".
ConversionError qerr(std::string_view step, int liq_error) {
  return ConversionError::failed("libimagequant " + std::string(step) + " failed: " + liq_error_name(liq_error));
}

std::vector<std::uint8_t> with_source_iccp(std::span<const std::uint8_t> new_png,
                                           std::span<const std::uint8_t> source) {
  std::vector<std::uint8_t> unchanged(new_png.begin(), new_png.end());
  // The chunk walk starts after the 8-byte signature. Each chunk is length, type, data and CRC, so
  // the next one begins at a+len+12; an IHDR at 8 with length 13 leads to 33.
  size_t a = 8;
  // Needs 8 bytes left for length and type; the 64-bit sums keep a+len+12 from wrapping, and a
  // chunk running past the end returns the copy unchanged.
  while (a <= source.size() && source.size() - a >= 8) {
    const std::uint64_t len = be32(source.data() + a);
    const std::uint64_t next = a + len + 12;
    if (next > source.size()) return unchanged;
    const std::string_view type(reinterpret_cast<const char*>(source.data() + a + 4), 4);
    if (type == "IDAT") return unchanged;
    if (type == "iCCP") {
      if (new_png.size() < 33) return unchanged;
      // 33 is the signature plus the whole IHDR chunk (8+4+4+13+4), so iCCP, CRC included, goes in
      // right after IHDR.
      std::vector<std::uint8_t> out(new_png.begin(), new_png.begin() + 33);
      out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(a),
                 source.begin() + static_cast<std::ptrdiff_t>(next));
      out.insert(out.end(), new_png.begin() + 33, new_png.end());
      return out;
    }
    a = static_cast<size_t>(next);
  }
  return unchanged;
}

ConvStatus compress_png(const fs::path& path, std::uint32_t quality) {
  std::error_code ec;
  std::vector<std::uint8_t> file;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(ConversionError::io(std::error_code(errno, std::generic_category())));
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(ConversionError::io(std::error_code(errno, std::generic_category())));
  }
  // IHDR width and height sit at offsets 16 and 20. Files shorter than 24 bytes skip the check and
  // reach the decoder.
  if (file.size() >= 24) {
    const std::uint64_t w = be32(file.data() + 16), h = be32(file.data() + 20);
    if (w * h > kPixelLimit) return {};  // 32-bit sides cannot overflow 64 bits
  }

  std::optional<std::vector<std::uint8_t>> palette;
  std::span<const std::uint8_t> optimiser_input = file;
  if (quality < 100) {
    auto q = quantise(file, quality);
    if (!q) return fail(std::move(q.error()));
    palette = std::move(*q);
    if (palette) optimiser_input = *palette;
  }
  auto optimised = optimise_png_lossless(optimiser_input);
  // If the optimiser fails, its own input stands in unchanged.
  std::vector<std::uint8_t> first =
      optimised ? std::move(*optimised) : std::vector<std::uint8_t>(optimiser_input.begin(), optimiser_input.end());

  const std::vector<std::uint8_t>* chosen = nullptr;
  // Only candidates strictly smaller than the original count, and the smaller one wins: original
  // 100,000, palette 60,000, optimised 55,000 picks 55,000. When the lossless pass finds nothing
  // smaller, first equals the original size and is skipped.
  for (const auto* c : {&first, palette ? &*palette : nullptr}) {
    if (!c || c->empty() || c->size() >= file.size()) continue;
    if (!chosen || c->size() < chosen->size()) chosen = c;
  }
  // Nothing beats the original, so the file is left untouched and success is reported.
  if (!chosen) return {};
  if (auto w = replace_file(path, *chosen); !w) return fail(ConversionError::io(w.error()));
  return {};
}

}  // namespace pw
