// The Convert Wheel's state and records: the wheel's on/off and claimed
// flags, the editor window's pending job, the payload that tells the wheel
// which files are dragged, and the hand-off helpers the commands use.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"

namespace pw::quickdrop {

struct EditRequest {
  std::vector<std::string> paths;
  std::string editor;
  std::optional<std::string> tab;
  std::optional<std::string> save_dir;
};
nlohmann::ordered_json to_json(const EditRequest& request);
// Its shape on the page.
WireRecord edit_request_wire();

struct QuickDrop {
  std::mutex mutex;  // guards `pending`
  std::optional<EditRequest> pending;
  // Written by commands and the tray on the main thread, read by the monitor.
  std::atomic<bool> enabled{false};
  std::atomic<bool> claimed{false};
};

struct ShowPayload {
  std::vector<std::string> paths;
  std::string format;
  std::vector<std::string> formats;
  std::vector<std::string> outputs;
  bool tools = false;
};
nlohmann::ordered_json to_json(const ShowPayload& payload);
// The shapes on the page of "quickdrop://show" and of "quickdrop://editor", the
// editor the main window opens on files handed to it.
WireRecord show_payload_wire();
WireRecord editor_intent_wire();

// The entries of `running` that also occur in `other`, in `running`'s order.
std::vector<std::string> intersect_outputs(const std::vector<std::string>& running,
                                           const std::vector<std::string>& other);

// The dragged files the wheel can offer a common output for; none when no
// file qualifies. Accepted files are opened to the page's file scopes.
std::optional<ShowPayload> build_payload(AppContext& app, const std::vector<std::string>& paths);

// Both file scopes of the page.
void allow_paths(AppContext& app, const std::vector<std::string>& paths);

// Replaces any pending editor job.
void store_edit(QuickDrop& state, EditRequest request);
std::optional<EditRequest> take_edit(QuickDrop& state);

// Queues the files for the main window and tells the pages; with an editor,
// also which editor the main window should open. Clears `claimed`.
void hand_to_main(AppContext& app, QuickDrop& state, const std::vector<std::string>& paths,
                  const std::optional<std::string>& editor, const std::optional<std::string>& tab);

// A folder named `name` beside the file `path` (made when missing).
Result<std::string, std::string> batch_dir(const std::string& path, const std::string& name);

// ---- editor window geometry (logical points) ----

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

Size editor_size(const std::string& editor, const std::optional<std::string>& tab);

struct EditorPlacement {
  Size size;
  std::optional<Point> move_to;  // none: leave the window where it is
  bool center_by_framework = false;  // no monitor known
};
// `existing` is the old window's position when the window existed before
// and its position could be read.
EditorPlacement place_editor(Size requested, const std::optional<Rect>& monitor,
                             const std::optional<Point>& existing);

}  // namespace pw::quickdrop
