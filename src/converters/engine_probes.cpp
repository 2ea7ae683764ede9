// The real probes. Kept apart from engine.cpp so that code which injects its
// own probes (the tests) does not pull in tool lookup or the converters.
#include "converters/documents/documents.h"
#include "converters/engine.h"
#include "converters/sips/sips.h"
#include "converters/trace/image_tracer.h"
#include "sidecar/tools.h"

namespace pw {

bool SystemEngineProbes::tool_available(std::string_view tool, std::string_view version_arg) {
  return resolve_tool(app_, tool, version_arg).available;
}
bool SystemEngineProbes::sips_supports(std::string_view input, std::string_view output) {
  return pw::sips_supports(input, output);
}
bool SystemEngineProbes::tracer_supports(std::string_view input) { return pw::tracer_supports(input); }
bool SystemEngineProbes::textutil_supports(std::string_view input, std::string_view output) {
  return pw::textutil_supports(input, output);
}

ConversionEngine choose_engine(AppContext& app, std::string_view input_format, std::string_view output_format,
                               bool crop) {
  SystemEngineProbes probes(app);
  return choose_engine(probes, input_format, output_format, crop);
}

bool textutil_available(AppContext& app) {
  SystemEngineProbes probes(app);
  return textutil_available(probes);
}

}  // namespace pw
