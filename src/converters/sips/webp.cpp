// WebP encoding of the sips intermediate: libpng decodes the
// PNG without colour transformations, libwebp encodes the RGBA pixels with
// the settings `cwebp -q Q` uses, so the bytes match cwebp's.
#include <png.h>
#include <webp/encode.h>

#include <csetjmp>
#include <cstring>

#include "converters/sips/sips.h"

namespace pw {

namespace {

struct PngReader {
  std::span<const std::uint8_t> data;
  size_t pos = 0;
  std::string error;
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->error = msg ? msg : "unknown PNG error";
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->pos + len > r->data.size()) png_error(png, "unexpected end of the PNG data");
  std::memcpy(out, r->data.data() + r->pos, len);
  r->pos += len;
}

const char* bit_depth_word(int depth) {
  switch (depth) {
    case 1: return "One";
    case 2: return "Two";
    case 4: return "Four";
    case 16: return "Sixteen";
    default: return "Eight";
  }
}

const char* colour_type_word(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "Grayscale";
    case PNG_COLOR_TYPE_PALETTE: return "Indexed";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_RGB: return "Rgb";
    default: return "Rgba";
  }
}

int writer(const std::uint8_t* data, size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// Decodes into `rgba`; on failure returns the error. Kept free of C++
// objects with destructors between setjmp and longjmp.
ConvResult<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> bytes, int& width, int& height) {
  PngReader reader{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_fn, png_warning_fn);
  if (!png) return fail(ConversionError::failed("could not read the decoded image: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail(ConversionError::failed("could not read the decoded image: out of memory"));
  }
  std::vector<std::uint8_t> rows;
  std::vector<png_bytep> row_ptrs;
  int depth = 0, type = 0;
  std::string problem;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(ConversionError::failed("could not read the decoded image: " + reader.error));
  }
  png_set_read_fn(png, &reader, png_read_fn);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  if (depth != 8) {
    problem = std::string("unsupported intermediate image (") + bit_depth_word(depth) + " bit)";
  } else if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) {
    problem = std::string("unsupported intermediate image (") + colour_type_word(type) + ")";
  } else if (w > 16383 || h > 16383) {
    problem = "the image is too large for WebP (" + std::to_string(w) + "x" + std::to_string(h) + ")";
  }
  if (!problem.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(ConversionError::failed(problem));
  }
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
  const size_t stride = static_cast<size_t>(w) * channels;
  rows.resize(stride * h);
  row_ptrs.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) row_ptrs[y] = rows.data() + y * stride;
  png_read_image(png, row_ptrs.data());
  png_destroy_read_struct(&png, &info, nullptr);

  width = static_cast<int>(w);
  height = static_cast<int>(h);
  if (channels == 4) return rows;
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    rgba[4 * i] = rows[3 * i];
    rgba[4 * i + 1] = rows[3 * i + 1];
    rgba[4 * i + 2] = rows[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

}  // namespace

float webp_quality(std::optional<std::uint32_t> quality) {
  if (!quality) return 75.0f;
  if (*quality == 0) return 1.0f;
  if (*quality > 100) return 100.0f;
  return static_cast<float>(*quality);
}

ConvResult<std::vector<std::uint8_t>> encode_rgba_to_webp(const std::uint8_t* rgba, int width, int height,
                                                          std::optional<std::uint32_t> quality) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(ConversionError::failed("WebP encoder version mismatch"));
  config.lossless = 0;
  config.alpha_compression = 1;
  config.quality = webp_quality(quality);
  if (!WebPValidateConfig(&config)) return fail(ConversionError::failed("invalid WebP configuration"));

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return fail(ConversionError::failed("WebP encoder version mismatch"));
  pic.width = width;
  pic.height = height;
  pic.use_argb = 0;  // as cwebp for plain lossy coding: straight to YUV
  if (!WebPPictureImportRGBA(&pic, rgba, width * 4)) {
    WebPPictureFree(&pic);
    return fail(ConversionError::failed("WebP encoding failed: out of memory"));
  }
  std::vector<std::uint8_t> out;
  pic.writer = writer;
  pic.custom_ptr = &out;
  const bool ok = WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) return fail(ConversionError::failed("WebP encoding failed (error " + std::to_string(code) + ")"));
  return out;
}

ConvResult<std::vector<std::uint8_t>> encode_png_to_webp(std::span<const std::uint8_t> png,
                                                         std::optional<std::uint32_t> quality) {
  int w = 0, h = 0;
  auto rgba = decode(png, w, h);
  if (!rgba) return fail(std::move(rgba.error()));
  return encode_rgba_to_webp(rgba->data(), w, h, quality);
}

}  // namespace pw
