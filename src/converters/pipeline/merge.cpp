// The user's audio and video options laid over the presets.
#include "converters/pipeline/pipeline.h"
#include "core/numbers.h"

namespace pw {

namespace {

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// Whether the user changed anything that forbids copying the streams as they
// are. The audio bitrate, quality and noVideo do not count.
bool customised(const FfmpegOptions& u) {
  return u.video_codec || u.audio_codec || u.crf || u.video_bitrate || u.resolution || u.sample_rate ||
         u.pixel_format || u.video_filter || u.custom_args || u.preset || u.frame_rate || u.aspect_ratio ||
         u.stream_mapping || u.start_time || u.duration || u.end_time || u.audio_filter || is_true(u.remove_audio) ||
         is_true(u.two_pass);
}

std::optional<double> seconds_of(const std::string& time) {
  if (auto s = numbers::parse_double(time)) return s;
  return parse_time_to_seconds(time);
}

// "5.500" after a start of "2" is 3.5 seconds; none when either is no time.
std::optional<std::string> length_until(const std::optional<std::string>& start, const std::string& end) {
  const auto from = has_text(start) ? seconds_of(*start) : std::optional<double>(0.0);
  const auto to = seconds_of(end);
  if (!from || !to || !(*to > *from)) return std::nullopt;
  return numbers::shortest(*to - *from);
}

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

}  // namespace

FfmpegOptions merge_ffmpeg_options(std::string_view input_format, std::string_view output_format,
                                   const std::optional<FfmpegOptions>& user,
                                   const std::optional<std::string>& image_filters, const EncoderSet& encoders) {
  FfmpegOptions o = default_ffmpeg_options(input_format, output_format);
  const bool custom = user && customised(*user);
  o.allow_stream_copy = custom ? false : !has_text(image_filters);
  if (user) {
    const FfmpegOptions& u = *user;
    take(o.video_codec, u.video_codec);
    take(o.audio_codec, u.audio_codec);
    take(o.video_bitrate, u.video_bitrate);
    take(o.audio_bitrate, u.audio_bitrate);
    take(o.resolution, u.resolution);
    take(o.pixel_format, u.pixel_format);
    take(o.video_filter, u.video_filter);
    take(o.custom_args, u.custom_args);
    take(o.preset, u.preset);
    take(o.aspect_ratio, u.aspect_ratio);
    take(o.stream_mapping, u.stream_mapping);
    take(o.start_time, u.start_time);
    take(o.duration, u.duration);
    take(o.end_time, u.end_time);
    take(o.audio_filter, u.audio_filter);
    take(o.crf, u.crf);
    take(o.sample_rate, u.sample_rate);
    take(o.frame_rate, u.frame_rate);
    take(o.remove_audio, u.remove_audio);
    take(o.two_pass, u.two_pass);
  }
  if (has_text(image_filters)) o.video_filter = image_filters;
  substitute_missing_encoders(o, encoders);
  return o;
}

FfmpegOptions merge_gif_options(const std::optional<FfmpegOptions>& user,
                                const std::optional<std::string>& image_filters) {
  FfmpegOptions o;
  if (user) {
    o.frame_rate = user->frame_rate;
    o.resolution = user->resolution;
    o.start_time = user->start_time;
    o.duration = user->duration;
    // A trim's end comes as endTime, which GIF runs do not read: the length
    // it leaves, so the GIF ends where the trim does.
    if (!has_text(o.duration) && has_text(user->end_time)) o.duration = length_until(user->start_time, *user->end_time);
  }
  if (has_text(image_filters))
    o.video_filter = image_filters;
  else if (user)
    o.video_filter = user->video_filter;
  return o;
}

}  // namespace pw
