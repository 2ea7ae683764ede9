// Makes the paths it is given (a trailing "/" makes a folder), notes them as
// work files, says "ready" and waits to be killed. With "--spawn", first
// starts a shell that starts a sleep of its own, and says the group's id.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/process.h"
#include "core/workfiles.h"

int main(int argc, char** argv) {
  int first = 1;
  std::optional<pw::Child> child;
  if (argc > 1 && std::string(argv[1]) == "--spawn") {
    first = 2;
    auto c = pw::Child::spawn(pw::Command("/bin/sh", {"-c", "sleep 120 & sleep 120"}));
    if (!c) return 2;
    child.emplace(std::move(c.value()));
    std::printf("group %d\n", static_cast<int>(child->pid()));
  }
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    std::filesystem::path p = a;
    if (a.ends_with("/")) {
      p = a.substr(0, a.size() - 1);
      std::filesystem::create_directories(p / "inside");
    } else {
      std::ofstream(p) << "partial";
    }
    pw::work::note(p);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}
