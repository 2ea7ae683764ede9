// Argument lists and the reading of ffmpeg's probe and progress output.
#include <cctype>
#include <cmath>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "core/numbers.h"

namespace pw {

namespace ffmpeg_detail {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Words are split on runs of whitespace with no quoting, so blank text gives an empty list.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t b = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > b) words.emplace_back(text.substr(b, i - b));
  }
  return words;
}

// A last line without a line feed is still passed on, and a trailing line feed adds no empty line;
// blank lines in between are passed as empty views.
void for_each_line(std::string_view text, const std::function<void(std::string_view)>& fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
  }
}

// The default is fifteen minutes. It is atomic because set_ffmpeg_watchdog_for_tests may store to
// it while probes load it.
std::atomic<long long> watchdog_ms{15LL * 60 * 1000};

}  // namespace ffmpeg_detail

using namespace ffmpeg_detail;

void set_ffmpeg_watchdog_for_tests(std::chrono::milliseconds limit) { watchdog_ms = limit.count(); }

namespace {

// Maps the output's extension, case-insensitively, to the muxer given with -f, so "clip.MKV" gives
// "matroska"; a missing or unknown extension falls back to ffmpeg's null muxer.
std::string first_pass_muxer(const std::string& output) {
  static constexpr std::pair<std::string_view, std::string_view> kMuxers[] = {
      {"mp4", "mp4"},   {"m4v", "mp4"}, {"mov", "mov"},       {"mkv", "matroska"}, {"webm", "webm"},
      {"avi", "avi"},   {"flv", "flv"}, {"wmv", "asf"},       {"3gp", "3gp"},      {"3g2", "3g2"},
      {"mpg", "mpeg"},  {"mpeg", "mpeg"}, {"vob", "vob"},     {"ts", "mpegts"},    {"mts", "mpegts"},
      {"m2ts", "mpegts"}, {"mxf", "mxf"}, {"dv", "dv"},       {"wtv", "wtv"}};
  auto dot = output.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : text::ascii_lower(output.substr(dot + 1));
  for (auto [e, muxer] : kMuxers)
    if (e == ext) return std::string(muxer);
  return "null";
}

}  // namespace

std::vector<std::string> build_args(const std::string& input, const std::string& output, const FfmpegOptions& o,
                                    std::optional<int> pass, const std::optional<std::string>& prefix) {
  // An option counts only when it is set and non-empty. video_codec, audio_codec and audio_bitrate
  // below are tested only for being set.
  auto counts = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  // The banner would push the cause out of a failure's text.
  std::vector<std::string> a{"-hide_banner", "-protocol_whitelist", "file"};
  auto add = [&](std::string k, std::string v) {
    a.push_back(std::move(k));
    a.push_back(std::move(v));
  };
  // -ss and -to placed before -i apply to the input. The -t added after -i is skipped whenever
  // end_time is set, even to an empty string.
  if (counts(o.start_time)) add("-ss", *o.start_time);
  if (counts(o.end_time)) add("-to", *o.end_time);
  // +genpts has to come before -i so that it applies to the copied input's timestamps.
  if (o.video_codec && *o.video_codec == "copy") add("-fflags", "+genpts");
  add("-i", input);
  if (!o.end_time && counts(o.duration)) add("-t", *o.duration);
  if (counts(o.stream_mapping)) add("-map", *o.stream_mapping);
  // Removing audio takes precedence over dropping video, and the codec option of a dropped stream
  // is left out below.
  if (is_true(o.remove_audio)) a.push_back("-an");
  else if (is_true(o.no_video)) a.push_back("-vn");
  if (!is_true(o.no_video) && o.video_codec) add("-c:v", *o.video_codec);
  if (!is_true(o.remove_audio) && o.audio_codec) add("-c:a", *o.audio_codec);
  if (counts(o.preset)) add("-preset", *o.preset);
  if (o.crf) add("-crf", std::to_string(*o.crf));
  if (o.quality) add("-q:v", std::to_string(*o.quality));
  if (counts(o.video_bitrate)) add("-b:v", *o.video_bitrate);
  if (o.audio_bitrate) add("-b:a", *o.audio_bitrate);
  if (counts(o.resolution)) add("-s", *o.resolution);
  if (o.sample_rate) add("-ar", std::to_string(*o.sample_rate));
  // Zero or negative frame rates are left out; others are written in their shortest decimal form.
  if (o.frame_rate && *o.frame_rate > 0) add("-r", numbers::shortest(*o.frame_rate));
  if (counts(o.aspect_ratio)) add("-aspect", *o.aspect_ratio);
  if (counts(o.pixel_format)) add("-pix_fmt", *o.pixel_format);
  if (counts(o.video_filter)) add("-vf", *o.video_filter);
  if (counts(o.audio_filter)) add("-af", *o.audio_filter);
  // Two passes need both a pass number and a log prefix. The first pass drops audio itself unless
  // -an was already added above.
  bool two_pass = pass && prefix;
  if (two_pass) {
    add("-pass", std::to_string(*pass));
    add("-passlogfile", *prefix);
    if (*pass == 1 && !is_true(o.remove_audio)) a.push_back("-an");
  }
  // Custom words go after every generated option and before -progress and the output.
  if (o.custom_args)
    for (auto& w : split_words(*o.custom_args)) a.push_back(std::move(w));
  // This sends key=value progress lines to stderr along with the log, where parse_progress_time
  // reads out_time_us.
  add("-progress", "pipe:2");
  if (two_pass && *pass == 1) {
    // The output's own muxer, so the first pass sees the frames the second
    // will (the null muxer keeps variable timing where MP4 duplicates frames
    // to a constant rate, and x264's second pass then fails on "Incomplete
    // MB-tree stats file").
    a.insert(a.end(), {"-y", "-f", first_pass_muxer(output), "/dev/null"});
  } else {
    add("-y", output);
  }
  return a;
}

// Exactly three colon-separated numbers are needed: "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5,
// while "02:03" or four parts give none.
std::optional<double> parse_time_to_seconds(std::string_view text) {
  std::string_view parts[3];
  size_t n = 0;
  while (true) {
    auto colon = text.find(':');
    // This check comes before storing a part, so a fourth part is refused without writing past the
    // array.
    if (n == 3) return std::nullopt;
    parts[n++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (n != 3) return std::nullopt;
  auto h = numbers::parse_double(parts[0]), m = numbers::parse_double(parts[1]), s = numbers::parse_double(parts[2]);
  if (!h || !m || !s) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

// The clock time runs from "Duration: " to the next comma; a value such as "N/A" fails to parse
// and gives none.
std::optional<double> parse_duration(std::string_view line) {
  auto at = line.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + 10);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return parse_time_to_seconds(rest.substr(0, comma));
}

// Takes the letters, digits and underscores right after the marker: "Audio: aac (LC)" gives "aac";
// nothing usable there gives none.
std::optional<std::string> parse_stream_codec(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string word;
  for (char c : line.substr(at + marker.size())) {
    if (c != '_' && !std::isalnum(static_cast<unsigned char>(c))) break;
    word.push_back(c);
  }
  if (word.empty()) return std::nullopt;
  return word;
}

// A -progress line counts microseconds, so out_time_us=1500000 gives 1.5 s. Otherwise the clock
// time after "time=" is read up to the next space.
std::optional<double> parse_progress_time(std::string_view line) {
  static constexpr std::string_view kMicros = "out_time_us=";
  if (line.substr(0, kMicros.size()) == kMicros) {
    auto v = numbers::parse_double(trim_ascii(line.substr(kMicros.size())));
    if (!v) return std::nullopt;
    return *v / 1'000'000.0;
  }
  auto at = line.find("time=");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + 5);
  return parse_time_to_seconds(rest.substr(0, rest.find(' ')));
}

namespace {

// From "Stream #0:1(eng): Audio" it keeps the digits and colons "0:1"; trailing colons are
// dropped, and an id with no colon, such as "0", gives none.
std::optional<std::string> stream_id(std::string_view line) {
  auto at = line.find("Stream #");
  if (at == std::string_view::npos) return std::nullopt;
  std::string id;
  for (char c : line.substr(at + 8)) {
    if (c != ':' && !std::isdigit(static_cast<unsigned char>(c))) break;
    id.push_back(c);
  }
  while (!id.empty() && id.back() == ':') id.pop_back();
  if (id.find(':') == std::string::npos) return std::nullopt;
  return id;
}

// Looks at the first word of each comma-separated piece for digits, an "x", then a number:
// "1920x1080 [SAR 1:1]" gives 1080. A word with nothing before the "x" is passed over.
std::optional<std::uint32_t> size_word_height(std::string_view line) {
  while (true) {
    auto comma = line.find(',');
    auto piece = trim_ascii(line.substr(0, comma));
    size_t end = 0;
    while (end < piece.size() && !is_space(piece[end])) ++end;
    auto word = piece.substr(0, end);
    auto x = word.find('x');
    if (x != std::string_view::npos && x > 0) {
      bool digits = true;
      for (char c : word.substr(0, x)) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      if (digits)
        if (auto h = numbers::parse_u32(word.substr(x + 1))) return h;
    }
    if (comma == std::string_view::npos) return std::nullopt;
    line.remove_prefix(comma + 1);
  }
}

// "10 fps, 12.50 tbr, 10240 tbn": the rate ffmpeg encodes the stream at.
std::optional<double> tbr_rate(std::string_view line) {
  // Reads the word just before " tbr", with a "k" suffix meaning thousands: "12.50 tbr" gives 12.5
  // and "1k tbr" gives 1000. Zero, a negative value or an unparsable word gives none.
  auto at = line.find(" tbr");
  if (at == std::string_view::npos) return std::nullopt;
  auto start = line.rfind(' ', at - 1);
  auto word = line.substr(start == std::string_view::npos ? 0 : start + 1,
                          at - (start == std::string_view::npos ? 0 : start + 1));
  double scale = 1;
  if (word.ends_with('k')) {
    word.remove_suffix(1);
    scale = 1000;
  }
  auto v = numbers::parse_double(word);
  if (!v || !(*v > 0)) return std::nullopt;
  return *v * scale;
}

}  // namespace

// Keeps the last meaningful log line, with "[name @ addr] " tags stripped. When that line is a
// generic summary, the tagged encoder or muxer line before it is returned instead.
std::string ffmpeg_failure_cause(std::string_view log) {
  auto is_progress = [](std::string_view line) {
    // -progress key=value pairs ("bitrate= 26.7kbits/s" too), the stats
    // lines ("size= ... time=", "video:0kB audio:...") and an encoder's
    // closing figures ("Qavg: 333.6", "2 frames left in the queue on closing").
    auto eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0 &&
        line.substr(0, eq).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos)
      return true;
    return line.starts_with("frame=") || line.starts_with("size=") || line.starts_with("video:") ||
           line.find("] Qavg: ") != std::string_view::npos || line.ends_with("frames left in the queue on closing");
  };
  // "Error initializing output stream ..." follows the encoder's or the
  // muxer's own words ("[libx264 @ ...] width not divisible by 2"): those
  // are the cause.
  std::string cause, tagged, tagged_before;
  // cause is the last kept line. tagged is that line only if it carried a tag. tagged_before is
  // tagged as it stood one kept line earlier.
  for_each_line(log, [&](std::string_view raw) {
    std::string_view line = trim_ascii(raw);
    if (line.empty() || line == "[...]" || is_progress(line) || line == "Conversion failed!" ||
        line.starts_with("Exiting normally"))
      return;
    // "[mp3 @ 0x55aa...] Failed to read ...", perhaps nested.
    bool was_tagged = false;
    while (line.starts_with('[')) {
      auto close = line.find("] ");
      // Only a bracket holding " @ " counts as a tag, so other text that starts with "[" stays
      // whole.
      if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
      line = trim_ascii(line.substr(close + 2));
      was_tagged = true;
    }
    if (line.empty()) return;
    cause = std::string(line);
    // A muxer's own words come before this summary, and the summary
    // before "Error initializing output stream".
    if (!was_tagged && line.starts_with("Could not write header")) return;
    tagged_before = tagged;
    tagged = was_tagged ? cause : std::string();
  });
  // For "[mp4 @ 0x1] Invalid codec" followed by "Could not write header", cause is the summary and
  // tagged is "Invalid codec", which is what gets returned.
  if (cause.starts_with("Could not write header") && !tagged.empty()) return tagged;
  // For "[libx264 @ 0x2] width not divisible by 2" followed by "Error initializing output stream",
  // tagged_before holds the libx264 line.
  if ((cause.starts_with("Error initializing output stream") || cause.starts_with("Error while opening encoder")) &&
      !tagged_before.empty())
    return tagged_before;
  return cause.empty() ? std::string("ffmpeg gave no reason") : cause;
}

// A zero exit is not enough: a log line reporting a trailer, close or disk-full error also marks
// the output as not written.
bool ffmpeg_wrote_output(const FfmpegRun& run) {
  if (!run.status.success()) return false;
  bool failed = false;
  for_each_line(run.log, [&](std::string_view line) {
    failed = failed || line.find("Error writing trailer") != std::string_view::npos ||
             line.find("Error closing file") != std::string_view::npos ||
             line.find("No space left on device") != std::string_view::npos;
  });
  return !failed;
}

ProbeInfo parse_probe_output(std::string_view text) {
  ProbeInfo info;
  // Without "Input #0" the input was not opened, so the log's cause is kept as the error.
  if (text.find("Input #0") == std::string_view::npos) info.input_error = ffmpeg_failure_cause(text);
  bool taken_default = false, audio_taken = false;
  for_each_line(text, [&](std::string_view line) {
    // The first Duration line sets the duration, and later ones are ignored.
    if (!info.duration_seconds) info.duration_seconds = parse_duration(line);
    // "Duration: 00:00:11.26, start: 0.000000, bitrate: 844 kb/s"
    if (!info.bit_rate && line.find("Duration: ") != std::string_view::npos)
      if (auto at = line.find("bitrate: "); at != std::string_view::npos) {
        auto rest = line.substr(at + 9);
        // Kilobits per second times 1000 gives bits per second, so 844 kb/s becomes 844000.
        if (auto kbps = numbers::parse_double(rest.substr(0, rest.find(' ')))) info.bit_rate = *kbps * 1000;
      }
    if (line.find("Audio:") != std::string_view::npos) {
      bool is_default = line.find("(default)") != std::string_view::npos;
      // The first audio stream is taken and then replaced once by the first one marked default;
      // after a default stream is taken, later streams never replace it.
      if (!audio_taken || (is_default && !taken_default)) {
        info.audio_codec = parse_stream_codec(line, "Audio: ");
        info.audio_stream = stream_id(line);
        info.has_audio = true;
        audio_taken = true;
        taken_default = is_default;
      }
    }
    // Only the first video stream that is not an attached picture is read. If its codec fails to
    // parse, a later video line gets a try.
    if (!info.video_codec && line.find("Video:") != std::string_view::npos &&
        line.find("(attached pic)") == std::string_view::npos) {
      info.video_codec = parse_stream_codec(line, "Video: ");
      if (info.video_codec) {
        info.video_height = size_word_height(line);
        info.video_frame_rate = tbr_rate(line);
      }
    }
  });
  return info;
}

namespace {

// Runs ffmpeg with an input and no output, so it only reports the input on stderr; the watchdog
// limit bounds the run. Gives none when the run could not be made.
std::optional<std::string> probe_stderr(const std::filesystem::path& ffmpeg, const std::string& input) {
  Command cmd(ffmpeg.string(), {"-hide_banner", "-protocol_whitelist", "file", "-i", input});
  auto run = run_capture(cmd, std::chrono::milliseconds(watchdog_ms.load()));
  if (!run) return std::nullopt;
  return std::move(run->err);
}

}  // namespace

ProbeInfo probe_input(const std::filesystem::path& ffmpeg, const std::string& input) {
  // In the process when the library loaded is the one this ffmpeg was built
  // with, so the answer is the one it would give; by running it else.
  if (libav_belongs_to(ffmpeg))
    if (auto in_process = probe_with_libav(input)) return *in_process;
  auto err = probe_stderr(ffmpeg, input);
  // When ffmpeg could not be run, only the presence of audio is assumed and every other field
  // stays unknown.
  if (!err) {
    ProbeInfo none;
    none.has_audio = true;
    return none;
  }
  ProbeInfo info = parse_probe_output(*err);
  // Lossiness is worked out only on this path; a result from libav is returned as it is.
  if (info.audio_codec) info.audio_lossy = codec_is_lossy(*info.audio_codec);
  return info;
}

// This always runs ffmpeg, never the in-process probe, and keeps the first Duration line found.
std::optional<double> probe_duration(const std::filesystem::path& ffmpeg, const std::string& input) {
  auto err = probe_stderr(ffmpeg, input);
  if (!err) return std::nullopt;
  std::optional<double> found;
  for_each_line(*err, [&](std::string_view line) {
    if (!found) found = parse_duration(line);
  });
  return found;
}

}  // namespace pw
