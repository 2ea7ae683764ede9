// WebP encoding: libwebp with the settings `cwebp -q Q` uses, so the bytes
// match cwebp's. Its pixels come from the sips intermediate (libpng,
// without colour transformations) or, for JPEG and plain 8-bit PNG inputs,
// straight from the input decoded here.
#include <png.h>
#include <webp/encode.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "converters/exif.h"
#include "converters/sips/sips.h"

namespace pw {

namespace {

// The source libpng reads from: the file held in memory, the read position, and the last libpng
// error text for the caller's message.
struct PngReader {
  std::span<const std::uint8_t> data;
  size_t pos = 0;
  std::string error;
};

// libpng's error handler: keeps the message in the PngReader set as the error pointer, then jumps
// back to the setjmp in decode or decode_plain_png, which frees the structs; it never returns to
// libpng.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->error = msg ? msg : "unknown PNG error";
  png_longjmp(png, 1);
}
// Warnings are dropped, so they neither print nor stop the read.
void png_warning_fn(png_structp, png_const_charp) {}

// A read past the end raises a libpng error, which jumps away, so the memcpy never reads outside
// the span.
void png_read_fn(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->pos + len > r->data.size()) png_error(png, "unexpected end of the PNG data");
  std::memcpy(out, r->data.data() + r->pos, len);
  r->pos += len;
}

// Words for the "unsupported intermediate image" message; any depth not listed gives "Eight".
const char* bit_depth_word(int depth) {
  switch (depth) {
    case 1: return "One";
    case 2: return "Two";
    case 4: return "Four";
    case 16: return "Sixteen";
    default: return "Eight";
  }
}

// RGB with alpha and any unknown type both give "Rgba".
const char* colour_type_word(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "Grayscale";
    case PNG_COLOR_TYPE_PALETTE: return "Indexed";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_RGB: return "Rgb";
    default: return "Rgba";
  }
}

// WebP's largest width or height; each decoder here checks both sides before reading pixels.
constexpr png_uint_32 kWebpMaxSide = 16383;

std::string too_large(std::uint32_t w, std::uint32_t h) {
  return "the image is too large for WebP (" + std::to_string(w) + "x" + std::to_string(h) + ")";
}

// libwebp's output callback: appends each chunk to the vector set as custom_ptr, in order;
// returning 1 lets encoding go on.
int writer(const std::uint8_t* data, size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// The header of an 8-bit RGB or RGBA PNG, as png_get_IHDR read it.
struct PngHeader {
  png_uint_32 width, height;
  int type, interlace;
};

// Reads the pixels of that PNG into `image`. Runs between setjmp and
// longjmp, so it holds no object with a destructor of its own.
void read_rgb_rows(png_structp png, png_infop info, const PngHeader& header, DecodedImage& image,
                   std::vector<png_bytep>& rows) {
  // With interlacing, png_read_image gathers every pass into whole rows; png_read_update_info
  // applies that before rows are read.
  if (header.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  // Only RGB or RGBA reach here: 3 or 4 bytes a pixel, so 100 pixels of RGBA give a 400-byte
  // stride.
  image.channels = header.type == PNG_COLOR_TYPE_RGB ? 3 : 4;
  const size_t stride = static_cast<size_t>(header.width) * static_cast<size_t>(image.channels);
  image.pixels.resize(stride * header.height);
  rows.resize(header.height);
  // Each row pointer points into image.pixels, so libpng writes straight into the result.
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = image.pixels.data() + y * stride;
  png_read_image(png, rows.data());
}

// The intermediate's pixels, RGB or RGBA as the PNG holds them. Kept free
// of C++ objects with destructors between setjmp and longjmp.
ConvResult<DecodedImage> decode(std::span<const std::uint8_t> bytes) {
  PngReader reader{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_fn, png_warning_fn);
  if (!png) return fail(ConversionError::failed("could not read the decoded image: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail(ConversionError::failed("could not read the decoded image: out of memory"));
  }
  DecodedImage image;
  std::vector<png_bytep> row_ptrs;
  int depth = 0, type = 0;
  std::string problem;
  // Reached again by longjmp on any libpng error below, a truncated file included.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(ConversionError::failed("could not read the decoded image: " + reader.error));
  }
  png_set_read_fn(png, &reader, png_read_fn);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // Checked in this order, so a 16-bit image too large reports its depth; 20000x100 at 8-bit RGB
  // gives "the image is too large for WebP (20000x100)".
  if (depth != 8) {
    problem = std::string("unsupported intermediate image (") + bit_depth_word(depth) + " bit)";
  } else if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) {
    problem = std::string("unsupported intermediate image (") + colour_type_word(type) + ")";
  } else if (w > kWebpMaxSide || h > kWebpMaxSide) {
    problem = too_large(w, h);
  }
  if (!problem.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(ConversionError::failed(problem));
  }
  read_rgb_rows(png, info, {w, h, type, interlace}, image, row_ptrs);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

// --- inputs decoded here -------------------------------------------------

struct JpegErrors {
  // First member, so cinfo->err, which points at it, can be cast back to the whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool warned = false;
};

// Replaces libjpeg's exit with a jump back to the setjmp in decode_jpeg.
void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpeg_message(j_common_ptr cinfo, int level) {
  // libjpeg gives warnings a negative level; they only mark the file, other messages are ignored.
  if (level < 0) reinterpret_cast<JpegErrors*>(cinfo->err)->warned = true;
}

// An Exif orientation other than 1 in the markers libjpeg kept.
bool turned_by_exif(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    // Only APP1 markers starting "Exif" and two zero bytes; the TIFF data follows those six bytes.
    if (m->marker != JPEG_APP0 + 1 || m->data_length <= 13 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    auto o = exif::tiff_orientation(m->data + 6, m->data_length - 6);
    // The first marker with a readable orientation decides; with none the file counts as upright.
    if (o) return *o != 1;
  }
  return false;
}

// As libvips' loader decodes it for the stand-in and cwebp decodes it
// itself: libjpeg's defaults, RGB out. CMYK files, files libjpeg warns
// about (damaged data) and photos stored turned, which the stand-in turns
// upright, are left to the stand-in.
std::optional<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, std::string& too_big) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  DecodedImage image;
  // Any libjpeg error lands here: nothing, and too_big stays empty.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Keeps whole APP1 markers so turned_by_exif can read them after the header.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  const bool colours_fit = (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) ||
                           (cinfo.jpeg_color_space == JCS_RGB && cinfo.num_components == 3) ||
                           (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1);
  // A warning while the header was read already declines the file.
  if (!colours_fit || errors.warned || turned_by_exif(cinfo)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  if (cinfo.image_width > kWebpMaxSide || cinfo.image_height > kWebpMaxSide) {
    // The only decline that decode_for_webp turns into a failure.
    too_big = too_large(cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image.width = static_cast<int>(cinfo.output_width);
  image.height = static_cast<int>(cinfo.output_height);
  image.channels = 3;
  const size_t stride = static_cast<size_t>(image.width) * 3;
  image.pixels.resize(stride * static_cast<size_t>(image.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline counts rows done, so a 10-pixel row 2 lands at byte 60.
    JSAMPROW row = image.pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // Read before the struct goes; a warning during the scanlines also declines the file.
  const bool warned = errors.warned;
  jpeg_destroy_decompress(&cinfo);
  if (warned) return std::nullopt;
  return image;
}

// An 8-bit RGB or RGBA PNG without a transparent colour: its pixels are
// what the stand-in's intermediate would hold. Others go to the stand-in.
std::optional<DecodedImage> decode_plain_png(std::span<const std::uint8_t> bytes, std::string& too_big) {
  PngReader reader{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_fn, png_warning_fn);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  DecodedImage image;
  std::vector<png_bytep> row_ptrs;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, png_read_fn);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  const bool plain = depth == 8 && (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
                     !png_get_valid(png, info, PNG_INFO_tRNS);
  // Size is only checked on plain files, so a large file of another kind just returns nothing.
  if (plain && (w > kWebpMaxSide || h > kWebpMaxSide)) too_big = too_large(w, h);
  if (!plain || !too_big.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  read_rgb_rows(png, info, {w, h, type, interlace}, image, row_ptrs);
  // Reads the chunks after the pixels; a libpng error there jumps back and declines the file.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace

// None gives 75, 0 gives 1, above 100 gives 100, else as given: 50 gives 50.0.
float webp_quality(std::optional<std::uint32_t> quality) {
  if (!quality) return 75.0f;
  if (*quality == 0) return 1.0f;
  if (*quality > 100) return 100.0f;
  return static_cast<float>(*quality);
}

ConvResult<std::vector<std::uint8_t>> encode_pixels_to_webp(const std::uint8_t* pixels, int width, int height,
                                                            int channels, std::optional<std::uint32_t> quality,
                                                            const WorkTick& tick) {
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
  // RGB and RGBA with every alpha at 255 give the same picture, as in cwebp.
  const bool imported = channels == 3 ? WebPPictureImportRGB(&pic, pixels, width * 3)
                                      : WebPPictureImportRGBA(&pic, pixels, width * 4);
  if (!imported) {
    WebPPictureFree(&pic);
    return fail(ConversionError::failed("WebP encoding failed: out of memory"));
  }
  std::vector<std::uint8_t> out;
  pic.writer = writer;
  pic.custom_ptr = &out;
  // Carries the tick into the capture-free hook through user_data; stopped remembers a cancel.
  struct Hook {
    const WorkTick* tick;
    bool stopped = false;
  } hook{&tick};
  if (tick) {
    pic.user_data = &hook;
    pic.progress_hook = [](int percent, const WebPPicture* p) {
      auto* h = static_cast<Hook*>(p->user_data);
      // libwebp's 0 to 100 becomes 0.0 to 1.0; a false tick returns 0, which aborts WebPEncode.
      if (!(*h->tick)(percent / 100.0)) h->stopped = true;
      return h->stopped ? 0 : 1;
    };
  }
  const bool ok = WebPEncode(&config, &pic);
  // Read before WebPPictureFree.
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  // Checked before ok, since an abort also makes WebPEncode fail.
  if (hook.stopped) return fail(ConversionError::cancelled());
  if (!ok) return fail(ConversionError::failed("WebP encoding failed (error " + std::to_string(code) + ")"));
  return out;
}

ConvResult<std::vector<std::uint8_t>> encode_rgba_to_webp(const std::uint8_t* rgba, int width, int height,
                                                          std::optional<std::uint32_t> quality) {
  return encode_pixels_to_webp(rgba, width, height, 4, quality, {});
}

ConvResult<std::vector<std::uint8_t>> encode_png_to_webp(std::span<const std::uint8_t> png,
                                                         std::optional<std::uint32_t> quality) {
  auto image = decode(png);
  if (!image) return fail(std::move(image.error()));
  return encode_pixels_to_webp(image->pixels.data(), image->width, image->height, image->channels, quality, {});
}

// Chooses the decoder by the JPEG start marker or the eight-byte PNG signature; any other file
// gives nothing without an error.
ConvResult<std::optional<DecodedImage>> decode_for_webp(std::span<const std::uint8_t> file) {
  std::string too_big;
  std::optional<DecodedImage> image;
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
    image = decode_jpeg(file, too_big);
  else if (file.size() >= 8 && std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    image = decode_plain_png(file, too_big);
  // Every other decline gives an empty optional, not a failure.
  if (!too_big.empty()) return fail(ConversionError::failed(too_big));
  return image;
}

}  // namespace pw
