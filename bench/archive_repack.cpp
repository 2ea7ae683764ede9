// archive_repack INPUT OUTPUT: one convert_archive run, for timing against
// bsdtar from bench/archive_repack.sh.
#include <cstdio>

#include "converters/archive/archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: archive_repack INPUT OUTPUT\n");
    return 2;
  }
  auto r = pw::convert_archive(argv[1], argv[2]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
