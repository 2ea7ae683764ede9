// Plain PNGs read a row at a time as 8-bit RGBA, without libvips: the
// common input costs neither the image library's start nor a whole decoded
// picture in memory. libpng reads the header; the pixel data is inflated
// here with ISA-L, several times faster than zlib, and unfiltered the way
// libpng does. Anything out of the ordinary in the pixel data (a failed
// check, data that ends early or runs on, an unusual zlib header) is read
// again from the start by libpng, which then decides: such a file gives
// what libpng gives.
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

  // Whether the pixel data was left to libpng (tests look at which way a
  // file took).
  bool read_by_libpng() const { return handed_over_; }

 private:
  struct Inflate;
  struct Libpng;

  void close();
  const std::uint8_t* fail(const std::string& why);
  // Leaves the rest to libpng, from the first row on; row y is returned.
  const std::uint8_t* hand_over(int y);
  // Fills `out` with the next `size` bytes of image data.
  bool inflate_into(std::uint8_t* out, std::size_t size);
  // Refills the input from the IDAT chunks; false at their end or a fault.
  bool more_input();
  // Reads the rest of the current IDAT and checks it.
  bool end_chunk();
  // A fault in the chunks: reading stops and libpng takes over.
  bool fault();
  // After the last row: the stream must end with no more data, its sum
  // right, and the chunk it ends in must pass its check.
  bool finish();
  void unfilter(std::uint8_t filter);
  void expand();

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Inflate> inflate_;
  std::unique_ptr<Libpng> libpng_;
  int width_ = 0, height_ = 0;
  int next_ = 0;
  int colour_type_ = 0, depth_ = 0;
  std::size_t bpp_ = 1;        // bytes per pixel for filtering (at least one)
  std::size_t row_bytes_ = 0;  // of a filtered row, without its filter byte
  std::array<std::uint8_t, 3 * 256> palette_{};
  std::vector<std::uint8_t> previous_, current_;  // filtered rows, bpp_ bytes of zeros before each, room after
  std::vector<std::uint8_t> input_;
  std::uint32_t chunk_left_ = 0;  // bytes of the current IDAT's data not yet read
  std::uint32_t chunk_crc_ = 0;
  bool in_chunk_ = false;  // reading an IDAT whose check is still to come
  bool chunks_ended_ = false, faulted_ = false;
  bool handed_over_ = false;
  std::vector<std::uint8_t> row_;
  std::string error_;
};

}  // namespace pw
