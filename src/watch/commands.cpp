/*
 * Answers the watch and file-manager commands as JSON. Applying the watch settings returns the
 * folder count, both rename-setup commands return the same fixed answer and change nothing, and
 * opening the file manager hands the home folder's URI to its default handler.
 */
#include "watch/commands.h"

#include <gio/gio.h>

#include <cstdlib>

#include "watch/watch.h"

namespace pw::watch::commands {

namespace {
nlohmann::json linux_setup() { return {{"showAllExtensions", true}, {"extensionWarning", false}}; }
}  // namespace

WireRecord finder_rename_setup_wire() {
  return {"FinderRenameSetup", {{"showAllExtensions", "boolean", true}, {"extensionWarning", "boolean", true}}};
}

Result<nlohmann::json, std::string> rename_watch_apply(AppContext& app) {
  auto n = watch::rename_watch_apply(app);
  if (!n) return fail(n.error());
  return nlohmann::json(n.value());
}

Result<nlohmann::json, std::string> finder_rename_setup(AppContext&) { return linux_setup(); }

Result<nlohmann::json, std::string> finder_apply_rename_setup(AppContext&) { return linux_setup(); }

Result<nlohmann::json, std::string> open_finder(AppContext&) {
  // An unset or empty HOME opens nothing. The launch result is not checked, so the answer is null
  // either way.
  const char* home = std::getenv("HOME");
  if (home && *home) {
    GFile* dir = g_file_new_for_path(home);
    char* uri = g_file_get_uri(dir);
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(dir);
  }
  return nlohmann::json(nullptr);
}

}  // namespace pw::watch::commands
