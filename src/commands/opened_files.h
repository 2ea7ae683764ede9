// Files waiting for the main window, and for screenshots the folder where
// their outputs belong. Writers append, then emit "files-opened"; the
// frontend empties them with take_opened_files / take_opened_homes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pw::commands::opened_files {

struct OpenedFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

struct OpenedHomes {
  std::mutex mutex;
  std::map<std::string, std::string> homes;
};

inline std::vector<std::string> take_opened_files(OpenedFiles& files) {
  std::lock_guard lock(files.mutex);
  return std::exchange(files.paths, {});
}

inline std::map<std::string, std::string> take_opened_homes(OpenedHomes& homes) {
  std::lock_guard lock(homes.mutex);
  return std::exchange(homes.homes, {});
}

}  // namespace pw::commands::opened_files
