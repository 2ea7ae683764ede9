#include "converters/trace/png_rows.h"

#include <png.h>

#include <csetjmp>

namespace pw {
namespace {

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message ? message : "damaged PNG data";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

PngRows::~PngRows() { close(); }

void PngRows::close() {
  if (png_) {
    auto png = static_cast<png_structp>(png_);
    auto info = static_cast<png_infop>(info_);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png_ = info_ = nullptr;
  }
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool PngRows::open(const std::filesystem::path& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file_) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    close();
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, on_error, on_warning);
  if (!png) {
    close();
    return false;
  }
  png_ = png;
  png_infop info = png_create_info_struct(png);
  info_ = info;
  if (!info) {
    close();
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    close();
    return false;  // libvips reads it, or says what is wrong with it
  }
  png_init_io(png, file_);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  const bool plain = interlace == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS) &&
                     (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY || depth == 8) && depth <= 8 &&
                     w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF;
  if (!plain) {
    close();
    return false;
  }
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != 4 * static_cast<std::size_t>(w)) {
    close();
    return false;
  }
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  row_.resize(4 * static_cast<std::size_t>(w));
  next_ = 0;
  return true;
}

const std::uint8_t* PngRows::row(int y) {
  if (!png_ || y != next_) {
    if (error_.empty()) error_ = "rows asked for out of order";
    return nullptr;
  }
  auto png = static_cast<png_structp>(png_);
  if (setjmp(png_jmpbuf(png))) {
    close();
    return nullptr;
  }
  png_read_row(png, row_.data(), nullptr);
  ++next_;
  return row_.data();
}

}  // namespace pw
