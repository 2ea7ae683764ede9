// Size estimates: what a conversion through ffmpeg will write, told before it runs.
#include <cmath>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using namespace ffmpeg_detail;

namespace {

// A kept range up to this long is encoded whole. A longer one is measured on
// three stretches at its sixths: each stretch starts on a key frame, which a
// whole encode has only every ten seconds or so, so shorter stretches
// overstate the size (by a fifth at 4 s on opencv-doc's vtest.avi, 8 % at 6 s).
constexpr double kWholeUpTo = 24;
constexpr double kStretch = 6;

std::vector<std::pair<double, double>> stretches(double start, double end) {
  const double length = end - start;
  if (length <= kWholeUpTo) return {{start, end}};
  std::vector<std::pair<double, double>> out;
  for (double at : {1.0 / 6, 0.5, 5.0 / 6}) {
    const double centre = start + length * at;
    out.emplace_back(centre - kStretch / 2, centre + kStretch / 2);
  }
  return out;
}

// Encodes each stretch of [start, end] into a file of its own and scales
// the bytes written to the whole length.
template <class Encode>
ConvResult<std::optional<std::uint64_t>> measure(const std::string& ext, std::pair<double, double> range,
                                                 const Encode& encode) {
  auto dir = make_scoped_temp_dir("pw-estimate-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  double sampled = 0;
  double bytes = 0;
  int n = 0;
  for (auto [from, to] : stretches(range.first, range.second)) {
    const std::string out = (dir->path() / ("stretch-" + std::to_string(n++) + "." + ext)).string();
    if (auto done = encode(from, to, out); !done) return fail(done.error());
    std::error_code ec;
    const auto size = fs::file_size(out, ec);
    if (ec) return fail(ConversionError::io("the trial encode wrote nothing: " + ec.message()));
    bytes += static_cast<double>(size);
    sampled += to - from;
  }
  if (!(sampled > 0)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::llround(bytes * (range.second - range.first) / sampled)));
}

}  // namespace

ConvResult<std::optional<std::uint64_t>> estimate_ffmpeg_output(AppContext& app, const std::string& input,
                                                                const std::string& output_format, FfmpegOptions options,
                                                                std::optional<std::uint64_t> target_bytes) {
  auto plan = plan_run(app, input, output_format, std::move(options), target_bytes, true);
  if (!plan) return fail(plan.error());
  auto range = encoded_range(plan->options, plan->probe.duration_seconds);
  if (!range || !(range->second > range->first)) return std::optional<std::uint64_t>();
  const double seconds = range->second - range->first;
  // Two passes spend the bitrate they are given, so the size follows from it.
  if (plan->aimed_bps) {
    const double streams = static_cast<double>(*plan->aimed_bps) * seconds / 8;
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::llround(streams / (1 - container_overhead(output_format)))));
  }
  return measure(output_format, *range, [&](double from, double to, const std::string& out) {
    PlannedRun stretch = *plan;
    stretch.options.start_time = numbers::shortest(from);
    stretch.options.end_time = numbers::shortest(to);
    stretch.options.duration.reset();
    return run_one_pass(app, stretch, input, out);
  });
}

ConvResult<std::optional<std::uint64_t>> estimate_gif_output(AppContext& app, const std::string& input,
                                                             FfmpegOptions options) {
  ToolInfo tool = resolve_tool(app, "ffmpeg", "-version");
  if (!tool.available || !tool.path) return fail(ConversionError::tool_not_found("ffmpeg"));
  auto range = encoded_range(options, probe_duration(*tool.path, input));
  if (!range || !(range->second > range->first)) return std::optional<std::uint64_t>();
  return measure("gif", *range, [&](double from, double to, const std::string& out) -> ConvStatus {
    FfmpegOptions stretch = options;
    stretch.start_time = numbers::shortest(from);
    stretch.duration = numbers::shortest(to - from);
    stretch.end_time.reset();
    auto made = convert_video_to_gif(app, input, out, stretch);
    if (!made) return fail(made.error());
    return {};
  });
}

}  // namespace pw
