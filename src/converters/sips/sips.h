// The sips converter and WebP encoding. On Linux `sips` is our
// stand-in tools/sips (libvips and libraw), found by the tool lookup in
// executable_dir()/engines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converters/active.h"
#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"

namespace pw {

// The camera RAW extensions (lower case, exactly three letters).
bool is_apple_raw(std::string_view extension);
// Input in the read set and output in the write set (lower-case extensions).
bool sips_supports(std::string_view input_extension, std::string_view output_extension);
// The word sips takes after "-s" "format", or none ("webp" included).
std::optional<std::string_view> sips_format_token(std::string_view output_extension);

// What the sips converter takes from a request.
struct SipsOptions {
  std::optional<std::uint32_t> quality = {}, width = {}, height = {}, rotate = {};
  std::optional<bool> flip_horizontal = {}, flip_vertical = {};
};
SipsOptions sips_options(const ConvertRequest& request);

// Converts `input` to the format of `output`'s extension with one sips run
// (registered under the input path, progress band 0.1 to 0.9). Every frame
// or page reaches an output that holds them (GIF, WebP, TIFF, PDF); other
// outputs take the first, and `notice` (may be null) hears that the rest
// were left out. WebP goes through a temporary PNG encoded in the process,
// or, for a JPEG or a plain PNG that is not resized, turned or flipped, is
// encoded straight from the input decoded here (no sips run); inputs that
// may hold frames (GIF, WebP, TIFF, HEIC) are written as WebP by the
// stand-in, animated when they are. Returns the output path.
ConvResult<std::string> convert_with_sips(AppContext& app, const std::filesystem::path& input,
                                          const std::filesystem::path& output, const SipsOptions& options = {},
                                          std::string* notice = nullptr);

// The sips arguments for a run that writes `written` with the
// format word `format` (exposed for tests).
std::vector<std::string> sips_arguments(std::string_view format, const std::filesystem::path& input,
                                        const std::filesystem::path& written, const SipsOptions& options);

// The libwebp quality factor for a requested quality: none 75, 0 gives 1,
// above 100 gives 100.
float webp_quality(std::optional<std::uint32_t> quality);

// Packed 8-bit RGB (3 channels) or RGBA (4) rows.
struct DecodedImage {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

// A JPEG (not CMYK, not damaged), or an 8-bit RGB or RGBA PNG without a
// transparent colour, decoded for the WebP encoder: the very pixels the
// stand-in's intermediate would carry, without writing it. None for any
// other file, which takes the stand-in's route; a picture larger than WebP
// allows fails.
ConvResult<std::optional<DecodedImage>> decode_for_webp(std::span<const std::uint8_t> file);

// Encodes 8-bit RGB or RGBA pixels as lossy WebP, exactly as `cwebp -q Q`
// does on the same pixels. `tick` (may be empty) hears the encoder's
// progress; when it answers false the encoding stops as cancelled.
ConvResult<std::vector<std::uint8_t>> encode_pixels_to_webp(const std::uint8_t* pixels, int width, int height,
                                                            int channels, std::optional<std::uint32_t> quality,
                                                            const WorkTick& tick);

// Encodes an 8-bit RGB or RGBA PNG as lossy WebP, exactly as `cwebp -q Q`
// does on the same pixels.
ConvResult<std::vector<std::uint8_t>> encode_png_to_webp(std::span<const std::uint8_t> png,
                                                         std::optional<std::uint32_t> quality);
// The same encoder on RGBA pixels (stride = 4 × width).
ConvResult<std::vector<std::uint8_t>> encode_rgba_to_webp(const std::uint8_t* rgba, int width, int height,
                                                          std::optional<std::uint32_t> quality);

}  // namespace pw
