/*
 * Names the conversion engines and serialises results and progress events to JSON. Each serialiser
 * has a matching wire description for the page, and emit_progress sends progress events to the
 * windows.
 */
#include "converters/progress.h"

#include "converters/active.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace pw {

// Indexed by the enum's numeric value, so the order must match the ConversionEngine declaration;
// in_process is index 12.
static constexpr std::array<std::string_view, 13> kEngineNames = {
    "ffmpeg", "pandoc", "imagemagick", "sips", "tracer", "ghostscript", "qlmanage",
    "textutil", "libreoffice", "calibre", "tesseract", "transcribe", "in_process"};

std::string_view engine_name(ConversionEngine e) { return kEngineNames[static_cast<size_t>(e)]; }

// Exact linear match over the table; any other name, such as "gs", gives nullopt.
std::optional<ConversionEngine> engine_from_name(std::string_view name) {
  for (size_t i = 0; i < kEngineNames.size(); ++i)
    if (kEngineNames[i] == name) return static_cast<ConversionEngine>(i);
  return std::nullopt;
}

nlohmann::ordered_json to_json(const ConversionResult& r) {
  nlohmann::ordered_json j;
  j["outputPath"] = r.output_path;
  j["engine"] = engine_name(r.engine);
  j["durationMs"] = r.duration_ms;
  // Omitted when empty, which is why the wire record marks notice as not required.
  if (!r.notice.empty()) j["notice"] = r.notice;
  return j;
}

WireRecord conversion_result_wire() {
  return {"ConversionResult",
          {{"outputPath", "string", true},
           {"engine", "string", true},
           {"durationMs", "number", true},
           {"notice", "string", false}}};
}

nlohmann::ordered_json to_json(const ConversionProgress& p) {
  nlohmann::ordered_json j;
  j["filePath"] = p.file_path;
  // The JSON writer's rule for non-finite numbers.
  if (std::isfinite(p.progress)) j["progress"] = p.progress;
  else j["progress"] = nullptr;
  j["stage"] = p.stage;
  if (!p.conversion_id.empty()) j["conversionId"] = p.conversion_id;
  return j;
}

// progress is typed "number | null" because to_json writes null for NaN or infinity.
WireRecord conversion_progress_wire() {
  return {"ConversionProgress",
          {{"filePath", "string", true},
           {"progress", "number | null", true},
           {"stage", "string", true},
           {"conversionId", "string", false}}};
}

void emit_progress(AppContext& app, ConversionProgress progress) {
  if (auto run = current_conversion()) {
    // Inside a conversion whose reports flag is false, the event is dropped; outside any
    // conversion, the caller's path and id go out as given.
    if (!run->reports) return;
    progress.file_path = run->file_path;
    progress.conversion_id = run->id;
  }
  auto r = app.emit("conversion-progress", nlohmann::json(to_json(progress)));
  if (!r.ok()) std::fprintf(stderr, "failed to emit progress: %s\n", r.error().c_str());
}

}  // namespace pw
