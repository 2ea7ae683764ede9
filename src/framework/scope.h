// Path scopes (asset protocol, file commands) and the asset protocol's
// file answers with byte ranges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"

namespace pw::fw {

// True when `path` is `dir` or below it (both canonical).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// True when `root` (canonical) is the home folder or holds it, such as "/".
// A disabled XDG folder reads as "$HOME/", which must not open every file;
// no scope admits such a folder.
bool unsafe_scope_root(const std::filesystem::path& root, const std::filesystem::path& home);

// The form a denied folder is kept in: canonical as far as it exists.
std::filesystem::path denied_form(const std::filesystem::path& folder);

// Configured folders that did not exist when the scope was made: a user
// folder created after start (Documents, Pictures ...) joins on the first
// check that misses, without a restart.
class PendingRoots {
 public:
  void add(const std::filesystem::path& root);
  // The canonical forms of the pending folders that exist now; they leave the list.
  std::vector<std::filesystem::path> take_arrived();

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> roots_;
};

// A set of allowed paths: folders (everything below them) and single files.
// Every check is made on the canonical path, so "..", links and
// non-existent tricks cannot leave the scope.
class PathScope {
 public:
  // Resolves "$DOCUMENT/**"-style patterns with `vars` ("DOCUMENT" -> folder).
  // A pattern whose variable is unknown is skipped, and so is one that names
  // $HOME or a folder above it; one whose folder does not exist yet is
  // admitted once the folder appears.
  void add_patterns(const std::vector<std::string>& patterns,
                    const std::map<std::string, std::filesystem::path>& vars);
  // Adds a file or folder (a folder admits everything below it). A folder
  // that is $HOME or holds it is refused; answers whether it was added.
  bool allow(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;
  // Nothing below `folder` is admitted, whatever else allows it (it may not
  // exist yet).
  void deny(const std::filesystem::path& folder);
  // Whether a file admitted on its own sits directly in `dir` (canonical).
  bool holds_file_in(const std::filesystem::path& dir) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> denied_;
  // Grow from const checks as pending folders arrive.
  mutable std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> files_;
  mutable PendingRoots pending_;

  bool matches(const std::filesystem::path& canonical) const;
};

// The variables of the scope patterns, from the user's folders.
std::map<std::string, std::filesystem::path> scope_variables(const std::string& identifier);

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};

enum class RangeParse { None, Ok, Unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range against a file of `size`
// bytes. Several ranges are answered with the first one only.
RangeParse parse_range(std::string_view header, uint64_t size, ByteRange& out);

// The asset protocol's answer for `url_path` (the percent-encoded path of
// "asset://localhost/<path>"): 200 or 206 inside the scope, 403 otherwise.
SchemeResponse serve_asset_file(const PathScope& scope, std::string_view url_path,
                                std::optional<std::string> range_header);

}  // namespace pw::fw
