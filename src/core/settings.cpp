#include "core/settings.h"

#include <fstream>

namespace pw {

std::optional<nlohmann::json> setting(AppContext& app, const std::string& key) {
  if (auto reader = app.state<SettingsReader>(); reader && reader->get) return reader->get(key);
  std::ifstream in(app.data_dir() / "settings.json");
  if (!in) return std::nullopt;
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc.contains(key)) return std::nullopt;
  return doc[key];
}

}  // namespace pw
