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

// ffmpeg's level words, as "-loglevel level+info" puts them before a line.
bool is_level_word(std::string_view w) {
  for (std::string_view l : {"panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"})
    if (w == l) return true;
  return false;
}

// "[libx264 @ 0x55…] [error] text": the level word and the line without it.
std::pair<std::string_view, std::string> split_level(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == '[') {
    const auto close = line.find("] ", at);
    if (close == std::string_view::npos) break;
    const std::string_view tag = line.substr(at + 1, close - at - 1);
    if (is_level_word(tag))
      return {tag, std::string(line.substr(0, at)) + std::string(line.substr(close + 2))};
    if (tag.find(" @ ") == std::string_view::npos) break;
    at = close + 2;
  }
  return {{}, std::string(line)};
}

// "[aac @ 0x55…] [mp4 @ 0x56…] text": the text.
std::string_view without_context(std::string_view line) {
  while (line.starts_with('[')) {
    const auto close = line.find("] ");
    if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
    line.remove_prefix(close + 2);
  }
  return line;
}

}  // namespace

std::string ffmpeg_run_cause(const FfmpegRun& run) {
  auto summary = [](std::string_view line) {
    for (std::string_view s : {"Error initializing output stream", "Error while opening encoder", "Could not write header",
                               "Error opening output file", "Error initializing filter", "Error reinitializing filters"})
      if (line.starts_with(s)) return true;
    return false;
  };
  const auto& e = run.errors;
  if (e.empty()) return ffmpeg_failure_cause(run.log);
  std::string_view last = without_context(e.back());
  if (summary(last) && e.size() > 1) return std::string(without_context(e[e.size() - 2]));
  return std::string(last);
}

Result<FfmpegRun, std::string> run_ffmpeg(AppContext& app, const fs::path& ffmpeg, const std::vector<std::string>& args,
                                          const std::string& file_path, std::optional<double> duration,
                                          const std::string& stage, double start, double end,
                                          const std::string& what) {
  LogTail log;
  std::vector<std::string> errors;
  ChildOutput output;
  output.err_line = [&](std::string_view line, bool cut) {
    if (cut) return;
    auto [level, text] = split_level(runner_detail::latin1_to_utf8(line));
    if (level == "error" || level == "fatal" || level == "panic") {
      if (errors.size() == 8) errors.erase(errors.begin());
      errors.push_back(text);
    }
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
  // Each line says its level, so a failure's cause is the error ffmpeg
  // logged, not a progress or statistics line that came after it.
  std::vector<std::string> leveled = {"-loglevel", "level+info"};
  leveled.insert(leveled.end(), args.begin(), args.end());
  auto status = run_child(Command(ffmpeg.string(), std::move(leveled)), app, file_path, output, watchdog, what);
  if (!status) return fail(status.error());
  return FfmpegRun{*status, log.take(), std::move(errors)};
}

namespace {

// Below this a picture is no longer worth looking at; a target that asks
// for less is missed, and the pipeline says so.
constexpr std::uint64_t kLowestVideoBitrate = 64'000;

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
  return ffmpeg_run_cause(run) + "\n" + std::string(what) + " " + how + ":\n" + run.log;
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

// A second pass spends a bitrate: libx264 and libx265 refuse one at a
// constant quality, and libavcodec's own encoders one below what the
// picture needs at their default 200 kbit/s. libvpx makes its constant
// quality (a crf with a bitrate of 0) in two passes.
bool second_pass_needs_bitrate(const FfmpegOptions& o) {
  const bool rate = o.video_bitrate && !trim_ascii(*o.video_bitrate).empty() && trim_ascii(*o.video_bitrate) != "0";
  return !rate && o.video_codec != "libvpx" && o.video_codec != "libvpx-vp9";
}

// Encoders that spend a bitrate better knowing the whole clip first.
bool has_two_passes(const FfmpegOptions& o) {
  for (std::string_view c : {"libx264", "libx265", "libvpx", "libvpx-vp9", "mpeg4", "mpeg2video", "mpeg1video", "flv1",
                             "wmv2", "wmv1", "msmpeg4"})
    if (o.video_codec == c) return true;
  return false;
}

// The video bitrate that lands the output just under `target` bytes: the
// audio (its bitrate made explicit, so the sum holds) and the container are
// counted, and a target above the source's own bitrate keeps the source's.
// Answers the bitrate of the video and the audio together, none when the
// length is not known.
std::optional<std::uint64_t> aim_at_size(FfmpegOptions& o, std::uint64_t target, const ProbeInfo& probe,
                                         std::string_view container) {
  const auto seconds = encoded_seconds(o, probe.duration_seconds);
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  std::uint64_t audio = 0;
  if (!is_true(o.remove_audio) && probe.has_audio) {
    if (o.audio_bitrate) audio = bits_per_second(*o.audio_bitrate).value_or(0);
    if (!audio && o.audio_codec != "copy") {
      const std::string codec = o.audio_codec.value_or("");
      audio = default_audio_bitrate(codec);
      if (!codec.starts_with("pcm_") && codec != "flac") o.audio_bitrate = std::to_string(audio / 1000) + "k";
    }
  }
  std::uint64_t video = video_bitrate_for_target(target, *seconds, audio, container).value_or(kLowestVideoBitrate);
  if (probe.bit_rate && *probe.bit_rate > 0) video = std::min<std::uint64_t>(video, static_cast<std::uint64_t>(*probe.bit_rate));
  video = std::max<std::uint64_t>(video, kLowestVideoBitrate);
  o.video_bitrate = std::to_string(video);
  o.crf.reset();
  o.quality.reset();
  if (has_two_passes(o)) o.two_pass = true;
  return video + audio;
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

namespace ffmpeg_detail {

ConvResult<PlannedRun> plan_run(AppContext& app, const std::string& input, const std::string& ext, FfmpegOptions o,
                                std::optional<std::uint64_t> target_bytes, bool probe_always) {
  auto ffmpeg_r = find_ffmpeg(app, input);
  if (!ffmpeg_r) return fail(ffmpeg_r.error());
  const fs::path ffmpeg = ffmpeg_r.value();
  // The probe costs one more ffmpeg start; skip it when no decision needs
  // it (the run reads the duration from its own log then).
  const bool rate_unset = !(o.frame_rate && *o.frame_rate > 0);
  const bool encodes_video = video_input(ext) && !is_true(o.no_video);
  const bool aims = target_bytes && *target_bytes > 0 && encodes_video;
  const bool needs_probe = probe_always || aims || (audio_input(ext) && is_true(o.no_video)) ||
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

  std::optional<std::uint64_t> aimed;
  if (aims && o.video_codec != "copy") aimed = aim_at_size(o, *target_bytes, probe, ext);
  // Two passes are for a video encoder that has them: an audio output, a
  // copied stream or a DV picture is made in one.
  if (!encodes_video || !has_two_passes(o)) o.two_pass.reset();

  adapt_videotoolbox(o, probe.video_height);
  guard_channel_layout(o);
  return PlannedRun{ffmpeg, std::move(o), std::move(probe), aimed};
}

ConvStatus run_one_pass(AppContext& app, const PlannedRun& plan, const std::string& input, const std::string& output) {
  FfmpegOptions o = plan.options;
  auto run = run_ffmpeg(app, plan.ffmpeg, with_source_depth(build_args(input, output, o), o, plan.probe), input,
                        plan.probe.duration_seconds, "converting", 0, 1, "ffmpeg");
  if (!run) return fail(ConversionError::failed(run.error()));
  if (!run->status.success() && vorbis_bitrate_refused(o, run->log)) {
    o = with_vorbis_quality(std::move(o));
    run = run_ffmpeg(app, plan.ffmpeg, with_source_depth(build_args(input, output, o), o, plan.probe), input,
                     plan.probe.duration_seconds, "converting", 0, 1, "ffmpeg");
    if (!run) return fail(ConversionError::failed(run.error()));
  }
  if (!ffmpeg_wrote_output(*run)) return fail(ConversionError::failed(failure_text("ffmpeg exited with", *run)));
  return {};
}

}  // namespace ffmpeg_detail

ConvResult<std::string> convert_with_ffmpeg(AppContext& app, const std::string& input, const std::string& output,
                                            FfmpegOptions options, std::optional<std::uint64_t> target_bytes) {
  auto plan = plan_run(app, input, lower_extension(output), std::move(options), target_bytes);
  if (!plan) return fail(plan.error());
  if (!is_true(plan->options.two_pass)) {
    if (auto done = run_one_pass(app, *plan, input, output); !done) return fail(done.error());
    return output;
  }
  const fs::path& ffmpeg = plan->ffmpeg;
  const ProbeInfo& probe = plan->probe;
  FfmpegOptions& o = plan->options;
  // libvpx makes no first-pass statistics at the realtime deadline.
  if (o.custom_args) {
    auto words = split_words(*o.custom_args);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "-deadline" && words[i + 1] == "realtime") words[i + 1] = "good";
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    o.custom_args = joined;
  }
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
  // The first pass ran at the preset's quality; the second keeps the
  // bitrate it reached, spent where the picture needs it.
  if (second_pass_needs_bitrate(o)) {
    auto rate = first_pass_bitrate(pass1->log);
    if (!rate) {
      remove_logs();
      return fail(ConversionError::failed("the first pass did not say the bitrate it reached\n" + pass1->log));
    }
    o.video_bitrate = std::to_string(*rate);
    o.crf.reset();
  }
  auto pass2 = run_ffmpeg(app, ffmpeg, build_args(input, output, o, 2, prefix), input, probe.duration_seconds,
                          "pass 2", 0.45, 1, "ffmpeg pass 2");
  remove_logs();
  if (!pass2) return fail(ConversionError::failed(pass2.error()));
  if (!ffmpeg_wrote_output(*pass2)) return fail(ConversionError::failed(failure_text("ffmpeg pass 2 failed with", *pass2)));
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
