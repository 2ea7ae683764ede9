/*
 * Implements the fs add-on's commands. Each one resolves its path argument through the app's
 * FileScope, then reads, writes, lists, stats or copies with POSIX calls that refuse FIFOs and
 * other non-regular files. file_scope builds that FileScope once per app from the configured scope
 * patterns, the bundled licence folder and callbacks into the app's own scope, then keeps it in
 * the app's states. init builds it up front. Every command runs on the pool and answers JSON,
 * except read_file, which answers raw bytes.
 */
#include "framework/addons/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/paths.h"
#include "framework/addons/common.h"
#include "framework/assets.h"
#include "framework/scope.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

fs::path home_dir() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::path();
}

// "$DOCUMENT/**" -> the folder it names; empty when the variable is unknown.
fs::path pattern_root(const std::string& pattern, const std::map<std::string, fs::path>& vars) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  auto slash = pattern.find('/');
  auto it = vars.find(pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
  if (it == vars.end()) return {};
  std::string rest = slash == std::string::npos ? "" : pattern.substr(slash + 1);
  if (rest == "**" || rest == "*" || rest.empty()) return it->second;
  return it->second / rest;
}

std::string errno_text(const std::string& what, const fs::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

Result<std::string, std::string> path_arg(const Invocation& inv, std::string_view key) {
  return arg<std::string>(inv, key);
}

Result<fs::path, std::string> scoped(const Invocation& inv, std::string_view key, PathNeed need) {
  auto raw = path_arg(inv, key);
  if (!raw) return fail(raw.error());
  return file_scope(*inv.app)->check(*raw, need);
}

Result<std::string, std::string> read_whole(const fs::path& p) {
  // Files that readable_kind marks as Other are refused before the open; O_NONBLOCK keeps the open
  // of a FIFO from blocking.
  if (readable_kind(p) == ReadableKind::Other) return fail(not_regular_text(p.string()));
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno_text("could not read", p, errno));
  struct stat st {};
  // Folders pass this check; reading one then fails with EISDIR, which gets its own message below.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(not_regular_text(p.string()));
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Interrupted reads are retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      if (e == EISDIR) return fail("could not read " + p.string() + ": it is a folder");
      return fail(errno_text("could not read", p, e));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Opens a file to write as the page asks. What a page writes is never a
// program: an execute bit the file had goes, and only a regular file is
// written (O_NONBLOCK: a FIFO without a reader fails instead of waiting).
Result<int, std::string> open_to_write(const fs::path& p, bool append, bool create, bool create_new) {
  // O_NOFOLLOW refuses a link as the last path component; without append, an existing file is
  // truncated.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  if (create) flags |= O_CREAT;
  // createNew adds O_EXCL, so an existing file fails even when create is also set.
  if (create_new) flags |= O_CREAT | O_EXCL;
  // New files get mode 0644 before the umask applies.
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return fail(errno_text("could not write", p, errno));
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  // Masking with 07666 drops only the execute bits, so 0755 becomes 0644; files without any
  // execute bit are left untouched.
  if (!err && (st.st_mode & 0111) && ::fchmod(fd, st.st_mode & 07666) != 0) err = errno;
  if (err) {
    ::close(fd);
    if (err == EINVAL) return fail("could not write " + p.string() + ": not a regular file");
    return fail(errno_text("could not write", p, err));
  }
  return fd;
}

Result<void, std::string> write_all(int fd, const fs::path& p, const uint8_t* data, size_t size) {
  size_t done = 0;
  // write can take fewer bytes than asked, so the loop continues from where the last write
  // stopped.
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text("could not write", p, errno));
    done += size_t(n);
  }
  return {};
}

Result<void, std::string> write_whole(const fs::path& p, const uint8_t* data, size_t size, bool append, bool create,
                                      bool create_new) {
  auto fd = open_to_write(p, append, create, create_new);
  if (!fd) return fail(fd.error());
  auto w = write_all(*fd, p, data, size);
  if (!w) {
    ::close(*fd);
    return w;
  }
  // A failing close is reported too, since close can be where a write error first shows.
  if (::close(*fd) != 0) return fail(errno_text("could not write", p, errno));
  return {};
}

// The bytes, never the source's mode: a copy of a program is no program.
Result<void, std::string> copy_bytes(const fs::path& from, const fs::path& to) {
  if (readable_kind(from) == ReadableKind::Other) return fail(not_regular_text(from.string()));
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return fail(errno_text("could not read", from, errno));
  struct stat st {};
  // Unlike read_whole, copy_bytes copies only a regular source, never a folder.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(not_regular_text(from.string()));
  }
  // The destination is created or truncated under the same rules as write_file.
  auto out = open_to_write(to, false, true, false);
  if (!out) {
    ::close(in);
    return fail(out.error());
  }
  Result<void, std::string> r;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r = fail(errno_text("could not read", from, errno));
      break;
    }
    if (n == 0) break;
    if (r = write_all(*out, to, reinterpret_cast<const uint8_t*>(buf), size_t(n)); !r) break;
  }
  ::close(in);
  // A failing close of the destination turns success into an error but never replaces an earlier
  // error.
  if (::close(*out) != 0 && r) r = fail(errno_text("could not write", to, errno));
  return r;
}

// Seconds and nanoseconds become milliseconds: 2 s and 500000000 ns give 2500.0.
double ms_of(const struct timespec& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6; }

// readonly tells whether this process may write the path; birthtime is always null.
json stat_json(const fs::path& p, const struct stat& st, bool link) {
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", link},
              {"size", st.st_size},
              {"mtime", ms_of(st.st_mtim)},
              {"atime", ms_of(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", ::access(p.c_str(), W_OK) != 0},
              {"mode", st.st_mode},
              {"uid", st.st_uid},
              {"gid", st.st_gid},
              {"dev", st.st_dev},
              {"ino", st.st_ino},
              {"nlink", st.st_nlink}};
}

}  // namespace

std::shared_ptr<FileScope> file_scope(App& app) {
  // The scope is built once per app; later calls return the stored one.
  if (auto s = app.states().get<FileScope>()) return s;
  auto scope = std::make_shared<FileScope>();
  auto vars = scope_variables(app.config().identifier);
  std::vector<fs::path> roots;
  // Patterns whose variable is unknown give an empty root and are left out.
  for (const auto& pattern : app.config().fs_scope)
    if (auto r = pattern_root(pattern, vars); !r.empty()) roots.push_back(r);
  fs::path home = home_dir();
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path c = fs::canonical(r, ec);
    // This only logs the root; add_roots is what leaves it out.
    if (!ec && unsafe_scope_root(c, home))
      addon::log_line("file scope folder " + r.string() + " left out: it is the home folder or holds it");
  }
  scope->add_roots(roots, home);
  // The licence texts the About section opens ("Show licences").
  scope->add_read_only(app.resource_dir() / "licenses");
  App* a = &app;
  scope->set_extra([a](const fs::path& p) { return a->fs_scope_allows(p); });
  scope->set_extra_file_folders([a](const fs::path& dir) { return a->fs_scope_holds_file_in(dir); });
  app.states().manage<FileScope>(scope);
  return app.states().get<FileScope>();
}

Addon fs_addon() {
  using addon::on_pool;
  Addon a;
  a.name = "fs";
  a.init = [](App& app) -> Result<void, std::string> {
    // Building the scope at init puts its roots in place before the first command runs.
    file_scope(app);
    return {};
  };

  a.commands["read_file"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    auto p = scoped(inv, "path", PathNeed::Existing);
    if (!p) return fail(p.error());
    auto data = read_whole(*p);
    if (!data) return fail(data.error());
    // The bytes are resolved through the responder, and the command itself returns null.
    inv.responder.resolve_bytes(std::vector<uint8_t>(data->begin(), data->end()));
    return json(nullptr);
  });

  a.commands["read_text_file"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    auto p = scoped(inv, "path", PathNeed::Existing);
    if (!p) return fail(p.error());
    auto data = read_whole(*p);
    if (!data) return fail(data.error());
    return json(std::move(*data));
  });

  // The bytes arrive as the raw body; the path is a URI-encoded header.
  a.commands["write_file"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    std::string raw;
    std::vector<uint8_t> data;
    json options = json::object();
    // With a raw body, the path and options come from headers; otherwise the path, data and
    // options come from the JSON arguments.
    if (inv.body) {
      auto h = inv.headers.find("path");
      if (h == inv.headers.end()) return fail(std::string("missing the `path` header"));
      raw = percent_decode(h->second);
      data = *inv.body;
      if (auto o = inv.headers.find("options"); o != inv.headers.end() && !o->second.empty()) {
        // Parsing without exceptions lets malformed options be caught through is_discarded.
        options = json::parse(percent_decode(o->second), nullptr, false);
        if (options.is_discarded() || !(options.is_object() || options.is_null()))
          return fail(std::string("invalid `options` header"));
      }
    } else {
      auto p = path_arg(inv, "path");
      if (!p) return fail(p.error());
      raw = *p;
      auto d = bytes_arg(inv, "data");
      if (!d) return fail(d.error());
      data = std::move(*d);
      options = inv.args.value("options", json::object());
    }
    // Null options from either route become defaults: create on, append and createNew off.
    if (!options.is_object()) options = json::object();
    bool append = options.value("append", false);
    bool create = options.value("create", true);
    bool create_new = options.value("createNew", false);
    // Target requires the parent folder to exist; the file itself may not.
    auto p = file_scope(*inv.app)->check(raw, PathNeed::Target);
    if (!p) return fail(p.error());
    auto w = write_whole(*p, data.data(), data.size(), append, create, create_new);
    if (!w) return fail(w.error());
    return json(nullptr);
  });

  a.commands["mkdir"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    json options = inv.args.value("options", json::object());
    bool recursive = options.is_object() && options.value("recursive", false);
    // Recursive mkdir needs only some existing ancestor; a plain mkdir needs the parent to exist.
    auto p = scoped(inv, "path", recursive ? PathNeed::Tree : PathNeed::Target);
    if (!p) return fail(p.error());
    std::error_code ec;
    if (recursive) {
      fs::create_directories(*p, ec);
      if (ec) return fail("could not create " + p->string() + ": " + ec.message());
    } else if (::mkdir(p->c_str(), 0755) != 0) {
      // In the plain form an existing folder fails with EEXIST, while recursive creation of an
      // existing folder succeeds.
      return fail(errno_text("could not create", *p, errno));
    }
    return json(nullptr);
  });

  a.commands["exists"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    // Tree lets a missing path inside the scope answer false; outside the scope the command fails
    // instead of answering.
    auto p = scoped(inv, "path", PathNeed::Tree);
    if (!p) return fail(p.error());
    std::error_code ec;
    return json(fs::exists(*p, ec));
  });

  a.commands["stat"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    auto raw = path_arg(inv, "path");
    if (!raw) return fail(raw.error());
    auto p = file_scope(*inv.app)->check(*raw, PathNeed::Existing);
    if (!p) return fail(p.error());
    struct stat st {};
    // stat follows the canonical path, so size and times describe a link's target.
    if (::stat(p->c_str(), &st) != 0) return fail(errno_text("could not read", *p, errno));
    std::error_code ec;
    // The link flag comes from the raw path, because the canonical form is never a link.
    bool link = fs::is_symlink(fs::symlink_status(*raw, ec));
    return stat_json(*p, st, link);
  });

  a.commands["read_dir"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    auto p = scoped(inv, "path", PathNeed::Existing);
    if (!p) return fail(p.error());
    std::error_code ec;
    json out = json::array();
    for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
      // Per-entry errors are ignored and leave that entry's flags false; only a failed iteration
      // fails the command.
      std::error_code e2;
      bool link = it->is_symlink(e2);
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", it->is_directory(e2)},
                     {"isFile", it->is_regular_file(e2)},
                     {"isSymlink", link}});
    }
    if (ec) return fail("could not read " + p->string() + ": " + ec.message());
    return out;
  });

  a.commands["copy_file"] = on_pool([](Invocation& inv) -> Result<json, std::string> {
    auto from = scoped(inv, "fromPath", PathNeed::Existing);
    if (!from) return fail(from.error());
    auto to = scoped(inv, "toPath", PathNeed::Target);
    if (!to) return fail(to.error());
    // Copying a file onto itself is refused because opening the target truncates the very file
    // that is about to be read.
    if (same_file(*from, *to)) return fail("could not copy " + from->string() + " to itself");
    auto copied = copy_bytes(*from, *to);
    if (!copied) return fail(copied.error());
    return json(nullptr);
  });

  return a;
}

}  // namespace pw::fw
