#include "converters/wire.h"

#include "converters/detect.h"
#include "converters/progress.h"

namespace pw {

std::vector<WireRecord> reply_wire_records() {
  return {conversion_result_wire(), conversion_progress_wire(), format_result_wire()};
}

std::string wire_module(const std::vector<WireRecord>& records) {
  std::string out =
      "// Written by pw_webgen from the back end's record tables (src/converters/wire.h); do not edit.\n"
      "// Rewrite it with `cmake --build build --target web-modules`.\n";
  for (const auto& record : records) {
    out += "\nexport interface " + record.name + " {\n";
    for (const auto& f : record.fields) out += "  " + f.key + (f.required ? ": " : "?: ") + f.type + ";\n";
    out += "}\n";
  }
  return out;
}

}  // namespace pw
