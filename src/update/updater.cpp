/*
 * Implements the self-updater. check fetches a small JSON feed over https and returns a Release
 * when it offers a newer semantic version for this target and architecture. download_and_install
 * then saves the package to a temporary file. install verifies the package's minisign signature,
 * checks the signed version and file name, and unpacks it into a hidden staging folder. It then
 * renames that folder into place and swaps the install root's `current` link to it. relaunch_argv
 * and launch_program find the program through that link, and older copies are removed only after
 * the switch succeeds.
 */
#include "update/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/paths.h"
#include "sidecar/install_minisign.h"

namespace fs = std::filesystem;

namespace pw::update {
namespace {

// Empty is not numeric, so an empty identifier never counts as a number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects leading zeros such as "01". The 18-digit cap keeps stoull within 64 bits, since every
  // 18-digit number is below 10^18.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::stoull(std::string(s));
}

// Keeps empty fields: "1..2" split on '.' gives "1", "", "2", and an empty input gives one empty
// field, so callers can reject empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

void curl_init_once() {
  // Runs curl_global_init once per process even when checks and downloads come from several
  // threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// https only, redirects included; the CA override exists for tests.
void secure_curl(CURL* c, const Config& cfg) {
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, ("plexiwander/" + cfg.current_version).c_str());
  if (!cfg.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg.ca_file.c_str());
}

// Fixed at compile time; it fills the {{arch}} placeholder and the "<target>-<arch>" platform key
// of the feed.
std::string arch_of_build() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that itself contains `from` is not
  // expanded again.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// A feed may hand the .minisig text as is or base64-encoded.
std::string signature_text(const std::string& sig) {
  if (sig.rfind("untrusted comment:", 0) == 0) return sig;
  // Decoded base64 is never longer than its text, so a buffer of the input's size suffices. Spaces
  // and line breaks are skipped, and text that does not decode is passed on unchanged for verify
  // to judge.
  std::string out(sig.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), sig.data(), sig.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return sig;
  out.resize(len);
  return out;
}

Result<std::string, std::string> read_all(const fs::path& p) {
  // The whole package is read into memory because the signature is checked over all of its bytes.
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Entry names must stay inside the new copy.
bool safe_entry_name(std::string_view name) {
  // Rejects absolute names and any ".." component: "a/../b" fails, while "a/..b" and "a//b" pass.
  if (name.empty() || name.front() == '/') return false;
  for (auto part : split(name, '/'))
    if (part == "..") return false;
  return true;
}

Result<void, std::string> unpack(const fs::path& package, const fs::path& into, std::uint64_t max_bytes) {
  // Accepts any archive format and compression libarchive supports. The disk writer adds
  // libarchive's own dot-dot and symlink guards on top of the name checks below.
  archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_all(in);
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM |
                                          ARCHIVE_EXTRACT_TIME);
  auto done = [&](Result<void, std::string> r) {
    archive_read_free(in);
    archive_write_free(out);
    return r;
  };
  if (archive_read_open_filename(in, package.c_str(), 64 * 1024) != ARCHIVE_OK)
    return done(fail(std::string("cannot open update package: ") + archive_error_string(in)));
  archive_entry* entry = nullptr;
  int files = 0;
  std::uint64_t unpacked = 0;
  const std::string too_big = "update package unpacks to more than " + std::to_string(max_bytes >> 20) + " MiB";
  while (true) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return done(fail(std::string("broken update package: ") + archive_error_string(in)));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.empty()) continue;  // the "./" entry itself
    if (!safe_entry_name(name)) return done(fail("unsafe path in update package: " + name));
    auto type = archive_entry_filetype(entry);
    // Only regular files and folders are unpacked. A symlink, hard link, device or fifo ends the
    // whole unpack with an error.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return done(fail("unsupported entry in update package: " + name));
    // Names were checked above; the absolute prefix is our own folder.
    archive_entry_set_pathname(entry, (into / name).c_str());
    // Masking with 0755 drops the setuid, setgid and sticky bits and write access for group and
    // others.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out, entry) != ARCHIVE_OK)
      return done(fail(std::string("cannot unpack update: ") + archive_error_string(out)));
    const void* buf;
    size_t size;
    la_int64_t offset;
    // An entry whose header declares more than the room left fails before any of its data is
    // written. max_bytes - unpacked cannot wrap, because the checks below keep unpacked at or
    // under max_bytes.
    if (archive_entry_size_is_set(entry) && std::uint64_t(std::max<la_int64_t>(0, archive_entry_size(entry))) > max_bytes - unpacked)
      return done(fail(too_big));
    std::uint64_t entry_end = 0;
    while ((r = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
      // Counted by where the data ends: a sparse entry's holes take room too.
      entry_end = std::max(entry_end, std::uint64_t(std::max<la_int64_t>(0, offset)) + size);
      // With max_bytes 100 and 60 already unpacked, a block at offset 30 of size 20 ends at 50.
      // That exceeds the 40 left, so the unpack stops.
      if (entry_end > max_bytes - unpacked) return done(fail(too_big));
      if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
        return done(fail(std::string("cannot unpack update: ") + archive_error_string(out)));
    }
    unpacked += entry_end;
    if (r != ARCHIVE_EOF) return done(fail(std::string("broken update package: ") + archive_error_string(in)));
    if (archive_write_finish_entry(out) != ARCHIVE_OK)
      return done(fail(std::string("cannot unpack update: ") + archive_error_string(out)));
    ++files;
  }
  if (files == 0) return done(fail("update package is empty"));
  return done({});
}

// The copies earlier updates made ("pw-update-<version>-XXXXXX") go once a
// newer one is current, except the one this process runs from: its files
// are still read until it ends. A copy installed otherwise is left alone.
void remove_old_copies(const fs::path& root, const fs::path& keep) {
  std::error_code ec;
  const fs::path running = fs::weakly_canonical(fs::read_symlink("/proc/self/exe", ec), ec);
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code e2;
    // Only finished copies match: staging folders start with ".pw-update-". The new copy `keep`
    // and symlinked entries are skipped.
    if (!p.filename().string().starts_with("pw-update-") || p == keep || !it->is_directory(e2) || it->is_symlink(e2))
      continue;
    const auto rel = running.lexically_relative(fs::weakly_canonical(p, e2));
    // A relative path that does not start with ".." means the running executable lies inside p.
    // For a copy root/pw-update-1.2.0-ab and a running root/pw-update-1.2.0-ab/bin/x, the path is
    // "bin/x", so that copy stays.
    if (!rel.empty() && *rel.begin() != "..") continue;
    fs::remove_all(p, e2);
  }
}

// The feed's words are not signed: the version and file name that count
// are the ones under the signature, and they must be newer than what runs.
Result<void, std::string> check_signed_release(const Config& cfg, const Release& release, std::string_view comment) {
  // The trusted comment holds tab-separated key:value fields such as version:1.3.0 and
  // file:pw.tar.gz. Unknown keys and fields without a colon are ignored, and a repeated key keeps
  // its last value.
  std::optional<std::string> version, file;
  for (auto field : split(comment, '\t')) {
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = field.substr(0, colon), value = field.substr(colon + 1);
    if (key == "version") version = std::string(value);
    if (key == "file") file = std::string(value);
  }
  if (!version) return fail(std::string("the update's signature names no version"));
  if (*version != release.version)
    return fail("the update is signed as version " + *version + ", not the offered " + release.version);
  auto signed_version = parse_semver(*version);
  if (!signed_version) return fail("invalid version: " + *version);
  auto running = parse_semver(cfg.current_version);
  // An unreadable running version also fails. An equal version counts as not newer, so an old
  // signed package cannot be reinstalled or used to downgrade.
  if (!running || compare_semver(*signed_version, *running) <= 0)
    return fail("the update " + *version + " is not newer than the running version " + cfg.current_version);
  std::string_view url = release.url;
  // The name compared is the URL's last path segment without query or fragment:
  // ".../dl/pw.tar.gz?x=1" gives "pw.tar.gz".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view name = url.substr(url.rfind('/') + 1);
  if (!file || *file != name)
    return fail("the update is signed as " + file.value_or("no file") + ", not the offered " + std::string(name));
  return {};
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Accepts a leading v or V. Build metadata after '+' is checked and then dropped, and
  // pre-release identifiers after the first '-' are kept. The core must be exactly three numbers:
  // "v1.2.3-rc.1+b7" gives 1, 2, 3 with pre-release "rc", "1".
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    for (auto id : split(build, '.')) {
      if (id.empty()) return std::nullopt;
      for (char ch : id)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // "1.2.3-" has an empty pre-release and is refused; with no dash at all, pre stays empty and
    // the version is a release.
    if (pre.empty()) return std::nullopt;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto a = parse_number(core[0]), b = parse_number(core[1]), c = parse_number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char ch : id)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numbers without leading zeros compare by length and then by text, which gives numeric
      // order at any length without conversion. A numeric identifier ranks below an alphanumeric
      // one.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // When the shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
  return cmp(a.pre.size(), b.pre.size());
}

Config default_config(const fs::path& executable_dir) {
  Config cfg;
  cfg.endpoint_base = PW_UPDATE_HOST;
  cfg.public_key = PW_UPDATE_PUBLIC_KEY;
  cfg.current_version = PW_APP_VERSION;
  cfg.arch = arch_of_build();
  // The executable is expected to sit directly inside a copy, so the copy's parent is the root
  // that holds `current` and the other copies.
  cfg.install_root = executable_dir.parent_path();
  cfg.launcher = "plexiwander";
  std::error_code ec;
  // The mark file beside the executable makes both update commands refuse to run.
  cfg.package_managed = fs::exists(executable_dir / kPackageManagedMark, ec);
  return cfg;
}

Result<std::string, std::string> feed_url(const Config& cfg) {
  const std::string invalid = "invalid endpoint URL";
  CURLU* u = curl_url();
  std::string base = cfg.endpoint_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  // Only an https URL with a non-empty host passes. scheme is read only when every call above
  // succeeded, so it is never null here.
  ok = ok && std::string_view(scheme) == "https" && host && *host;
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (!ok) return fail(invalid);
  std::string path(kFeedPath);
  replace_all(path, "{{target}}", cfg.target);
  replace_all(path, "{{arch}}", cfg.arch);
  replace_all(path, "{{current_version}}", cfg.current_version);
  return base + path;
}

std::optional<std::string> format_pub_date(std::string_view s) {
  // YYYY-MM-DD[T ]HH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  // Only the digit positions are checked; month, day and hour ranges are not.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  std::size_t i = 19;
  std::string frac = "0";
  if (s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i + 1) return std::nullopt;
    frac = std::string(s.substr(i + 1, j - i - 1));
    i = j;
  }
  std::string offset;
  auto rest = s.substr(i);
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && all_digits(rest.substr(1, 2)) &&
             all_digits(rest.substr(4, 2))) {
    offset = std::string(rest) + ":00";
  } else {
    return std::nullopt;
  }
  // Rebuilt as "date time.fraction offset", with seconds added to the offset. A "Z" time without a
  // fraction ends in ".0 +00:00:00", and "+05:30" becomes "+05:30:00".
  return std::string(s.substr(0, 10)) + " " + std::string(s.substr(11, 8)) + "." + frac + " " + offset;
}

Result<std::optional<Release>, std::string> check(const Config& cfg) {
  // The URL is checked first and then the running version, so a bad configuration fails without a
  // request.
  PW_TRY(feed_url(cfg));
  auto url = feed_url(cfg).value();
  auto current = parse_semver(cfg.current_version);
  if (!current) return fail("running version is not a semantic version: " + cfg.current_version);
  curl_init_once();
  CURL* c = curl_easy_init();
  if (!c) return fail(std::string("cannot start the feed request"));
  std::string body;
  secure_curl(c, cfg);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
    auto* b = static_cast<std::string*>(ud);
    // Returning 0 aborts the transfer, which then fails as a write error; this caps the body at 1
    // MiB.
    if (b->size() + s * n > 1024 * 1024) return 0;  // a feed is small
    b->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return fail(std::string("Could not fetch a valid release JSON from the remote: ") + curl_easy_strerror(rc));
  if (status == 204) return std::optional<Release>{};
  if (status < 200 || status > 299) return fail("Feed request failed with status: " + std::to_string(status));

  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_string())
    return fail(std::string("Could not fetch a valid release JSON from the remote"));
  Release rel;
  rel.version = j["version"].get<std::string>();
  rel.current_version = cfg.current_version;
  auto offered = parse_semver(rel.version);
  if (!offered) return fail("invalid version in the update feed: " + rel.version);
  // A version that is not newer returns no release before the platform entry is read, so a feed
  // without this platform still reports nothing newer.
  if (compare_semver(*offered, *current) <= 0) return std::optional<Release>{};
  if (j.contains("notes") && j["notes"].is_string()) rel.notes = j["notes"].get<std::string>();
  if (j.contains("pub_date") && j["pub_date"].is_string()) rel.pub_date = j["pub_date"].get<std::string>();
  // The package entry is looked up under "<target>-<arch>" and must give a string url and a string
  // signature.
  std::string platform = cfg.target + "-" + cfg.arch;
  const auto& platforms = j.contains("platforms") ? j["platforms"] : nlohmann::json();
  if (!platforms.is_object() || !platforms.contains(platform) || !platforms[platform].is_object())
    return fail("the update feed has no package for platform " + platform);
  const auto& p = platforms[platform];
  if (!p.contains("url") || !p["url"].is_string() || !p.contains("signature") || !p["signature"].is_string())
    return fail("the update feed's entry for " + platform + " lacks url or signature");
  rel.url = p["url"].get<std::string>();
  rel.signature = p["signature"].get<std::string>();
  return std::optional<Release>(std::move(rel));
}

Result<void, std::string> download(const Config& cfg, const std::string& url, const fs::path& dest,
                                   const ChunkFn& on_chunk) {
  curl_init_once();
  // The file is opened before the transfer, so an unwritable destination fails without a request.
  FILE* f = std::fopen(dest.c_str(), "wb");
  if (!f) return fail("cannot write " + dest.string() + ": " + std::strerror(errno));
  CURL* c = curl_easy_init();
  if (!c) {
    std::fclose(f);
    return fail(std::string("cannot start the download"));
  }
  // Hands the C callback the handle, the file and the progress callback. It records why the
  // callback aborted, so the final message can name the cause instead of curl's generic write
  // error.
  struct Sink {
    CURL* c;
    FILE* f;
    const ChunkFn* on_chunk;
    long bad_status = 0;
    bool write_error = false;
  } sink{c, f, &on_chunk};
  secure_curl(c, cfg);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
    auto* k = static_cast<Sink*>(ud);
    long status = 0;
    curl_easy_getinfo(k->c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {  // an error page is not the package
      k->bad_status = status;
      return 0;
    }
    if (std::fwrite(p, 1, s * n, k->f) != s * n) {
      k->write_error = true;
      return 0;
    }
    curl_off_t len = -1;
    // -1 means the server sent no length, which is reported as an unknown total.
    curl_easy_getinfo(k->c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (*k->on_chunk)
      (*k->on_chunk)(len >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(len)) : std::nullopt, s * n);
    return s * n;
  });
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  bool closed = std::fclose(f) == 0;
  // Causes are reported in this order: an HTTP status outside 2xx, then a failed write or close,
  // then any other curl error. A status of 0 means no response arrived and defers to the curl
  // error.
  if (sink.bad_status) status = sink.bad_status;
  if (status != 0 && (status < 200 || status > 299))
    return fail("Download request failed with status: " + std::to_string(status));
  if (sink.write_error || !closed) return fail("cannot write " + dest.string());
  if (rc != CURLE_OK) return fail(std::string("update download failed: ") + curl_easy_strerror(rc));
  return {};
}

Result<fs::path, std::string> install(const Config& cfg, const Release& release, const fs::path& package) {
  // Checks run in order: a configured, parsable key, then the whole package verified against the
  // signature, then the signed version and file name. Nothing is written under the install root
  // before all of them pass.
  if (cfg.public_key.empty()) return fail(std::string("no public key is configured for updates"));
  auto pk = minisign::parse_public_key(cfg.public_key);
  if (!pk) return fail(std::string("the configured update public key is malformed"));
  auto data = read_all(package);
  if (!data) return fail(data.error());
  auto signed_comment = minisign::verify(*pk, *data, signature_text(release.signature));
  if (!signed_comment) return fail("update signature check failed: " + signed_comment.error());
  PW_TRY(check_signed_release(cfg, release, *signed_comment));

  std::error_code ec;
  fs::create_directories(cfg.install_root, ec);
  // The new copy gets a fresh name beside the current one; a failure removes it.
  std::string tmpl = (cfg.install_root / (".pw-update-" + release.version + "-XXXXXX")).string();
  // mkdtemp replaces the six X's with a unique suffix in place, so tmpl then names the created
  // folder.
  if (!mkdtemp(tmpl.data())) return fail("cannot create the new copy: " + std::string(std::strerror(errno)));
  fs::path staging = tmpl;
  if (auto r = unpack(package, staging, cfg.max_unpacked_bytes); !r) {
    fs::remove_all(staging, ec);
    return fail(r.error());
  }
  // The leading dot marks an unfinished copy. Renaming drops it, so remove_old_copies only ever
  // sees whole copies: ".pw-update-1.3.0-Ab12Cd" becomes "pw-update-1.3.0-Ab12Cd".
  fs::path copy = cfg.install_root / staging.filename().string().substr(1);  // drop the leading dot
  fs::rename(staging, copy, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return fail("cannot place the new copy: " + ec.message());
  }
  // Switch `current` in one step: a new link renamed over the old one.
  std::string link_tmpl = (cfg.install_root / ".pw-current-XXXXXX").string();
  // mkstemp only reserves a unique name; the file is closed and removed so that symlink can create
  // the link there.
  int fd = mkstemp(link_tmpl.data());
  if (fd < 0) return fail("cannot switch to the new copy: " + std::string(std::strerror(errno)));
  ::close(fd);
  ::unlink(link_tmpl.c_str());
  // The link target is the copy's bare name, relative to the root. rename replaces "current" in
  // one step, so readers see either the old copy or the new one. On failure the new copy is
  // removed and the old link stays.
  if (::symlink(copy.filename().c_str(), link_tmpl.c_str()) != 0 ||
      ::rename(link_tmpl.c_str(), (cfg.install_root / "current").c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(link_tmpl.c_str());
    fs::remove_all(copy, ec);
    return fail("cannot switch to the new copy: " + err);
  }
  // Runs only after the switch. It keeps `copy` and also the copy the running process uses.
  remove_old_copies(cfg.install_root, copy);
  return copy;
}

Result<void, std::string> download_and_install(const Config& cfg, const Release& release, const ChunkFn& on_chunk,
                                               const std::function<void()>& on_finished) {
  auto tmp = make_scoped_temp_dir("pw-update-");
  if (!tmp) return fail(tmp.error());
  // The package is always saved as package.tar.gz; unpack detects its real format from the
  // contents.
  fs::path pkg = tmp->path() / "package.tar.gz";
  PW_TRY(download(cfg, release.url, pkg, on_chunk));
  // on_finished reports a complete download, before verification and unpacking.
  if (on_finished) on_finished();
  auto r = install(cfg, release, pkg);
  if (!r) return fail(r.error());
  return {};
}

std::vector<std::string> relaunch_argv(const Config& cfg) {
  // Goes through the `current` link, so it names the launcher of whichever copy was switched to
  // last.
  return {(cfg.install_root / "current" / cfg.launcher).string()};
}

fs::path launch_program(const Config& cfg, const fs::path& running) {
  const fs::path launcher = relaunch_argv(cfg).front();
  std::error_code ec;
  // Falls back to the running executable when the launcher is missing or not executable.
  if (fs::is_regular_file(launcher, ec) && ::access(launcher.c_str(), X_OK) == 0) return launcher;
  return running;
}

}  // namespace pw::update
