/*
 * Gives the tracer's fixed settings and its error texts, and tries the tracer's own PNG and JPEG
 * readers before the caller falls back to libvips. unreadable starts its text with kReadFailure,
 * which decode_message looks for to choose the user's wording. write_svg writes the finished SVG.
 */
#include "converters/trace/own_readers.h"

#include <cerrno>
#include <fstream>

#include "converters/trace/jpeg_rows.h"
#include "converters/trace/png_rows.h"
#include "core/paths.h"

namespace pw {

tracer::Settings trace_settings() {
  tracer::Settings s;
  s.filter_speckle = 4;
  s.colour_precision = 6;
  s.gradient_step = 16;
  s.corner_threshold_deg = 60;
  s.segment_length = 4.0;
  s.max_iterations = 10;
  s.splice_threshold_deg = 45;
  s.path_precision = 2;
  return s;
}

std::string unreadable(const std::filesystem::path& path, const std::string& why) {
  // E.g. path "a.png" and why "bad" give "No image file found: a.png: bad"; an empty why drops the
  // last part.
  return std::string(kReadFailure) + ": " + path.string() + (why.empty() ? "" : ": " + why);
}

std::string too_large(int width, int height, std::uint64_t max_pixels) {
  return "the image is too large to trace: " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels, the limit is " + std::to_string(max_pixels);
}

std::optional<Result<std::string, std::string>> trace_with_own_readers(const std::filesystem::path& input,
                                                                       const tracer::Settings& settings,
                                                                       const tracer::CancelCheck& stop) {
  // PNG is tried first; each reader stays open through its trace, and a false open means that
  // reader declined the file.
  if (PngRows png; png.open(input)) return trace_read(png, input, settings, stop);
  if (JpegRows jpeg; jpeg.open(input)) return trace_read(jpeg, input, settings, stop);
  return std::nullopt;
}

Result<void, std::string> write_svg(const std::string& svg, const std::filesystem::path& output) {
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
  out.close();
  // Checked after close, so a failure while flushing is also reported.
  if (!out) return fail("could not write " + output.string() + ": " + errno_text(errno));
  return {};
}

}  // namespace pw
