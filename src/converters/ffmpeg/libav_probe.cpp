// Probing in the process with ffmpeg's own demuxing library, loaded on first
// use: what `ffmpeg -i` prints about an input, read straight from the
// streams, without starting ffmpeg (a start costs more than most probes).
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "sidecar/tools.h"

namespace pw {

namespace {

#define PW_SONAME(lib, major) "lib" lib ".so." #major
#define PW_SONAME_OF(lib, major) PW_SONAME(lib, major)

struct Libav {
  decltype(&avformat_open_input) open_input = nullptr;
  decltype(&avformat_find_stream_info) find_stream_info = nullptr;
  decltype(&avformat_close_input) close_input = nullptr;
  decltype(&avcodec_get_name) codec_name = nullptr;
  decltype(&avcodec_descriptor_get) descriptor = nullptr;
  decltype(&avcodec_descriptor_get_by_name) descriptor_by_name = nullptr;
  decltype(&av_dict_set) dict_set = nullptr;
  decltype(&av_dict_free) dict_free = nullptr;
  decltype(&av_log_set_level) log_set_level = nullptr;
  decltype(&av_version_info) version_info = nullptr;
  decltype(&av_strerror) error_text = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(library, name));
  return into != nullptr;
}

// The libraries of the version these headers describe, or none.
const Libav* libav() {
  static std::once_flag once;
  static std::optional<Libav> loaded;
  std::call_once(once, [] {
    void* format = ::dlopen(PW_SONAME_OF("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* codec = ::dlopen(PW_SONAME_OF("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* util = ::dlopen(PW_SONAME_OF("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!format || !codec || !util) return;
    Libav l;
    if (!bind(format, "avformat_open_input", l.open_input) ||
        !bind(format, "avformat_find_stream_info", l.find_stream_info) ||
        !bind(format, "avformat_close_input", l.close_input) || !bind(codec, "avcodec_get_name", l.codec_name) ||
        !bind(codec, "avcodec_descriptor_get", l.descriptor) ||
        !bind(codec, "avcodec_descriptor_get_by_name", l.descriptor_by_name) ||
        !bind(util, "av_dict_set", l.dict_set) || !bind(util, "av_dict_free", l.dict_free) ||
        !bind(util, "av_log_set_level", l.log_set_level) || !bind(util, "av_version_info", l.version_info) ||
        !bind(util, "av_strerror", l.error_text))
      return;
    // Its complaints about damaged files are not ours to print.
    l.log_set_level(AV_LOG_QUIET);
    loaded = l;
  });
  return loaded ? &*loaded : nullptr;
}

// The codec word `ffmpeg -i` prints after "Video: " or "Audio: ".
std::optional<std::string> codec_word(const Libav& l, AVCodecID id) {
  std::string word;
  for (const char* c = l.codec_name(id); c && *c; ++c) {
    if (*c != '_' && !std::isalnum(static_cast<unsigned char>(*c))) break;
    word.push_back(*c);
  }
  if (word.empty()) return std::nullopt;
  return word;
}

// The "Duration: " of `ffmpeg -i`: rounded to hundredths as it prints them.
std::optional<double> printed_duration(std::int64_t duration) {
  if (duration == AV_NOPTS_VALUE || duration < 0) return std::nullopt;
  std::int64_t d = duration + (duration <= INT64_MAX - 5000 ? 5000 : 0);
  std::int64_t secs = d / AV_TIME_BASE, us = d % AV_TIME_BASE;
  std::int64_t mins = secs / 60;
  secs %= 60;
  std::int64_t hours = mins / 60;
  mins %= 60;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(hours),
                static_cast<long long>(mins), static_cast<long long>(secs),
                static_cast<long long>((100 * us) / AV_TIME_BASE));
  return parse_time_to_seconds(text);
}

// The "tbr" of `ffmpeg -i`: the stream's base rate, printed to hundredths
// (thousands above 100000).
std::optional<double> printed_rate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
  const double d = static_cast<double>(rate.num) / rate.den;
  const double hundredths = std::rint(d * 100);
  if (hundredths == 0) return std::rint(d * 10000) / 10000;
  if (std::fmod(hundredths, 100) != 0) return hundredths / 100;
  if (std::fmod(hundredths, 100 * 1000) != 0) return std::rint(d);
  return std::rint(d / 1000) * 1000;
}

bool lossy(const AVCodecDescriptor* d) { return d && (d->props & AV_CODEC_PROP_LOSSY); }

}  // namespace

bool codec_is_lossy(std::string_view codec_name) {
  const Libav* l = libav();
  return l && lossy(l->descriptor_by_name(std::string(codec_name).c_str()));
}

bool libav_belongs_to(const std::filesystem::path& ffmpeg) {
  const Libav* l = libav();
  if (!l) return false;
  // "ffmpeg version 5.1.9-0+deb12u1 Copyright ...": the build's own words.
  auto line = get_version(ffmpeg, "-version");
  const char* ours = l->version_info();
  return line && ours && *ours && line->starts_with(std::string("ffmpeg version ") + ours + " ");
}

std::optional<ProbeInfo> probe_with_libav(const std::string& input) {
  const Libav* l = libav();
  if (!l) return std::nullopt;
  // As ffmpeg opens an input: local files only, every MPEG-TS program read.
  AVDictionary* options = nullptr;
  l->dict_set(&options, "protocol_whitelist", "file", 0);
  l->dict_set(&options, "scan_all_pmts", "1", 0);
  AVFormatContext* context = nullptr;
  const int opened = l->open_input(&context, input.c_str(), nullptr, &options);
  l->dict_free(&options);
  ProbeInfo info;
  if (opened < 0) {
    // ffmpeg's own words: "/in/clip.mp3: Invalid argument".
    char why[AV_ERROR_MAX_STRING_SIZE] = {};
    l->error_text(opened, why, sizeof why);
    info.input_error = input + ": " + why;
    return info;
  }
  // ffmpeg goes on with the streams it has when this fails.
  l->find_stream_info(context, nullptr);
  if (context->nb_streams == 0) {
    l->close_input(&context);
    return info;
  }
  info.duration_seconds = printed_duration(context->duration);
  if (context->bit_rate > 0) info.bit_rate = static_cast<double>(context->bit_rate);

  // The order ffmpeg lists the streams in: by program first, then the rest.
  std::vector<unsigned> order;
  std::vector<bool> listed(context->nb_streams, false);
  for (unsigned p = 0; p < context->nb_programs; ++p)
    for (unsigned k = 0; k < context->programs[p]->nb_stream_indexes; ++k) {
      const unsigned index = context->programs[p]->stream_index[k];
      if (index >= context->nb_streams) continue;
      order.push_back(index);
      listed[index] = true;
    }
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (!listed[i]) order.push_back(i);

  bool audio_taken = false, taken_default = false;
  for (unsigned index : order) {
    const AVStream* stream = context->streams[index];
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
      const bool is_default = stream->disposition & AV_DISPOSITION_DEFAULT;
      if (!audio_taken || (is_default && !taken_default)) {
        info.audio_codec = codec_word(*l, codec->codec_id);
        info.audio_lossy = lossy(l->descriptor(codec->codec_id));
        info.audio_stream = "0:" + std::to_string(index);
        info.has_audio = true;
        audio_taken = true;
        taken_default = is_default;
      }
    } else if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !info.video_codec &&
               !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      info.video_codec = codec_word(*l, codec->codec_id);
      if (info.video_codec && codec->width > 0 && codec->height >= 0)
        info.video_height = static_cast<std::uint32_t>(codec->height);
      if (info.video_codec) info.video_frame_rate = printed_rate(stream->r_frame_rate);
    }
  }
  l->close_input(&context);
  return info;
}

}  // namespace pw
