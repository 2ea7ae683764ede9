// Full-colour raster-to-SVG tracing: regions of similar colour become
// stacked, filled paths of lines and cubic curves.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/result.h"

namespace pw::tracer {

struct Settings {
  int filter_speckle = 4;            // regions smaller than this many pixels merge into a neighbour
  int colour_precision = 6;          // significant bits kept per channel
  int gradient_step = 16;            // neighbouring regions closer than this merge
  double corner_threshold_deg = 60;  // turns at least this sharp stay corners
  double segment_length = 4.0;       // subdivision stops once segments are this short
  int max_iterations = 10;           // subdivision rounds at most
  double splice_threshold_deg = 45;  // a curve piece turns at most this much
  int path_precision = 2;            // decimal places in the path data
  std::uint64_t max_pixels = 100'000'000;
};

// 8-bit RGBA, rows packed without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;
};

// Asked between stages with the share of the work done so far (0..1);
// true stops the trace.
using CancelCheck = std::function<bool(double done)>;

// The SVG document. Same input and settings give the same bytes.
Result<std::string, std::string> trace_to_svg(const RgbaImage& image, const Settings& settings = {},
                                              const CancelCheck& cancelled = {});

// Row y of an image as 8-bit RGBA, asked for once per row from the top; the
// pointer need only last until the next call. Null when the row cannot be
// read, which fails the trace with kUnreadableText.
using RowSource = std::function<const std::uint8_t*(int y)>;

// The same as trace_to_svg on rows that are read as they are needed, so the
// whole picture never has to be in memory.
Result<std::string, std::string> trace_rows_to_svg(int width, int height, const RowSource& rows,
                                                   const Settings& settings = {}, const CancelCheck& cancelled = {});

// The error text of a trace stopped by its cancel check.
inline constexpr const char* kCancelledText = "tracing cancelled";
// The error text of a trace whose row source failed.
inline constexpr const char* kUnreadableText = "the image's pixels could not be read";

}  // namespace pw::tracer
