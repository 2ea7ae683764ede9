/*
 * Watches the chosen folder trees for file renames and hands each paired rename to a single worker
 * thread. A Watcher owns one inotify descriptor and a reader thread: it arms the root folders on
 * the caller's thread, then walks subfolders and reads events on its own. Move halves are joined
 * through pair and queued with post. The worker, started once and never stopped, takes renames in
 * order and calls handle with the latest registered app, while ignore marks let the program's own
 * renames pass unconverted.
 */
#include "watch/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "watch/rename.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace pw::watch {

// Each entry is resolved with canonical, so links and relative parts are gone before the checks.
// Entries that are not strings, do not resolve or are not directories are skipped without a
// message.
std::vector<fs::path> watched_folders(AppContext& app, const nlohmann::json& values) {
  std::vector<fs::path> out;
  if (!values.is_array()) return out;
  std::error_code ec;
  const char* home_env = std::getenv("HOME");
  const fs::path home = home_env && *home_env ? fs::weakly_canonical(home_env, ec) : fs::path();
  for (const auto& v : values) {
    if (!v.is_string()) continue;
    fs::path p = fs::canonical(v.get<std::string>(), ec);
    if (ec || !fs::is_directory(p, ec)) continue;
    // This is HOME as seen from p. With HOME /home/u, p /home gives u and p /home/u gives ".",
    // neither starting with "..", so p holds HOME and is refused. p /home/u/Pictures gives ".."
    // and is kept.
    const auto rel = home.lexically_relative(p);
    const bool holds_home = !home.empty() && !rel.empty() && *rel.begin() != "..";
    if (p == p.root_path() || holds_home || !app.fs_scope_allows(p)) {
      std::fprintf(stderr, "[plexiwander] rename watch: %s is not watched: it is HOME, holds it or lies outside the file scope\n",
                   p.c_str());
      continue;
    }
    out.push_back(p);
  }
  return out;
}

namespace {

struct Half {
  fs::path path;
  Clock::time_point seen;
};
std::mutex g_seen_mu;
std::unordered_map<std::uint32_t, Half> g_seen;

std::mutex g_ignored_mu;
// Expired marks are dropped lazily on each ignore or is_ignored call, always under g_ignored_mu.
std::map<fs::path, Clock::time_point> g_ignored;

void drop_old_marks() {
  auto now = Clock::now();
  for (auto it = g_ignored.begin(); it != g_ignored.end();)
    it = now - it->second >= std::chrono::seconds(10) ? g_ignored.erase(it) : std::next(it);
}

// The worker's channel: unbounded, never closed.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Rename> items;
};
Channel& channel() {
  // Allocated and never freed, so the detached worker can still wait on it while statics are
  // destroyed at exit.
  static auto* c = new Channel;
  return *c;
}
std::atomic<AppContext*> g_app{nullptr};
std::once_flag g_worker_once;

}  // namespace

std::optional<Rename> pair(std::uint32_t cookie, const fs::path& path, Clock::time_point now) {
  std::lock_guard lock(g_seen_mu);
  for (auto it = g_seen.begin(); it != g_seen.end();)
    it = now - it->second.seen >= std::chrono::seconds(2) ? g_seen.erase(it) : std::next(it);
  auto it = g_seen.find(cookie);
  if (it == g_seen.end()) {
    g_seen.emplace(cookie, Half{path, now});
    return std::nullopt;
  }
  fs::path stored = std::move(it->second.path);
  g_seen.erase(it);
  if (stored == path) return std::nullopt;
  std::error_code ec;
  bool stored_there = fs::exists(fs::symlink_status(stored, ec));
  bool path_there = fs::exists(fs::symlink_status(path, ec));
  // Which half is the old name is decided by what exists now, not by arrival order: the path still
  // present is the destination.
  if (!stored_there && path_there) return Rename{stored, path};
  if (stored_there && !path_there) return Rename{path, stored};
  // Both gone: the file was renamed on at once. inotify reports the old name
  // first, and the worker needs this step to know where the file came from.
  if (!stored_there && !path_there) return Rename{stored, path};
  return std::nullopt;
}

void ignore(const fs::path& path) {
  std::lock_guard lock(g_ignored_mu);
  drop_old_marks();
  g_ignored[path] = Clock::now();
}

bool is_ignored(const fs::path& path) {
  std::lock_guard lock(g_ignored_mu);
  drop_old_marks();
  // Erasing makes the mark one-shot, so a second rename to the same path is seen.
  return g_ignored.erase(path) > 0;
}

void post(Rename rename) {
  auto& c = channel();
  {
    std::lock_guard lock(c.mu);
    c.items.push_back(std::move(rename));
  }
  c.cv.notify_one();
}

void start_worker(AppContext& app) {
  // Stored on every call, before call_once, so a later app replaces the one the running worker
  // uses.
  g_app.store(&app);
  std::call_once(g_worker_once, [] {
    std::thread([] {
      auto& c = channel();
      for (;;) {
        Rename r;
        {
          std::unique_lock lock(c.mu);
          c.cv.wait(lock, [&] { return !c.items.empty(); });
          r = std::move(c.items.front());
          c.items.pop_front();
        }
        // The app is read for each rename after the queue lock is released, so handle runs while
        // new posts keep arriving.
        if (AppContext* app = g_app.load()) handle(*app, r);
      }
    }).detach();
  });
}

namespace {

// IN_CREATE matters only for new folders; file creations are dropped in on_event.
constexpr std::uint32_t kDirMask = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DONT_FOLLOW | IN_ONLYDIR;

// One inotify instance and its thread, which arms the subfolders and then
// reads the events.
class Watcher {
 public:
  Watcher(AppContext& app, std::shared_ptr<ArmingHooks> hooks) : app_(app), hooks_(std::move(hooks)) {}
  ~Watcher() {
    // Order matters: stopping_ ends a walk in progress, the eventfd write wakes poll, and the
    // thread is joined before the descriptors it reads are closed.
    stopping_ = true;
    std::uint64_t one = 1;
    if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  // Watches the folders themselves here, so a failure is known at once.
  bool start(const std::vector<fs::path>& folders) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (fd_ < 0 || stop_fd_ < 0) return false;
    std::vector<fs::path> roots;
    for (const auto& f : folders)
      if (arm(f)) roots.push_back(f);
    // When no root could be armed, the limit is reported only if ENOSPC was among the causes, and
    // no thread starts.
    if (roots.empty()) {
      if (over_limit_) report_watch_limit(app_, over_limit_);
      return false;
    }
    // The thread captures this; the destructor's join keeps the Watcher alive as long as the
    // thread runs.
    reader_ = std::thread([this, roots = std::move(roots)] {
      if (hooks_ && hooks_->before_walk) hooks_->before_walk();
      for (const auto& r : roots) walk(r);
      if (stopping_) return;
      if (over_limit_) report_limit_once();
      if (hooks_ && hooks_->armed) hooks_->armed(dirs_.size(), over_limit_);
      read_loop();
    });
    return true;
  }

 private:
  // Watches every folder below `root`; links are not followed. A folder
  // already watched keeps its descriptor and takes the new path, which is
  // how a moved folder is re-armed.
  void walk(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // An iterator error ends the walk of this root, while unreadable folders are only skipped.
    for (; !ec && it != end && !stopping_; it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec)) {
        // A link to a folder is neither watched nor descended into.
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(sec)) arm(it->path());
    }
  }

  void arm_tree(const fs::path& root) {
    if (arm(root)) walk(root);
    if (over_limit_) report_limit_once();
  }

  bool arm(const fs::path& dir) {
    int wd = hooks_ && hooks_->add_watch ? hooks_->add_watch(fd_, dir.c_str(), kDirMask)
                                         : inotify_add_watch(fd_, dir.c_str(), kDirMask);
    // Any other failure, such as a folder removed before arming, leaves that folder unwatched
    // without a message.
    if (wd < 0) {
      // The kernel's limit, not a folder we may not read: say so.
      if (errno == ENOSPC) ++over_limit_;
      return false;
    }
    dirs_[wd] = dir;
    return true;
  }

  void report_limit_once() {
    if (limit_reported_) return;
    limit_reported_ = true;
    report_watch_limit(app_, over_limit_);
  }

  void read_loop() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The eventfd is written only by the destructor, so any activity on it ends the loop.
      if (fds[1].revents) return;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Each record is the fixed header followed by len name bytes, padding included.
        p += sizeof(inotify_event) + ev->len;
        on_event(*ev);
      }
    }
  }

  void on_event(const inotify_event& ev) {
    // The kernel dropped this watch, for instance after its folder was deleted, so its descriptor
    // may be reused.
    if (ev.mask & IN_IGNORED) {
      dirs_.erase(ev.wd);
      return;
    }
    auto dir = dirs_.find(ev.wd);
    // Events on the watched folder itself carry no name and are not renames.
    if (dir == dirs_.end() || ev.len == 0) return;
    fs::path path = dir->second / ev.name;
    if (ev.mask & IN_ISDIR) {
      // Folders that appear or arrive are watched too; their renames are not
      // conversions.
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) arm_tree(path);
      return;
    }
    // Plain file creations fall out here; only move halves with a cookie reach pair.
    if (!(ev.mask & (IN_MOVED_FROM | IN_MOVED_TO)) || ev.cookie == 0) return;
    if (auto r = pair(ev.cookie, path)) post(std::move(*r));
  }

  AppContext& app_;
  std::shared_ptr<ArmingHooks> hooks_;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> stopping_{false};
  // Only used on the watch's thread once it runs.
  std::unordered_map<int, fs::path> dirs_;
  std::size_t over_limit_ = 0;
  bool limit_reported_ = false;
  std::thread reader_;
};

std::mutex g_current_mu;
std::unique_ptr<Watcher> g_current;

}  // namespace

void report_watch_limit(AppContext& app, std::size_t over_limit) {
  std::string limit = "unknown";
  // A missing or unreadable limit file leaves the text "unknown".
  if (std::ifstream in("/proc/sys/fs/inotify/max_user_watches"); in) std::getline(in, limit);
  std::fprintf(stderr,
               "[plexiwander] rename watch: %zu folders are not watched: the inotify watch limit "
               "(fs.inotify.max_user_watches = %s) is reached\n",
               over_limit, limit.c_str());
  show_card(app, {{"kind", "error"},
                  {"message",
                   "Renames in some folders go unseen: the system's limit of watched folders is reached. "
                   "Raise fs.inotify.max_user_watches to watch them all."}});
}

Result<void, std::string> restart(AppContext& app, const std::vector<fs::path>& folders) {
  start_worker(app);
  std::lock_guard lock(g_current_mu);
  // The old Watcher is destroyed first, joining its thread, so two watches never run together. If
  // the new one fails, none runs.
  g_current.reset();
  if (folders.empty()) return {};
  // The hooks come from app state; without them arm uses the real inotify_add_watch.
  auto w = std::make_unique<Watcher>(app, app.state<ArmingHooks>());
  if (!w->start(folders)) return fail(std::string("Could not start watching those folders."));
  g_current = std::move(w);
  return {};
}

Result<std::size_t, std::string> rename_watch_apply(AppContext& app) {
  std::vector<fs::path> folders;
  auto enabled = setting(app, "renameWatchEnabled");
  if (enabled && enabled->is_boolean() && enabled->get<bool>()) {
    auto list = setting(app, "renameWatchFolders");
    if (list) folders = watched_folders(app, *list);
  }
  PW_TRY(restart(app, folders));
  // The count is of folders that passed watched_folders, even if some roots could not be armed.
  // Disabled or unset settings give 0 and stop the watch.
  return folders.size();
}

}  // namespace pw::watch
