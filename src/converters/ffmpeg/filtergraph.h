// Filter graphs that come from the page (videoFilter, audioFilter, the value
// of "-filter:" in the free arguments), read the way ffmpeg reads them, so
// that only filters that neither load code nor open files or sockets run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pw {

struct GraphFilter {
  std::string name;  // without its "@instance"
  // In order; a value given without a key has none (ffmpeg gives it to the
  // filter's options in their declared order).
  std::vector<std::pair<std::optional<std::string>, std::string>> options;
};

// The filters of `graph` with their options unescaped, or "ffmpeg filter
// graph not understood: {graph}".
Result<std::vector<GraphFilter>, std::string> parse_filter_graph(std::string_view graph);

// Why `graph` may not run, naming the filter (and the option) at fault, or
// nothing when it may.
std::optional<std::string> refused_filter_graph(std::string_view graph);

}  // namespace pw
