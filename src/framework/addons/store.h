// The key-value store add-on: one in-memory copy per file, shared by the
// pages ("plugin:store|...") and the back end. A change is saved 100 ms
// after the last one and at exit; a save writes a temporary file and renames
// it over the old one. A file that cannot be read is moved aside, never
// overwritten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"

namespace pw::fw {
struct Addon;
}

namespace pw::fw::store {

class StoreRegistry;

class Store {
 public:
  Store(std::filesystem::path file, StoreRegistry* owner);

  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  void clear();
  // Back to the defaults of the last load that gave some (or empty).
  void reset();
  nlohmann::json entries() const;  // [[key, value], ...]
  std::vector<std::string> keys() const;
  size_t length() const;
  // Missing keys take these values; they are not a change by themselves.
  void apply_defaults(const nlohmann::json& defaults);
  void set_auto_save(bool on);

  // Writes the file now when something changed since the last save.
  Result<void, std::string> save();
  // Reads the file again, dropping unsaved changes.
  Result<void, std::string> reload();

  // Set when an unreadable file could not be moved aside: nothing is saved
  // then, so the user's file survives.
  bool save_blocked() const;

 private:
  friend class StoreRegistry;
  void load_file();
  void changed();

  std::filesystem::path file_;
  StoreRegistry* owner_;
  mutable std::mutex mu_;
  std::mutex write_mu_;
  nlohmann::json data_ = nlohmann::json::object();
  nlohmann::json defaults_ = nlohmann::json::object();
  bool dirty_ = false;
  bool auto_save_ = true;
  bool save_blocked_ = false;
};

// Registered as a state object: the stores by file, the page's resource ids
// and the delayed saver.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path base_dir,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(100));
  ~StoreRegistry();

  // The one store of `name` (relative to the base folder). Names that leave
  // the folder are refused.
  Result<std::shared_ptr<Store>, std::string> open(const std::string& name);
  Result<std::filesystem::path, std::string> resolve(const std::string& name) const;

  uint32_t add_resource(std::shared_ptr<Store> store);
  std::shared_ptr<Store> resource(uint32_t rid) const;
  std::optional<uint32_t> resource_of(const std::filesystem::path& file) const;

  // Saves every store with unsaved changes (at exit).
  void flush_all();

  void schedule(Store* store);

 private:
  void saver_loop();

  std::filesystem::path base_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
  std::map<uint32_t, std::shared_ptr<Store>> resources_;
  std::map<Store*, std::chrono::steady_clock::time_point> due_;
  uint32_t next_rid_ = 1;
  bool stop_ = false;
  std::thread saver_;
};

// The registry of `app`, registered on first use.
std::shared_ptr<StoreRegistry> registry(AppContext& app);
// The back end's way in: the shared store of `name` ("settings.json").
Result<std::shared_ptr<Store>, std::string> open(AppContext& app, const std::string& name);
// A setting that counts only when it is a JSON boolean.
std::optional<bool> bool_value(const Store& store, const std::string& key);
// Saves every open store of `app` (exit hooks).
void flush_all(AppContext& app);

// The add-on, named "store".
Addon store_addon();

}  // namespace pw::fw::store
