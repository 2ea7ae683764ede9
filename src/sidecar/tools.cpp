#include "sidecar/tools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/process.h"
#include "core/text.h"
#include "sidecar/standins.h"

namespace fs = std::filesystem;

namespace pw {

namespace {


constexpr std::array<std::string_view, 12> kKnownTools = {
    "ffmpeg", "magick", "pandoc", "soffice", "gs", "qpdf", "ebook-convert", "tesseract",
    "sips", "textutil", "qlmanage", "afconvert"};

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool executable_file_at(const fs::path& p) { return regular_file_at(p) && ::access(p.c_str(), X_OK) == 0; }

ToolInfo hit(std::string_view tool, std::string source, fs::path path, std::optional<std::string> version) {
  ToolInfo t;
  t.name = std::string(tool);
  t.source = std::move(source);
  t.path = std::move(path);
  t.version = std::move(version);
  t.available = true;
  return t;
}

ToolInfo miss(std::string_view tool, std::string source) {
  ToolInfo t;
  t.name = std::string(tool);
  t.source = std::move(source);
  return t;
}

std::optional<fs::path> path_lookup(std::string_view name) { return find_on_path(name); }

// The source a not-found answer carries for each tool.
std::string miss_source(std::string_view tool) {
  if (tool == "gs" || tool == "qpdf" || tool == "tesseract" || tool == "ebook-convert" || tool == "soffice")
    return "system";
  if (tool == "sips" || tool == "textutil" || tool == "qlmanage" || tool == "afconvert") return "builtin";
  return "none";
}

// The first existing regular file of `candidates` as a checker hit.
ToolInfo check_candidates(std::string_view tool, const std::vector<std::optional<fs::path>>& candidates,
                          std::string_view probe) {
  for (auto& c : candidates) {
    if (c && regular_file_at(*c)) return hit(tool, "system", *c, get_version(*c, probe));
  }
  return miss(tool, "system");
}

}  // namespace

fs::path engines_dir(AppContext& app) { return app.executable_dir() / "engines"; }
fs::path managed_prefix(AppContext& app) { return app.data_dir() / "brew" / "bin"; }

std::vector<fs::path> managed_tool_folders(AppContext& app) {
  const fs::path data = app.data_dir();
  if (data.empty()) return {};
  std::vector<fs::path> out = {data / "brew"};
  for (auto tool : kKnownTools) out.push_back(data / std::string(tool));
  return out;
}

std::optional<fs::path> find_engine_tool(AppContext& app, std::string_view name) {
  if (auto o = tool_override(name)) {
    if (o->absent) return std::nullopt;
    return o->path;
  }
  fs::path exe_dir = app.executable_dir();
  if (exe_dir.empty()) return std::nullopt;
  fs::path p = exe_dir / "engines" / std::string(name);
  if (!regular_file_at(p)) return std::nullopt;
  return p;
}

std::optional<ToolOverride> tool_override(std::string_view tool) {
#ifdef PW_TEST_HOOKS
  const char* dir = std::getenv("PW_TOOL_OVERRIDE_DIR");
  if (!dir || !*dir) return std::nullopt;
  fs::path base(dir);
  std::error_code ec;
  if (fs::exists(base / (std::string(tool) + ".absent"), ec)) return ToolOverride{true, std::nullopt};
  fs::path script = base / std::string(tool);
  if (executable_file_at(script)) return ToolOverride{false, script};
  return std::nullopt;
#else
  (void)tool;
  return std::nullopt;
#endif
}

std::optional<fs::path> find_binary(const fs::path& folder, std::string_view name) {
  // Folders on the current walk, by device and inode: a link back to one of
  // them (a loop) is not entered again. Folders seen before by another way
  // are not searched twice either.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::function<std::optional<fs::path>(const fs::path&)> walk = [&](const fs::path& dir) -> std::optional<fs::path> {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (!seen.emplace(st.st_dev, st.st_ino).second) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      entries.push_back(std::move(n));
    }
    ::closedir(d);
    for (auto& n : entries) {
      fs::path p = dir / n;
      struct stat est {};
      bool is_dir = ::stat(p.c_str(), &est) == 0 && S_ISDIR(est.st_mode);
      if (is_dir) {
        if (auto found = walk(p)) return found;
      } else if (n == name) {
        return p;
      }
    }
    return std::nullopt;
  };
  return walk(folder);
}

namespace {

// What makes a binary the same one: a tool replaced, rebuilt or installed
// again gets a new inode or new times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct CachedProbe {
  FileIdentity identity;
  Result<Captured, std::string> answer;
};

std::mutex probe_mutex;
std::map<std::pair<std::string, std::vector<std::string>>, CachedProbe> probe_cache;
std::atomic<long long> probe_timeout_ms{10'000};

Result<Captured, std::string> run_probe(const fs::path& path, std::string_view arg) {
  return cached_probe(path, {std::string(arg)}, probe_timeout());
}

// The first trimmed line of a probe's answer: standard output, else error.
std::optional<std::string> version_line(const Captured& r) {
  const std::string& raw = !r.out.empty() ? r.out : r.err;
  std::string lossy = text::utf8_lossy(raw);
  auto lf = lossy.find('\n');
  std::string first = lf == std::string::npos ? lossy : lossy.substr(0, lf);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  std::string v = text::trim(first);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::chrono::milliseconds probe_timeout() { return std::chrono::milliseconds(probe_timeout_ms.load()); }
void set_probe_timeout_for_tests(std::chrono::milliseconds limit) { probe_timeout_ms = limit.count(); }

Result<Captured, std::string> cached_probe(const fs::path& path, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout) {
  auto identity = identity_of(path);
  auto key = std::make_pair(path.string(), args);
  if (identity) {
    std::lock_guard lock(probe_mutex);
    auto it = probe_cache.find(key);
    if (it != probe_cache.end() && it->second.identity == *identity) return it->second.answer;
  }
  Command cmd(path.string(), args);
  cmd.stdin_null = true;
  auto config = private_tool_config(cmd);
  auto answer = run_capture(cmd, timeout);
  // Only a probe that ran and succeeded is kept: one cut short, or failing
  // for want of a library that may be installed meanwhile, is asked again.
  if (identity && answer && !answer->timed_out && answer->status.success()) {
    std::lock_guard lock(probe_mutex);
    probe_cache.insert_or_assign(std::move(key), CachedProbe{*identity, answer});
  }
  return answer;
}

std::optional<TempDir> private_tool_config(Command& cmd) {
  if (fs::path(cmd.program).filename() != "ebook-convert") return std::nullopt;
  auto dir = make_scoped_temp_dir("pw-calibre-");
  // Without a folder of its own it would write into the home folder.
  if (!dir) return std::nullopt;
  cmd.setenv("CALIBRE_CONFIG_DIRECTORY", (dir->path() / "config").string());
  cmd.setenv("CALIBRE_CACHE_DIRECTORY", (dir->path() / "cache").string());
  return std::move(dir.value());
}

std::optional<std::string> get_version(const fs::path& path, std::string_view arg) {
  auto r = run_probe(path, arg);
  if (!r) return std::nullopt;
  return version_line(*r);
}

std::optional<std::string> get_libreoffice_version(const fs::path& path) { return get_version(path, "--version"); }

std::optional<ToolInfo> system_info(std::string_view tool, const fs::path& path, std::string_view version_arg) {
  if (tool == "ffmpeg") {
    // One run both proves the copy works and gives its version. A probe cut
    // short by its time limit proves nothing (a busy machine): the copy is
    // kept, without a version, and asked again next time.
    auto r = run_probe(path, version_arg);
    if (r && r->timed_out) return hit(tool, "system", path, std::nullopt);
    if (!r || !r->status.success()) {
      std::fprintf(stderr, "[plexiwander] ignoring broken system %s at %s\n", std::string(tool).c_str(),
                   path.c_str());
      return std::nullopt;
    }
    return hit(tool, "system", path, version_line(*r));
  }
  return hit(tool, "system", path, get_version(path, version_arg));
}

namespace {

// "sips: error while loading shared libraries: libvips.so.42: cannot open
// shared object file": the library's name ("libvips").
std::optional<std::string> missing_library(const std::string& err) {
  const std::string key = "error while loading shared libraries: ";
  auto at = err.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string lib = err.substr(at + key.size());
  lib = lib.substr(0, lib.find_first_of(":\n"));
  if (auto so = lib.find(".so"); so != std::string::npos) lib.resize(so);
  return lib.empty() ? std::nullopt : std::optional<std::string>(lib);
}

ToolInfo missing_standin(std::string_view tool, std::string source, std::string missing) {
  ToolInfo t = miss(tool, std::move(source));
  t.missing = std::move(missing);
  return t;
}

bool imagemagick_present() {
  if (auto o = tool_override("convert-im6.q16")) return !o->absent;
  return executable_file_at(standins::kImageMagickConvert);
}

}  // namespace

std::optional<ToolInfo> bundled_info(AppContext& app, std::string_view tool, std::string_view version_arg) {
  // The Part bundles qpdf, tesseract and ffmpeg; our stand-in magick and a
  // bundled pandoc live in the same folder.
  if (tool != "qpdf" && tool != "tesseract" && tool != "ffmpeg" && tool != "magick" && tool != "pandoc")
    return std::nullopt;
  fs::path exe_dir = app.executable_dir();
  if (exe_dir.empty()) return std::nullopt;
  fs::path candidate = exe_dir / "engines" / std::string(tool);
  if (!regular_file_at(candidate)) return std::nullopt;
  if (tool == "magick" && !imagemagick_present()) return std::nullopt;  // see resolve_tool
  return hit(tool, "bundled", candidate, get_version(candidate, version_arg));
}

ToolInfo not_found(std::string_view tool) { return miss(tool, "none"); }

ToolInfo check_native(AppContext& app, std::string_view tool) {
  const bool known = tool == "sips" || tool == "textutil" || tool == "qlmanage" || tool == "afconvert";
  std::string_view probe = !known ? "--version" : tool == "afconvert" ? "-hf" : "-h";
  fs::path path;
  if (auto o = tool_override(tool)) {
    if (o->absent) return miss(tool, "builtin");
    path = *o->path;
  } else {
    path = known ? engines_dir(app) / std::string(tool) : fs::path(std::string(tool));
    if (!regular_file_at(path)) return miss(tool, "builtin");
  }
  if (tool == "textutil" && !check_libreoffice(app).available)
    return missing_standin(tool, "builtin", standins::kLibreOfficeName);
  auto r = run_probe(path, probe);
  if (!r) return missing_standin(tool, "builtin", std::string(tool));
  if (auto lib = missing_library(r->err)) return missing_standin(tool, "builtin", *lib);
  return hit(tool, "builtin", path, version_line(*r));
}

ToolInfo check_ghostscript(AppContext& app) {
  return check_candidates("gs", {managed_prefix(app) / "gs", path_lookup("gs")}, "--version");
}
ToolInfo check_qpdf(AppContext& app) {
  return check_candidates("qpdf", {managed_prefix(app) / "qpdf", path_lookup("qpdf")}, "--version");
}
ToolInfo check_tesseract(AppContext& app) {
  return check_candidates("tesseract", {managed_prefix(app) / "tesseract", path_lookup("tesseract")}, "--version");
}
ToolInfo check_calibre(AppContext& app) {
  return check_candidates("ebook-convert", {path_lookup("ebook-convert")}, "--version");
}
namespace {
// Where soffice is, without running it: the test override, LibreOffice's
// program folder, the search path.
std::optional<fs::path> find_soffice() {
  if (auto o = tool_override("soffice")) return o->absent ? std::nullopt : o->path;
  for (auto& c : {std::optional<fs::path>("/usr/lib/libreoffice/program/soffice"), path_lookup("soffice")})
    if (c && regular_file_at(*c)) return c;
  return std::nullopt;
}
}  // namespace

ToolInfo check_libreoffice(AppContext&) {
  auto soffice = find_soffice();
  if (!soffice) return miss("soffice", "system");
  return hit("soffice", "system", *soffice, get_libreoffice_version(*soffice));
}

std::optional<fs::path> libreoffice_program_dir() {
  auto soffice = find_soffice();
  if (!soffice) return std::nullopt;
  // /usr/bin/soffice is a link into the program folder.
  std::error_code ec;
  fs::path real = fs::canonical(*soffice, ec);
  if (ec) return std::nullopt;
  return real.parent_path();
}

ToolInfo resolve_tool(AppContext& app, std::string_view tool, std::string_view version_arg) {
  // The macOS tools (our stand-ins).
  if (tool == "sips" || tool == "textutil" || tool == "qlmanage" || tool == "afconvert") return check_native(app, tool);

  // Names this lookup does not know.
  bool known = false;
  for (auto k : kKnownTools) known = known || k == tool;
  if (!known) return not_found(tool);

  if (auto o = tool_override(tool)) {
    if (o->absent) return miss(tool, miss_source(tool));
    return hit(tool, "system", *o->path, get_version(*o->path, version_arg));
  }

  // Bundled copies and the checkers.
  if (tool != "ffmpeg") {
    // The Part's bundled qpdf and tesseract, and our stand-in magick, come
    // first; pandoc is looked for there only after the general search.
    if (tool != "pandoc")
      if (auto b = bundled_info(app, tool, version_arg)) return *b;
    if (tool == "gs") return check_ghostscript(app);
    if (tool == "soffice") return check_libreoffice(app);
    if (tool == "ebook-convert") return check_calibre(app);
    if (tool == "qpdf") {
      auto q = check_qpdf(app);
      if (q.available) return q;
    }
    if (tool == "tesseract") {
      auto t = check_tesseract(app);
      if (t.available) return t;
    }
  }

  // The general search.
  std::error_code ec;
  fs::path data = app.data_dir();
  if (data.empty()) return not_found(tool);
  fs::create_directories(data, ec);
  if (ec || !fs::is_directory(data, ec)) return not_found(tool);

  fs::path sub = data / std::string(tool);
  if (fs::is_directory(sub, ec)) {
    if (auto m = find_binary(sub, tool)) return hit(tool, "managed", *m, get_version(*m, version_arg));
  }

  fs::path prefixed = data / "brew" / "bin" / std::string(tool);
  if (regular_file_at(prefixed)) {
    if (auto s = system_info(tool, prefixed, version_arg)) return *s;
  }

  if (auto on_path = path_lookup(tool)) {
    if (auto s = system_info(tool, *on_path, version_arg)) return *s;
  }

  if (auto b = bundled_info(app, tool, version_arg)) return *b;
  // Our magick found without ImageMagick behind it: that is what is missing.
  if (tool == "magick" && regular_file_at(engines_dir(app) / "magick"))
    return missing_standin(tool, "none", standins::kImageMagickName);
  return not_found(tool);
}

}  // namespace pw
