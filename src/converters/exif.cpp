/*
 * Reads and rewrites the Exif orientation inside a TIFF block. The TIFF header gives the byte
 * order and the first IFD's offset; orientation_at walks that IFD's 12-byte entries for tag
 * 0x0112, and the two getters and the setter then use the two-byte value 8 bytes into that entry,
 * in the block's own byte order.
 */
#include "converters/exif.h"

#include <utility>

namespace pw::exif {

std::uint32_t get16(const std::uint8_t* p, bool big) {
  return big ? static_cast<std::uint32_t>(p[0] << 8 | p[1]) : static_cast<std::uint32_t>(p[1] << 8 | p[0]);
}

std::uint32_t get32(const std::uint8_t* p, bool big) {
  return big ? (static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                static_cast<std::uint32_t>(p[2]) << 8 | p[3])
             : (static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
                static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
}

namespace {

// Where the orientation entry's value lies in a TIFF block, and its byte order.
std::optional<std::pair<std::size_t, bool>> orientation_at(const std::uint8_t* tiff, std::size_t n) {
  if (n < 8) return std::nullopt;
  bool big;
  if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
  else if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
  else return std::nullopt;
  const std::uint64_t ifd = get32(tiff + 4, big);
  // The offset is widened to 64 bits, so an IFD offset near the top of the 32-bit range cannot
  // wrap below n and pass this bound check.
  if (ifd + 2 > n) return std::nullopt;
  const std::uint32_t count = get16(tiff + ifd, big);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = ifd + 2 + 12ull * i;
    // An entry that runs past the block is skipped and the walk goes on; 10 bytes are enough to
    // reach the value's two bytes at e + 8.
    if (e + 10 > n) continue;
    if (get16(tiff + e, big) == 0x0112) return std::pair{static_cast<std::size_t>(e + 8), big};
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> tiff_orientation(const std::uint8_t* tiff, std::size_t n) {
  auto at = orientation_at(tiff, n);
  if (!at) return std::nullopt;
  int v = static_cast<int>(get16(tiff + at->first, at->second));
  // A stored value outside 1 to 8 is reported as no orientation.
  if (v >= 1 && v <= 8) return v;
  return std::nullopt;
}

bool set_tiff_orientation(std::uint8_t* tiff, std::size_t n, int orientation) {
  auto at = orientation_at(tiff, n);
  if (!at) return false;
  const auto v = static_cast<std::uint8_t>(orientation);
  // The value is written as 16 bits with a zero high byte: orientation 6 becomes the bytes 00 06
  // in big-endian order and 06 00 in little-endian order.
  tiff[at->first] = at->second ? 0 : v;
  tiff[at->first + 1] = at->second ? v : 0;
  return true;
}

}  // namespace pw::exif
