/*
 * Keeps the files and folders that the asset protocol and file commands may reach, and answers
 * asset requests from them. A PathScope is filled from "$VAR/..." patterns resolved through
 * scope_variables, from single paths and from denied folders. Each check works on the canonical
 * path, refuses anything under a denied folder, then looks for an allowed file or folder.
 * Configured folders that were missing at setup wait in PendingRoots and join during a later check
 * that misses. serve_asset_file runs the check, opens the file, and either hands it over for
 * streaming or reads one byte range into the body.
 */
#include "framework/scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::fw {

namespace {
// Canonicalisation fails for a path that does not exist, so such a path becomes nullopt and the
// caller refuses it.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// An unset or empty HOME gives an empty path, and unsafe_scope_root then guards only the
// filesystem root.
fs::path home_folder() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::path();
}
}  // namespace

// Compares component by component, so "/a/bc" is not within "/a/b", and a path with fewer
// components than dir fails at its end.
bool path_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// "/" is always refused. Otherwise a root is refused when home lies at or below it: "/home" and
// "$HOME" are refused, but "$HOME/Music" is not.
bool unsafe_scope_root(const fs::path& root, const fs::path& home) {
  if (root == root.root_path()) return true;
  if (home.empty()) return false;
  std::error_code ec;
  fs::path h = fs::weakly_canonical(home, ec);
  if (ec) h = home;
  return path_within(h, root);
}

// A denied folder may not exist yet, so only its existing part is resolved; on error the lexical
// form is kept for comparison.
fs::path denied_form(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : c;
}

void PendingRoots::add(const fs::path& root) {
  std::lock_guard lock(mu_);
  roots_.push_back(root);
}

// Each root that now resolves to a directory leaves the list in canonical form; roots still
// missing, or not directories, stay for a later call.
std::vector<fs::path> PendingRoots::take_arrived() {
  std::vector<fs::path> arrived;
  std::lock_guard lock(mu_);
  std::erase_if(roots_, [&](const fs::path& r) {
    std::error_code ec;
    fs::path c = fs::canonical(r, ec);
    if (ec || !fs::is_directory(c, ec)) return false;
    arrived.push_back(c);
    return true;
  });
  return arrived;
}

void PathScope::add_patterns(const std::vector<std::string>& patterns,
                             const std::map<std::string, fs::path>& vars) {
  for (const auto& pat : patterns) {
    // A pattern without a leading '$' is a literal path, and it is dropped without a word if it
    // does not exist.
    if (pat.empty() || pat[0] != '$') {
      allow(pat);
      continue;
    }
    auto slash = pat.find('/');
    std::string var = pat.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto it = vars.find(var);
    if (it == vars.end()) continue;
    std::string rest = slash == std::string::npos ? "" : pat.substr(slash + 1);
    fs::path root = rest == "**" || rest == "*" || rest.empty() ? it->second : it->second / rest;
    std::error_code ec;
    // Only a root that does not exist is kept pending; an existing root refused as unsafe is
    // dropped.
    if (!allow(root) && !fs::exists(root, ec)) pending_.add(root);
  }
}

bool PathScope::allow(const fs::path& path) {
  auto c = canonical_or_none(path);
  if (!c) return false;
  std::error_code ec;
  bool dir = fs::is_directory(*c, ec);
  // The home-folder test applies to folders only; a single file under $HOME can still be allowed.
  if (dir && unsafe_scope_root(*c, home_folder())) return false;
  std::lock_guard lock(mu_);
  (dir ? dirs_ : files_).push_back(*c);
  return true;
}

bool PathScope::matches(const fs::path& c) const {
  std::lock_guard lock(mu_);
  for (const auto& f : files_)
    if (c == f) return true;
  for (const auto& d : dirs_)
    if (path_within(c, d)) return true;
  return false;
}

void PathScope::deny(const fs::path& folder) {
  std::lock_guard lock(mu_);
  denied_.push_back(denied_form(folder));
}

bool PathScope::allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  auto c = canonical_or_none(path);
  if (!c) return false;
  {
    // Denied folders win over any grant. This block ends before matches, which takes the same
    // non-recursive mutex.
    std::lock_guard lock(mu_);
    for (const auto& d : denied_)
      if (path_within(*c, d)) return false;
  }
  if (matches(*c)) return true;
  // Pending folders are retried only on a miss, so a hit costs no extra filesystem checks;
  // arrivals pass the same home test as allow.
  auto arrived = pending_.take_arrived();
  if (arrived.empty()) return false;
  {
    const fs::path home = home_folder();
    std::lock_guard lock(mu_);
    for (const auto& d : arrived)
      if (!unsafe_scope_root(d, home)) dirs_.push_back(d);
  }
  return matches(*c);
}

// Compares parent_path exactly, so dir must be canonical to match the stored files.
bool PathScope::holds_file_in(const fs::path& dir) const {
  std::lock_guard lock(mu_);
  for (const auto& f : files_)
    if (f.parent_path() == dir) return true;
  return false;
}

std::map<std::string, fs::path> scope_variables(const std::string& identifier) {
  std::map<std::string, fs::path> v;
  const char* home_env = std::getenv("HOME");
  fs::path home = home_env ? home_env : "/";
  // The user's folders, with the usual English names where none is set.
  auto folder = [&](UserDir which, const char* english) { return user_dir(which).value_or(home / english); };
  v["AUDIO"] = folder(UserDir::Music, "Music");
  v["DESKTOP"] = folder(UserDir::Desktop, "Desktop");
  v["DOCUMENT"] = folder(UserDir::Documents, "Documents");
  v["DOWNLOAD"] = folder(UserDir::Download, "Downloads");
  v["PICTURE"] = folder(UserDir::Pictures, "Pictures");
  v["VIDEO"] = folder(UserDir::Videos, "Videos");
  if (auto t = private_temp_dir()) v["TEMP"] = *t;
  if (auto d = pw::data_dir()) {
    v["APPDATA"] = *d;
    v["APPLOCALDATA"] = *d;
  }
  v["APPCONFIG"] = xdg_dir(XdgDir::Config) / identifier;
  return v;
}

RangeParse parse_range(std::string_view h, uint64_t size, ByteRange& out) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  h = trim(h);
  if (h.substr(0, 6) != "bytes=") return RangeParse::None;
  h.remove_prefix(6);
  auto comma = h.find(',');
  std::string_view range_text = trim(h.substr(0, comma));
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return RangeParse::None;
  auto parse_num = [](std::string_view s, uint64_t& v) {
    // No more than 19 digits are accepted, because every 19-digit number is below 2^64, so v
    // cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    return true;
  };
  std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
  uint64_t x = 0, y = 0;
  // The suffix form on a 1000-byte file: "-300" gives 700-999, and "-5000" gives 0-999. "-0", or
  // any suffix against an empty file, is unsatisfiable.
  if (a.empty()) {
    if (!parse_num(b, y)) return RangeParse::None;
    if (y == 0 || size == 0) return RangeParse::Unsatisfiable;
    out.start = y >= size ? 0 : size - y;
    out.end = size - 1;
    return RangeParse::Ok;
  }
  if (!parse_num(a, x)) return RangeParse::None;
  if (b.empty()) {
    // An open end runs to the last byte; for an empty file the start test below returns
    // Unsatisfiable.
    y = size == 0 ? 0 : size - 1;
  } else {
    // A reversed range such as "100-50" counts as malformed, and the caller then serves the whole
    // file; an end past the file is clamped.
    if (!parse_num(b, y) || y < x) return RangeParse::None;
    if (y >= size) y = size - 1;
  }
  if (x >= size) return RangeParse::Unsatisfiable;
  out.start = x;
  out.end = y;
  return RangeParse::Ok;
}

namespace {
constexpr uint64_t kMaxRangeBytes = 8u << 20;

SchemeResponse forbidden() {
  SchemeResponse r;
  r.status = 403;
  r.reason = "Forbidden";
  r.content_type = "text/plain";
  r.body = "Forbidden";
  return r;
}

std::string type_by_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::string> types = {
      {".mp4", "video/mp4"},   {".m4v", "video/mp4"},   {".webm", "video/webm"}, {".mov", "video/quicktime"},
      {".ogv", "video/ogg"},   {".ogg", "audio/ogg"},   {".3gp", "video/3gpp"},  {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},   {".aac", "audio/aac"},   {".wav", "audio/wav"},   {".flac", "audio/flac"},
      {".aif", "audio/aiff"},  {".aiff", "audio/aiff"}, {".png", "image/png"},   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"},   {".webp", "image/webp"}, {".svg", "image/svg+xml"},
      {".avif", "image/avif"}, {".bmp", "image/bmp"},   {".tif", "image/tiff"},  {".tiff", "image/tiff"},
      {".pdf", "application/pdf"}, {".txt", "text/plain"}, {".html", "text/html"}, {".json", "application/json"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}
}  // namespace

SchemeResponse serve_asset_file(const PathScope& scope, std::string_view url_path,
                                std::optional<std::string> range_header) {
  std::string decoded = percent_decode(url_path);
  // "asset://localhost/%2Fhome%2F..." decodes to "//home/..."; one leading slash is the URL's.
  while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
  fs::path path(decoded);
  if (decoded.find('\0') != std::string::npos || !scope.allows(path)) return forbidden();
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || readable_kind(real) != ReadableKind::Regular) return forbidden();
  // Opened non-blocking and checked again on the open file: this runs on the
  // main thread, which a FIFO swapped in would hold.
  int raw_fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw_fd < 0) return forbidden();
  // Shared so that the streaming side can keep the descriptor open after this returns; it is
  // closed when the last owner lets go.
  auto fd = std::shared_ptr<const int>(new int(raw_fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  // The earlier type check went by name; this one is on the opened descriptor, so a file swapped
  // in between is caught.
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return forbidden();
  uint64_t size = uint64_t(st.st_size);

  SchemeResponse r;
  r.content_type = type_by_extension(real);
  r.headers.push_back({"Accept-Ranges", "bytes"});
  r.headers.push_back({"Access-Control-Allow-Origin", "*"});
  ByteRange range;
  RangeParse parsed = range_header ? parse_range(*range_header, size, range) : RangeParse::None;
  if (parsed == RangeParse::Unsatisfiable) {
    r.status = 416;
    r.reason = "Range Not Satisfiable";
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return r;
  }
  // Whole-file answers are not read here: the path, the shared descriptor and the length are
  // handed over for streaming.
  if (parsed != RangeParse::Ok) {
    r.stream_file = real;
    r.stream_fd = fd;
    r.stream_length = size;
    r.headers.push_back({"Content-Length", std::to_string(size)});
    return r;
  }
  uint64_t start = 0, len = size;
  {
    // Open-ended ranges from media players get a bounded part; they ask again.
    if (range.end - range.start + 1 > kMaxRangeBytes) range.end = range.start + kMaxRangeBytes - 1;
    start = range.start;
    len = range.end - range.start + 1;
    r.status = 206;
    r.reason = "Partial Content";
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                              std::to_string(range.end) + "/" + std::to_string(size)});
  }
  r.body.resize(len);
  size_t got = 0;
  while (got < len) {
    // pread uses an explicit offset and leaves the descriptor's position alone. Interrupted reads
    // are retried, and end of file or an error stops early.
    ssize_t n = ::pread(*fd, r.body.data() + got, len - got, off_t(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  // If fewer bytes were read, Content-Length follows the shortened body, while Content-Range still
  // names the requested span.
  r.body.resize(got);
  r.headers.push_back({"Content-Length", std::to_string(r.body.size())});
  return r;
}

}  // namespace pw::fw
