// Raster images to SVG drawings with the built-in colour tracer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "converters/active.h"
#include "converters/error.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

// The input formats the tracer takes (lower-case names).
bool tracer_supports(std::string_view format);

// Traces `input` into an SVG at `output`, replacing what is there. An input
// the tracer cannot read is decoded to PNG by sips and traced once more.
// Returns the output path.
ConvResult<std::string> convert_with_tracer(AppContext& app, const std::filesystem::path& input,
                                            const std::filesystem::path& output);

// The user's text for a tracer error about `input`.
std::string decode_message(const std::filesystem::path& input, std::string_view error);

// The tracer itself on a file: reads PNG, JPEG, WebP, GIF, TIFF or BMP,
// traces with the fixed settings and writes the SVG. A file it cannot read
// gives a text containing "No image file found". `tick` hears the share
// done; its false (a cancel) stops the trace.
Result<void, std::string> trace_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                     const WorkTick& tick = {});

}  // namespace pw
