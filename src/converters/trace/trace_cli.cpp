// pw-trace INPUT OUTPUT: the tracer on one PNG or JPEG, for benchmarks.
#include <cstdio>

#include "converters/trace/own_readers.h"

// Exits with 2 on wrong usage and 1 when the input isn't taken by the tracer's own readers,
// tracing fails, or the SVG can't be written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pw-trace INPUT.png|jpg OUTPUT.svg\n");
    return 2;
  }
  auto svg = pw::trace_with_own_readers(argv[1], pw::trace_settings(), {});
  if (!svg) {
    std::fprintf(stderr, "pw-trace: %s is not a PNG or JPEG that the tracer reads itself\n", argv[1]);
    return 1;
  }
  // The outer value is empty only for unreadable kinds of input; the inner one holds the trace or
  // why it failed.
  if (!*svg) {
    std::fprintf(stderr, "pw-trace: %s\n", svg->error().c_str());
    return 1;
  }
  if (auto written = pw::write_svg(**svg, argv[2]); !written) {
    std::fprintf(stderr, "pw-trace: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
