// One conversion request from its checks to a converted file: detection, the
// output check, engine choice, the optional cut-out, the output name, the
// engine's route, progress events and the post-conversion passes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "converters/error.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/progress.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

// The cut-out staged for one request; the file goes when the handle goes.
class CutOutFile {
 public:
  explicit CutOutFile(std::filesystem::path path) : path_(std::move(path)) {}
  CutOutFile(const CutOutFile&) = delete;
  CutOutFile& operator=(const CutOutFile&) = delete;
  ~CutOutFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Cuts the subject out of `input` into a fresh PNG in the private temporary
// folder (over white for jpeg, jpg, bmp and pdf outputs) and points
// `staged_input` at it, reporting progress in the first tenth of the bar and
// stopping when the conversion is cancelled. Error: a sentence for the user
// (Plain), or Cancelled.
ConvResult<std::unique_ptr<CutOutFile>> remove_background_to_temp(AppContext& app, const std::string& input,
                                                                  std::string_view output_format,
                                                                  std::string& staged_input);

// The checks, the engine's route and the "starting" / "complete" events.
// The output is written under a staged name and renamed into place; a failed
// route leaves nothing it made behind.
ConvResult<ConversionResult> convert_file_blocking(AppContext& app, const ConvertRequest& request);

// convert_file_blocking, then the fit-to-size pass and the metadata strip.
// The one entry to a whole conversion (the convert_file command and the
// rename watch). `input_format`, when given, is what the caller knows the
// input to be, so its name is not looked at: a file the user has just
// renamed still carries its old content under the new extension. The error
// stays typed up to the command table, which alone makes it the page's text.
ConvResult<ConversionResult> convert_blocking(AppContext& app, const ConvertRequest& request,
                                              const std::optional<std::string>& input_format = std::nullopt);

// The size in bytes a conversion through ffmpeg will write for `request`
// (estimate_ffmpeg_output, estimate_gif_output), a picture made another
// picture (a trial run of the pipeline) or a PDF's pages made pictures; none for any other engine
// or when the input's length is not known. The same checks as a conversion
// come first.
ConvResult<std::optional<std::uint64_t>> estimate_output_bytes(AppContext& app, const ConvertRequest& request);
// Stops the estimates running for `input_path` (their trials end as cancelled); the file's conversions go on.
// False when none was running.
bool cancel_estimates(AppContext& app, const std::string& input_path);

// The preset for the pair overlaid with the user's record and the request's
// filter text, codecs this ffmpeg lacks replaced.
FfmpegOptions merge_ffmpeg_options(std::string_view input_format, std::string_view output_format,
                                   const std::optional<FfmpegOptions>& user,
                                   const std::optional<std::string>& image_filters, const EncoderSet& encoders);
// Only frame rate, size, range and the filter survive for GIF outputs.
FfmpegOptions merge_gif_options(const std::optional<FfmpegOptions>& user,
                                const std::optional<std::string>& image_filters);

}  // namespace pw
