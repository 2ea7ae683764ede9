// estimate_output_bytes: what a conversion request will write, told before it runs.
#include <algorithm>

#include "converters/active.h"
#include "converters/detect.h"
#include "converters/engine.h"
#include "converters/formats.h"
#include "converters/pipeline/input_check.h"
#include "converters/pipeline/pipeline.h"
#include "core/paths.h"

namespace pw {

ConvResult<std::optional<std::uint64_t>> estimate_output_bytes(AppContext& app, const ConvertRequest& r) {
  switch (readable_kind(r.input_path)) {
    case ReadableKind::Missing: return fail(ConversionError::input_not_found(r.input_path));
    case ReadableKind::Other: return fail(ConversionError::plain(not_regular_text(r.input_path)));
    default: break;
  }
  if (auto bad = out_of_bounds(r)) return fail(ConversionError::failed(*bad));
  auto detected = detect_format_at(r.input_path, r.input_path);
  if (!detected) return fail(ConversionError::plain(detected.error()));
  const std::string& input_format = *detected;
  if (auto valid = check_input_content(app, r.input_path, input_format); !valid) return fail(valid.error());
  auto outputs = output_formats(input_format);
  if (std::find(outputs.begin(), outputs.end(), r.output_format) == outputs.end())
    return fail(ConversionError::unsupported(input_format, r.output_format));
  if (choose_engine(app, input_format, r.output_format, false) != ConversionEngine::ffmpeg)
    return std::optional<std::uint64_t>();

  // Its trial runs are no conversion of the file: their progress shows
  // nowhere, and cancelling the file's conversion leaves them be.
  ConversionScope scope(app, "estimate:" + r.input_path, false);
  if (r.output_format == "gif")
    return estimate_gif_output(app, r.input_path, merge_gif_options(r.video_options, r.image_filters));
  auto options = merge_ffmpeg_options(input_format, r.output_format, r.video_options, r.image_filters,
                                      available_encoders(app));
  const auto target = r.target_bytes && *r.target_bytes > 0 ? r.target_bytes : std::nullopt;
  if (target) options.allow_stream_copy = false;
  return estimate_ffmpeg_output(app, r.input_path, r.output_format, std::move(options), target);
}

}  // namespace pw
