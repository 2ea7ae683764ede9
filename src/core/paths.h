// The application's folders and safe temporary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

// ${TMPDIR:-/tmp}/plexiwander-<uid>: created 0700 on first use, refused when
// it is a link or belongs to someone else. It stands for "the system
// temporary folder" everywhere.
Result<std::filesystem::path, std::string> private_temp_dir();

// The user's base folders, as GLib reads them from the environment (once per
// process): $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME, else
// ~/.local/share, ~/.config and ~/.cache. A relative value is ignored for the
// default: only an absolute path counts as a base folder.
enum class XdgDir { Data, Config, Cache };
std::filesystem::path xdg_dir(XdgDir which);
// That rule on one value: an absolute one as it is; unset, empty or relative,
// the default below `home`.
std::filesystem::path xdg_base(XdgDir which, const char* value, const std::filesystem::path& home);
// $XDG_RUNTIME_DIR when it is set to an absolute path.
std::optional<std::filesystem::path> xdg_runtime_dir();

// $XDG_DATA_HOME/com.plexiwander.app, created: the application's data and
// its web view's.
Result<std::filesystem::path, std::string> data_dir();
// $XDG_CACHE_HOME/com.plexiwander.app (not created): what can be made again.
std::filesystem::path cache_dir();

// The user's folders as user-dirs.dirs names them; localised desktops
// rename them ("Schreibtisch", "Bilder").
enum class UserDir { Desktop, Documents, Download, Music, Pictures, Videos };
// Read afresh on each call, so a renamed folder counts at once. The desktop
// falls back to $HOME/Desktop; the others are none when the file does not
// name them.
std::optional<std::filesystem::path> user_dir(UserDir which);

// A fresh folder from mkdtemp under the private temporary folder, its name
// starting with `prefix` (keep it "pw-..." so the cache sweep finds it).
Result<std::filesystem::path, std::string> make_temp_dir(const std::string& prefix = "pw-");

// Removes a folder tree when it goes out of scope.
class TempDir {
 public:
  // The folder is noted as a work file (core/workfiles.h) while it lives.
  explicit TempDir(std::filesystem::path p);
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  std::filesystem::path path_;
};
Result<TempDir, std::string> make_scoped_temp_dir(const std::string& prefix = "pw-");

// Copies a regular file's bytes (and mode) to `to`, replacing it when
// `replace`, else failing with file_exists. std::filesystem::copy_file reports
// a full disk as "Input/output error"; this copy keeps the system's error
// ("No space left on device"). A failed copy leaves no partial `to`.
bool copy_file_bytes(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                     std::error_code& ec);

// Moves a regular file onto `to`, replacing it; across file systems as a
// copy (copy_file_bytes) and a removal. The error is the system's wording.
Result<void, std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file is written to path() — a hidden name beside the destination with
// the destination's extension, or with `extension` when one is given (tools
// pick what they write by the name, and a destination may have none) — and
// commit() renames it into place. Without a commit the partial file is
// removed, so a failed run leaves nothing. Conversions stage through
// converters/output.h.
class StagedOutput {
 public:
  explicit StagedOutput(std::filesystem::path destination, std::string_view extension = {});
  StagedOutput(StagedOutput&& o) noexcept;
  StagedOutput(const StagedOutput&) = delete;
  ~StagedOutput();

  const std::filesystem::path& path() const { return staging_; }
  const std::filesystem::path& destination() const { return destination_; }
  // Moves the staged file onto the destination. Fails when nothing was written.
  Result<void, std::string> commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path staging_;
  bool done_ = false;
};

// Writes `bytes` under a staged name beside `destination` and moves it into
// place, so a failed write leaves the old file whole. The error is the
// system's wording.
Result<void, std::string> replace_file(const std::filesystem::path& destination,
                                       std::span<const std::uint8_t> bytes);

// What a path names for a reader. The back end reads only regular files
// (and lists folders): anything else, a FIFO or a device, would block a
// reader or do something on open. Such a path is never opened; a regular one
// is opened non-blocking and checked again with fstat, so one swapped for a
// FIFO in the meantime is caught too.
enum class ReadableKind { Regular, Folder, Missing, Other };
ReadableKind readable_kind(const std::filesystem::path& path);
// "not a regular file: {path}"
std::string not_regular_text(std::string_view path);

// Same device and inode, or the same canonical path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The text of errno `err`, as the system words it.
std::string errno_text(int err);

}  // namespace pw
