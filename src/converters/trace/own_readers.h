// The tracer on the files its own readers take, PNG and JPEG, without
// libvips, which image_tracer.cpp reads the other formats through: a
// program that traces only these need not load the image library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "converters/trace/read_ahead.h"
#include "core/result.h"
#include "tracer/tracer.h"

namespace pw {

inline constexpr std::string_view kReadFailure = "No image file found";

// The same settings for every call and both attempts.
tracer::Settings trace_settings();

// The error texts of a file that cannot be read and of one too large.
std::string unreadable(const std::filesystem::path& path, const std::string& why);
std::string too_large(int width, int height, std::uint64_t max_pixels);

// Traces the rows of `reader`, decoded ahead on a thread of their own;
// `finish` runs on that thread once it is done with the reader.
template <typename Reader>
Result<std::string, std::string> trace_read(Reader& reader, const std::filesystem::path& input,
                                            const tracer::Settings& settings, const tracer::CancelCheck& stop,
                                            std::function<void()> finish = {}) {
  const int width = reader.width(), height = reader.height();
  if (std::uint64_t(width) * std::uint64_t(height) > settings.max_pixels)
    return fail(too_large(width, height, settings.max_pixels));
  Result<std::string, std::string> svg = fail(std::string());
  {
    ReadAhead ahead(
        width, height, [&](int y) { return reader.row(y); }, std::move(finish));
    svg = tracer::trace_rows_to_svg(
        width, height, [&](int y) { return ahead.row(y); }, settings, stop);
  }
  if (!svg && !reader.error().empty()) return fail(unreadable(input, reader.error()));
  return svg;
}

// The SVG of a PNG or JPEG that the tracer's own readers take; nothing when
// they take neither.
std::optional<Result<std::string, std::string>> trace_with_own_readers(const std::filesystem::path& input,
                                                                       const tracer::Settings& settings,
                                                                       const tracer::CancelCheck& stop);

// Writes the SVG to `output`, replacing what is there.
Result<void, std::string> write_svg(const std::string& svg, const std::filesystem::path& output);

}  // namespace pw
