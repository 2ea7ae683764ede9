// Work files: what an operation makes while it runs, beside the user's files
// (staged outputs, unpacking folders) or in the temporary folder (profiles,
// pass logs). Each process lists them in a journal of its own under the data
// folder and holds that journal locked while it lives. A journal that nobody
// holds belongs to a process that died (a crash, kill -9): the start-up sweep
// removes what it left, and only names of our own forms.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace pw::work {

// `path` exists (or is about to) for the current operation only.
void note(const std::filesystem::path& path);
// The operation is over: `path` was removed or became a real output.
void forget(const std::filesystem::path& path);

// Notes a path for as long as the mark lives.
class Mark {
 public:
  explicit Mark(std::filesystem::path path) : path_(std::move(path)) { note(path_); }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;
  ~Mark() { forget(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Absolute, normalised paths noted by this process or by another one that
// still runs.
std::set<std::string> paths_in_use();

// Removes what the journals of dead processes list and drops the journals.
// Returns how many paths it removed.
std::size_t sweep_orphans();

// The names our work files get: hidden staged names (".x.pw-…", ".plexiwander…"),
// and "pw-…", "plexiwander…", ".tmp…" in the temporary folder.
bool is_work_name(std::string_view file_name);

}  // namespace pw::work
