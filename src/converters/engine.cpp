/*
 * Picks the engine for one request: an input format with no registered family converts in process,
 * a transcribed family asked for a transcription output is transcribed, and every other pair
 * follows its family's own rule using the probes.
 */
#include "converters/engine.h"

#include <algorithm>

#include "converters/registry.h"

namespace pw {

bool textutil_available(EngineProbes& probes) { return probes.tool_available("textutil", "-h"); }

ConversionEngine choose_engine(EngineProbes& probes, std::string_view input, std::string_view output, bool crop) {
  const auto* family = registry::family_of(input);
  if (!family) return ConversionEngine::in_process;
  const auto& transcripts = registry::transcription_outputs();
  if (family->transcribed && std::find(transcripts.begin(), transcripts.end(), output) != transcripts.end())
    return ConversionEngine::transcribe;
  return family->engine(probes, input, output, crop);
}

}  // namespace pw
