#include "converters/wire.h"

#include "converters/detect.h"
#include "converters/progress.h"

namespace pw {

std::vector<WireRecord> reply_wire_records() {
  return {conversion_result_wire(), conversion_progress_wire(), format_result_wire()};
}

std::string wire_declarations(const std::vector<WireRecord>& records) {
  auto member = [](const WireField& f) { return f.key + (f.required ? ": " : "?: ") + f.type; };
  std::string out;
  for (const auto& record : records) {
    if (!record.shapes.empty()) {
      out += "\nexport type " + record.name + " =";
      for (const auto& shape : record.shapes) {
        out += "\n  | {";
        for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? "; " : " ") + member(shape[i]);
        out += " }";
      }
      out += ";\n";
      continue;
    }
    out += "\nexport interface " + record.name + " {\n";
    for (const auto& f : record.fields) out += "  " + member(f) + ";\n";
    out += "}\n";
  }
  return out;
}

std::string wire_module(const std::vector<WireRecord>& records) {
  return "// Written by pw_webgen from the back end's record tables (src/converters/wire.h); do not edit.\n"
         "// Rewrite it with `cmake --build build --target web-modules`.\n" +
         wire_declarations(records);
}

}  // namespace pw
