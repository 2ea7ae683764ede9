// Runs the PNG pass on one file in a process of its own, so a test can give
// it OpenMP settings (thread counts) that a running test process cannot change.
//   test_png_pass_host FILE QUALITY
#include <cstdio>
#include <cstdlib>

#include "converters/png/png_pass.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto r = pw::compress_png(argv[1], static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
