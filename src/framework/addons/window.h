// "plugin:window|…": what a page may ask of its window, and the window's
// "pw://resize" event (targeted at that window).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

Addon window_addon();

struct SizeArg {
  double width = 0, height = 0;
  bool logical = true;
};
// {Logical: {width, height}} or {Physical: {width, height}}.
Result<SizeArg, std::string> parse_size(const nlohmann::json& value);

}  // namespace pw::fw
