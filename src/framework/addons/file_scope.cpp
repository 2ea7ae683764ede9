/*
 * Decides which page paths the fs commands may use. canonical_page_path first resolves a raw path
 * to its canonical form, even when its tail does not exist yet. FileScope then checks it against
 * denied folders first, then its own chosen files and configured folders, then roots that have
 * appeared since, and last the app-wide Extra callback. permit adds the read-only folders and the
 * narrow output cases beside a user-chosen file, and check keeps the answer from revealing whether
 * a path outside the scope exists. One mutex guards all the lists, and the Extra callbacks are
 * copied out and called without holding it.
 */
#include "framework/addons/file_scope.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace pw::fw {

std::string scope_error_text(std::string_view path) {
  return "path not allowed by the file scope: " + std::string(path);
}

namespace {
bool plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}
}  // namespace

Result<fs::path, std::string> canonical_page_path(std::string_view raw, PathNeed need) {
  // The NUL byte is rejected before any file-system call, since C-level path calls would cut the
  // path short at it.
  if (raw.find('\0') != std::string_view::npos) return fail(std::string("path contains a NUL byte"));
  if (raw.empty() || raw.front() != '/') return fail("path must be absolute: " + std::string(raw));
  fs::path p(raw);
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  // An existing path resolves fully, links included.
  if (!ec) return c;
  if (need == PathNeed::Existing) return fail("no such file or folder: " + std::string(raw));

  // Walk up to the nearest existing ancestor; the missing tail must be plain names.
  std::vector<fs::path> tail;
  // Trace with only /a existing: "/a/b/c" pushes c, then b, canonicalises /a and appends b and c
  // back in order. Target refuses it because two names are missing; Tree answers /a/b/c.
  fs::path cur = p;
  while (true) {
    // A trailing separator gives an empty file name; skip it.
    if (cur.has_filename()) {
      // A link whose target is missing is refused rather than appended as a missing plain name.
      if (is_link(cur)) return fail("path is a dangling link: " + std::string(raw));
      if (!plain_name(cur.filename())) return fail("path must not climb out of a missing folder: " + std::string(raw));
      tail.push_back(cur.filename());
    }
    fs::path parent = cur.parent_path();
    // Reaching the root without finding an existing ancestor fails.
    if (parent == cur) return fail("no such file or folder: " + std::string(raw));
    cur = parent;
    fs::path base = fs::canonical(cur, ec);
    if (!ec) {
      if (!fs::is_directory(base, ec)) return fail("not a folder: " + cur.string());
      if (need == PathNeed::Target && tail.size() > 1) return fail("no such folder: " + cur.string());
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) base /= *it;
      return base;
    }
  }
}

std::vector<fs::path> FileScope::add_roots(const std::vector<fs::path>& roots, const fs::path& home) {
  std::vector<fs::path> skipped;
  std::lock_guard lock(mu_);
  home_ = home;
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path c = fs::canonical(r, ec);
    // Roots that exist but are not folders are skipped for good; only missing ones wait in
    // pending_.
    if (ec || !fs::is_directory(c, ec)) {
      if (!fs::exists(r, ec)) pending_.add(r);
      skipped.push_back(r);
      continue;
    }
    if (unsafe_scope_root(c, home)) {
      unsafe_.push_back(c);
      skipped.push_back(r);
      continue;
    }
    dirs_.push_back(c);
  }
  return skipped;
}

bool FileScope::allow(const fs::path& path, const fs::path& home) {
  // Target needs the parent to exist, so a picked file that is not yet on disk is kept by its
  // canonical name.
  auto c = canonical_page_path(path.string(), PathNeed::Target);
  if (!c) return false;
  std::error_code ec;
  bool dir = fs::is_directory(*c, ec);
  if (dir && unsafe_scope_root(*c, home)) return false;
  std::lock_guard lock(mu_);
  (dir ? dirs_ : files_).push_back(*c);
  return true;
}

void FileScope::set_extra(Extra extra) {
  std::lock_guard lock(mu_);
  extra_ = std::move(extra);
}

void FileScope::add_read_only(const fs::path& dir) {
  std::error_code ec;
  fs::path c = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(c, ec)) return;
  std::lock_guard lock(mu_);
  read_only_.push_back(c);
}

void FileScope::deny(const fs::path& folder) {
  std::lock_guard lock(mu_);
  denied_.push_back(denied_form(folder));
}

bool FileScope::denied(const fs::path& c) const {
  std::lock_guard lock(mu_);
  for (const auto& d : denied_)
    if (path_within(c, d)) return true;
  return false;
}

bool FileScope::admits_now(const fs::path& c, Extra& extra) const {
  std::lock_guard lock(mu_);
  // Chosen files match exactly; folders admit everything within them.
  if (std::find(files_.begin(), files_.end(), c) != files_.end()) return true;
  for (const auto& d : dirs_)
    if (path_within(c, d)) return true;
  // The framework's scope may hold an unsafe configured root too; below
  // one, only our own entries count.
  for (const auto& u : unsafe_)
    if (path_within(c, u)) return false;
  // extra_ is copied out so that admits calls it after the lock has been released.
  extra = extra_;
  return false;
}

bool FileScope::admit_arrived_roots() const {
  auto arrived = pending_.take_arrived();
  if (arrived.empty()) return false;
  std::lock_guard lock(mu_);
  for (const auto& c : arrived) (unsafe_scope_root(c, home_) ? unsafe_ : dirs_).push_back(c);
  return true;
}

bool FileScope::admits(const fs::path& c) const {
  if (denied(c)) return false;
  Extra extra;
  if (admits_now(c, extra)) return true;
  // Roots that have appeared since are moved into the lists, and the own entries are checked
  // again.
  if (admit_arrived_roots() && admits_now(c, extra)) return true;
  if (!extra) return false;
  std::error_code ec;
  if (fs::exists(c, ec)) return extra(c);
  // A missing target is admitted when its nearest existing folder is.
  fs::path cur = c.parent_path();
  while (!fs::exists(cur, ec) && cur != cur.parent_path()) cur = cur.parent_path();
  // Example: for /x/new/f.txt with only /x existing, extra is asked about /x.
  return fs::is_directory(cur, ec) && extra(cur);
}

void FileScope::set_extra_file_folders(Extra holds_file_in) {
  std::lock_guard lock(mu_);
  extra_file_folders_ = std::move(holds_file_in);
}

bool FileScope::holds_chosen_file(const fs::path& dir) const {
  Extra extra;
  {
    std::lock_guard lock(mu_);
    // A folder holds a chosen file only when it is exactly that file's parent; deeper subfolders
    // do not count.
    for (const auto& f : files_)
      if (f.parent_path() == dir) return true;
    extra = extra_file_folders_;
  }
  return extra && extra(dir);
}

Result<void, std::string> FileScope::permit(std::string_view raw, PathUse use,
                                           const std::optional<std::string>& planned) const {
  auto c = canonical_page_path(raw, PathNeed::Tree);
  if (!c) {
    // Malformed input gets its own message; any other failure answers the scope error, so a
    // refusal does not tell what exists.
    if (raw.find('\0') != std::string_view::npos || raw.empty() || raw.front() != '/') return fail(c.error());
    return fail(scope_error_text(raw));
  }
  if (denied(*c)) return fail(scope_error_text(raw));
  if (admits(*c)) return {};
  std::error_code ec;
  switch (use) {
    case PathUse::Read: {
      std::lock_guard lock(mu_);
      for (const auto& d : read_only_)
        if (path_within(*c, d)) return {};
      break;
    }
    case PathUse::Write: {
      // A conversion's output beside the file it came from, under the name
      // the conversion plans: the folder is the user's, not the page's.
      if (!planned || fs::exists(fs::symlink_status(*c, ec)) || c->filename().string().starts_with('.')) break;
      auto p = canonical_page_path(*planned, PathNeed::Tree);
      // Both sides are canonical, so the planned name must resolve to this very path, and its
      // folder must hold a chosen file.
      if (p && *p == *c && holds_chosen_file(c->parent_path())) return {};
      break;
    }
    case PathUse::Folder:
      if (fs::is_directory(*c, ec) && holds_chosen_file(*c)) return {};
      break;
  }
  return fail(scope_error_text(raw));
}

Result<fs::path, std::string> FileScope::check(std::string_view raw, PathNeed need) const {
  auto c = canonical_page_path(raw, need);
  if (!c) {
    // Outside the scope, a missing file is refused like any other, so the
    // answer tells nothing about what exists there.
    if (need == PathNeed::Existing) {
      auto where = canonical_page_path(raw, PathNeed::Tree);
      // Inside the scope, the real "no such file" message is kept.
      if (where && !admits(*where)) return fail(scope_error_text(raw));
    }
    return fail(c.error());
  }
  if (!admits(*c)) return fail(scope_error_text(raw));
  return *c;
}

}  // namespace pw::fw
