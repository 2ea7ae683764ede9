// Reading (and setting) the few Exif values that change how a picture displays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pw::exif {

// A 16- or 32-bit number, big- or little-endian.
std::uint32_t get16(const std::uint8_t* p, bool big);
std::uint32_t get32(const std::uint8_t* p, bool big);

// The orientation (1 to 8) in the first IFD of a TIFF block (an Exif
// payload after its "Exif\0\0"), or none.
std::optional<int> tiff_orientation(const std::uint8_t* tiff, std::size_t n);
// Sets that orientation where the block has one; false where it has none.
bool set_tiff_orientation(std::uint8_t* tiff, std::size_t n, int orientation);

}  // namespace pw::exif
