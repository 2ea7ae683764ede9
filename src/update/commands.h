// The two self-update commands the frontend calls. The dispatcher runs them
// on worker threads and maps `DownloadChannel` onto the page's channel.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"
#include "update/updater.h"

namespace pw {

inline constexpr const char* kUpdateInvalidEndpoint = "invalid endpoint URL";
inline constexpr const char* kUpdateNoPending = "no pending update to install";
inline constexpr const char* kUpdateInProgress = "another update operation is already in progress";
inline constexpr const char* kUpdatePackageManaged =
    "this copy of Plexiwander is updated by the package manager that installed it";

// The update found by the last successful check. A check holds `mutex` for
// its whole feed request; an install only while it takes the update out.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<update::Release> update;
  std::atomic<bool> installing{false};
};

// Settings of the updater; the shell may register one as a state object,
// otherwise the build's settings are used.
struct UpdaterSettings {
  update::Config config;
};

// One DownloadEvent ({"event": ..., "data": ...}); an error result means the
// message could not be delivered (it is dropped).
using DownloadChannel = std::function<Result<void, std::string>(const nlohmann::json&)>;

// UpdateInfo, or null when nothing newer is offered.
Result<nlohmann::json, std::string> check_for_update(AppContext& app);
// null once installed; DownloadEvents go to `on_event`.
Result<nlohmann::json, std::string> install_update(const DownloadChannel& on_event, AppContext& app);

nlohmann::json update_info_json(const update::Release& r);
// The shapes on the page of the release and of install_update's channel messages.
WireRecord update_info_wire();
WireRecord download_event_wire();

}  // namespace pw
