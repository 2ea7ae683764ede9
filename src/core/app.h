// The core's whole view of the running application. The GUI framework
// implements it for real; tests use the recorder in tests/support.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/state.h"

namespace pw {

class AppContext {
 public:
  virtual ~AppContext() = default;

  // Broadcast an event to every window. Never blocks on the page; an error
  // text comes back when the event could not be sent (shutting down).
  virtual Result<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;

  // State objects registered at start-up.
  virtual StateRegistry& states() = 0;

  // $XDG_DATA_HOME/com.plexiwander.app (created on demand).
  virtual std::filesystem::path data_dir() = 0;
  // The folder of the running executable; stand-in tools live in engines/ below it.
  virtual std::filesystem::path executable_dir() = 0;
  // Shipped resources (tessdata, lib, icons).
  virtual std::filesystem::path resource_dir() = 0;

  // The asset-protocol scope: whether the page may read `path` (checked on its
  // canonical form), and widening it at run time.
  virtual bool asset_scope_allows(const std::filesystem::path& path) = 0;
  virtual void asset_scope_allow(const std::filesystem::path& path) = 0;
  // The same for the file-system add-on's scope.
  virtual bool fs_scope_allows(const std::filesystem::path& path) = 0;
  virtual void fs_scope_allow(const std::filesystem::path& path) = 0;

  template <class T>
  std::shared_ptr<T> state() { return states().template get<T>(); }
};

// What the application wrote from a file the page may read, the page may read
// too: its result card shows the output's size and preview even when the
// output's folder is none of the scopes' folders.
inline void share_output(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output) {
  if (app.fs_scope_allows(input)) app.fs_scope_allow(output);
  if (app.asset_scope_allows(input)) app.asset_scope_allow(output);
}

}  // namespace pw
