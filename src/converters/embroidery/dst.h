// Tajima DST embroidery designs drawn as PNG or SVG, in process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converters/active.h"
#include "converters/error.h"

namespace pw::dst {

// Positions in 0.1 mm, y growing downwards.
using Point = std::pair<std::int32_t, std::int32_t>;

struct StitchPath {
  std::vector<Point> points;
  std::size_t color = 0;
};

struct Design {
  std::vector<StitchPath> paths;
  std::size_t stitches = 0;
  std::int32_t min_x, min_y, max_x, max_y;
  // The records ran out before the end mark: a cut or damaged file, whose
  // stitches up to the cut are still drawn.
  bool cut_short = false;
};

// A needle position farther than this from the start (10 m) is no real
// design; refusing it keeps every sum and extent far from overflow.
inline constexpr std::int64_t kMaxCoordinate = 100'000;

struct DeltaBit {
  int byte;
  std::uint8_t mask;
  int value;
};
using DeltaTable = std::array<DeltaBit, 10>;
extern const DeltaTable kDxTable;
extern const DeltaTable kDyTable;

// The sum of the table's values whose bits are set in the 3-byte record.
int delta(std::span<const std::uint8_t, 3> record, const DeltaTable& table);

ConvResult<Design> parse(std::span<const std::uint8_t> bytes);
// `tick` hears the share of stitches drawn; its false (a cancel) stops the
// drawing with kCancelledText.
ConvStatus to_png(const Design& design, const std::filesystem::path& output, const WorkTick& tick = {});
std::string to_svg(const Design& design);

// What the user is told when a design without its end mark was drawn.
inline constexpr std::string_view kCutShortNotice =
    "The design file ends without its end mark, so it may be cut short or damaged: only the stitches up to "
    "that point were drawn.";

// Reads `input` and writes it as `format` ("png" or "svg") to `output`;
// `notice` hears kCutShortNotice for a design that was cut short.
ConvStatus convert(const std::filesystem::path& input, const std::filesystem::path& output,
                   std::string_view format, const WorkTick& tick = {}, std::string* notice = nullptr);

}  // namespace pw::dst
