/*
 * Collects the command-line arguments that are links of the configured URL schemes into a shared
 * DeepLinks state when the add-on starts, and lets pages read them back through get_current. The
 * mutex in DeepLinks guards the list, so the setter and readers can run on different threads.
 */
#include "framework/addons/deep_link.h"

#include <cctype>

#include "framework/addons/common.h"
#include "framework/addons/process.h"

using nlohmann::json;

namespace pw::fw {

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mu_);
  return links_;
}

void DeepLinks::set_current(std::vector<std::string> links) {
  std::lock_guard lock(mu_);
  links_ = std::move(links);
}

std::vector<std::string> scheme_links(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto colon = a.find(':');
    // An argument with no colon, or with the colon first (":x"), has no scheme to compare.
    if (colon == std::string::npos || colon == 0) continue;
    std::string scheme = a.substr(0, colon);
    // Only the argument's copy of the scheme is lowered, so `schemes` must already be lower case;
    // "MyApp:open" matches "myapp" and is kept unchanged.
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& s : schemes)
      if (scheme == s) {
        out.push_back(a);
        break;
      }
  }
  return out;
}

Addon deep_link_addon() {
  Addon a;
  a.name = "deep-link";
  a.init = [](App& app) -> Result<void, std::string> {
    auto links = std::make_shared<DeepLinks>();
    auto args = own_command_line();
    // The first argument is the program itself, not a link.
    if (!args.empty()) args.erase(args.begin());
    links->set_current(scheme_links(args, app.config().url_schemes));
    app.states().manage<DeepLinks>(links);
    return {};
  };
  a.commands["get_current"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    auto links = inv.app->states().get<DeepLinks>();
    if (!links) return json(nullptr);
    auto now = links->current();
    // A missing state and an empty list both answer null, never an empty array.
    if (now.empty()) return json(nullptr);
    return json(now);
  });
  return a;
}

}  // namespace pw::fw
