/*
 * Keeps JSON key-value stores in memory, one shared Store per normalised file path under a base
 * folder, and writes them to disk after a delay. StoreRegistry::open resolves a relative name and
 * hands back the existing Store for that path or makes one, which loads its file at once. Each
 * change marks the store dirty under its own mutex and then, with auto-save on, asks the registry
 * to schedule it. A saver thread waits for the earliest due time and saves due stores outside the
 * registry lock. The add-on maps page commands onto stores through numeric resource ids handed out
 * by "load".
 */
#include "framework/addons/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/json_text.h"
#include "core/paths.h"
#include "framework/app.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw::store {

namespace {

void log_line(const std::string& s) { std::fprintf(stderr, "[plexiwander] %s\n", s.c_str()); }

// A free name beside `file` for a copy that could not be read.
fs::path aside_name(const fs::path& file) {
  // The suffix is the current time in seconds; if that name is taken, "-1", "-2" and so on are
  // tried. symlink_status makes even a dangling link count as taken.
  std::string base = file.string() + ".unreadable-" + std::to_string(std::time(nullptr));
  fs::path p = base;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(p, ec)); ++n) p = base + "-" + std::to_string(n);
  return p;
}

// Writes a hidden temporary file in the target's own folder, so the rename stays on one filesystem
// and replaces the old file in one step. It fsyncs the file before the rename and the folder after
// it. On any failure the temporary file is unlinked and the old file is left as it was.
Result<void, std::string> write_atomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // For "dir/settings.json" the template is "dir/.settings.json.XXXXXX". mkstemp rewrites the X's
  // in place, so it needs a writable NUL-terminated buffer, not the string's own data.
  std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("cannot save " + file.string() + ": " + pw::errno_text(errno));
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    // A short write moves p forward and loops for the rest. A zero return is taken as failure so
    // the loop cannot spin forever.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= size_t(w);
  }
  // errno is captured before close can change it. It is only reported when ok is false.
  int err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  ::close(fd);
  if (ok && ::rename(name.data(), file.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(name.data());
    return fail("cannot save " + file.string() + ": " + pw::errno_text(err));
  }
  // A failed folder fsync is ignored, since the new file is already in place.
  int dfd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

// ---- Store ----

Store::Store(fs::path file, StoreRegistry* owner) : file_(std::move(file)), owner_(owner) { load_file(); }

// Outcomes: a missing file gives an empty, clean store. A file of only whitespace also stays empty
// and is left on disk. A file that fails to read or parse, or whose top level is not an object, is
// moved aside. If that move fails, saving is blocked.
void Store::load_file() {
  // Called with mu_ held or before the store is shared.
  data_ = json::object();
  dirty_ = false;
  std::error_code ec;
  auto st = fs::symlink_status(file_, ec);
  // A dangling symlink still counts as present here. It then fails to open and is handled like an
  // unreadable file.
  if (ec || !fs::exists(st)) return;
  std::ifstream in(file_, std::ios::binary);
  std::string text;
  bool read_ok = false;
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    read_ok = !in.bad();
  }
  if (read_ok && text.find_first_not_of(" \t\r\n") == std::string::npos) return;  // empty: nothing to keep
  // json_text keeps folder names that are not UTF-8 (a watched folder, an output folder).
  if (read_ok) {
    // When a key appears twice in the file, its later value is kept.
    auto parsed = json_text::read(text, json_text::RepeatedKeys::LastWins);
    if (parsed && parsed->is_object()) {
      data_ = std::move(*parsed);
      return;
    }
  }
  fs::path aside = aside_name(file_);
  fs::rename(file_, aside, ec);
  if (ec) {
    // Blocking saves keeps the unreadable original from being replaced by this empty data.
    save_blocked_ = true;
    log_line("settings file " + file_.string() + " cannot be read and cannot be moved aside (" + ec.message() +
             "); changes will not be saved");
  } else {
    log_line("settings file " + file_.string() + " could not be read; kept as " + aside.string());
  }
}

// Returns a copy taken under the lock, so the caller can use it after the lock is gone.
std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}

// The lock is released before changed(), which takes mu_ again and then the registry's lock. mu_
// is not recursive, so calling changed() inside this block would deadlock.
void Store::set(const std::string& key, json value) {
  {
    std::lock_guard lock(mu_);
    data_[key] = std::move(value);
    dirty_ = true;
  }
  changed();
}

// Removing a key that is not there is not a change, so nothing gets scheduled.
bool Store::remove(const std::string& key) {
  bool removed;
  {
    std::lock_guard lock(mu_);
    removed = data_.erase(key) > 0;
    if (removed) dirty_ = true;
  }
  if (removed) changed();
  return removed;
}

void Store::clear() {
  {
    std::lock_guard lock(mu_);
    data_ = json::object();
    dirty_ = true;
  }
  changed();
}

void Store::reset() {
  {
    std::lock_guard lock(mu_);
    data_ = defaults_;
    dirty_ = true;
  }
  changed();
}

// Pairs come in the json object's own iteration order, which for nlohmann::json is sorted by key.
json Store::entries() const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (auto& [k, v] : data_.items()) out.push_back(json::array({k, v}));
  return out;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& [k, v] : data_.items()) out.push_back(k);
  return out;
}

size_t Store::length() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

// Existing values win over defaults. defaults_ is replaced as a whole and later drives reset() and
// reload(). dirty_ is left alone, but save() still writes when the file does not exist yet.
void Store::apply_defaults(const json& defaults) {
  if (!defaults.is_object()) return;
  std::lock_guard lock(mu_);
  defaults_ = defaults;
  for (auto& [k, v] : defaults.items())
    if (!data_.contains(k)) data_[k] = v;
}

void Store::set_auto_save(bool on) {
  std::lock_guard lock(mu_);
  auto_save_ = on;
}

bool Store::save_blocked() const {
  std::lock_guard lock(mu_);
  return save_blocked_;
}

// Only auto_save_ is read under mu_. The registry is called with no store lock held, so the store
// lock and the registry lock are never nested.
void Store::changed() {
  bool schedule;
  {
    std::lock_guard lock(mu_);
    schedule = auto_save_;
  }
  if (schedule && owner_) owner_->schedule(this);
}

// write_mu_ lets only one save run at a time, whether from the saver thread or the "save" command,
// while mu_ is held only to serialise the data. A clean store is still written when its file is
// missing. dirty_ is cleared before writing, so a change made during the write marks it dirty
// again. A failed write restores dirty_ so the next save tries again.
Result<void, std::string> Store::save() {
  std::lock_guard write_lock(write_mu_);
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (save_blocked_) return fail("the settings file " + file_.string() + " could not be read; not overwriting it");
    if (!dirty_ && fs::exists(file_)) return {};
    text = json_text::write(data_, 2);
    dirty_ = false;
  }
  auto r = write_atomically(file_, text);
  if (!r) {
    std::lock_guard lock(mu_);
    dirty_ = true;
  }
  return r;
}

// Clearing save_blocked_ lets a file the user has repaired load again. If the file is still
// unreadable, load_file moves it aside and may block saves once more. Defaults are filled back in,
// and no save is scheduled.
Result<void, std::string> Store::reload() {
  std::lock_guard lock(mu_);
  save_blocked_ = false;
  load_file();
  for (auto& [k, v] : defaults_.items())
    if (!data_.contains(k)) data_[k] = v;
  return {};
}

// ---- StoreRegistry ----

StoreRegistry::StoreRegistry(fs::path base_dir, std::chrono::milliseconds delay)
    : base_(std::move(base_dir)), delay_(delay) {
  // saver_ is the last member declared, so the lock, condition variable and maps exist before the
  // thread starts.
  saver_ = std::thread([this] { saver_loop(); });
}

// The saver thread is stopped and joined first. flush_all then writes anything still pending on
// the destroying thread.
StoreRegistry::~StoreRegistry() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  saver_.join();
  flush_all();
}

// Any ".." part is refused, so even "a/../b" fails although it would stay inside. "./x.json"
// becomes base/x.json after lexically_normal.
Result<fs::path, std::string> StoreRegistry::resolve(const std::string& name) const {
  if (name.empty() || name.find('\0') != std::string::npos) return fail("invalid store path `" + name + "`");
  fs::path p(name);
  if (p.is_absolute()) return fail("store path `" + name + "` must be relative to the data folder");
  for (const auto& part : p)
    if (part == "..") return fail("store path `" + name + "` leaves the data folder");
  if (base_.empty()) return fail(std::string("no data folder for the store"));
  return (base_ / p).lexically_normal();
}

// Lookups use the normalised path, so "x.json" and "./x.json" share one Store.
Result<std::shared_ptr<Store>, std::string> StoreRegistry::open(const std::string& name) {
  auto path = resolve(name);
  if (!path) return fail(path.error());
  std::lock_guard lock(mu_);
  auto it = stores_.find(*path);
  if (it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>(*path, this);
  stores_.emplace(*path, store);
  return store;
}

// Ids start at 1 and count up. Each call adds a new id, even for a store that already has one.
uint32_t StoreRegistry::add_resource(std::shared_ptr<Store> store) {
  std::lock_guard lock(mu_);
  uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(store));
  return rid;
}

std::shared_ptr<Store> StoreRegistry::resource(uint32_t rid) const {
  std::lock_guard lock(mu_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

// A linear scan over a map ordered by id, so the lowest id for that file is returned.
std::optional<uint32_t> StoreRegistry::resource_of(const fs::path& file) const {
  std::lock_guard lock(mu_);
  for (auto& [rid, s] : resources_)
    if (s->file() == file) return rid;
  return std::nullopt;
}

// Every call moves the store's deadline to now plus delay_, so a burst of changes gives one save.
// With 100 ms, changes at t=0 and t=50 lead to one save near t=150.
void StoreRegistry::schedule(Store* store) {
  {
    std::lock_guard lock(mu_);
    due_[store] = std::chrono::steady_clock::now() + delay_;
  }
  cv_.notify_all();
}

// With nothing due, the thread sleeps until notified. Otherwise it waits until the earliest
// deadline. A notify, from a new schedule or from stop, or a spurious wake, sends it back to
// recompute. Stores are saved with the lock released, so schedule() is not held up by disk I/O.
void StoreRegistry::saver_loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next = due_.begin()->second;
    for (auto& [s, t] : due_) next = std::min(next, t);
    if (cv_.wait_until(lock, next) != std::cv_status::timeout) continue;
    auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Store>> ready;
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->second <= now) {
        // The raw pointer key is matched against stores_ to get an owning shared_ptr, which keeps
        // the store alive while it is saved unlocked.
        for (auto& [p, s] : stores_)
          if (s.get() == it->first) ready.push_back(s);
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    for (auto& s : ready)
      if (auto r = s->save(); !r) log_line(r.error());
    lock.lock();
  }
}

// Pending deadlines are dropped. Every store gets save(), which returns early for a clean store
// whose file exists.
void StoreRegistry::flush_all() {
  std::vector<std::shared_ptr<Store>> all;
  {
    std::lock_guard lock(mu_);
    due_.clear();
    for (auto& [p, s] : stores_) all.push_back(s);
  }
  for (auto& s : all)
    if (auto r = s->save(); !r) log_line(r.error());
}

// ---- the back end's helpers ----

std::shared_ptr<StoreRegistry> registry(AppContext& app) {
  // The registry is made on first use with the app's data folder and the default 100 ms delay.
  if (auto r = app.state<StoreRegistry>()) return r;
  app.states().manage<StoreRegistry>(std::make_shared<StoreRegistry>(app.data_dir()));
  return app.state<StoreRegistry>();
}

Result<std::shared_ptr<Store>, std::string> open(AppContext& app, const std::string& name) {
  return registry(app)->open(name);
}

// A string "true" or the number 1 gives nullopt; only a JSON boolean counts.
std::optional<bool> bool_value(const Store& store, const std::string& key) {
  auto v = store.get(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

void flush_all(AppContext& app) {
  if (auto r = app.state<StoreRegistry>()) r->flush_all();
}

// ---- the add-on ----

namespace {

using Reply = Result<json, std::string>;

AppContext& ctx(Invocation& inv) { return *static_cast<AppContext*>(inv.app); }

Result<std::shared_ptr<Store>, std::string> by_rid(Invocation& inv) {
  auto rid = arg<uint32_t>(inv, "rid");
  if (!rid) return fail(rid.error());
  auto s = registry(ctx(inv))->resource(*rid);
  if (!s) return fail("store resource " + std::to_string(*rid) + " is not open");
  return s;
}

// Wraps a command so it runs in MainThread mode, looks up the store from the "rid" argument and
// fails when that id is not open.
template <class F>
Command with_store(F f) {
  return Command{Mode::MainThread, [f](Invocation& inv) -> Reply {
                   auto s = by_rid(inv);
                   if (!s) return fail(s.error());
                   return f(inv, **s);
                 }};
}

Result<std::string, std::string> key_of(Invocation& inv) { return arg<std::string>(inv, "key"); }

}  // namespace

Addon store_addon() {
  Addon a;
  a.name = "store";
  a.init = [](App& app) -> Result<void, std::string> {
    registry(static_cast<AppContext&>(app));
    return {};
  };
  // An options value that is not an object is ignored, as are defaults that are not an object and
  // an autoSave that is not a boolean. Each call returns a new resource id.
  a.commands["load"] = {Mode::MainThread, [](Invocation& inv) -> Reply {
    auto path = arg<std::string>(inv, "path");
    if (!path) return fail(path.error());
    auto reg = registry(ctx(inv));
    auto s = reg->open(*path);
    if (!s) return fail(s.error());
    json options = inv.args.value("options", json::object());
    if (options.is_object()) {
      if (auto d = options.find("defaults"); d != options.end()) (*s)->apply_defaults(*d);
      if (auto as = options.find("autoSave"); as != options.end() && as->is_boolean())
        (*s)->set_auto_save(as->get<bool>());
    }
    return json(reg->add_resource(*s));
  }};
  // Only reports the id of a store already loaded through "load". It never opens a store and
  // answers null otherwise.
  a.commands["get_store"] = {Mode::MainThread, [](Invocation& inv) -> Reply {
    auto path = arg<std::string>(inv, "path");
    if (!path) return fail(path.error());
    auto reg = registry(ctx(inv));
    auto file = reg->resolve(*path);
    if (!file) return fail(file.error());
    if (auto rid = reg->resource_of(*file)) return json(*rid);
    return json(nullptr);
  }};
  a.commands["get"] = with_store([](Invocation& inv, Store& s) -> Reply {
    auto key = key_of(inv);
    if (!key) return fail(key.error());
    auto v = s.get(*key);
    // Replies [value, found], so a stored null can be told apart from a missing key.
    return json::array({v ? *v : json(nullptr), v.has_value()});
  });
  a.commands["set"] = with_store([](Invocation& inv, Store& s) -> Reply {
    auto key = key_of(inv);
    if (!key) return fail(key.error());
    // A missing "value" argument stores null.
    s.set(*key, inv.args.value("value", json(nullptr)));
    return json(nullptr);
  });
  a.commands["has"] = with_store([](Invocation& inv, Store& s) -> Reply {
    auto key = key_of(inv);
    if (!key) return fail(key.error());
    return json(s.has(*key));
  });
  a.commands["delete"] = with_store([](Invocation& inv, Store& s) -> Reply {
    auto key = key_of(inv);
    if (!key) return fail(key.error());
    return json(s.remove(*key));
  });
  a.commands["clear"] = with_store([](Invocation&, Store& s) -> Reply {
    s.clear();
    return json(nullptr);
  });
  a.commands["reset"] = with_store([](Invocation&, Store& s) -> Reply {
    s.reset();
    return json(nullptr);
  });
  a.commands["keys"] = with_store([](Invocation&, Store& s) -> Reply { return json(s.keys()); });
  // Built from entries(), so values come in the same order as keys.
  a.commands["values"] = with_store([](Invocation&, Store& s) -> Reply {
    json out = json::array();
    for (auto& e : s.entries()) out.push_back(e[1]);
    return out;
  });
  a.commands["entries"] = with_store([](Invocation&, Store& s) -> Reply { return s.entries(); });
  a.commands["length"] = with_store([](Invocation&, Store& s) -> Reply { return json(s.length()); });
  a.commands["reload"] = with_store([](Invocation&, Store& s) -> Reply {
    auto r = s.reload();
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  a.commands["save"] = with_store([](Invocation&, Store& s) -> Reply {
    auto r = s.save();
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  return a;
}

}  // namespace pw::fw::store
