// The PNG pass run after a conversion wrote a PNG: optional palette
// quantisation (libimagequant) and a lossless optimiser (libpng decode,
// libdeflate compress). The smallest candidate replaces the file, and only
// when it is smaller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"

namespace pw {

// Shrinks the PNG at `path` in place; quality 100 or more is lossless only.
// Rewrites the file at most once, at the end.
ConvStatus compress_png(const std::filesystem::path& path, std::uint32_t quality);

// `new_png` with the iCCP chunk of `source_png` (when it has one before its
// first IDAT) inserted after IHDR.
std::vector<std::uint8_t> with_source_iccp(std::span<const std::uint8_t> new_png,
                                           std::span<const std::uint8_t> source_png);

// The Failed error of a quantiser step.
ConversionError qerr(std::string_view step, int liq_error);

// The lossless optimiser alone: the smallest re-encoding of `png` with the
// same pixels, or `png` itself when nothing smaller was found.
Result<std::vector<std::uint8_t>, std::string> optimise_png_lossless(std::span<const std::uint8_t> png);

}  // namespace pw
