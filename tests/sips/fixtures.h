// Image fixtures the sips tests make themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pw::test {

// A PNG written with libpng: colour type 0 (grey), 2 (RGB), 3 (palette),
// 4 (grey+alpha) or 6 (RGBA), bit depth 8 or 16, a gradient picture.
std::vector<std::uint8_t> make_png(int width, int height, int colour_type, int bit_depth = 8);
// A JPEG of the same gradient written with libjpeg: 1 (grey), 3 (YCbCr) or
// 4 (CMYK) components, chroma subsampled 2x2 or not at all, baseline or
// progressive.
struct JpegKind {
  int components = 3;
  bool subsampled = true;
  bool progressive = false;
  int quality = 90;
};
std::vector<std::uint8_t> make_jpeg(int width, int height, JpegKind kind = {});
// The RGBA pixels of make_png(w, h, 6 or 2).
std::vector<std::uint8_t> gradient_rgba(int width, int height, bool alpha);

// A minimal uncompressed DNG: a 16-bit RGGB Bayer mosaic of a gradient.
std::vector<std::uint8_t> make_dng(int width, int height);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Width and height from a PNG's IHDR or a JPEG's frame header.
std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& bytes);
std::optional<std::pair<int, int>> jpeg_size(const std::vector<std::uint8_t>& bytes);
// PNG bit depth and colour type.
std::optional<std::pair<int, int>> png_format(const std::vector<std::uint8_t>& bytes);

}  // namespace pw::test
