// Fuzz target: any bytes, read as each archive family through the guard
// and the name rules, writing nothing.
#include <cstddef>
#include <cstdint>

#include "converters/archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* format : {"zip", "tar", "tar.gz", "tar.bz2"}) (void)pw::archive::scan_archive(data, size, format);
  return 0;
}
