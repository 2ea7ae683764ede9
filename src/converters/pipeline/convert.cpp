// convert_blocking: the pipeline, then the passes on the finished file.
#include <cstdio>

#include "converters/fit/fit.h"
#include "converters/pipeline/detail.h"

namespace pw {

Result<ConversionResult, std::string> convert_blocking(AppContext& app, const ConvertRequest& request,
                                                       const std::optional<std::string>& input_format) {
  const std::string format = pipeline_detail::ascii_lower(request.output_format);
  // Held until the passes are done, so no other conversion takes the name.
  ReservedOutput hold;
  auto result = pipeline_detail::convert_file_held(app, request, hold, input_format);
  if (!result) return result;
  const std::filesystem::path output = result->output_path;

  if (request.target_bytes && *request.target_bytes > 0) {
    auto fit = shrink_to_target(app, output, format, *request.target_bytes, request.quality.value_or(85));
    if (!fit)
      std::fprintf(stderr, "fit-to-size pass failed (keeping the converted file): %s\n", fit.error().text().c_str());
  }

  if (is_true(request.strip_metadata)) {
    auto stripped = strip_file(output);
    if (!stripped) {
      std::error_code ec;
      std::filesystem::remove(output, ec);
      return fail("The location and camera data could not be removed, so the file was not kept: " +
                  stripped.error());
    }
  }
  return result;
}

}  // namespace pw
