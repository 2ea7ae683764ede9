/*
 * Answers the pages' path commands and resolves the named application folders. base_directory maps
 * a folder name to a directory from the scope variables, the resource folder, HOME or the XDG
 * folders, then appends a relative sub path after a lexical check that it cannot climb out;
 * resolve_directory builds on it and creates missing user folders. The other commands work on the
 * strings only, except that resolve starts from the current directory, and none checks that a path
 * exists. Input strings with a NUL byte are refused.
 */
#include "framework/addons/path.h"

#include <unistd.h>

#include <cstdlib>
#include <set>

#include "core/paths.h"
#include "framework/addons/common.h"
#include "framework/scope.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

// HOME counts only when it is absolute; unset, empty or relative gives "/".
fs::path home_folder() {
  const char* h = std::getenv("HOME");
  return h && *h == '/' ? fs::path(h) : fs::path("/");
}

// A JSON string may carry an embedded NUL, which C calls would read as the end of the path, so
// such input is refused.
Result<std::string, std::string> text_arg(const Invocation& inv, std::string_view key) {
  auto s = arg<std::string>(inv, key);
  if (!s) return fail(s.error());
  if (s->find('\0') != std::string::npos) return fail(std::string("path contains a NUL byte"));
  return s;
}

Result<std::vector<std::string>, std::string> texts_arg(const Invocation& inv, std::string_view key) {
  auto v = arg<std::vector<std::string>>(inv, key);
  if (!v) return fail(v.error());
  for (const auto& s : *v)
    if (s.find('\0') != std::string::npos) return fail(std::string("path contains a NUL byte"));
  return v;
}

// Example: "a/./b/../c/" normalizes to "a/c/" and loses the slash, giving "a/c"; "/" stays "/",
// and an empty result becomes ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Trailing slashes would make filename() empty: "/a/b/" becomes "/a/b", whose filename is "b" and
// parent "/a"; "/" is kept.
fs::path strip_trailing(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Result<fs::path, std::string> base_directory(std::string_view name, std::string_view sub,
                                             const std::map<std::string, fs::path>& vars,
                                             const fs::path& resource_dir) {
  // A name in this table takes its folder only from vars; when the variable is absent the call
  // fails, with no fallback.
  static const std::map<std::string, std::string, std::less<>> from_vars = {
      {"Audio", "AUDIO"},       {"Desktop", "DESKTOP"},   {"Document", "DOCUMENT"},
      {"Download", "DOWNLOAD"}, {"Picture", "PICTURE"},   {"Video", "VIDEO"},
      {"Temp", "TEMP"},         {"AppData", "APPDATA"},   {"AppLocalData", "APPLOCALDATA"},
      {"AppConfig", "APPCONFIG"},
  };
  fs::path base;
  if (auto it = from_vars.find(name); it != from_vars.end()) {
    auto v = vars.find(it->second);
    if (v == vars.end()) return fail("the folder " + std::string(name) + " is not available");
    base = v->second;
  } else if (name == "Resource") {
    base = resource_dir;
  } else if (name == "Home") {
    base = home_folder();
  } else if (name == "Cache") {
    base = xdg_dir(XdgDir::Cache);
  } else if (name == "Config") {
    base = xdg_dir(XdgDir::Config);
  } else if (name == "Data" || name == "LocalData") {
    base = xdg_dir(XdgDir::Data);
  } else {
    return fail("unknown folder: " + std::string(name));
  }
  if (sub.empty()) return fs::path(normal(base));
  if (sub.find('\0') != std::string_view::npos) return fail(std::string("path contains a NUL byte"));
  // Normalizing first decides the check: "x/../y" becomes "y" and is allowed, "x/../../y" becomes
  // "../y" and is refused. The check is lexical only; symbolic links below the base are not
  // followed here.
  fs::path rel = fs::path(sub).lexically_normal();
  if (rel.is_absolute() || (!rel.empty() && *rel.begin() == ".."))
    return fail("path must stay inside the folder: " + std::string(sub));
  return fs::path(normal(base / rel));
}

Addon path_addon() {
  using addon::on_main;
  Addon a;
  a.name = "path";

  a.commands["resolve_directory"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto dir = arg<std::string>(inv, "directory");
    if (!dir) return fail(dir.error());
    auto sub = opt_arg<std::string>(inv, "path");
    if (!sub) return fail(sub.error());
    auto vars = scope_variables(inv.app->config().identifier);
    auto p = base_directory(*dir, sub->value_or(""), vars, inv.app->resource_dir());
    if (!p) return fail(p.error());
    // The page asks for a user folder to save into it; one that is missing (a new account, or
    // removed) is made here, since the file scope admits it only once it is there.
    static const std::set<std::string, std::less<>> user_folders = {"Audio", "Desktop", "Document", "Download", "Picture", "Video"};
    // Only the folder itself is created, never the sub path; a failure is ignored through ec and
    // the path is still returned.
    if (user_folders.contains(*dir)) {
      std::error_code ec;
      fs::create_directories(*base_directory(*dir, "", vars, inv.app->resource_dir()), ec);
    }
    return json(p->string());
  });

  a.commands["join"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto parts = texts_arg(inv, "paths");
    if (!parts) return fail(parts.error());
    // A string join: a later absolute part does not start again.
    std::string out;
    for (const auto& s : *parts) {
      if (s.empty()) continue;
      out += out.empty() ? s : "/" + s;
    }
    return json(normal(out));
  });

  a.commands["normalize"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto p = text_arg(inv, "path");
    if (!p) return fail(p.error());
    return json(normal(*p));
  });

  a.commands["resolve"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto parts = texts_arg(inv, "paths");
    if (!parts) return fail(parts.error());
    std::error_code ec;
    // If the current directory cannot be read, out starts empty, so the result stays relative.
    fs::path out = fs::current_path(ec);
    // Example: ["a", "/b", "c"] gives "/b/c" whatever the current directory.
    for (const auto& s : *parts)
      if (!s.empty()) out /= s;  // an absolute part starts again
    return json(normal(out));
  });

  a.commands["basename"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto p = text_arg(inv, "path");
    if (!p) return fail(p.error());
    auto ext = opt_arg<std::string>(inv, "ext");
    if (!ext) return fail(ext.error());
    std::string name = strip_trailing(*p).filename().string();
    // The suffix is removed only when the name is strictly longer: "report.txt" with ".txt" gives
    // "report", while ".txt" itself is kept whole.
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() &&
        name.compare(name.size() - (*ext)->size(), std::string::npos, **ext) == 0)
      name.resize(name.size() - (*ext)->size());
    return json(name);
  });

  a.commands["dirname"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto p = text_arg(inv, "path");
    if (!p) return fail(p.error());
    fs::path parent = strip_trailing(*p).parent_path();
    // "a" has no parent and gives "."; "/a" gives "/".
    return json(parent.empty() ? std::string(".") : parent.string());
  });

  a.commands["extname"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto p = text_arg(inv, "path");
    if (!p) return fail(p.error());
    // Only the last dot counts: "a.tar.gz" gives "gz"; a name like ".bashrc" has no extension in
    // std::filesystem and fails.
    std::string ext = strip_trailing(*p).extension().string();
    if (ext.empty()) return fail("no extension in " + *p);
    return json(ext.substr(1));
  });

  a.commands["is_absolute"] = on_main([](Invocation& inv) -> Result<json, std::string> {
    auto p = text_arg(inv, "path");
    if (!p) return fail(p.error());
    // A purely textual check on the first character; an empty string is not absolute.
    return json(!p->empty() && (*p)[0] == '/');
  });

  return a;
}

}  // namespace pw::fw
