/*
 * Turns each pipeline call into a JSON reply for the dispatcher. A request that fails to read
 * becomes a Plain conversion error carrying the reader's text. Pipeline errors pass through still
 * typed, and the simpler commands answer with their error text. Both convert_file overloads only
 * differ in how they read the request, then share run_conversion.
 */
#include "converters/pipeline/commands.h"

#include "converters/detect.h"
#include "converters/formats.h"
#include "converters/naming.h"
#include "converters/pipeline/pipeline.h"
#include "converters/runner/runner.h"

namespace pw::commands {

namespace {

ConversionReply run_conversion(AppContext& app, const ReadResult<ConvertRequest>& request) {
  if (!request) return fail(ConversionError::plain(request.error()));
  auto result = convert_blocking(app, *request);
  if (!result) return fail(result.error());
  // Before the answer, so the page's first read of the output is allowed.
  share_output(app, request->input_path, result->output_path);
  return to_json(*result);
}

}  // namespace

ConversionReply convert_file(AppContext& app, std::string_view request_json) {
  return run_conversion(app, parse_convert_request(request_json));
}
ConversionReply convert_file(AppContext& app, const StrictJson& request) {
  return run_conversion(app, read_convert_request(request));
}

ConversionReply estimate_output_size(AppContext& app, const StrictJson& request_json) {
  auto request = read_convert_request(request_json);
  if (!request) return fail(ConversionError::plain(request.error()));
  auto bytes = estimate_output_bytes(app, *request);
  if (!bytes) return fail(bytes.error());
  // An estimate with no value, where the page estimates for itself, answers JSON null; otherwise
  // the reply is the byte count.
  return *bytes ? nlohmann::ordered_json(**bytes) : nlohmann::ordered_json(nullptr);
}

PipelineReply cancel_estimate(AppContext& app, const std::string& file_path) {
  // This command has no error case: the reply is only whether any estimate of the file was
  // stopped.
  return nlohmann::ordered_json(cancel_estimates(app, file_path));
}

PipelineReply cancel_conversion(AppContext& app, const std::string& file_path) {
  // The pw:: qualifier reaches the pipeline's function; unqualified, this call would resolve to
  // this same command and recurse.
  auto r = pw::cancel_conversion(app, file_path);
  if (!r) return fail(r.error());
  return nlohmann::ordered_json(*r);
}

PipelineReply detect_format(const std::string& path) {
  auto r = pw::detect_format(path);
  if (!r) return fail(r.error());
  return to_json(*r);
}

PipelineReply expand_paths(const std::vector<std::string>& paths) { return nlohmann::ordered_json(pw::expand_paths(paths)); }

PipelineReply get_output_formats(const std::string& input_format) {
  return nlohmann::ordered_json(output_formats(input_format));
}

PipelineReply resolve_output(const std::string& path, bool auto_overwrite) {
  auto r = pw::resolve_output(path, auto_overwrite);
  // The typed error is flattened to its text, as PipelineReply carries only text.
  if (!r) return fail(r.error().text());
  return nlohmann::ordered_json(*r);
}

}  // namespace pw::commands
