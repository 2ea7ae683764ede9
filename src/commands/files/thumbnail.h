// The small JPEG the conversion queue shows for each input.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace pw {

// A JPEG (quality 70) whose longer side is at most 96 pixels, made by sips.
// Blocking: run it on the pool. No temporary file outlives the call. A sips
// run stuck on a file for `limit` is ended, so it cannot hold a pool thread.
inline constexpr std::chrono::seconds kThumbnailLimit{30};
Result<std::vector<std::uint8_t>, std::string> generate_thumbnail(AppContext& app, const std::string& input_path,
                                                                  std::chrono::milliseconds limit = kThumbnailLimit);

}  // namespace pw
