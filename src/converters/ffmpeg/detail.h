// Helpers shared by the files of this module; not part of its interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace pw::ffmpeg_detail {

using text::is_space;
std::string_view trim_ascii(std::string_view s);
std::vector<std::string> split_words(std::string_view text);
// Lines end at a line feed; a carriage return before it is dropped.
void for_each_line(std::string_view text, const std::function<void(std::string_view)>& fn);

// The silence limit of runs and the time limit of probes, in milliseconds.
extern std::atomic<long long> watchdog_ms;

}  // namespace pw::ffmpeg_detail
