/*
 * File-system helpers for temporary work and for placing outputs. make_temp_dir creates unique
 * folders under a per-user root that private_temp_dir checks for type, owner and mode. TempDir and
 * StagedOutput note their paths with work:: and remove them on destruction unless released or
 * committed. StagedOutput writes under a hidden random name beside the destination, and commit
 * renames it into place; replace_file and move_file build on it and on copy_file_bytes.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "core/text.h"
#include "core/workfiles.h"

namespace fs = std::filesystem;

namespace pw {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<fs::path, std::string> private_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  // The uid in the name keeps users who share /tmp apart: uid 1000 gets /tmp/plexiwander-1000.
  fs::path dir = base / ("plexiwander-" + std::to_string(::getuid()));
  // A folder that already exists is accepted here, so the checks below must guard against a folder
  // or link placed there first. lstat does not follow links, so a symlink fails the folder check.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + dir.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail("cannot read " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(dir.string() + " belongs to another user");
  // A folder of ours with wider permission bits is narrowed back to 0700 rather than refused.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("cannot protect " + dir.string() + ": " + errno_text(errno));
  return dir;
}

ReadableKind readable_kind(const fs::path& path) {
  struct stat st {};
  // A path we may not look at is the reader's own failure to report.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ReadableKind::Missing : ReadableKind::Regular;
  if (S_ISDIR(st.st_mode)) return ReadableKind::Folder;
  if (!S_ISREG(st.st_mode)) return ReadableKind::Other;
  // O_NONBLOCK keeps open from hanging if the path was swapped for a FIFO after stat, and fstat on
  // the descriptor confirms that the file actually opened is regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadableKind::Missing : ReadableKind::Regular;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? ReadableKind::Regular : ReadableKind::Other;
}

std::string not_regular_text(std::string_view path) { return "not a regular file: " + std::string(path); }

namespace {
constexpr const char* kAppFolder = "com.plexiwander.app";
}  // namespace

// Only an absolute value is used. An empty or relative one falls back to the default under home,
// so for Data a value of "data" gives home/.local/share.
fs::path xdg_base(XdgDir which, const char* value, const fs::path& home) {
  if (value && *value == '/') return value;
  switch (which) {
    case XdgDir::Data: return home / ".local" / "share";
    case XdgDir::Config: return home / ".config";
    case XdgDir::Cache: break;
  }
  return home / ".cache";
}

fs::path xdg_dir(XdgDir which) {
  const char* glib = which == XdgDir::Data     ? g_get_user_data_dir()
                     : which == XdgDir::Config ? g_get_user_config_dir()
                                               : g_get_user_cache_dir();
  return xdg_base(which, glib, g_get_home_dir());
}

std::optional<fs::path> xdg_runtime_dir() {
  // GLib answers the cache folder when the variable is unset, which is no
  // runtime folder at all.
  const char* v = g_getenv("XDG_RUNTIME_DIR");
  if (!v || *v != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path, std::string> data_dir() {
  fs::path dir = xdg_dir(XdgDir::Data) / kAppFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

fs::path cache_dir() { return xdg_dir(XdgDir::Cache) / kAppFolder; }

// mkdtemp fills in the six X's in tmpl's own buffer, so tmpl holds the created name afterwards.
Result<fs::path, std::string> make_temp_dir(const std::string& prefix) {
  auto root = private_temp_dir();
  if (!root) return fail(root.error());
  std::string tmpl = (root.value() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return fail("cannot create a temporary folder: " + errno_text(errno));
  return fs::path(tmpl);
}

// Each path is noted with work:: while the folder lives. The destructor and release both forget
// it, and after release the folder stays on disk.
TempDir::TempDir(fs::path p) : path_(std::move(p)) { work::note(path_); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  work::forget(path_);
}

void TempDir::release() {
  work::forget(path_);
  path_.clear();
}

Result<TempDir, std::string> make_scoped_temp_dir(const std::string& prefix) {
  auto p = make_temp_dir(prefix);
  if (!p) return fail(p.error());
  return TempDir(p.value());
}

// Each of the eight characters is picked from 36, using a generator per thread seeded from
// random_device, so threads share no state.
static std::string random_token() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 8; ++i) s += digits[rng() % 36];
  return s;
}

// The staging file sits in the destination's own folder, so commit's rename stays on one file
// system. "out.JPG" asked as "jpg" stages as ".out.pw-<token>.JPG", while "out.txt" asked as
// "docx" keeps its whole name: ".out.txt.pw-<token>.docx".
StagedOutput::StagedOutput(fs::path destination, std::string_view extension)
    : destination_(std::move(destination)) {
  const std::string own = destination_.extension().string();
  const std::string ext = extension.empty() ? own : "." + std::string(extension);
  // "x.JPG" asked as "jpg" keeps its own: only a missing or other one is replaced.
  const bool keeps_own = extension.empty() || text::ascii_lower(own) == text::ascii_lower(ext);
  const std::string stem = keeps_own ? destination_.stem().string() : destination_.filename().string();
  std::string name = "." + stem + ".pw-" + random_token() + (keeps_own ? own : ext);
  staging_ = destination_.parent_path() / name;
  work::note(staging_);
}

// The moved-from object is marked done, so its destructor leaves the staged file to its new owner.
StagedOutput::StagedOutput(StagedOutput&& o) noexcept
    : destination_(std::move(o.destination_)), staging_(std::move(o.staging_)), done_(o.done_) {
  o.done_ = true;
}

StagedOutput::~StagedOutput() {
  if (done_) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
  work::forget(staging_);
}

// With nothing staged, the destination is left untouched. rename replaces an existing destination
// in one step, and on failure done_ stays false, so the destructor removes the staged file.
Result<void, std::string> StagedOutput::commit() {
  std::error_code ec;
  if (!fs::exists(staging_, ec)) return fail("the output file was not written");
  fs::rename(staging_, destination_, ec);
  if (ec) return fail("cannot move the output into place: " + ec.message());
  done_ = true;
  work::forget(staging_);
  return {};
}

Result<void, std::string> replace_file(const fs::path& destination, std::span<const std::uint8_t> bytes) {
  StagedOutput staged(destination);
  {
    std::ofstream out(staged.path(), std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
  }
  return staged.commit();
}

// rename works only within one file system. Across devices the bytes are copied instead, replacing
// to, and then from is removed.
Result<void, std::string> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (ec != std::errc::cross_device_link) return fail(ec.message());
  if (!copy_file_bytes(from, to, true, ec)) return fail(ec.message());
  fs::remove(from, ec);
  return {};
}

// Compares device and inode when both paths exist, so hard links and different spellings of one
// file match. Otherwise it compares weakly_canonical forms, so two spellings of a path not yet
// created can also match.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  auto ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::optional<fs::path> user_dir(UserDir which) {
  GUserDirectory dir = G_USER_DIRECTORY_DESKTOP;
  switch (which) {
    case UserDir::Desktop: dir = G_USER_DIRECTORY_DESKTOP; break;
    case UserDir::Documents: dir = G_USER_DIRECTORY_DOCUMENTS; break;
    case UserDir::Download: dir = G_USER_DIRECTORY_DOWNLOAD; break;
    case UserDir::Music: dir = G_USER_DIRECTORY_MUSIC; break;
    case UserDir::Pictures: dir = G_USER_DIRECTORY_PICTURES; break;
    case UserDir::Videos: dir = G_USER_DIRECTORY_VIDEOS; break;
  }
  // GLib keeps the strings it handed out when a value changes, so callers on
  // other threads never see one freed.
  g_reload_user_special_dirs_cache();
  const char* found = g_get_user_special_dir(dir);
  if (!found || !*found) return std::nullopt;
  return fs::path(found);
}

// Creates to with from's permission bits; without replace, an existing to makes open fail with
// EEXIST. The copy goes through copy_file_range in 1 MiB steps, or through a 64 KiB read and write
// buffer once that is refused. On any error, to is unlinked and ec holds the errno.
bool copy_file_bytes(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                     std::error_code& ec) {
  ec.clear();
  auto failed = [&](int err) {
    ec = std::error_code(err, std::generic_category());
    return false;
  };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EINVAL;
    ::close(in);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : err);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return failed(err);
  }
  int err = 0;
  bool plain = false;  // copy_file_range refused: read and write
  std::string buffer;
  while (true) {
    ssize_t n;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
      // Both descriptors use their file positions, so the plain loop carries on where
      // copy_file_range stopped.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        plain = true;
        buffer.resize(1 << 16);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      // Short writes are repeated until all n bytes are out. A failed write sets n to -1, so the
      // checks below see the error.
      for (ssize_t put = 0; n > 0 && put < n;) {
        ssize_t w = ::write(out, buffer.data() + put, static_cast<size_t>(n - put));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          n = -1;
          break;
        }
        put += w;
      }
    }
    // EINTR restarts the step. n == 0 is end of file and ends the loop with err still 0.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
  }
  ::close(in);
  // Closing the written file can report a delayed write error, which is kept only if nothing
  // failed before it.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0) return true;
  ::unlink(to.c_str());
  return failed(err);
}

}  // namespace pw
