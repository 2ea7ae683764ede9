// Post-conversion passes on written images: fitting a lossy image into a
// byte budget by searching the encoder quality, and removing private
// metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

// Where the search came to: the file's size, and whether it fits.
struct FitOutcome {
  std::uint64_t size = 0;
  bool fits = true;
};

// Re-encodes the jpg/jpeg/webp/heic/heif file at `path` (bisection over the
// quality, at most 7 trials) until it fits `target_bytes`; other formats are
// left alone. A budget no trial meets leaves the smallest trial, which does
// not fit. Rewrites the file at most once.
ConvResult<FitOutcome> shrink_to_target(AppContext& app, const std::filesystem::path& path, std::string_view format,
                                        std::uint64_t target_bytes, std::uint32_t quality);

// What the user is told of a budget that was not met: "The smallest it gets
// at this size is 4.6 KB. ..." (sizes as the page writes them).
std::string missed_target_notice(std::uint64_t smallest);

// Removes Exif/XMP/IPTC/comments from the file (keeping the orientation).
// JPEG, PNG and WebP are rewritten by segment or chunk; TIFF and HEIC are
// encoded again without metadata, HEIC at `quality` (none: the encoder's
// default, as the conversion had); other formats are left alone. Error: a
// message text.
Result<void, std::string> strip_file(const std::filesystem::path& path,
                                     std::optional<std::uint32_t> quality = std::nullopt);

// Whether strip_file encodes the pixels of this format again (TIFF, HEIC)
// rather than only dropping metadata.
bool strip_encodes_again(std::string_view format);

// Gives the JPEG at `path` the Exif block of the JPEG `from` (camera, date
// taken, location) in place of its own, its orientation upright: for a
// picture drawn anew from that photo as it shows. Nothing changes when `from`
// holds none. Error: a message text.
Result<void, std::string> carry_jpeg_exif(const std::filesystem::path& from, const std::filesystem::path& path);

// The JPEG without Exif, XMP, IPTC and comment segments, with an
// orientation-only Exif block when the photo was rotated.
Result<std::vector<std::uint8_t>, std::string> strip_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace pw
