// The conversion pipeline's commands as plain functions, for the dispatcher
// to register. Each returns its JSON reply or the error text; a conversion's
// error stays typed, and the dispatcher makes it the page's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/result.h"

namespace pw::commands {

using PipelineReply = Result<nlohmann::ordered_json, std::string>;
using ConversionReply = ConvResult<nlohmann::ordered_json>;

// convert_file { request }: blocks for the whole conversion, so the caller
// runs it on the blocking pool. The application's arguments come from the
// IPC's strict reader, which has already refused a repeated key; JSON text
// is read here as strictly; a request that does not read is a Plain error
// with the reader's text. An exception is left to the command table's one
// guard, which answers "conversion task failed: {}".
ConversionReply convert_file(AppContext& app, std::string_view request_json);
ConversionReply convert_file(AppContext& app, const StrictJson& request);

// estimate_output_size { request } -> bytes, or null where the page
// estimates itself; blocks while trial encodes run (the blocking pool).
ConversionReply estimate_output_size(AppContext& app, const StrictJson& request);

// cancel_estimate { filePath } -> bool: the file's estimates stop, its conversions go on.
PipelineReply cancel_estimate(AppContext& app, const std::string& file_path);
// cancel_conversion { filePath } -> bool
PipelineReply cancel_conversion(AppContext& app, const std::string& file_path);
// detect_format { path } -> { format, size }
PipelineReply detect_format(const std::string& path);
// expand_paths { paths } -> [text]
PipelineReply expand_paths(const std::vector<std::string>& paths);
// get_output_formats { inputFormat } -> [text]
PipelineReply get_output_formats(const std::string& input_format);
// resolve_output { path, autoOverwrite } -> text
PipelineReply resolve_output(const std::string& path, bool auto_overwrite);

}  // namespace pw::commands
