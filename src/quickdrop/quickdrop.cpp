/*
 * Serializes the wheel's edit request and show payload to JSON next to the wire shapes the page
 * expects, and holds the helpers the wheel commands share. build_payload walks the dragged paths
 * and keeps only the files whose detected format fits the first kept file, narrowing one running
 * list of outputs. Each kept file is opened to both file scopes. store_edit and take_edit pass one
 * pending editor job between threads under QuickDrop's mutex. hand_to_main queues files for the
 * main window and emits the page events, while batch_dir and place_editor work out a folder and a
 * window geometry.
 */
#include "quickdrop/quickdrop.h"

#include <algorithm>
#include <system_error>

#include "converters/detect.h"
#include "converters/formats.h"
#include "commands/opened_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace pw::quickdrop {

namespace {

// An absent value becomes JSON null, so the key is still written, as the wire records' "string |
// null" fields require.
ordered_json text_or_null(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

ordered_json to_json(const EditRequest& r) {
  ordered_json j;
  j["paths"] = r.paths;
  j["editor"] = r.editor;
  j["tab"] = text_or_null(r.tab);
  j["saveDir"] = text_or_null(r.save_dir);
  return j;
}

WireRecord edit_request_wire() {
  return {"EditRequest",
          {{"paths", "string[]", true},
           {"editor", "string", true},
           {"tab", "string | null", true},
           {"saveDir", "string | null", true}}};
}

ordered_json to_json(const ShowPayload& p) {
  ordered_json j;
  j["paths"] = p.paths;
  j["format"] = p.format;
  j["formats"] = p.formats;
  j["outputs"] = p.outputs;
  j["tools"] = p.tools;
  return j;
}

WireRecord show_payload_wire() {
  return {"ShowPayload",
          {{"paths", "string[]", true},
           {"format", "string", true},
           {"formats", "string[]", true},
           {"outputs", "string[]", true},
           {"tools", "boolean", true}}};
}

// Each entry of `running` is looked up linearly in `other`. Example: running {png, jpg, webp} and
// other {webp, png} give {png, webp}.
std::vector<std::string> intersect_outputs(const std::vector<std::string>& running,
                                           const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& f : running)
    if (contains(other, f)) out.push_back(f);
  return out;
}

void allow_paths(AppContext& app, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    app.asset_scope_allow(p);
    app.fs_scope_allow(p);
  }
}

// The first accepted file sets `format` and seeds both the running outputs and `first_outputs`. A
// later file is tried only when its outputs include the first format, or the first file's outputs
// include its format. Example: a png with outputs {jpg, webp}, then a jpg with outputs {png,
// webp}: png is among the jpg's outputs, so outputs narrow to {webp}.
std::optional<ShowPayload> build_payload(AppContext& app, const std::vector<std::string>& paths) {
  ShowPayload payload;
  std::vector<std::string> first_outputs;
  for (const auto& path : paths) {
    std::error_code ec;
    // Missing paths and folders are skipped, and the error_code keeps the check from throwing.
    if (!fs::is_regular_file(path, ec)) continue;
    auto format = detect_format_at(path, path);
    if (!format) continue;
    auto outs = output_formats(*format);
    std::vector<std::string> candidates;
    if (payload.paths.empty()) {
      candidates = outs;
      first_outputs = outs;
    } else if (contains(outs, payload.format) || contains(first_outputs, *format)) {
      candidates = intersect_outputs(payload.outputs, outs);
    }
    // A file that shares no output is dropped, and the running outputs stay as they were before
    // it.
    if (candidates.empty()) continue;
    payload.outputs = std::move(candidates);
    // Only files that make it into the payload get scope access.
    allow_paths(app, {path});
    // Checked before the push, so `format` comes only from the first accepted file.
    if (payload.paths.empty()) payload.format = *format;
    payload.paths.push_back(path);
    payload.formats.push_back(*format);
  }
  if (payload.paths.empty()) return std::nullopt;
  return payload;
}

void store_edit(QuickDrop& state, EditRequest request) {
  std::lock_guard lock(state.mutex);
  state.pending = std::move(request);
}

std::optional<EditRequest> take_edit(QuickDrop& state) {
  std::lock_guard lock(state.mutex);
  // The read and the clear happen under one lock, so each stored job is taken at most once; the
  // next call answers nullopt.
  return std::exchange(state.pending, std::nullopt);
}

WireRecord editor_intent_wire() {
  return {"EditorIntent", {{"editor", "string", true}, {"tab", "string | null", true}}};
}

void hand_to_main(AppContext& app, QuickDrop& state, const std::vector<std::string>& paths,
                  const std::optional<std::string>& editor, const std::optional<std::string>& tab) {
  allow_paths(app, paths);
  // Without an OpenedFiles state the paths are not queued, but "files-opened" is still emitted.
  if (auto files = app.state<commands::opened_files::OpenedFiles>()) {
    std::lock_guard lock(files->mutex);
    files->paths.insert(files->paths.end(), paths.begin(), paths.end());
  }
  (void)app.emit("files-opened", nullptr);
  // Without an editor, only "files-opened" is sent.
  if (editor) {
    json intent = {{"editor", *editor}, {"tab", tab ? json(*tab) : json(nullptr)}};
    (void)app.emit("quickdrop://editor", intent);
  }
  state.claimed = false;
}

// Rejects empty names, a leading dot (which covers "." and ".."), and any slash, backslash or NUL,
// so the folder lies directly beside the file. The explicit length 3 is what puts the NUL into the
// set.
Result<std::string, std::string> batch_dir(const std::string& path, const std::string& name) {
  // A NUL would cut the name short at the system call.
  if (name.empty() || name[0] == '.' || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return fail(std::string("invalid folder name"));
  fs::path file(path);
  fs::path parent = file.parent_path();
  // A bare "a.png" has an empty parent, and "/x/" has no file name; both fail here.
  if (parent.empty() || !file.has_filename()) return fail(std::string("could not determine parent directory"));
  fs::path dir = parent / name;
  std::error_code ec;
  // An existing folder raises no error, so a repeated name reuses it.
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir.string();
}

Size editor_size(const std::string& editor, const std::optional<std::string>& tab) {
  if (editor == "crop") return {1120, 820};
  if (editor == "audio") return {900, 760};
  // Comparing an empty `tab` with "edit" is false, so without a tab the document editor gets the
  // default size.
  if (editor == "document" && tab == "edit") return {1240, 900};
  return {1000, 820};
}

EditorPlacement place_editor(Size requested, const std::optional<Rect>& monitor,
                             const std::optional<Point>& existing) {
  EditorPlacement out;
  if (!monitor) {
    out.size = requested;
    out.center_by_framework = true;
    return out;
  }
  // Each side is clamped to the monitor's room minus 24, but never below `least`. Example: a width
  // of 1240 on a 1024-wide monitor gives 1000; on a 300-wide monitor, min gives 276, but the floor
  // of 320 wins.
  auto limit = [](int want, double room, int least) {
    int most = int(room) - 24;
    return std::max(least, std::min(want, most));
  };
  out.size = {limit(requested.width, monitor->width, 320), limit(requested.height, monitor->height, 240)};
  auto inside = [&](const Point& p) {
    return p.x >= monitor->x && p.y >= monitor->y && p.x + out.size.width <= monitor->x + monitor->width &&
           p.y + out.size.height <= monitor->y + monitor->height;
  };
  // The window is left in place only when the resized window still fits whole at its old corner.
  if (existing && inside(*existing)) return out;
  // Centred on the monitor. Example: a monitor at x 0 and 1920 wide with a width of 1000 gives x
  // 460.
  out.move_to = Point{monitor->x + (monitor->width - out.size.width) / 2,
                      monitor->y + (monitor->height - out.size.height) / 2};
  return out;
}

}  // namespace pw::quickdrop
