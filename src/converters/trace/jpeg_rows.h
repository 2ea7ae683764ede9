// JPEGs read a row at a time as 8-bit RGBA, without libvips, the same as
// libvips reads them (libjpeg with its defaults) for RGB and grey files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pw {

class JpegRows {
 public:
  JpegRows();
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;
  ~JpegRows();

  // True when `path` is a JPEG of YCbCr, RGB or grey; false leaves it (CMYK,
  // damaged headers, anything else) to libvips.
  bool open(const std::filesystem::path& path);

  int width() const { return width_; }
  int height() const { return height_; }

  // Row y, asked for in order from the top; null when the data is damaged
  // past what libjpeg mends, and error() says why.
  const std::uint8_t* row(int y);
  const std::string& error() const { return error_; }

  struct State;  // libjpeg's, with the jump its error handler takes

 private:
  void close();

  std::unique_ptr<State> state_;
  std::FILE* file_ = nullptr;
  int width_ = 0, height_ = 0;
  int next_ = 0;
  std::vector<std::uint8_t> rgba_;
  std::string error_;
};

}  // namespace pw
