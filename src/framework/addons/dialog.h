// "plugin:dialog|…": file choosers and message boxes. The GTK dialogs sit
// behind DialogBackend so that tests can answer in their place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialog {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

struct SaveDialog {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

struct MessageDialog {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // none: one button
};

// Runs on the main thread; each call answers through `done` exactly once.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The picked paths, or none when cancelled.
  virtual void open(App& app, const std::string& window, const OpenDialog& d,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(App& app, const std::string& window, const SaveDialog& d,
                    std::function<void(std::optional<std::string>)> done) = 0;
  // The label of the button pressed (closing counts as cancel).
  virtual void message(App& app, const std::string& window, const MessageDialog& d,
                       std::function<void(std::string)> done) = 0;
};

std::shared_ptr<DialogBackend> gtk_dialog_backend();

// Without a backend the GTK one is used.
Addon dialog_addon(std::shared_ptr<DialogBackend> backend = nullptr);

// The chooser pattern of an extension, in either case ("jpg" gives
// "*.[jJ][pP][gG]"); "*" is every file; none for a text with glob signs.
std::optional<std::string> filter_pattern(std::string_view extension);
// Whether a chooser with this filter lists a file of this name.
bool filter_shows(const FileFilter& filter, const std::string& file_name);

// Argument decoding, kept apart for tests.
Result<OpenDialog, std::string> parse_open_dialog(const nlohmann::json& options);
Result<SaveDialog, std::string> parse_save_dialog(const nlohmann::json& options);
// `buttons` may be {ok, cancel}, {ok}, or "Ok", "OkCancel", "YesNo", "YesNoCancel".
Result<MessageDialog, std::string> parse_message_dialog(const nlohmann::json& args);

}  // namespace pw::fw
