// The file scope of the fs and path add-ons. Every page path is checked on
// its canonical form: links, ".." and missing tails cannot leave the scope.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/scope.h"

namespace pw::fw {

// What a command needs of its path.
enum class PathNeed {
  Existing,  // reads: the path exists
  Target,    // writes: the parent exists, the file may not
  Tree,      // mkdir -p: some ancestor exists
};

// The canonical form of a page path, or the reason it has none. Refuses NUL
// bytes, relative paths, dangling links and ".." in a missing tail.
Result<std::filesystem::path, std::string> canonical_page_path(std::string_view raw, PathNeed need);

// How a command uses a path it is given.
enum class PathUse {
  Read,    // an input: must be inside the scope
  Write,   // an output file: inside the scope, or the planned new file beside a file the user chose
  Folder,  // an output folder: inside the scope, or the folder of a file the user chose
};

class FileScope {
 public:
  // Admits run-time additions kept elsewhere (the framework's own scope,
  // which drops and opened files widen). Called with a canonical path.
  using Extra = std::function<bool(const std::filesystem::path&)>;

  // Adds the configured roots; those that do not exist or are unsafe are
  // skipped and returned (unsafe ones are also remembered, see check()).
  // One that does not exist yet is added when it appears.
  std::vector<std::filesystem::path> add_roots(const std::vector<std::filesystem::path>& roots,
                                               const std::filesystem::path& home);
  // Adds one file or folder picked by the user (it may not exist yet).
  // Unsafe folders are refused; answers whether it was added.
  bool allow(const std::filesystem::path& path, const std::filesystem::path& home);
  // A folder of the application's own that pages may name as an input
  // (open it, read from it) but never write to; missing folders are skipped.
  void add_read_only(const std::filesystem::path& dir);
  // A folder of the application's own that no page may touch, whatever else
  // admits it (it may not exist yet).
  void deny(const std::filesystem::path& folder);
  void set_extra(Extra extra);
  // Whether a file admitted elsewhere sits directly in a folder (canonical).
  void set_extra_file_folders(Extra holds_file_in);

  // The canonical path when the scope admits it, else the scope error.
  Result<std::filesystem::path, std::string> check(std::string_view raw, PathNeed need) const;
  bool admits(const std::filesystem::path& canonical) const;
  // Whether a command may use `raw` so, or the reason it may not. A missing
  // input inside the scope passes: the command names it in its own words.
  // Outputs never replace a file the user did not choose; outside the scope
  // an output is written only as `planned`, the name its command plans beside
  // the chosen input, and never as a hidden file.
  Result<void, std::string> permit(std::string_view raw, PathUse use,
                                   const std::optional<std::string>& planned = std::nullopt) const;

 private:
  mutable std::mutex mu_;
  // dirs_ and unsafe_ grow from const checks as pending roots arrive.
  mutable std::vector<std::filesystem::path> dirs_, unsafe_;
  std::vector<std::filesystem::path> files_, read_only_, denied_;
  Extra extra_, extra_file_folders_;
  mutable PendingRoots pending_;
  std::filesystem::path home_;

  bool admits_now(const std::filesystem::path& canonical, Extra& extra) const;
  bool admit_arrived_roots() const;

  bool holds_chosen_file(const std::filesystem::path& dir) const;
  bool denied(const std::filesystem::path& canonical) const;
};

std::string scope_error_text(std::string_view path);

}  // namespace pw::fw
