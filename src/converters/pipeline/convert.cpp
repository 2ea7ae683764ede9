// convert_blocking: the pipeline, then the passes on the finished file.
#include <cstdio>

#include "converters/active.h"
#include "converters/fit/fit.h"
#include "converters/formats.h"
#include "converters/pipeline/detail.h"
#include "core/text.h"

namespace pw {

namespace {

void add_notice(ConversionResult& result, const std::string& sentence) {
  result.notice += (result.notice.empty() ? "" : " ") + sentence;
}

}  // namespace

ConvResult<ConversionResult> convert_blocking(AppContext& app, const ConvertRequest& request,
                                              const std::optional<std::string>& input_format) {
  // One conversion: its children, events and in-process work, cancelled
  // together and told apart from any other conversion of the same file.
  ConversionScope scope(app, request.input_path);
  const std::string format = text::ascii_lower(request.output_format);
  // Held until the passes are done, so no other conversion takes the name.
  ReservedOutput hold;
  auto result = pipeline_detail::convert_file_held(app, request, hold, input_format);
  if (!result) return result;
  const std::filesystem::path output = result->output_path;

  // A picture the page drew anew from a photo keeps the photo's camera and
  // location data, as the back end's own crops and turns do.
  const bool jpeg = same_format(format, "jpg");
  if (request.metadata_from && jpeg && !is_true(request.strip_metadata))
    if (auto carried = carry_jpeg_exif(*request.metadata_from, output); !carried)
      add_notice(*result, "The photo's camera and location data could not be kept: " + carried.error());

  // A strip that encodes the picture again goes first, at the request's
  // quality, so that the fit pass has the last word on the size.
  const bool strip = is_true(request.strip_metadata);
  const bool strip_first = strip && strip_encodes_again(format);
  auto run_strip = [&]() -> ConvStatus {
    auto stripped = strip_file(output, request.quality);
    if (stripped) return {};
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return fail(ConversionError::plain("The location and camera data could not be removed, so the file was not kept: " +
                                       stripped.error()));
  };
  if (strip_first)
    if (auto s = run_strip(); !s) return fail(s.error());

  // A size that cannot be reached is told with the result, never a plain success.
  if (request.target_bytes && *request.target_bytes > 0) {
    auto fit = shrink_to_target(app, output, format, *request.target_bytes, request.quality.value_or(85));
    if (!fit && conversion_cancelled()) {
      std::error_code ec;
      std::filesystem::remove(output, ec);
      return fail(ConversionError::cancelled());
    }
    if (!fit) {
      std::fprintf(stderr, "fit-to-size pass failed (keeping the converted file): %s\n", fit.error().text().c_str());
      add_notice(*result, "It could not be made smaller: " + fit.error().text());
    } else if (!fit->fits) {
      add_notice(*result, missed_target_notice(fit->size));
    }
  }

  if (strip && !strip_first)
    if (auto s = run_strip(); !s) return fail(s.error());
  return result;
}

}  // namespace pw
