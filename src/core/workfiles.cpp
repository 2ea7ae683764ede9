/*
 * Keeps a journal of work paths for this process: note and forget update an in-memory count per
 * absolute, normalised path and append "+" or "-" lines to a file in the data folder's "work"
 * directory, which this process holds flock-locked for its whole life. The file is opened lazily
 * on the first note, with only one attempt. Other journals are probed with a non-blocking lock: a
 * held one belongs to a live process and its replayed paths count as in use, while an unheld one
 * is a dead process's, whose listed paths of our name forms the sweep removes before unlinking the
 * journal.
 */
#include "core/workfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "core/paths.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace pw::work {

namespace {

constexpr std::string_view kSuffix = ".journal";

// "a/../b" and "b" give the same key; if absolute fails, the path is normalised as given, and
// symlinks are never resolved.
std::string key_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

// One entry a line; the bytes that would end a line, and the escape itself,
// are escaped.
std::string encode(std::string_view path) {
  std::string out;
  for (char c : path) {
    // "a\nb" becomes "a%0Ab" and "%" becomes "%25", so percent_decode in replay gives the path
    // back.
    if (c == '%' || c == '\n' || c == '\r') {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<fs::path> journal_dir() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  fs::path dir = *data / "work";
  std::error_code ec;
  // An existing folder is no error.
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  return dir;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The paths a journal still lists: every "+" not cancelled by a later "-".
std::map<std::string, int> replay(std::string_view text) {
  // Counts, so a path noted twice needs two "-" lines to drop out.
  std::map<std::string, int> live;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // A last line with no newline is dropped as torn, and a line under two bytes carries no path.
    if (nl == std::string_view::npos || line.size() < 2) continue;  // a torn last line
    std::string path = text::percent_decode(line.substr(1));
    if (line[0] == '+') {
      ++live[path];
    } else if (line[0] == '-') {
      auto it = live.find(path);
      if (it != live.end() && --it->second <= 0) live.erase(it);
    }
  }
  return live;
}

class Journal {
 public:
  void note(const fs::path& p) {
    std::lock_guard lock(mutex_);
    std::string key = key_of(p);
    // The count is kept even when the file cannot be opened, so own() still reports this process's
    // paths.
    ++live_[key];
    if (open_locked()) write_all(fd_, "+" + encode(key) + "\n");
  }

  void forget(const fs::path& p) {
    std::lock_guard lock(mutex_);
    std::string key = key_of(p);
    auto it = live_.find(key);
    // Forgetting a path never noted changes nothing.
    if (it == live_.end()) return;
    if (--it->second <= 0) live_.erase(it);
    if (fd_ < 0) return;
    // Nothing left: start the file afresh instead of letting it grow.
    if (live_.empty() && ::ftruncate(fd_, 0) == 0) return;
    write_all(fd_, "-" + encode(key) + "\n");
  }

  std::set<std::string> own() {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (auto& [k, n] : live_) out.insert(k);
    return out;
  }

  std::string name() {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  bool open_locked() {
    if (fd_ >= 0) return true;
    // A failed first open is not retried on later notes; the journal then lives only in memory.
    if (tried_) return false;
    tried_ = true;
    auto dir = journal_dir();
    if (!dir) return false;
    std::random_device rd;
    // The process id plus a random number keeps names apart across processes and reused ids.
    std::string base = std::to_string(::getpid()) + "-" + std::to_string(rd());
    // Locked under a name the sweep ignores, then renamed: a sweep never
    // sees the journal of a live process unlocked.
    fs::path staging = *dir / ("." + base);
    // O_EXCL so an existing staging file is never taken over.
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The lock is taken before the rename, so the ".journal" name never appears unlocked; the
    // staging name lacks the suffix, so open_other_journals skips it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(staging.c_str(), (*dir / (base + std::string(kSuffix))).c_str()) != 0) {
      ::unlink(staging.c_str());
      ::close(fd);
      return false;
    }
    // name_ lets open_other_journals skip this process's own journal.
    name_ = base + std::string(kSuffix);
    fd_ = fd;
    // What was noted before the journal could open.
    for (auto& [k, n] : live_)
      for (int i = 0; i < n; ++i) write_all(fd_, "+" + encode(k) + "\n");
    return true;
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool tried_ = false;
  std::string name_;
  std::map<std::string, int> live_;
};

Journal& journal() {
  // Never deleted, so the descriptor and its lock last until the process ends instead of being
  // dropped by static destruction.
  static Journal* j = new Journal;  // lives as long as the process: its lock is the sign of life
  return *j;
}

struct OtherJournal {
  fs::path path;
  int fd;
  bool alive;
};

std::vector<OtherJournal> open_other_journals() {
  std::vector<OtherJournal> out;
  auto dir = journal_dir();
  if (!dir) return out;
  const std::string mine = journal().name();
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Names without the suffix, or that are only the suffix, are skipped.
    if (name == mine || name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    // O_NOFOLLOW so a symlink in the folder is not followed.
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A failed lock means another process holds it; any failure counts as alive, so such a journal
    // is never swept. A lock that succeeds stays ours until the descriptor closes.
    bool alive = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    out.push_back({it->path(), fd, alive});
  }
  return out;
}

}  // namespace

void note(const fs::path& path) {
  // An empty path is ignored.
  if (!path.empty()) journal().note(path);
}

void forget(const fs::path& path) {
  if (!path.empty()) journal().forget(path);
}

// ".report.pw-ab12.pdf" matches as a staged output, "pw-x" by prefix, and "report.pdf" not at all.
bool is_work_name(std::string_view name) {
  if (name.starts_with("pw-") || name.starts_with("plexiwander") || name.starts_with(".plexiwander") ||
      name.starts_with(".tmp"))
    return true;
  // A staged output: "." stem ".pw-" token, extension.
  return name.size() > 1 && name[0] == '.' && name.find(".pw-", 1) != std::string_view::npos;
}

std::set<std::string> paths_in_use() {
  // This process's paths come from memory, not from its file.
  std::set<std::string> out = journal().own();
  for (auto& j : open_other_journals()) {
    // Journals of dead processes are left for the sweep; closing the descriptor releases any lock
    // taken while probing.
    if (j.alive)
      for (auto& [k, n] : replay(read_all(j.fd))) out.insert(k);
    ::close(j.fd);
  }
  return out;
}

std::size_t sweep_orphans() {
  std::size_t removed = 0;
  for (auto& j : open_other_journals()) {
    if (!j.alive) {
      for (auto& [k, n] : replay(read_all(j.fd))) {
        fs::path p(k);
        // Only absolute paths whose file name is one of our work forms are removed; any other
        // entry is left alone.
        if (!p.is_absolute() || !is_work_name(p.filename().string())) continue;
        std::error_code ec;
        // symlink_status makes a dangling symlink count as present, and remove_all removes the
        // link itself rather than its target.
        if (!fs::exists(fs::symlink_status(p, ec))) continue;
        // A path counts only when something was removed without error.
        if (fs::remove_all(p, ec) > 0 && !ec) ++removed;
      }
      ::unlink(j.path.c_str());
    }
    ::close(j.fd);
  }
  return removed;
}

}  // namespace pw::work
