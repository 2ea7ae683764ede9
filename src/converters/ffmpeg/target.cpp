// Bitrates for a size target and for a second pass.
#include <algorithm>
#include <cmath>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "core/numbers.h"

namespace pw {

using namespace ffmpeg_detail;

namespace {

// A time as ffmpeg reads it: seconds ("12.5") or "HH:MM:SS.ms".
std::optional<double> time_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_ascii(*text);
  if (t.empty()) return std::nullopt;
  if (auto s = numbers::parse_double(t)) return *s;
  return parse_time_to_seconds(t);
}

// What a target aims at: a little under it, since encoders miss a bitrate
// by a few per cent either way.
constexpr double kAim = 0.95;

}  // namespace

// MPEG-TS packs every 184 bytes into 188 with headers of its own, the
// others index their packets.
double ffmpeg_detail::container_overhead(std::string_view container) {
  if (container == "ts" || container == "mts" || container == "m2ts") return 0.06;
  if (container == "mpg" || container == "mpeg" || container == "vob") return 0.03;
  return 0.02;
}

std::optional<std::uint64_t> bits_per_second(std::string_view rate) {
  rate = trim_ascii(rate);
  double scale = 1;
  if (!rate.empty() && (rate.back() == 'k' || rate.back() == 'K')) scale = 1e3;
  if (!rate.empty() && (rate.back() == 'm' || rate.back() == 'M')) scale = 1e6;
  if (scale != 1) rate.remove_suffix(1);
  auto v = numbers::parse_double(rate);
  if (!v || !(*v > 0) || !std::isfinite(*v)) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(*v * scale));
}

std::uint64_t default_audio_bitrate(std::string_view codec) {
  if (codec.starts_with("pcm_")) {
    // 48 kHz stereo at the sample size the codec's name says.
    const bool wide = codec.find("24") != std::string_view::npos || codec.find("32") != std::string_view::npos;
    return 48'000ull * 2 * (wide ? 32 : 16);
  }
  if (codec == "libopus") return 96'000;
  if (codec == "ac3" || codec == "ac3_fixed" || codec == "mp2") return 192'000;
  return 128'000;  // aac, libmp3lame, libvorbis, wmav2 and the rest
}

std::optional<std::pair<double, double>> ffmpeg_detail::encoded_range(const FfmpegOptions& o,
                                                                       std::optional<double> length) {
  const double start = time_of(o.start_time).value_or(0);
  std::optional<double> end;
  if (o.end_time) {
    end = time_of(o.end_time);
  } else if (auto d = time_of(o.duration)) {
    end = start + *d;
  }
  if (length) end = end ? std::min(*end, *length) : *length;
  if (!end) return std::nullopt;
  return std::pair{start, std::max(start, *end)};
}

std::optional<double> encoded_seconds(const FfmpegOptions& o, std::optional<double> length) {
  auto range = encoded_range(o, length);
  if (!range) return std::nullopt;
  return range->second - range->first;
}

std::optional<std::uint64_t> video_bitrate_for_target(std::uint64_t target_bytes, double seconds,
                                                      std::uint64_t audio_bps, std::string_view container) {
  if (!(seconds > 0)) return std::nullopt;
  const double streams = static_cast<double>(target_bytes) * 8 * kAim * (1 - container_overhead(container)) / seconds;
  const double video = streams - static_cast<double>(audio_bps);
  if (!(video >= 1000)) return std::nullopt;
  return static_cast<std::uint64_t>(video);
}

std::optional<std::uint64_t> first_pass_bitrate(std::string_view log) {
  std::optional<double> kilobytes, seconds;
  for_each_line(log, [&](std::string_view line) {
    if (line.starts_with("out_time_us=")) {
      if (auto us = numbers::parse_double(trim_ascii(line.substr(12)))) seconds = *us / 1e6;
    } else if (auto at = line.find("video:"); at != std::string_view::npos && line.find("kB") != std::string_view::npos) {
      auto rest = line.substr(at + 6);
      if (auto v = numbers::parse_double(rest.substr(0, rest.find("kB")))) kilobytes = *v;
    }
  });
  if (!kilobytes || !seconds || !(*seconds > 0)) return std::nullopt;
  return static_cast<std::uint64_t>(*kilobytes * 1024 * 8 / *seconds);
}

}  // namespace pw
