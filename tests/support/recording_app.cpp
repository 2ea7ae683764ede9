/*
 * Implements the test AppContext and its helpers. emit records each event under one mutex and then
 * calls an optional hook outside it. The scope checks resolve a path and accept it when it lies
 * under any allowed root. TestHome builds a private temporary tree, points HOME, TMPDIR and the
 * XDG variables into it, and on destruction restores them and removes the tree. There are also
 * whole-file read and write helpers.
 */
#include "recording_app.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace pw::test {

// `root` starts as both the asset scope and the fs scope; both executable and resource folders
// come from the build folder.
RecordingApp::RecordingApp(fs::path r) : root(std::move(r)) {
  exe_dir = PW_BINARY_DIR;
  res_dir = fs::path(PW_BINARY_DIR) / "resources";
  asset_scopes_.push_back(root);
  fs_scopes_.push_back(root);
}

Result<void, std::string> RecordingApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::function<void(const RecordedEvent&)> hook;
  RecordedEvent recorded{std::string(event), payload};
  {
    std::lock_guard l(mu_);
    if (!emit_error_.empty()) return fail(emit_error_);
    events_.push_back(recorded);
    hook = hook_;
  }
  if (hook) hook(recorded);
  return {};
}

fs::path RecordingApp::data_dir() {
  fs::path d = root / "data" / "com.plexiwander.app";
  fs::create_directories(d);
  return d;
}
fs::path RecordingApp::executable_dir() { return exe_dir; }
fs::path RecordingApp::resource_dir() { return res_dir; }

// A path counts as inside when its path relative to a resolved scope is non-empty and does not
// start with "..". For scope /r, /r/a gives "a" and is allowed, /r itself gives "." and is
// allowed, and /r/../x gives "../x" and is refused.
bool RecordingApp::in_scopes(const std::vector<fs::path>& scopes, const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return false;
  for (auto& s : scopes) {
    fs::path cs = fs::weakly_canonical(s, ec);
    // A scope that cannot be resolved is skipped instead of failing the whole check.
    if (ec) continue;
    auto rel = c.lexically_relative(cs);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

bool RecordingApp::asset_scope_allows(const fs::path& p) { std::lock_guard l(mu_); return in_scopes(asset_scopes_, p); }
void RecordingApp::asset_scope_allow(const fs::path& p) { std::lock_guard l(mu_); asset_scopes_.push_back(p); }
bool RecordingApp::fs_scope_allows(const fs::path& p) { std::lock_guard l(mu_); return in_scopes(fs_scopes_, p); }
void RecordingApp::fs_scope_allow(const fs::path& p) { std::lock_guard l(mu_); fs_scopes_.push_back(p); }

std::vector<RecordedEvent> RecordingApp::events() const { std::lock_guard l(mu_); return events_; }
std::vector<RecordedEvent> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard l(mu_);
  std::vector<RecordedEvent> out;
  for (auto& e : events_) if (e.name == name) out.push_back(e);
  return out;
}
void RecordingApp::clear_events() { std::lock_guard l(mu_); events_.clear(); }

TestHome::TestHome() {
  const char* base = std::getenv("PW_TEST_TMP");
  // An empty PW_TEST_TMP counts as unset; mkdtemp replaces the X's in place, and the process
  // aborts if the folder cannot be made.
  std::string tmpl = (fs::path(base && *base ? base : "/tmp") / "pw-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
  for (const char* sub : {"home", "tmp", "data", "config", "cache", "runtime"}) fs::create_directories(path_ / sub);
  // The runtime folder is limited to owner-only permissions, replacing whatever the umask gave it.
  fs::permissions(path_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  auto set = [&](const char* k, fs::path v) {
    const char* old = std::getenv(k);
    // An old value is stored behind "=", so an empty entry means the variable was unset, while a
    // variable set to "" is kept as "=".
    saved_.emplace_back(k, old ? std::string("=") + old : std::string());
    ::setenv(k, v.c_str(), 1);
  };
  set("HOME", path_ / "home");
  set("TMPDIR", path_ / "tmp");
  set("XDG_DATA_HOME", path_ / "data");
  set("XDG_CONFIG_HOME", path_ / "config");
  set("XDG_CACHE_HOME", path_ / "cache");
  set("XDG_RUNTIME_DIR", path_ / "runtime");
}

// Restores each saved variable, skipping the "=" marker, then removes the tree; removal errors are
// ignored.
TestHome::~TestHome() {
  for (auto& [k, v] : saved_) {
    if (v.empty()) ::unsetenv(k.c_str());
    else ::setenv(k.c_str(), v.c_str() + 1, 1);
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Write errors are not reported; the path is returned so the call can be used as an argument.
fs::path write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace pw::test
