// Presets, the encoder listing and the stream-copy tables.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/registry.h"
#include "core/numbers.h"
#include "sidecar/tools.h"

namespace pw {

namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
  for (auto s : list)
    if (s == v) return true;
  return false;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
using ffmpeg_detail::is_space;
using ffmpeg_detail::trim_ascii;

}  // namespace

// Picks the starting options for an input/output format pair, in three tiers. An audio-only output
// sets noVideo and, where the table names one, its codec. An input the registry does not read as
// video gets empty options. Otherwise the output container picks the video and audio encoders, and
// an unlisted container (for example "gif") keeps them unset.
FfmpegOptions default_ffmpeg_options(std::string_view in, std::string_view out) {
  FfmpegOptions o;
  struct AudioPreset {
    std::string_view format;
    const char* codec;  // null: only noVideo
  };
  // A null codec keeps ffmpeg's own choice of encoder for that container and only drops the video.
  static constexpr AudioPreset kAudio[] = {
      {"mp3", "libmp3lame"}, {"wav", "pcm_s16le"}, {"aac", "aac"},     {"m4a", "aac"},
      {"ogg", "libvorbis"},  {"wma", "wmav2"},     {"flac", "flac"},   {"opus", "libopus"},
      {"aiff", "pcm_s16be"}, {"ac3", nullptr},     {"caf", nullptr},   {"oga", nullptr},
      {"weba", nullptr},     {"au", nullptr},
  };
  for (const auto& a : kAudio) {
    if (a.format != out) continue;
    o.no_video = true;
    if (a.codec) o.audio_codec = a.codec;
    return o;
  }

  // The audio table above has already returned, so an audio output never gets here.
  if (!registry::reads("video", in)) return o;

  auto set = [&](const char* v, const char* a) {
    o.video_codec = v;
    o.audio_codec = a;
  };
  // The MP4 and MPEG-TS family share libx264 with aac; "veryfast" trades some size for speed.
  if (one_of(out, {"mp4", "mov", "mkv", "m4v", "3gp", "3g2", "ts", "mts", "m2ts"})) {
    set("libx264", "aac");
    o.preset = "veryfast";
  } else if (out == "webm") {
    set("libvpx-vp9", "libopus");
    // CRF 32 with bitrate "0" puts libvpx-vp9 in constant-quality mode; the custom arguments
    // favour speed over compression.
    o.crf = 32;
    o.video_bitrate = "0";
    o.custom_args = "-row-mt 1 -deadline realtime -cpu-used 6 -tile-columns 2 -threads 0";
  } else if (out == "avi") {
    set("mpeg4", "libmp3lame");
  } else if (out == "flv") {
    set("flv1", "libmp3lame");
  } else if (out == "wmv") {
    set("wmv2", "wmav2");
  } else if (one_of(out, {"mpg", "mpeg"})) {
    set("mpeg2video", "mp2");
  } else if (out == "vob") {
    set("mpeg2video", "ac3");
  } else if (out == "mxf") {
    set("mpeg2video", "pcm_s16le");
    // ffmpeg's MXF muxer takes 48 kHz audio only; 44.1 kHz sound failed the run.
    o.sample_rate = 48000;
  }
  return o;
}

// Keeps each encoder name, and the codec named in a trailing "(codec ...)", from lines that open
// with a space and a six-character flag word. For example, " V....D libx264 H.264 (codec h264)"
// adds both "libx264" and "h264".
EncoderSet parse_encoder_listing(std::string_view listing) {
  EncoderSet set;
  while (!listing.empty()) {
    auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Header lines such as "Encoders:" and the dashed separator do not start with a space and are
    // skipped.
    if (line.empty() || line.front() != ' ') continue;

    // The first two words: the capability flags and the encoder name.
    std::string_view rest = line;
    auto next_word = [&]() -> std::string_view {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      size_t n = 0;
      while (n < rest.size() && !is_space(rest[n])) ++n;
      auto w = rest.substr(0, n);
      rest.remove_prefix(n);
      return w;
    };
    auto flags = next_word();
    if (flags.size() != 6) continue;
    bool flags_ok = true;
    for (char c : flags) flags_ok = flags_ok && (c == '.' || is_alnum(c));
    if (!flags_ok) continue;
    auto name = next_word();
    // A legend line such as " V..... = Video" passes the flag test, but its second word "=" fails
    // here.
    if (name.empty() || !is_alnum(name.front())) continue;
    set.emplace(name);

    auto at = line.rfind("(codec ");
    // "(codec " is 7 characters. The check needs at least one character between it and the closing
    // ')'.
    if (at != std::string_view::npos && line.back() == ')' && at + 7 < line.size()) {
      auto codec = trim_ascii(line.substr(at + 7, line.size() - 1 - (at + 7)));
      if (!codec.empty()) set.emplace(codec);
    }
  }
  return set;
}

EncoderSet available_encoders(AppContext& app) {
  ToolInfo tool = resolve_tool(app, "ffmpeg", "-version");
  if (!tool.path) return {};
  // Listed once per ffmpeg binary; a replaced ffmpeg is asked again.
  auto run = cached_probe(*tool.path, {"-hide_banner", "-encoders"}, std::chrono::minutes(1));
  // A failed or timed-out listing gives an empty set, which substitute_missing_encoders treats as
  // "nothing known" and leaves the options alone.
  if (!run) return {};
  // Encoder and codec names are ASCII; invalid bytes never match a name.
  return parse_encoder_listing(run->out);
}

// Each codec that is present, not "copy" and not listed is replaced by the first fallback in its
// row that the listing holds. If no fallback is listed, or the codec has no row, it stays as
// asked. Example: libx264 missing, h264_videotoolbox missing, libopenh264 listed → libopenh264.
void substitute_missing_encoders(FfmpegOptions& o, const EncoderSet& encoders) {
  if (encoders.empty()) return;
  struct Fallbacks {
    std::string_view requested;
    std::initializer_list<std::string_view> fallbacks;
  };
  static const Fallbacks kTable[] = {
      {"libx264", {"h264_videotoolbox", "libopenh264", "mpeg4"}},
      {"libx265", {"hevc_videotoolbox", "libx264", "h264_videotoolbox"}},
      {"libvpx-vp9", {"libvpx"}},
      {"aac", {"libfdk_aac", "aac_at"}},
      {"libmp3lame", {"libshine", "mp3_mf"}},
      {"libopus", {"libvorbis"}},
      {"libvorbis", {"libopus"}},
      {"wmav2", {"wmav1"}},
      {"ac3", {"ac3_fixed"}},
  };
  auto substitute = [&](std::optional<std::string>& codec) {
    if (!codec || *codec == "copy" || encoders.count(*codec)) return;
    for (const auto& row : kTable) {
      if (row.requested != *codec) continue;
      for (auto f : row.fallbacks) {
        if (encoders.count(f)) {
          codec = std::string(f);
          return;
        }
      }
      return;
    }
  };
  substitute(o.video_codec);
  substitute(o.audio_codec);
}

// The first row naming the container decides. The video codec must be in its list, and the audio
// codec too unless there is none. mkv takes every pair, and an unlisted container takes none.
// Example: ("mp4", "h264", "opus") → false.
bool container_accepts_copy(std::string_view container, std::string_view video,
                            std::optional<std::string_view> audio) {
  if (container == "mkv") return true;
  struct Row {
    std::initializer_list<std::string_view> containers, video, audio;
  };
  static const Row kTable[] = {
      {{"mp4"}, {"h264", "hevc", "mpeg4", "av1"}, {"aac", "ac3", "eac3", "alac"}},
      // ffmpeg's iPod and 3GPP writers take fewer codecs than its MP4 one.
      {{"m4v"}, {"h264", "mpeg4"}, {"aac", "ac3", "alac"}},
      {{"3gp", "3g2"}, {"h264", "mpeg4"}, {"aac"}},
      {{"mov"}, {"h264", "hevc", "mpeg4"}, {"aac", "mp3", "ac3", "eac3", "alac"}},
      {{"webm"}, {"vp8", "vp9", "av1"}, {"opus", "vorbis"}},
      {{"ts", "mts", "m2ts"}, {"h264", "hevc", "mpeg2video"}, {"aac", "mp3", "mp2", "ac3", "eac3"}},
      {{"avi"}, {"mpeg4", "mjpeg", "h264"}, {"mp3", "ac3", "pcm_s16le"}},
      {{"flv"}, {"h264"}, {"aac", "mp3"}},
      {{"mpeg", "mpg", "vob"}, {"mpeg1video", "mpeg2video"}, {"mp2", "ac3", "mp3"}},
  };
  for (const auto& row : kTable) {
    if (!one_of(container, row.containers)) continue;
    if (!one_of(video, row.video)) return false;
    return !audio || one_of(*audio, row.audio);
  }
  return false;
}

// Each non-empty result begins with a space, so it can be appended straight onto an argument
// string.
std::string copy_video_fixup(std::string_view container, std::string_view video) {
  bool mp4_family = one_of(container, {"mp4", "mov", "m4v"});
  if (video == "hevc" && mp4_family) return " -tag:v hvc1";
  if (video == "mpeg4" && mp4_family) return " -tag:v mp4v -bsf:v mpeg4_unpack_bframes";
  if (video == "h264" && container == "avi") return " -bsf:v h264_mp4toannexb";
  return {};
}

// Applies only to encoders whose name ends in "_videotoolbox". They get no crf or preset. With an
// explicit video bitrate nothing more is set; otherwise crf and output height map to -q:v as 46 −
// 2·crf plus 60, or plus 55 above 1080 lines, clamped to 20..90. Example: crf 23 at 1080 → 60; crf
// 18 at 2160 → 65; no crf → 60.
void adapt_videotoolbox(FfmpegOptions& o, std::optional<std::uint32_t> source_height) {
  static constexpr std::string_view kSuffix = "_videotoolbox";
  if (!o.video_codec || o.video_codec->size() < kSuffix.size() ||
      std::string_view(*o.video_codec).substr(o.video_codec->size() - kSuffix.size()) != kSuffix)
    return;
  auto crf = o.crf;
  o.crf.reset();
  o.preset.reset();
  if (o.video_bitrate) return;

  std::optional<std::uint32_t> height;
  if (o.resolution) {
    auto x = o.resolution->find_first_of("xX");
    // The height is the part after 'x' in "1280x720". If it does not parse, the source height is
    // used instead.
    if (x != std::string::npos) height = numbers::parse_u32(trim_ascii(std::string_view(*o.resolution).substr(x + 1)));
  }
  if (!height) height = source_height;

  long long q = crf ? 46 - 2 * static_cast<long long>(*crf) : 0;
  q += (height && *height > 1080) ? 55 : 60;
  o.quality = static_cast<std::uint32_t>(std::clamp(q, 20LL, 90LL));
}

// The !(source > 0) test also turns NaN away.
std::optional<double> mxf_frame_rate(double source) {
  if (!(source > 0)) return std::nullopt;
  // The rates both ffmpeg's MXF writer and MPEG-2 take; the film and NTSC
  // ones as ffmpeg prints them, to hundredths.
  static constexpr double kTaken[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 48000.0 / 1001, 48,
                                      50, 60000.0 / 1001, 60, 72000.0 / 1001, 72, 75, 90000.0 / 1001,
                                      90, 96000.0 / 1001, 96, 100, 120000.0 / 1001, 120};
  // 0.006 covers rates printed to hundredths, such as 29.97 for 30000/1001.
  for (double r : kTaken)
    if (std::abs(source - r) < 0.006) return std::nullopt;
  // A whole multiple repeats every frame equally often; else the next rate
  // up, so no frame is dropped.
  static constexpr double kTargets[] = {24, 25, 30, 50, 60};
  // Example: 15 fps → 24/15 = 1.6 and 25/15 ≈ 1.67 fail, 30/15 = 2 → 30. 12 fps → 24.
  for (double t : kTargets) {
    double times = t / source;
    if (times >= 1 && std::abs(times - std::round(times)) < 1e-6) return t;
  }
  // Example: 29 fps has no whole multiple among the targets, so the next rate up, 30, is taken.
  // Sources above 60 fall to 60 below.
  for (double t : kTargets)
    if (t >= source) return t;
  return 60.0;
}

// Adds an aformat filter so ffmpeg downmixes to layouts wmav1/wmav2 or libopus accept. It is
// skipped when the audio is removed or no audio codec is set.
void guard_channel_layout(FfmpegOptions& o) {
  if (is_true(o.remove_audio) || !o.audio_codec) return;
  const char* layouts = nullptr;
  if (*o.audio_codec == "wmav2" || *o.audio_codec == "wmav1") layouts = "stereo|mono";
  else if (*o.audio_codec == "libopus") layouts = "7.1|5.1|stereo|mono";
  if (!layouts) return;
  std::string filter = std::string("aformat=channel_layouts=") + layouts;
  // The guard is appended after any user audio filter, so it acts on that filter's output.
  if (!o.audio_filter || o.audio_filter->empty()) o.audio_filter = filter;
  else o.audio_filter = *o.audio_filter + "," + filter;
}

}  // namespace pw
