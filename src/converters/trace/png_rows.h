// Plain PNGs read a row at a time as 8-bit RGBA, without libvips: the
// common input costs neither the image library's start nor a whole decoded
// picture in memory. libpng reads the header; the pixel data is inflated
// here with ISA-L, several times faster than zlib, and unfiltered the way
// libpng does.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pw {

class PngRows {
 public:
  PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;
  ~PngRows();

  // True when `path` is a PNG of 8-bit samples (or a palette), not
  // interlaced and without a transparent colour key: those read here the
  // same as through libvips. False leaves it to libvips.
  bool open(const std::filesystem::path& path);

  int width() const { return width_; }
  int height() const { return height_; }

  // Row y, asked for in order from the top; null when the data is damaged
  // or ends early, and error() says why.
  const std::uint8_t* row(int y);
  const std::string& error() const { return error_; }

 private:
  struct Inflate;

  void close();
  const std::uint8_t* fail(const char* why);
  // Fills `out` with the next `size` bytes of image data.
  bool inflate_into(std::uint8_t* out, std::size_t size);
  // Refills the input from the IDAT chunks; false at their end.
  bool more_input();
  // What libpng does after the last row: the rest of the compressed stream
  // is read and its sum checked, and the chunk it ends in must pass its check.
  bool finish();
  void unfilter(std::uint8_t filter);
  void expand();

  std::FILE* file_ = nullptr;
  std::unique_ptr<Inflate> inflate_;
  int width_ = 0, height_ = 0;
  int next_ = 0;
  int colour_type_ = 0, depth_ = 0;
  std::size_t bpp_ = 1;        // bytes per pixel for filtering (at least one)
  std::size_t row_bytes_ = 0;  // of a filtered row, without its filter byte
  std::array<std::uint8_t, 3 * 256> palette_{};
  std::vector<std::uint8_t> previous_, current_;  // filtered rows, bpp_ bytes of zeros before each
  std::vector<std::uint8_t> input_;
  std::uint32_t chunk_left_ = 0;  // bytes of the current IDAT's data not yet read
  std::uint32_t chunk_crc_ = 0;
  bool in_chunk_ = false;  // reading an IDAT whose check is still to come
  bool chunks_ended_ = false;
  std::vector<std::uint8_t> row_;
  std::string error_;
};

}  // namespace pw
