/*
 * Installs, upgrades and removes conversion tools through the brew command, first mapping each
 * tool name to a package through the formula table. Each change takes a per-tool lock, checks that
 * a brew binary can be found (install may run set-up first), clears leftover download locks for
 * the package and streams the command's progress. Queries such as list, outdated and info run with
 * a two-minute limit and are read from captured output. Overrides named "brew" and "brew-helper"
 * take precedence over the file system when locating the binary and the helper.
 */
#include "sidecar/brew.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "sidecar/brew_stream.h"
#include "sidecar/brew_table.h"
#include "sidecar/install_setup.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw::package_manager {

using text::trim;

namespace {

constexpr auto kQueryTimeout = std::chrono::minutes(2);

// stat follows symlinks, so a link to a regular file counts as one.
bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void progress(AppContext& app, std::string_view tool, std::string stage, std::string message, double value) {
  download::emit_install_progress(app, {std::string(tool), std::move(stage), value, std::move(message)});
}

std::string no_mapping(std::string_view tool) {
  return "no " + std::string(kDisplayName) + " package mapping for " + std::string(tool);
}

// When no binary is found, falls back to the bare name "brew".
Command query(AppContext& app, std::vector<std::string> args) {
  auto brew = brew_binary(app);
  Command cmd(brew ? brew->string() : "brew", std::move(args));
  return cmd;
}

// Operations on one tool wait for each other: a second run would otherwise
// clean away the first one's partial download.
class ToolLocks {
 public:
  // Releases its tool in the destructor. acquire returns it as a prvalue, so exactly one Guard
  // owns each hold.
  class Guard {
   public:
    Guard(ToolLocks& l, std::string t) : locks_(l), tool_(std::move(t)) {}
    ~Guard() { locks_.release(tool_); }
   private:
    ToolLocks& locks_;
    std::string tool_;
  };
  // Waits until no other guard holds this tool. Different tools proceed in parallel.
  Guard acquire(std::string_view tool) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !busy_.count(std::string(tool)); });
    busy_.insert(std::string(tool));
    return Guard(*this, std::string(tool));
  }
 private:
  // Notifies after unlocking. Every waiter wakes and rechecks whether its own tool is free.
  void release(const std::string& tool) {
    {
      std::lock_guard l(mu_);
      busy_.erase(tool);
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

// One table for the whole process, so locks hold across all callers.
ToolLocks& tool_locks() {
  static ToolLocks locks;
  return locks;
}

}  // namespace

// The return after the switch covers values outside the enum.
std::string_view to_string(PackageManager kind) {
  switch (kind) {
    case PackageManager::Brew: return "brew";
    case PackageManager::Winget: return "winget";
    case PackageManager::Apt: return "apt";
    case PackageManager::Dnf: return "dnf";
    case PackageManager::Pacman: return "pacman";
    case PackageManager::Zypper: return "zypper";
  }
  return "brew";
}

std::string homebrew_required_text() {
  return "Installing conversion tools needs Plexiwander's helper for " + std::string(kDisplayName) +
         ", which is not set up. Click Install on a tool to set it up, then try again.";
}

// An override decides the answer when present. Otherwise the installed helper must be a regular
// file owned by uid 0.
bool helper_installed() {
  if (auto o = tool_override("brew-helper")) return !o->absent;
  struct stat st {};
  std::string path(brew::kInstalledHelper);
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

// Lookup order: the override, then the copy in the engines folder (only while the helper is
// installed), then a PATH search.
std::optional<fs::path> brew_binary(AppContext& app) {
  if (auto o = tool_override("brew")) {
    if (o->absent) return std::nullopt;
    return o->path;
  }
  fs::path stand_in = engines_dir(app) / "brew";
  if (regular_file_at(stand_in) && helper_installed()) return stand_in;
  return find_on_path("brew");
}

std::optional<PackageManager> detect(AppContext& app) {
  if (brew_binary(app)) return PackageManager::Brew;
  return std::nullopt;
}

// Only Brew and Apt have names, and Apt takes the first listed deb. A tool missing from the table
// gives none for every manager.
std::optional<std::string_view> package_name(PackageManager kind, std::string_view tool) {
  const brew::Formula* f = brew::formula_for_tool(tool);
  if (!f) return std::nullopt;
  if (kind == PackageManager::Brew) return f->name;
  if (kind == PackageManager::Apt) return f->debs[0];
  return std::nullopt;
}

// These variables turn off brew's cleanup after install, its environment hints and its analytics
// for this run.
Command build_command(AppContext& app, std::string_view verb, std::string_view package) {
  Command cmd = query(app, {std::string(verb), std::string(package)});
  cmd.setenv("HOMEBREW_NO_INSTALL_CLEANUP", "1");
  cmd.setenv("HOMEBREW_NO_ENV_HINTS", "1");
  cmd.setenv("HOMEBREW_NO_ANALYTICS", "1");
  return cmd;
}

// A failure is passed through unchanged. Only success sends the "complete" event at 100.
Result<void, std::string> finish_install(AppContext& app, std::string_view tool, Result<void, std::string> result) {
  if (!result) return result;
  clear_first_launch_prompt(tool);
  progress(app, tool, "complete", "Installed via " + std::string(kDisplayName), 100);
  return {};
}

Result<void, std::string> install(AppContext& app, std::string_view tool) {
  // The name comes from the page: checked against the table before any
  // set-up (which asks for an administrator) or lock is taken for it.
  auto package = package_name(PackageManager::Brew, tool);
  if (!package) return fail(no_mapping(tool));
  // The lock is held until return, across set-up and both install attempts.
  auto guard = tool_locks().acquire(tool);
  // Set-up runs only when no brew is found. Detection is repeated afterwards because set-up can
  // succeed and still leave no binary to find.
  if (!detect(app)) {
    PW_TRY(homebrew_setup::setup(app, tool));
    if (!detect(app)) return fail(homebrew_required_text());
  }
  cleanup_stale_brew_locks(*package);
  progress(app, tool, "installing", "Preparing…", 2);
  auto first = run_streaming(app, tool, build_command(app, "install", *package));
  if (first) return finish_install(app, tool, std::move(first));

  // A retry happens only when the lowercased error contains one of these two phrases. Any other
  // failure is returned as it is.
  std::string low = text::ascii_lower(first.error());
  if (low.find("is not there") == std::string::npos && low.find("app source") == std::string::npos)
    return finish_install(app, tool, std::move(first));

  // The forced uninstall's outcome is ignored. Locks are cleared again, and the second install's
  // result is final.
  progress(app, tool, "installing", "Repairing " + std::string(kDisplayName) + " state…", -1);
  (void)run_capture(query(app, {"uninstall", "--force", std::string(*package)}), kQueryTimeout);
  cleanup_stale_brew_locks(*package);
  return finish_install(app, tool, run_streaming(app, tool, build_command(app, "install", *package)));
}

// Unlike install, upgrade never runs set-up, and it refuses packages that brew does not list as
// its own.
Result<void, std::string> upgrade(AppContext& app, std::string_view tool) {
  auto package = package_name(PackageManager::Brew, tool);
  if (!package) return fail(no_mapping(tool));
  auto guard = tool_locks().acquire(tool);
  if (!detect(app)) return fail(homebrew_required_text());
  if (!manages_package(app, PackageManager::Brew, *package))
    return fail(std::string(tool) + " was not installed by " + std::string(kDisplayName) +
                ", so Plexiwander cannot update it");
  cleanup_stale_brew_locks(*package);
  progress(app, tool, "installing", "Updating…", 2);
  PW_TRY(run_streaming(app, tool, build_command(app, "upgrade", *package)));
  clear_first_launch_prompt(tool);
  progress(app, tool, "complete", "Updated via " + std::string(kDisplayName), 100);
  return {};
}

Result<void, std::string> uninstall(AppContext& app, std::string_view tool) {
  auto package = package_name(PackageManager::Brew, tool);
  if (!package) return fail(no_mapping(tool));
  auto guard = tool_locks().acquire(tool);
  if (!detect(app)) return fail(homebrew_required_text());
  if (!manages_package(app, PackageManager::Brew, *package))
    return fail("This copy wasn't installed by " + std::string(kDisplayName) +
                ", so Plexiwander can't remove it. Remove it with the program that installed it instead.");
  return run_streaming(app, tool, build_command(app, "uninstall", *package));
}

// Managed means "list --versions <package>" exits successfully with non-empty output. Any failure
// to run counts as not managed.
bool manages_package(AppContext& app, PackageManager kind, std::string_view package) {
  if (kind != PackageManager::Brew || !brew_binary(app)) return false;
  auto r = run_capture(query(app, {"list", "--versions", std::string(package)}), kQueryTimeout);
  return r && r->status.success() && !r->out.empty();
}

// Reads both the formulae and casks arrays. Malformed JSON gives an empty map, and entries without
// a string name and current_version are skipped. A cask with the same name as a formula overwrites
// it.
std::map<std::string, std::string> parse_outdated(std::string_view json_text) {
  std::map<std::string, std::string> out;
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  for (const char* key : {"formulae", "casks"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) continue;
    for (auto& e : *it) {
      if (!e.is_object()) continue;
      auto n = e.find("name");
      auto v = e.find("current_version");
      if (n == e.end() || v == e.end() || !n->is_string() || !v->is_string()) continue;
      out[n->get<std::string>()] = v->get<std::string>();
    }
  }
  return out;
}

std::map<std::string, std::string> outdated_packages(AppContext& app, PackageManager kind) {
  if (kind != PackageManager::Brew || !brew_binary(app)) return {};
  auto r = run_capture(query(app, {"outdated", "--json=v2"}), kQueryTimeout);
  if (!r) return {};
  return parse_outdated(r->out);
}

// Every header line is scanned and the last valid Content-Length wins. Following redirects prints
// one header block per hop, so "Content-Length: 0" on a redirect followed by "content-length:
// 5242880" gives 5242880. A leading '+' is allowed, while non-digits, more than 20 digits or
// overflow skip the line. A final value of 0 gives none.
std::optional<unsigned long long> content_length(std::string_view headers) {
  std::optional<unsigned long long> last;
  size_t pos = 0;
  while (pos <= headers.size()) {
    size_t lf = headers.find('\n', pos);
    std::string_view line = headers.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A missing newline moves pos past the end, which handles a last line without "\n" and ends
    // the loop.
    pos = lf == std::string_view::npos ? headers.size() + 1 : lf + 1;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || text::ascii_lower(line.substr(0, colon)) != "content-length") continue;
    std::string v = trim(line.substr(colon + 1));
    if (!v.empty() && v[0] == '+') v.erase(0, 1);
    if (v.empty() || v.size() > 20 || v.find_first_not_of("0123456789") != std::string::npos) continue;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    if (errno == ERANGE) continue;
    last = n;
  }
  if (last && *last == 0) return std::nullopt;
  return last;
}

// Only these two tools are sized. HOMEBREW_NO_AUTO_UPDATE keeps info from updating brew first, and
// the first cask's url is used.
std::optional<unsigned long long> cask_download_size(AppContext& app, std::string_view tool) {
  if (tool != "ebook-convert" && tool != "soffice") return std::nullopt;
  auto package = package_name(PackageManager::Brew, tool);
  if (!package || !brew_binary(app)) return std::nullopt;
  Command info = query(app, {"info", "--cask", "--json=v2", std::string(*package)});
  info.setenv("HOMEBREW_NO_AUTO_UPDATE", "1");
  auto r = run_capture(info, kQueryTimeout);
  if (!r) return std::nullopt;
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto casks = j.find("casks");
  if (casks == j.end() || !casks->is_array() || casks->empty() || !(*casks)[0].is_object()) return std::nullopt;
  auto url = (*casks)[0].find("url");
  if (url == (*casks)[0].end() || !url->is_string()) return std::nullopt;
  std::string address = url->get<std::string>();
  // Only https, and never where curl could read it as an option.
  if (address.rfind("https://", 0) != 0) return std::nullopt;
  // -sIL makes curl silent, request headers only and follow redirects. The 8 s curl limit sits
  // inside the 12 s outer limit, and both the first request and every redirect are restricted to
  // https.
  auto head = run_capture(Command("/usr/bin/curl", {"-sIL", "--max-time", "8", "--proto", "=https",
                                                    "--proto-redir", "=https", "--", address}),
                          std::chrono::seconds(12));
  if (!head) return std::nullopt;
  return content_length(head->out);
}

// Names are collected first and unlinked only after the folder is closed, so removals never
// disturb readdir. The match is case-insensitive and by substring: any entry whose name contains
// the package name and ends in ".incomplete" or ".lock" goes.
void cleanup_stale_brew_locks(std::string_view package) {
  auto cache = brew::download_cache();
  if (!cache) return;
  DIR* d = ::opendir(cache->c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  std::string pkg = text::ascii_lower(package);
  while (dirent* e = ::readdir(d)) {
    std::string name = text::ascii_lower(e->d_name);
    auto ends = [&](std::string_view s) {
      return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (name.find(pkg) != std::string::npos && (ends(".incomplete") || ends(".lock"))) doomed.push_back(e->d_name);
  }
  ::closedir(d);
  for (auto& n : doomed) ::unlink((*cache / n).c_str());
}

void clear_first_launch_prompt(std::string_view) {}

}  // namespace pw::package_manager
