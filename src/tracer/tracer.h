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

// The error text of a trace stopped by its cancel check.
inline constexpr const char* kCancelledText = "tracing cancelled";

}  // namespace pw::tracer
