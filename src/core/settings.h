// How the back end reads a key of "settings.json". The application registers
// a reader backed by its settings store, so a value the page has just set
// counts before it reaches the file; without one (tests, tools) the file in
// data_dir() is read.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace pw {

struct SettingsReader {
  std::function<std::optional<nlohmann::json>(const std::string& key)> get;
};

// The key's value, or none when it is not set or the store cannot be read.
std::optional<nlohmann::json> setting(AppContext& app, const std::string& key);

}  // namespace pw
