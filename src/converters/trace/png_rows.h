// Plain PNGs read a row at a time as 8-bit RGBA, without libvips: the
// common input costs neither the image library's start nor a whole decoded
// picture in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace pw {

class PngRows {
 public:
  PngRows() = default;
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
  void close();

  std::FILE* file_ = nullptr;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  int width_ = 0, height_ = 0;
  int next_ = 0;
  std::vector<std::uint8_t> row_;
  std::string error_;
};

}  // namespace pw
