// The page's tool module, written from the table of tools the package
// manager looks after, so the page names them in the back end's order.
#include "webgen/tools_module.h"

#include "sidecar/brew_table.h"

std::string tools_module() {
  std::string names;
  for (const auto& f : pw::brew::kFormulae) names += (names.empty() ? "'" : ", '") + std::string(f.tool) + "'";
  return "// Generated from the tool table (src/sidecar/brew_table.h) by\n"
         "// src/webgen/tools_module.cpp. Do not edit: change the table and run\n"
         "// `cmake --build build --target web-modules`; a test holds the two together.\n\n"
         "/** Every tool the package manager looks after, in display order. */\n"
         "export const MANAGED_TOOLS = [" +
         names + "];\n";
}
