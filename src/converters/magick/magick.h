// The ImageMagick converter: builds the command line for the `magick`
// stand-in (tools/magick), runs it under a private resource policy and maps
// missing-delegate failures to sentences that name the missing library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"

namespace pw {

// What the ImageMagick converter takes from a request.
struct MagickOptions {
  std::optional<std::uint32_t> quality, width, height;
  std::optional<std::string> image_filters, custom_args;
  std::optional<std::uint32_t> crop_x, crop_y, crop_w, crop_h, rotate;
  std::optional<bool> flip_h, flip_v;
  std::optional<PdfImageOptions> pdf_image_options;
  // A PNG drawn over the picture at (left, top) after the turn and flips,
  // before the resize.
  std::optional<std::filesystem::path> overlay;
  std::uint32_t overlay_left = 0, overlay_top = 0;
};
MagickOptions magick_options(const ConvertRequest& request);

// Converts `input` to `output` (format from its extension) with one `magick`
// run, registered and cancellable under `input`, progress band 0.1 to 0.9.
// Camera RAW input is decoded to TIFF with the sips converter first. An
// output that holds one picture gets the first frame or page (of an icon
// file, its largest icon) and `notice` (may be null) hears what was left
// out. Returns the output path.
ConvResult<std::string> convert_with_magick(AppContext& app, const std::filesystem::path& input,
                                            const std::filesystem::path& output, const MagickOptions& options,
                                            std::string* notice = nullptr);

// The ordered `magick` argument list (reads the input only to size SVGs).
// `frame`, when given, is the only frame of the input read.
ConvResult<std::vector<std::string>> build_magick_args(const std::filesystem::path& input,
                                                       const std::filesystem::path& output,
                                                       const MagickOptions& options,
                                                       std::optional<std::uint32_t> frame = std::nullopt);

// Whether an output in this format (lower-case extension) holds several
// pictures: frames of an animation or pages.
bool holds_several_pictures(std::string_view format);

// The icons an ICO file's directory lists, as (width, height, bits per pixel).
struct IconEntry {
  std::uint32_t width = 0, height = 0, bits = 0;
};
std::vector<IconEntry> ico_entries(std::span<const std::uint8_t> file);
// The index of the largest icon (then the deepest), or none for an empty list.
std::optional<std::size_t> largest_icon(const std::vector<IconEntry>& icons);

// The folder holding the restrictive policy.xml, or none when it cannot be made.
std::optional<std::filesystem::path> ensure_magick_policy_dir();
// The fixed content of that policy.xml.
std::string_view magick_policy_xml();

// The long edge of an SVG in CSS pixels, from its opening tag.
std::optional<double> svg_intrinsic_long_edge_px(const std::filesystem::path& path);
// The -density used for an SVG input (1200 to 9600).
std::uint32_t svg_density(std::optional<double> long_edge_px);
// An SVG length ("10cm", "12.5", "3in") in CSS pixels.
std::optional<double> parse_length_px(std::string_view text);
// The value of attribute `name` (ASCII case-insensitive, matched only at an
// attribute boundary) in an opening tag.
std::optional<std::string> find_attr(std::string_view tag, std::string_view name);

// Checks one page-supplied free-form option text (filters or custom
// arguments): refuses pieces that would read or write other files or run
// programs. Returns the refusal sentence, or none when the text is safe.
std::optional<std::string> unsafe_magick_option(std::string_view text);

// The missing-library sentence for a delegate failure on an input with this
// extension (any case; empty for none).
std::string magick_delegate_message(std::string_view extension);

}  // namespace pw
