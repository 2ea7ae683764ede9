// An AppContext for tests: records every event and keeps its folders under
// one temporary root.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace pw::test {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp : public AppContext {
 public:
  // `root` holds data/ and is the asset and fs scope unless widened.
  explicit RecordingApp(std::filesystem::path root);

  Result<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
  StateRegistry& states() override { return states_; }
  std::filesystem::path data_dir() override;
  std::filesystem::path executable_dir() override;
  std::filesystem::path resource_dir() override;
  bool asset_scope_allows(const std::filesystem::path& path) override;
  void asset_scope_allow(const std::filesystem::path& path) override;
  bool fs_scope_allows(const std::filesystem::path& path) override;
  void fs_scope_allow(const std::filesystem::path& path) override;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear_events();
  // Makes emit() fail with this text (an application shutting down).
  void fail_emits(std::string text) { std::lock_guard l(mu_); emit_error_ = std::move(text); }
  // Called on the emitting thread after each event is recorded (a cancel at
  // a chosen moment, for instance).
  void on_emit(std::function<void(const RecordedEvent&)> hook) { std::lock_guard l(mu_); hook_ = std::move(hook); }

  std::filesystem::path root;
  std::filesystem::path exe_dir;  // defaults to the build folder
  std::filesystem::path res_dir;

 private:
  bool in_scopes(const std::vector<std::filesystem::path>& scopes, const std::filesystem::path& p);
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
  std::string emit_error_;
  std::function<void(const RecordedEvent&)> hook_;
  StateRegistry states_;
  std::vector<std::filesystem::path> asset_scopes_, fs_scopes_;
};

// A fresh folder for one test, removed at the end; HOME, TMPDIR and the XDG
// folders point into it while it lives.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Writes `text` to `path` (creating folders), returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);

}  // namespace pw::test
