/*
 * Probes whether the transcription helper works and turns a file's audio into a transcript. The
 * status comes from running the helper with --status under a time limit, is parsed from either a
 * three-item array or an object, and is kept for the rest of the process; any failure gives a
 * default-constructed status. transcribe() extracts mono 16 kHz PCM audio with ffmpeg into a
 * temporary directory, runs the helper on it, and for docx converts the helper's text output with
 * textutil. Each of these steps reports its own share of the progress.
 */
#include "converters/transcribe/transcribe.h"
#include "core/settings.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "converters/documents/documents.h"
#include "converters/formats.h"
#include "converters/request.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/process.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// One item that isn't a string rejects the whole list; an empty array gives an empty list.
std::optional<std::vector<std::string>> string_list(const StrictJson& j) {
  if (j.kind() != StrictJson::Kind::Array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : j.items()) {
    if (item.kind() != StrictJson::Kind::String) return std::nullopt;
    out.push_back(item.string());
  }
  return out;
}

// A string or null; none for anything else.
std::optional<std::optional<std::string>> optional_string(const StrictJson& j) {
  // The outer optional tells a wrong kind from a null, which gives an empty inner value.
  if (j.kind() == StrictJson::Kind::Null) return std::optional<std::string>{};
  if (j.kind() == StrictJson::Kind::String) return std::optional<std::string>{j.string()};
  return std::nullopt;
}

// The once flag makes every caller share one probe, even callers on several threads; a failed
// probe stays cached as the default status.
struct StatusCache {
  std::once_flag once;
  TranscribeStatus status;
};

StatusCache& status_cache() {
  static StatusCache c;
  return c;
}

// Each call goes through transcribe_status, so the first may run the probe and later ones read the
// cache; the app it refers to must outlive it.
class CachedAvailability : public TranscriptionAvailability {
 public:
  explicit CachedAvailability(AppContext& app) : app_(app) {}
  bool available() override { return transcribe_status(app_).available; }

 private:
  AppContext& app_;
};

}  // namespace

// A missing current is written as null, so all three keys are always present, as in the wire
// record below.
nlohmann::ordered_json to_json(const TranscribeStatus& s) {
  nlohmann::ordered_json j;
  j["available"] = s.available;
  j["locales"] = s.locales;
  j["current"] = s.current ? nlohmann::ordered_json(*s.current) : nlohmann::ordered_json(nullptr);
  return j;
}

WireRecord transcribe_status_wire() {
  return {"TranscribeStatus",
          {{"available", "boolean", true}, {"locales", "string[]", true}, {"current", "string | null", true}}};
}

// Two shapes are accepted: a positional array of exactly [available, locales, current], where
// current must be a string or null, or an object. In the object, available and locales are
// required, current is optional and may be null, and unknown keys are ignored.
std::optional<TranscribeStatus> parse_transcribe_status(std::string_view text) {
  auto parsed = StrictJson::parse(text);
  if (!parsed) return std::nullopt;
  const StrictJson& j = *parsed;
  TranscribeStatus s;
  if (j.kind() == StrictJson::Kind::Array) {
    const auto& items = j.items();
    if (items.size() != 3 || items[0].kind() != StrictJson::Kind::Boolean) return std::nullopt;
    auto locales = string_list(items[1]);
    auto current = optional_string(items[2]);
    if (!locales || !current) return std::nullopt;
    return TranscribeStatus{items[0].boolean(), std::move(*locales), std::move(*current)};
  }
  if (j.kind() != StrictJson::Kind::Object) return std::nullopt;
  // A repeated key, such as "available" given twice, rejects the text rather than letting one
  // value win.
  std::set<std::string, std::less<>> seen;
  for (const auto& [key, value] : j.members())
    if (!seen.insert(key).second) return std::nullopt;
  const StrictJson* available = j.find("available");
  const StrictJson* locales = j.find("locales");
  if (!available || available->kind() != StrictJson::Kind::Boolean || !locales) return std::nullopt;
  auto list = string_list(*locales);
  if (!list) return std::nullopt;
  s.available = available->boolean();
  s.locales = std::move(*list);
  if (const StrictJson* current = j.find("current")) {
    auto c = optional_string(*current);
    if (!c) return std::nullopt;
    s.current = std::move(*c);
  }
  return s;
}

std::optional<fs::path> transcribe_helper(AppContext& app) { return find_engine_tool(app, "transcribe"); }

// No helper, a run that could not start or timed out, or output that doesn't parse all give the
// default status.
TranscribeStatus probe_transcribe_status(AppContext& app) {
  auto helper = transcribe_helper(app);
  if (!helper) return {};
  // Bounded, because the first get_output_formats waits for this on the
  // main thread.
  auto run = run_capture(Command(helper->string(), {"--status"}), probe_timeout());
  if (!run || run->timed_out) return {};
  return parse_transcribe_status(run->out).value_or(TranscribeStatus{});
}

// Only the app passed on the first call is used for the probe.
TranscribeStatus transcribe_status(AppContext& app) {
  StatusCache& c = status_cache();
  std::call_once(c.once, [&] { c.status = probe_transcribe_status(app); });
  return c.status;
}

void install_transcription_availability(AppContext& app) {
  set_transcription_availability(std::make_shared<CachedAvailability>(app));
}

// The setting is trimmed, so " en " gives "en" and a blank string gives none, like an unset or
// non-string value.
std::optional<std::string> saved_language(AppContext& app) {
  auto value = setting(app, "transcribeLang");
  if (!value || !value->is_string()) return std::nullopt;
  std::string lang = runner_detail::trim(value->get<std::string>());
  if (lang.empty()) return std::nullopt;
  return lang;
}

// Only txt, srt, vtt and docx are accepted. The progress fractions passed to run_streaming run 0
// to 0.1 for extraction, then 0.1 to 1.0, or to 0.95 for docx, where textutil follows.
ConvStatus transcribe(AppContext& app, const std::string& input, const fs::path& output, std::string_view format,
                      const std::optional<std::string>& language) {
  const bool docx = format == "docx";
  if (format != "txt" && format != "srt" && format != "vtt" && !docx)
    return fail(ConversionError::unsupported(input, std::string(format)));

  auto helper = transcribe_helper(app);
  if (!helper) return fail(ConversionError::tool_not_found("transcribe"));
  ToolInfo ffmpeg = resolve_tool(app, "ffmpeg", "-version");
  if (!ffmpeg.path) return fail(ConversionError::tool_not_found("ffmpeg"));

  auto work = make_scoped_temp_dir("plexiwander_transcribe_");
  if (!work) return fail(ConversionError::io(work.error()));
  const fs::path wav = work->path() / "audio.wav";

  std::error_code ec;
  const std::string source = fs::absolute(input, ec).string();
  // The whitelist keeps a crafted input from reaching ffmpeg's network or
  // concat protocols.
  Command extract(ffmpeg.path->string(),
                  {"-nostdin", "-hide_banner", "-y", "-protocol_whitelist", "file", "-i", source, "-vn", "-sn", "-dn",
                   "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", wav.string()});
  auto extracted = run_streaming(extract, app, input, 0.0, 0.1);
  if (!extracted) return fail(extracted.error());

  // For docx the helper writes plain text inside the work directory, for textutil to turn into the
  // output; otherwise it writes the output itself.
  const fs::path target = docx ? work->path() / "transcript.txt" : fs::absolute(output, ec);
  const std::string helper_format = docx ? "txt" : std::string(format);
  // The language is always the fourth argument, an empty string when none is given.
  Command recognise(helper->string(), {wav.string(), target.string(), helper_format, language.value_or("")});
  auto recognised = run_streaming(recognise, app, input, 0.1, docx ? 0.95 : 1.0);
  if (!recognised) return fail(recognised.error());

  if (docx) {
    auto converted = convert_with_textutil(app, target.string(), output, "docx");
    if (!converted) return fail(converted.error());
  }

  // A run that reports success but leaves no output file still counts as a failure.
  if (!fs::exists(output, ec))
    return fail(ConversionError::failed("transcription finished but no file was written at " + output.string()));
  return {};
}

// The cached status, as the object to_json builds.
nlohmann::ordered_json commands::transcribe_status(AppContext& app) { return to_json(pw::transcribe_status(app)); }

}  // namespace pw
