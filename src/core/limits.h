// Limits that the back end and the stand-in tools share.
#pragma once

#include <cstdint>

namespace pw {

// The longest side of a picture the image routes take, in pixels: the
// ImageMagick route refuses larger sizes and limits the tool to it, the sips
// stand-in refuses a header that claims more before decoding a pixel.
inline constexpr std::uint32_t kMaxImageSide = 30000;

}  // namespace pw
