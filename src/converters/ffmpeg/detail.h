// Helpers shared by the files of this module; not part of its interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/ffmpeg/ffmpeg.h"
#include "core/text.h"

namespace pw::ffmpeg_detail {

using text::is_space;
std::string_view trim_ascii(std::string_view s);
std::vector<std::string> split_words(std::string_view text);
// Lines end at a line feed; a carriage return before it is dropped.
void for_each_line(std::string_view text, const std::function<void(std::string_view)>& fn);

// The silence limit of runs and the time limit of probes, in milliseconds.
extern std::atomic<long long> watchdog_ms;

// What convert_with_ffmpeg decides before it encodes anything: the probe,
// stream copies, the bitrate for a size target (and with it two passes),
// the encoders' quirks.
struct PlannedRun {
  std::filesystem::path ffmpeg;
  FfmpegOptions options;
  ProbeInfo probe;
  // The video and audio bitrate together that a size target aims at.
  std::optional<std::uint64_t> aimed_bps;
};
// `ext` is the output's lower-case extension; `probe_always` probes the
// input even when no decision needs it.
ConvResult<PlannedRun> plan_run(AppContext& app, const std::string& input, const std::string& ext, FfmpegOptions o,
                                std::optional<std::uint64_t> target_bytes, bool probe_always = false);
// The plan in one pass into `output`, two-pass or not.
ConvStatus run_one_pass(AppContext& app, const PlannedRun& plan, const std::string& input, const std::string& output);

// The part of a clip `length` seconds long that the options keep: its start
// and end in seconds; none when the length is not known.
std::optional<std::pair<double, double>> encoded_range(const FfmpegOptions& options, std::optional<double> length);
// The share of a file its container takes beside the streams.
double container_overhead(std::string_view container);

}  // namespace pw::ffmpeg_detail
