// pw_webgen WEB_DIR: writes each generated page module below WEB_DIR (only
// the ones whose text changed). pw_webgen --check WEB_DIR: names the stale
// ones and fails.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converters/wire.h"
#include "webgen/formats_module.h"
#if PW_WEBGEN_COMMANDS
#include "webgen/commands_module.h"
#endif
#include "webgen/tools_module.h"

namespace {

struct WebModule {
  const char* path;  // below web/
  std::string text;
};

std::string wire_records_module() {
  auto records = pw::request_wire_records();
  for (auto& r : pw::reply_wire_records()) records.push_back(std::move(r));
  return pw::wire_module(records);
}

// Every generated module: a new one is one more row here, and the webgen
// tests and scripts/build pick it up.
std::vector<WebModule> web_modules() {
  std::vector<WebModule> modules = {{"bindings/formats.ts", formats_module()},
                                    {"bindings/tools.ts", tools_module()},
                                    {"bindings/wire.ts", wire_records_module()}};
#if PW_WEBGEN_COMMANDS
  // The command table lives in the shell, which only a GUI build has.
  const auto records = pw::shell::bridge_records();
  modules.push_back({"bindings/commands.ts", commands_module(pw::shell::command_table(), records)});
  modules.push_back({"bindings/records.ts", records_module(records)});
#endif
  return modules;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!(argc == 2 || check)) {
    std::fprintf(stderr, "usage: pw_webgen [--check] WEB_DIR\n");
    return 2;
  }
  std::string web = argv[argc - 1];
  int stale = 0;
  for (const auto& m : web_modules()) {
    std::string path = web + "/" + m.path;
    if (read_text(path) == m.text) continue;
    if (check) {
      std::fprintf(stderr, "%s is stale: run `cmake --build build --target web-modules`\n", path.c_str());
      ++stale;
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << m.text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s\n", path.c_str());
  }
  return stale == 0 ? 0 : 1;
}
