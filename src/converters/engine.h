// Which engine converts one request.
#pragma once

#include <string_view>

#include "converters/progress.h"
#include "core/app.h"

namespace pw {

// What engine choice asks of the machine: whether an outside tool is found,
// and the capability tests of the sips, tracer and textutil converters.
// Tests give their own answers; SystemEngineProbes asks the real ones.
class EngineProbes {
 public:
  virtual ~EngineProbes() = default;
  // resolve_tool(tool, version_arg).available
  virtual bool tool_available(std::string_view tool, std::string_view version_arg) = 0;
  virtual bool sips_supports(std::string_view input, std::string_view output) = 0;
  virtual bool tracer_supports(std::string_view input) = 0;
  virtual bool textutil_supports(std::string_view input, std::string_view output) = 0;
};

// The formats are the detected input and the requested output, compared byte
// for byte; `crop` is true when the request sets both cropW and cropH. Probes
// run only on the rows that need them, qlmanage before gs.
ConversionEngine choose_engine(EngineProbes& probes, std::string_view input_format, std::string_view output_format,
                               bool crop);

// The real probes (engine_probes.cpp): resolve_tool and the converters' own
// capability tests.
class SystemEngineProbes : public EngineProbes {
 public:
  explicit SystemEngineProbes(AppContext& app) : app_(app) {}
  bool tool_available(std::string_view tool, std::string_view version_arg) override;
  bool sips_supports(std::string_view input, std::string_view output) override;
  bool tracer_supports(std::string_view input) override;
  bool textutil_supports(std::string_view input, std::string_view output) override;

 private:
  AppContext& app_;
};

// choose_engine with the real probes.
ConversionEngine choose_engine(AppContext& app, std::string_view input_format, std::string_view output_format,
                               bool crop);

// Whether textutil is found ("textutil", "-h").
bool textutil_available(AppContext& app);
bool textutil_available(EngineProbes& probes);

}  // namespace pw
