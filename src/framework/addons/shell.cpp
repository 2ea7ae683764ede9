/*
 * Opens links from the pages in the desktop's default program through GIO, once shell_open_allowed
 * has accepted the text.
 */
#include "framework/addons/shell.h"

#include <gio/gio.h>

#include <cctype>

#include "framework/addons/common.h"

using nlohmann::json;

namespace pw::fw {

namespace {
// Only s is lowered, so prefix must be given in lowercase.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}
}  // namespace

bool shell_open_allowed(std::string_view url) {
  // Any space, control byte or DEL anywhere refuses the whole link.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (std::string_view web : {"http://", "https://"}) {
    if (!starts_with_nocase(url, web)) continue;
    std::string_view rest = url.substr(web.size());
    return !rest.empty() && rest.front() != '/' && rest.front() != '\\';
  }
  // "mailto:" alone fails; an address must follow.
  if (starts_with_nocase(url, "mailto:")) return url.size() > 7;
  return false;
}

Addon shell_addon() {
  Addon a;
  a.name = "shell";
  a.commands["open"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    auto url = arg<std::string>(inv, "path");
    if (!url) return fail(url.error());
    if (!shell_open_allowed(*url)) return fail("only http, https and mailto links may be opened: " + *url);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &err)) {
      // GIO may report failure without an error, which this covers.
      std::string text = err ? err->message : "no program opens it";
      if (err) g_error_free(err);
      return fail("could not open " + *url + ": " + text);
    }
    return json(nullptr);
  });
  return a;
}

}  // namespace pw::fw
