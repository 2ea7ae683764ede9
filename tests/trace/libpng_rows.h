// The rows of a PNG as libpng gives them, widened to 8-bit RGBA the way the
// tracer's reader widens them: what the reader must agree with.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace pw::test {

using Rows = std::vector<std::vector<std::uint8_t>>;

// Every row, without png_read_end, as the tracer read PNGs through libpng;
// nothing where libpng refuses the file or it is not `plain` (8-bit samples
// or a palette, not interlaced, no colour key) or has more than
// `max_pixels`. `plain` says which.
inline std::optional<Rows> rows_through_libpng(const char* path, bool* plain = nullptr,
                                               std::uint64_t max_pixels = UINT64_MAX) {
  if (plain) *plain = false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return std::nullopt;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  Rows* volatile rows = new Rows;  // the pointer survives the jump back
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    delete rows;
    return std::nullopt;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  const bool usual = interlace == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS) &&
                     (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY || depth == 8) && depth <= 8;
  if (plain) *plain = usual;
  if (!usual || std::uint64_t(w) * h > max_pixels) png_error(png, "not compared");
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  for (png_uint_32 y = 0; y < h; ++y) {
    rows->emplace_back(png_get_rowbytes(png, info));
    png_read_row(png, rows->back().data(), nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  Rows result = std::move(*rows);
  delete rows;
  return result;
}

}  // namespace pw::test
