// The transcription helper (build/engines/transcribe) over PocketSphinx and
// the US English model of Debian's pocketsphinx-en-us.
//
//   transcribe --status
//       {"available":…,"locales":[…],"current":…} on standard output
//   transcribe WAV TARGET FORMAT LANGUAGE
//       WAV: 16 kHz mono 16-bit PCM; FORMAT: txt, srt or vtt; LANGUAGE: a
//       locale identifier, or "" for the current one. Writes the transcript
//       to TARGET and "PROGRESS f" lines on standard error.
//
// The audio is cut at pauses into utterances of at most kMaxUtterance, each
// decoded on its own, so that every cue has its place in time.
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/numbers.h"

namespace fs = std::filesystem;

namespace {

// This is the only sample rate read_wav() accepts. Dividing a sample index by it gives seconds.
constexpr int kRate = 16000;
// 160 samples.
constexpr int kFrame = kRate / 100;           // 10 ms analysis frames
// 30 frames are 300 ms.
constexpr int kMinPause = 30;                 // frames of quiet that end an utterance
// 2,000 frames are 20 seconds. Longer speech is cut at that length even without a pause.
constexpr int kMaxUtterance = 20 * 100;       // frames
// This limit and kMaxCueSeconds split an utterance's words into cues in to_cues().
constexpr int kMaxCueWords = 12;
constexpr double kMaxCueSeconds = 6.0;

const char* const kLocale = "en-US";
const fs::path kModel = "/usr/share/pocketsphinx/model/en-us";

// Bad arguments exit with code 2 and every other failure exits with code 1.
[[noreturn]] void die(const std::string& text, int code = 1) {
  std::fprintf(stderr, "transcribe: %s\n", text.c_str());
  std::exit(code);
}

// All three parts must be present: the acoustic model folder, the language model and the
// dictionary.
bool model_installed() {
  std::error_code ec;
  return fs::is_directory(kModel / "en-us", ec) && fs::is_regular_file(kModel / "en-us.lm.bin", ec) &&
         fs::is_regular_file(kModel / "cmudict-en-us.dict", ec);
}

// ordered_json keeps the keys in insertion order. Without the model the output is
// {"available":false,"locales":[],"current":null}.
int print_status() {
  nlohmann::ordered_json status;
  const bool ok = model_installed();
  status["available"] = ok;
  status["locales"] = ok ? nlohmann::json::array({kLocale}) : nlohmann::json::array();
  status["current"] = ok ? nlohmann::json(kLocale) : nlohmann::json(nullptr);
  std::cout << status.dump() << "\n";
  return 0;
}

// "", "en", "en-US", "en_us" … all mean the one model there is.
bool language_supported(std::string lang) {
  // Lowercases and turns '_' into '-', so "en_US" becomes "en-us".
  std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return c == '_' ? '-' : std::tolower(c); });
  return lang.empty() || lang == "en" || lang == "en-us";
}

// p[3] is widened before the shift, because an int shifted left by 24 overflows when the byte is
// 0x80 or above.
std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The samples of a 16 kHz mono 16-bit PCM WAV file.
std::vector<std::int16_t> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // A RIFF header is 12 bytes, with the chunks following from offset 12.
  if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    die(path.string() + " is not a WAV file");
  bool have_format = false;
  size_t pos = 12;
  // Each chunk is a 4-byte id and a 4-byte little-endian size, followed by its body.
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t size = le32(b + pos + 4);
    const size_t body = pos + 8;
    // ffmpeg leaves the size unset (0xFFFFFFFF) when writing to a pipe.
    const size_t end = std::min(bytes.size(), body + static_cast<size_t>(size));
    if (std::memcmp(b + pos, "fmt ", 4) == 0) {
      if (end - body < 16) die("malformed WAV format chunk");
      // Reads the format tag at byte 0, channels at 2, sample rate at 4 and bits per sample at 14
      // of the format body.
      const auto format = le16(b + body), channels = le16(b + body + 2), bits = le16(b + body + 14);
      const auto rate = le32(b + body + 4);
      // Only format tag 1 (PCM) or 0xFFFE (extensible) is accepted.
      if ((format != 1 && format != 0xFFFE) || channels != 1 || bits != 16 || rate != kRate)
        die("the audio must be 16 kHz mono 16-bit PCM");
      have_format = true;
    } else if (std::memcmp(b + pos, "data", 4) == 0) {
      if (!have_format) die("WAV data before its format");
      // A trailing odd byte in the data chunk is dropped.
      std::vector<std::int16_t> samples((end - body) / 2);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(le16(b + body + 2 * i));
      return samples;
    }
    // Chunk bodies of odd size are followed by one pad byte.
    pos = body + size + (size & 1);
  }
  die(path.string() + " holds no audio");
}

struct Span {
  size_t begin, end;  // frames
};

// Utterances: stretches between pauses, where a pause is kMinPause frames
// well below the clip's speech level.
std::vector<Span> utterances(const std::vector<std::int16_t>& samples) {
  // A partial last frame is counted. For example, 16,050 samples make 101 frames, the last one
  // holding 50 samples.
  const size_t frames = samples.size() / kFrame + (samples.size() % kFrame ? 1 : 0);
  std::vector<double> energy(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    const size_t a = f * kFrame, z = std::min(samples.size(), a + kFrame);
    for (size_t i = a; i < z; ++i) sum += double(samples[i]) * samples[i];
    // Adding 1 to the mean square avoids log10(0), so a silent frame scores 0 dB.
    energy[f] = 10 * std::log10(sum / double(std::max<size_t>(1, z - a)) + 1);
  }
  std::vector<double> sorted = energy;
  std::sort(sorted.begin(), sorted.end());
  // The floor is the 10th percentile of frame energy and the peak the 95th. For example, a floor
  // of 20 and a peak of 60 give a quiet threshold of 30.
  const double floor = sorted.empty() ? 0 : sorted[sorted.size() / 10];
  const double peak = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
  const double quiet = floor + (peak - floor) * 0.25;

  std::vector<Span> spans;
  size_t start = 0, run = 0;
  for (size_t f = 0; f < frames; ++f) {
    // `run` counts consecutive quiet frames. A pause fires only when the count reaches exactly
    // kMinPause, so a long silence cuts once.
    run = energy[f] < quiet ? run + 1 : 0;
    const bool pause = run == kMinPause;
    const bool too_long = f + 1 - start >= kMaxUtterance;
    if (pause || too_long) {
      // A pause is cut at its middle. For example, a quiet run ending at f = 99 gives cut = 100 −
      // 15 = 85, leaving 15 quiet frames on each side.
      const size_t cut = pause ? f + 1 - kMinPause / 2 : f + 1;
      if (cut > start) spans.push_back({start, cut});
      start = cut;
      // After a forced cut, a pause must again last a full kMinPause frames from there.
      if (too_long) run = 0;
    }
  }
  // Whatever follows the last cut becomes the final utterance.
  if (start < frames) spans.push_back({start, frames});
  return spans;
}

struct Word {
  std::string text;
  double start, end;  // seconds
};

struct Cue {
  double start, end;
  std::string text;
};

// Drops empty words, tokens beginning with '<' or '[', and "++NOISE++".
bool is_filler(const std::string& w) {
  return w.empty() || w[0] == '<' || w[0] == '[' || w == "++NOISE++";
}

// For example, "the(2)" becomes "the". A '(' at position 0 is left as it is.
std::string plain_word(std::string w) {
  auto paren = w.find('(');  // alternate pronunciations: "the(2)"
  if (paren != std::string::npos && paren > 0) w.resize(paren);
  return w;
}

// Cues never span two utterances. A new cue starts once the current one holds 12 words, or once
// the next word would end more than 6 s after the cue began. For example, 14 words spread over 5 s
// give a cue of 12 words and a cue of 2.
std::vector<Cue> to_cues(const std::vector<std::vector<Word>>& groups) {
  std::vector<Cue> cues;
  for (const auto& words : groups) {
    Cue cur{};
    int count = 0;
    for (const auto& w : words) {
      if (count > 0 && (count >= kMaxCueWords || w.end - cur.start > kMaxCueSeconds)) {
        cues.push_back(cur);
        count = 0;
      }
      if (count == 0) cur = {w.start, w.end, w.text};
      else {
        cur.end = w.end;
        cur.text += " " + w.text;
      }
      ++count;
    }
    if (count > 0) cues.push_back(cur);
  }
  return cues;
}

// Negative times are clamped to zero. For example, 3725.5 s becomes 3725500 ms, printed as
// 01:02:05,500 for SRT or 01:02:05.500 for VTT.
std::string stamp(double seconds, char separator) {
  long ms = std::lround(std::max(0.0, seconds) * 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld%c%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, separator,
                ms % 1000);
  return buf;
}

// txt writes one cue per line. srt numbers its cues from 1. Any other format is written as WebVTT.
std::string render(const std::vector<Cue>& cues, const std::string& format) {
  std::ostringstream out;
  if (format == "vtt") out << "WEBVTT\n\n";
  int n = 0;
  for (const auto& c : cues) {
    if (format == "txt") {
      out << c.text << "\n";
    } else if (format == "srt") {
      out << ++n << "\n" << stamp(c.start, ',') << " --> " << stamp(c.end, ',') << "\n" << c.text << "\n\n";
    } else {
      out << stamp(c.start, '.') << " --> " << stamp(c.end, '.') << "\n" << c.text << "\n\n";
    }
  }
  return out.str();
}

int transcribe(const fs::path& wav, const fs::path& target, const std::string& format, const std::string& language) {
  // The format and the language are checked before the audio is read.
  if (format != "txt" && format != "srt" && format != "vtt") die("unknown format \"" + format + "\" (txt, srt or vtt)", 2);
  if (!language_supported(language))
    die("cannot recognise the language \"" + language + "\"; available: " + kLocale, 2);
  if (!model_installed()) die("the en-US speech model is missing (Debian package pocketsphinx-en-us)");

  const auto samples = read_wav(wav);

  const std::string hmm = (kModel / "en-us").string(), lm = (kModel / "en-us.lm.bin").string(),
                    dict = (kModel / "cmudict-en-us.dict").string();
  // Silence stays in so that frame numbers are times within the utterance.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-logfn", "/dev/null", "-remove_silence", "no", nullptr);
  if (!config) die("cannot configure the speech engine");
  ps_decoder_t* ps = ps_init(config);
  if (!ps) die("cannot load the speech model");
  // The decoder's own frame rate turns segment frame numbers into seconds.
  const int fps = cmd_ln_int32_r(config, "-frate");

  std::vector<std::vector<Word>> groups;
  const auto spans = utterances(samples);
  std::fprintf(stderr, "PROGRESS 0\n");
  for (const auto& span : spans) {
    // Utterance frames are converted to sample indices. `offset` is where the utterance starts
    // within the clip, in seconds.
    const size_t a = span.begin * kFrame, z = std::min(samples.size(), span.end * kFrame);
    const double offset = double(a) / kRate;
    if (ps_start_utt(ps) < 0) die("the speech engine failed to start an utterance");
    // The whole utterance is passed in a single call, marked as complete.
    ps_process_raw(ps, samples.data() + a, z - a, FALSE, TRUE);
    ps_end_utt(ps);
    std::vector<Word> words;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
      std::string w = ps_seg_word(seg);
      if (is_filler(w)) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      // The end frame is inclusive, so one frame is added to reach the word's end time.
      words.push_back({plain_word(w), offset + double(sf) / fps, offset + double(ef + 1) / fps});
    }
    // Utterances with no real words add no group, and so no cue.
    if (!words.empty()) groups.push_back(std::move(words));
    // Progress is the fraction of samples up to the end of this utterance, printed with three
    // decimals.
    const double done = samples.empty() ? 1.0 : double(z) / double(samples.size());
    std::fprintf(stderr, "PROGRESS %s\n", pw::numbers::fixed(done, 3).c_str());
    std::fflush(stderr);
  }
  // The decoder is freed before the configuration it was built from.
  ps_free(ps);
  cmd_ln_free_r(config);

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << render(to_cues(groups), format);
  out.close();
  // A failed write removes the target, so no partial transcript is left.
  if (!out) {
    std::error_code ec;
    fs::remove(target, ec);
    die("cannot write " + target.string());
  }
  std::fprintf(stderr, "PROGRESS 1\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--status") return print_status();
  // Any argument count other than the two forms above exits with code 2.
  if (argc != 5) die("usage: transcribe --status | transcribe WAV TARGET FORMAT LANGUAGE", 2);
  return transcribe(argv[1], argv[2], argv[3], argv[4]);
}
