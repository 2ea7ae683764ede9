/*
 * Looks up one settings key, asking a registered SettingsReader first and otherwise reading and
 * parsing settings.json from the data folder on every call.
 */
#include "core/settings.h"

#include <fstream>
#include <sstream>

#include "core/json_text.h"

namespace pw {

std::optional<nlohmann::json> setting(AppContext& app, const std::string& key) {
  if (auto reader = app.state<SettingsReader>(); reader && reader->get) return reader->get(key);
  std::ifstream in(app.data_dir() / "settings.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With a repeated key the last one counts; a missing file, a parse failure or a document that is
  // not an object all give none.
  auto doc = json_text::read(text.str(), json_text::RepeatedKeys::LastWins);
  if (!doc || !doc->is_object() || !doc->contains(key)) return std::nullopt;
  return (*doc)[key];
}

}  // namespace pw
