// Conversion runs, two-pass encoding and GIFs.
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/ffmpeg/filtergraph.h"
#include "converters/progress.h"
#include "converters/registry.h"
#include "converters/runner/runner.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using namespace ffmpeg_detail;

namespace {

// Keeps the last kFfmpegLogTail bytes of whole lines: a failure text has
// ffmpeg's final words, not every progress report of a long encode.
class LogTail {
 public:
  void add_line(std::string_view line) {
    text_.append(line);
    text_.push_back('\n');
    if (text_.size() > 2 * kFfmpegLogTail) trim_front();
  }
  std::string take() {
    if (text_.size() > kFfmpegLogTail) trim_front();
    return (cut_ ? std::string("[...]\n") : std::string()) + text_;
  }

 private:
  void trim_front() {
    size_t from = text_.size() - kFfmpegLogTail;
    auto nl = text_.find('\n', from == 0 ? 0 : from - 1);
    from = nl == std::string::npos ? text_.size() : nl + 1;
    if (from == 0) return;
    text_.erase(0, from);
    cut_ = true;
  }
  std::string text_;
  bool cut_ = false;
};

}  // namespace

Result<FfmpegRun, std::string> run_ffmpeg(AppContext& app, const fs::path& ffmpeg, const std::vector<std::string>& args,
                                          const std::string& file_path, std::optional<double> duration,
                                          const std::string& stage, double start, double end,
                                          const std::string& what) {
  LogTail log;
  ChildOutput output;
  output.err_line = [&](std::string_view line, bool cut) {
    if (cut) return;
    std::string text = runner_detail::latin1_to_utf8(line);
    log.add_line(text);
    // ffmpeg describes its input before it reports progress, so a run
    // that was not probed learns the length from its own log.
    if (!duration) duration = parse_duration(text);
    auto t = parse_progress_time(text);
    if (t && duration && *duration > 0) {
      double fraction = std::clamp(*t / *duration, 0.0, 1.0);
      emit_progress(app, ConversionProgress{file_path, start + (end - start) * fraction, stage});
    }
  };
  // ffmpeg reports twice a second, so a long silence means a stuck run.
  const Watchdog watchdog{Watchdog::Kind::Silence, std::chrono::milliseconds(watchdog_ms.load())};
  auto status = run_child(Command(ffmpeg.string(), args), app, file_path, output, watchdog, what);
  if (!status) return fail(status.error());
  return FfmpegRun{*status, log.take()};
}

namespace {

bool audio_input(std::string_view ext) { return registry::reads("audio", ext); }
bool video_input(std::string_view ext) { return registry::reads("video", ext); }

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return text::ascii_lower(ext);
}

// The cause on the first line, where the card shows it; the log after it.
std::string failure_text(std::string_view what, const FfmpegRun& run) {
  const std::string how = run.status.describe() + (run.status.success() ? " but left the output incomplete" : "");
  return ffmpeg_failure_cause(run.log) + "\n" + std::string(what) + " " + how + ":\n" + run.log;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// libvorbis manages a bitrate only within what its tables hold for the
// input's rate and channels: 192k fails for mono at 44.1 kHz and below, and
// so for most voice recordings. Its quality scale serves every input.
bool vorbis_bitrate_refused(const FfmpegOptions& o, std::string_view log) {
  return o.audio_codec == "libvorbis" && o.audio_bitrate && log.find("[libvorbis") != std::string_view::npos &&
         log.find("encoder setup failed") != std::string_view::npos;
}

// The bitrate becomes the quality whose nominal stereo 44.1 kHz rate it
// reaches (192k is quality 6), which libvorbis scales down for smaller inputs.
FfmpegOptions with_vorbis_quality(FfmpegOptions o) {
  static constexpr std::pair<unsigned, int> kNominal[] = {{80, 1},  {96, 2},  {112, 3}, {128, 4}, {160, 5},
                                                          {192, 6}, {224, 7}, {256, 8}, {320, 9}, {500, 10}};
  std::string_view rate = trim_ascii(*o.audio_bitrate);
  unsigned scale = 1;
  if (!rate.empty() && (rate.back() == 'k' || rate.back() == 'K')) rate.remove_suffix(1);
  else scale = 0;  // a plain number counts bits per second
  auto value = numbers::parse_u32(rate);
  o.audio_bitrate.reset();
  if (!value) return o;
  const unsigned kbps = scale ? *value : *value / 1000;
  int quality = 0;
  for (auto [nominal, q] : kNominal)
    if (kbps >= nominal) quality = q;
  const std::string words = "-q:a " + std::to_string(quality);
  o.custom_args = o.custom_args && !o.custom_args->empty() ? *o.custom_args + " " + words : words;
  return o;
}

ConvResult<fs::path> find_ffmpeg(AppContext& app, const std::string& input) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(input, ec))) return fail(ConversionError::input_not_found(input));
  ToolInfo tool = resolve_tool(app, "ffmpeg", "-version");
  if (!tool.available || !tool.path) return fail(ConversionError::tool_not_found("ffmpeg"));
  return *tool.path;
}

// Options that take a value and may come in customArgs. Anything else
// (another input, a second output file, options that write files) would let
// the text change which files the run touches, so it is refused.
bool value_option_allowed(std::string_view opt) {
  static constexpr std::string_view kExact[] = {
      "-map", "-map_chapters", "-map_metadata", "-preset", "-tune", "-crf", "-cq", "-qp", "-g", "-bf",
      "-keyint_min", "-sc_threshold", "-maxrate", "-minrate", "-bufsize", "-threads", "-row-mt", "-deadline",
      "-cpu-used", "-tile-columns", "-tile-rows", "-frame-parallel", "-auto-alt-ref", "-lag-in-frames",
      "-speed", "-level", "-movflags", "-ac", "-ar", "-r", "-s", "-aspect", "-pix_fmt", "-vsync", "-fps_mode",
      "-max_muxing_queue_size", "-compression_level", "-application", "-vbr", "-frame_duration",
      "-cutoff", "-metadata", "-t", "-to", "-ss", "-vtag", "-atag"};
  static constexpr std::string_view kPrefixes[] = {"-c:", "-codec:", "-b:", "-q:", "-qscale:", "-tag:", "-bsf:",
                                                   "-profile:", "-filter:", "-disposition:", "-metadata:",
                                                   "-frames:"};
  for (auto e : kExact)
    if (e == opt) return true;
  for (auto p : kPrefixes)
    if (opt.substr(0, p.size()) == p) return true;
  return opt == "-c" || opt == "-b" || opt == "-q" || opt == "-profile" || opt == "-vcodec" || opt == "-acodec";
}
bool flag_option_allowed(std::string_view opt) {
  static constexpr std::string_view kFlags[] = {"-sn", "-dn", "-an", "-vn", "-shortest", "-y", "-n"};
  return std::find(std::begin(kFlags), std::end(kFlags), opt) != std::end(kFlags);
}

// Why the request's free arguments or filter graphs may not run: they
// would change which files the run touches, load code or open sockets.
std::optional<std::string> refused_options(const FfmpegOptions& o) {
  for (const auto* graph : {&o.video_filter, &o.audio_filter})
    if (*graph && !(*graph)->empty())
      if (auto why = refused_filter_graph(**graph)) return why;
  if (!o.custom_args) return std::nullopt;
  auto words = split_words(*o.custom_args);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (flag_option_allowed(w)) continue;
    if (w.size() > 1 && w[0] == '-' && value_option_allowed(w) && i + 1 < words.size()) {
      if (w.starts_with("-filter:"))
        if (auto why = refused_filter_graph(words[i + 1])) return why;
      ++i;
      continue;
    }
    return "ffmpeg argument not allowed: " + w;
  }
  return std::nullopt;
}

// Lossy codecs decode to floating-point samples, which the FLAC encoder
// stores as 24-bit: half as large again as 16-bit, with nothing the source
// ever held in the extra bits.
std::vector<std::string> with_source_depth(std::vector<std::string> args, const FfmpegOptions& o,
                                           const ProbeInfo& probe) {
  if (o.audio_codec != "flac" || !probe.audio_lossy) return args;
  auto at = std::find(args.begin(), args.end(), "-progress");
  args.insert(at, {"-sample_fmt", "s16"});
  return args;
}

}  // namespace

ConvResult<std::string> convert_with_ffmpeg(AppContext& app, const std::string& input, const std::string& output,
                                            FfmpegOptions o) {
  auto ffmpeg_r = find_ffmpeg(app, input);
  if (!ffmpeg_r) return fail(ffmpeg_r.error());
  const fs::path ffmpeg = ffmpeg_r.value();
  const std::string ext = lower_extension(output);
  // The probe costs one more ffmpeg start; skip it when no decision needs
  // it (the run reads the duration from its own log then).
  const bool rate_unset = !(o.frame_rate && *o.frame_rate > 0);
  const bool needs_probe = (audio_input(ext) && is_true(o.no_video)) ||
                           (video_input(ext) && is_true(o.allow_stream_copy)) ||
                           (o.video_codec && o.video_codec->ends_with("_videotoolbox")) ||
                           (ext == "mxf" && rate_unset && !is_true(o.no_video));
  ProbeInfo probe;
  probe.has_audio = true;
  if (needs_probe) probe = probe_input(ffmpeg, input);

  if (probe.input_error) return fail(ConversionError::failed("ffmpeg could not read the input: " + *probe.input_error));
  if (audio_input(ext) && is_true(o.no_video) && !probe.has_audio)
    return fail(ConversionError::failed("This video has no audio track. Cannot extract audio."));

  if (video_input(ext) && is_true(o.allow_stream_copy) && probe.video_codec) {
    const std::string& vcodec = *probe.video_codec;
    bool avi_h264 = lower_extension(input) == "avi" && vcodec == "h264";
    if (!avi_h264 && container_accepts_copy(ext, vcodec, std::nullopt)) {
      o.video_codec = "copy";
      o.preset.reset();
      o.pixel_format.reset();
      std::optional<std::string_view> acodec;
      if (probe.audio_codec) acodec = *probe.audio_codec;
      if (container_accepts_copy(ext, vcodec, acodec)) {
        o.audio_codec = "copy";
        o.audio_bitrate.reset();
      }
      std::string mapping = "-sn -dn -map_chapters -1 -map 0:V:0";
      if (probe.audio_stream) mapping += " -map " + *probe.audio_stream;
      mapping += copy_video_fixup(ext, vcodec);
      o.custom_args = mapping;
    }
  }

  // A 10 or 15 fps clip has a rate the MXF writer refuses.
  if (ext == "mxf" && rate_unset && o.video_codec != "copy" && probe.video_frame_rate)
    if (auto rate = mxf_frame_rate(*probe.video_frame_rate)) o.frame_rate = *rate;

  if (auto why = refused_options(o)) return fail(ConversionError::failed(*why));

  adapt_videotoolbox(o, probe.video_height);
  guard_channel_layout(o);

  if (!is_true(o.two_pass)) {
    auto run = run_ffmpeg(app, ffmpeg, with_source_depth(build_args(input, output, o), o, probe), input,
                          probe.duration_seconds, "converting", 0, 1, "ffmpeg");
    if (!run) return fail(ConversionError::failed(run.error()));
    if (!run->status.success() && vorbis_bitrate_refused(o, run->log)) {
      o = with_vorbis_quality(std::move(o));
      run = run_ffmpeg(app, ffmpeg, with_source_depth(build_args(input, output, o), o, probe), input,
                       probe.duration_seconds, "converting", 0, 1, "ffmpeg");
      if (!run) return fail(ConversionError::failed(run.error()));
    }
    if (!ffmpeg_wrote_output(*run))
      return fail(ConversionError::failed(failure_text("ffmpeg exited with", *run)));
  } else {
    // Pass logs go to a folder of this run alone, never beside user files.
    auto dir = make_scoped_temp_dir("pw-ffmpeg-");
    if (!dir) return fail(ConversionError::io(dir.error()));
    const std::string prefix = (dir->path() / ("plexiwander_pass_" + std::to_string(::getpid()))).string();
    auto remove_logs = [&] {
      remove_quietly(prefix + "-0.log");
      remove_quietly(prefix + "-0.log.mbtree");
    };

    auto pass1 = run_ffmpeg(app, ffmpeg, build_args(input, output, o, 1, prefix), input, probe.duration_seconds,
                               "pass 1", 0, 0.45, "ffmpeg pass 1");
    if (!pass1) return fail(ConversionError::failed(pass1.error()));
    if (!ffmpeg_wrote_output(*pass1)) {
      remove_logs();
      return fail(ConversionError::failed(failure_text("ffmpeg pass 1 failed with", *pass1)));
    }
    auto pass2 = run_ffmpeg(app, ffmpeg, build_args(input, output, o, 2, prefix), input, probe.duration_seconds,
                               "pass 2", 0.45, 1, "ffmpeg pass 2");
    remove_logs();
    if (!pass2) return fail(ConversionError::failed(pass2.error()));
    if (!ffmpeg_wrote_output(*pass2)) return fail(ConversionError::failed(failure_text("ffmpeg pass 2 failed with", *pass2)));
  }

  return output;
}

std::vector<std::string> build_gif_args(const std::string& input, const std::string& output,
                                        const std::string& palette, const FfmpegOptions& o, int pass) {
  auto counts = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  std::vector<std::string> a{"-hide_banner", "-protocol_whitelist", "file"};
  if (counts(o.start_time)) a.insert(a.end(), {"-ss", *o.start_time});
  if (counts(o.duration)) a.insert(a.end(), {"-t", *o.duration});
  a.insert(a.end(), {"-i", input});

  std::string chain;
  if (counts(o.resolution)) {
    const std::string& r = *o.resolution;
    auto x = r.find('x');
    if (x != std::string::npos && r.find('x', x + 1) == std::string::npos)
      chain += "scale=" + r.substr(0, x) + ":" + r.substr(x + 1) + ",";
  }
  if (counts(o.video_filter)) chain += *o.video_filter + ",";
  if (chain.find("scale=") == std::string::npos) chain += "scale=min(720\\,iw):-1:flags=lanczos,";

  if (pass == 1) {
    a.insert(a.end(), {"-vf", chain + "palettegen=stats_mode=diff"});
  } else {
    a.insert(a.end(), {"-i", palette, "-lavfi", chain + "paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle"});
  }
  double rate = (o.frame_rate && *o.frame_rate > 0) ? *o.frame_rate : 15.0;
  a.insert(a.end(), {"-r", numbers::shortest(rate), "-progress", "pipe:2", "-y", output});
  return a;
}

ConvResult<std::string> convert_video_to_gif(AppContext& app, const std::string& input, const std::string& output,
                                             FfmpegOptions o) {
  auto ffmpeg_r = find_ffmpeg(app, input);
  if (!ffmpeg_r) return fail(ffmpeg_r.error());
  const fs::path ffmpeg = ffmpeg_r.value();
  if (o.video_filter && !o.video_filter->empty())
    if (auto why = refused_filter_graph(*o.video_filter)) return fail(ConversionError::failed(*why));

  // The palette lives in a folder of this run alone.
  auto dir = make_scoped_temp_dir("pw-gif-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  const std::string palette = (dir->path() / ("palette." + std::to_string(::getpid()) + ".png")).string();
  // Each pass reads the input's length from its own log: no probe needed.
  const std::optional<double> duration;

  auto pass1 = run_ffmpeg(app, ffmpeg, build_gif_args(input, palette, palette, o, 1), input, duration,
                             "generating palette", 0, 0.3, "ffmpeg palette pass");
  if (!pass1) return fail(ConversionError::failed(pass1.error()));
  if (!ffmpeg_wrote_output(*pass1)) {
    remove_quietly(palette);
    return fail(ConversionError::failed(failure_text("ffmpeg palette generation failed with", *pass1)));
  }

  auto pass2 = run_ffmpeg(app, ffmpeg, build_gif_args(input, output, palette, o, 2), input,
                             duration, "converting", 0.3, 1, "ffmpeg gif pass");
  remove_quietly(palette);
  if (!pass2) return fail(ConversionError::failed(pass2.error()));
  if (!ffmpeg_wrote_output(*pass2))
    return fail(ConversionError::failed(failure_text("ffmpeg gif conversion failed with", *pass2)));
  return output;
}

}  // namespace pw
