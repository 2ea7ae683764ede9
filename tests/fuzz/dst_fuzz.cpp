// Fuzz target: any bytes as a DST design; a parsed design is also drawn as SVG.
#include <cstddef>
#include <cstdint>

#include "converters/embroidery/dst.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto design = pw::dst::parse(std::span<const std::uint8_t>(data, size));
  if (design) (void)pw::dst::to_svg(*design);
  return 0;
}
