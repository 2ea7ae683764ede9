// Conversion results, engines and the "conversion-progress" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"

namespace pw {

enum class ConversionEngine {
  ffmpeg, pandoc, imagemagick, sips, tracer, ghostscript, qlmanage,
  textutil, libreoffice, calibre, tesseract, transcribe, in_process,
};

std::string_view engine_name(ConversionEngine e);
std::optional<ConversionEngine> engine_from_name(std::string_view name);

struct ConversionResult {
  std::string output_path;
  ConversionEngine engine = ConversionEngine::in_process;
  std::uint64_t duration_ms = 0;
  std::string notice;  // what the user should know of a success ("Left out of the archive: ..."); may be empty
};
nlohmann::ordered_json to_json(const ConversionResult& r);
WireRecord conversion_result_wire();  // the members to_json writes, for the page

struct ConversionProgress {
  std::string file_path;
  double progress = 0;
  std::string stage;
  std::string conversion_id;  // "conversionId", when the event belongs to a conversion
};
nlohmann::ordered_json to_json(const ConversionProgress& p);
WireRecord conversion_progress_wire();

// Broadcasts "conversion-progress" to every window. Never fails the caller:
// a send error becomes one line on standard error. Within a conversion
// (converters/active.h) the event carries that conversion's input path and
// id, whichever file the step that reports works on (a cut-out, a patched
// copy, an intermediate).
void emit_progress(AppContext& app, ConversionProgress progress);

}  // namespace pw
