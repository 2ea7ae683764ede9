/*
 * Backs the frontend's two update commands with one PendingUpdate per app, kept in the app's state
 * store. check_for_update asks the feed and stores any newer release it finds. install_update
 * takes that release out and hands it to the updater, turning its download callbacks into
 * DownloadEvent messages. An install therefore needs a successful check before it.
 */
#include "update/commands.h"

namespace pw {
namespace {

// Registers a fresh PendingUpdate on first use and reads it back from the store, so later calls
// share its mutex and flag.
std::shared_ptr<PendingUpdate> pending_of(AppContext& app) {
  if (auto p = app.state<PendingUpdate>()) return p;
  app.states().manage(std::make_shared<PendingUpdate>());
  return app.state<PendingUpdate>();
}

update::Config config_of(AppContext& app) {
  if (auto s = app.state<UpdaterSettings>()) return s->config;
  return update::default_config(app.executable_dir());
}

}  // namespace

nlohmann::json update_info_json(const update::Release& r) {
  nlohmann::ordered_json j;
  j["version"] = r.version;
  j["currentVersion"] = r.current_version;
  j["notes"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json();
  std::optional<std::string> date;
  if (r.pub_date) date = update::format_pub_date(*r.pub_date);
  j["pubDate"] = date ? nlohmann::ordered_json(*date) : nlohmann::ordered_json();
  return nlohmann::json(j);
}

WireRecord update_info_wire() {
  return {"UpdateInfo",
          {{"version", "string", true},
           {"currentVersion", "string", true},
           {"notes", "string | null", true},
           {"pubDate", "string | null", true}}};
}

WireRecord download_event_wire() {
  return {"DownloadEvent",
          {},
          {{{"event", "'started'", true}, {"data", "{ contentLength: number | null }", true}},
           {{"event", "'progress'", true}, {"data", "{ chunkLength: number }", true}},
           {{"event", "'finished'", true}}}};
}

Result<nlohmann::json, std::string> check_for_update(AppContext& app) {
  auto cfg = config_of(app);
  if (cfg.package_managed) return fail(std::string(kUpdatePackageManaged));
  if (!update::feed_url(cfg)) return fail(std::string(kUpdateInvalidEndpoint));
  auto pending = pending_of(app);
  // try_to_lock makes a second check fail at once with kUpdateInProgress instead of waiting behind
  // a slow feed request.
  std::unique_lock lock(pending->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return fail(std::string(kUpdateInProgress));
  auto found = update::check(cfg);
  if (!found) return fail(found.error());
  // Nothing newer clears any earlier find, so a later install reports no pending update. A failed
  // check returns above and keeps the earlier find.
  if (!*found) {
    pending->update.reset();
    return nlohmann::json();
  }
  auto info = update_info_json(**found);
  pending->update = std::move(**found);
  return info;
}

Result<nlohmann::json, std::string> install_update(const DownloadChannel& on_event, AppContext& app) {
  auto cfg = config_of(app);
  if (cfg.package_managed) return fail(std::string(kUpdatePackageManaged));
  auto pending = pending_of(app);
  // A second install beside a running one would race on the same copy.
  if (pending->installing.exchange(true)) return fail(std::string(kUpdateInProgress));
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{pending->installing};

  std::optional<update::Release> release;
  {
    std::lock_guard lock(pending->mutex);
    // Swapping empties the slot, so the release is used up even if the download or install then
    // fails, and another check is needed before retrying.
    release.swap(pending->update);
  }
  if (!release) return fail(std::string(kUpdateNoPending));

  auto send = [&](const nlohmann::json& msg) {
    if (on_event) (void)on_event(msg);  // undeliverable messages are dropped
  };
  bool started = false;
  // The first chunk sends "started" with the total size, or null when the server gives none, and
  // every chunk sends "progress" with its byte count.
  auto on_chunk = [&](std::optional<std::uint64_t> total, std::size_t len) {
    if (!started) {
      started = true;
      send({{"event", "started"}, {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}}}});
    }
    send({{"event", "progress"}, {"data", {{"chunkLength", len}}}});
  };
  // The updater calls this once the download is complete, before the signature check and
  // unpacking.
  auto on_finished = [&] { send({{"event", "finished"}}); };
  auto r = update::download_and_install(cfg, *release, on_chunk, on_finished);
  if (!r) return fail(r.error());
  return nlohmann::json();
}

}  // namespace pw
