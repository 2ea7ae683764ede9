// Speech to text through the transcription helper (engines/transcribe):
// ffmpeg makes a 16 kHz mono WAV, the helper writes txt, srt or vtt, and a
// DOCX goes through the textutil converter from a plain-text transcript.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/error.h"
#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

struct TranscribeStatus {
  bool available = false;
  std::vector<std::string> locales;
  std::optional<std::string> current;
  bool operator==(const TranscribeStatus&) const = default;
};
// {"available", "locales", "current"} in that order; current null when absent.
nlohmann::ordered_json to_json(const TranscribeStatus& status);
// Its shape on the page.
WireRecord transcribe_status_wire();

// The helper's --status answer: an object with "available" and "locales"
// (required) and "current" (string or null, may be missing), other keys
// ignored, or [available, locales, current]. A repeated key or anything but
// JSON white space after the value reads as none.
std::optional<TranscribeStatus> parse_transcribe_status(std::string_view text);

// The helper beside the executable (engines/transcribe), when it is a file.
std::optional<std::filesystem::path> transcribe_helper(AppContext& app);

// Asks the helper for its status, bounded to 10 s, with no caching; the
// default status whenever it cannot tell.
TranscribeStatus probe_transcribe_status(AppContext& app);

// The process-wide status: probed once by whichever reader comes first
// (others wait), then kept for the life of the process.
TranscribeStatus transcribe_status(AppContext& app);

// Makes the output lists offer transcripts while the cached status says
// available. Called once at start-up; `app` must outlive the process's use.
void install_transcription_availability(AppContext& app);

// The trimmed `transcribeLang` setting, read through the settings store
// (so a language just chosen counts), when it is a non-blank string.
std::optional<std::string> saved_language(AppContext& app);

// Writes a transcript of `input` at `output` in `format` ("txt", "srt",
// "vtt", "docx"); `language` is passed on as given, "" when none.
ConvStatus transcribe(AppContext& app, const std::string& input, const std::filesystem::path& output,
                      std::string_view format, const std::optional<std::string>& language);

namespace commands {
// transcribe_status {} -> TranscribeStatus. Blocks on the first probe, so the
// dispatcher runs it on the blocking pool (a failed job answers the default
// status; it never answers an error).
nlohmann::ordered_json transcribe_status(AppContext& app);
}  // namespace commands

}  // namespace pw
