// pw-trace INPUT OUTPUT: the tracer on one file, for benchmarks.
#include <cstdio>

#include "converters/trace/image_tracer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pw-trace INPUT OUTPUT.svg\n");
    return 2;
  }
  auto traced = pw::trace_file(argv[1], argv[2]);
  if (!traced) {
    std::fprintf(stderr, "pw-trace: %s\n", traced.error().c_str());
    return 1;
  }
  return 0;
}
