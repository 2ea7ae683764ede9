#include "watch/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "converters/detect.h"
#include "converters/formats.h"
#include "converters/naming.h"
#include "converters/pipeline/pipeline.h"
#include "converters/registry.h"
#include "converters/request.h"
#include "core/workfiles.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace pw::watch {

namespace {

std::atomic<std::uint64_t> g_rename_seq{0};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

bool is_hidden(const fs::path& p) {
  auto name = p.filename().string();
  return !name.empty() && name.front() == '.';
}

// Never replaces a file that appeared at `to` meanwhile.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool move_to_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  if (!file) return false;
  gboolean ok = g_file_trash(file, nullptr, nullptr);
  g_object_unref(file);
  return ok;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool gone(const fs::path& p) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(p, ec));
}

// Names a file had on its way through quick renames (a.png to a.jpg to
// a.webp before the first could be looked at): the later rename goes on from
// the first name, so the original returns under the name it really had, not
// under a passing one that says the wrong format. Only the worker uses it.
struct Origin {
  fs::path path;
  Clock::time_point seen;
};
std::map<fs::path, Origin> g_origins;

void moved_on(const fs::path& name, const fs::path& origin) { g_origins[name] = {origin, Clock::now()}; }

fs::path origin_of(const fs::path& from) {
  const auto now = Clock::now();
  std::erase_if(g_origins, [&](const auto& e) { return now - e.second.seen >= 10s; });
  auto it = g_origins.find(from);
  if (it == g_origins.end()) return from;
  fs::path origin = std::move(it->second.path);
  g_origins.erase(it);
  return origin;
}

// Whether some process still holds `path` open for writing: the kernel
// refuses a read lease then. Where no lease can be had (another owner's file,
// a file system without leases) nobody is known to be writing.
bool being_written(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool busy = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  else busy = errno == EAGAIN;
  ::close(fd);
  return busy;
}

// A copy or a recording renamed before it ended is converted once its writer
// is done, not cut short at the bytes already there.
constexpr auto kWriterWait = 10min;
bool wait_for_writer(AppContext& app, const fs::path& path) {
  if (!being_written(path)) return true;
  if (auto hook = app.state<WriterWaitHook>(); hook && hook->waiting) hook->waiting();
  const auto until = Clock::now() + kWriterWait;
  do {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(200ms);
  } while (being_written(path));
  return true;
}

}  // namespace

std::string file_name(const fs::path& path) {
  if (!path.has_filename()) return "";
  // Invalid UTF-8 would break the JSON card, so it is replaced.
  return json::parse(json(path.filename().string()).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

bool trash_original(AppContext& app) {
  auto v = setting(app, "renameWatchTrashOriginal");
  return v && v->is_boolean() && v->get<bool>();
}

void play_done_sound(AppContext& app) {
  auto v = setting(app, "renameWatchSound");
  if (v && v->is_boolean() && !v->get<bool>()) return;
  static std::mutex mu;
  static std::optional<std::chrono::steady_clock::time_point> last;
  {
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    if (last && now - *last < std::chrono::milliseconds(1500)) return;
    last = now;
  }
  if (auto sound = app.state<DoneSound>(); sound && sound->play) sound->play();
}

WireRecord stage_card_wire() {
  return {"StageCard",
          {},
          {{{"kind", "'converting'", true},
            {"caption", "string", true},
            {"progress", "number", true},
            {"done", "number", true},
            {"total", "number", true},
            {"current", "string", true}},
           {{"kind", "'done'", true},
            {"outputPath", "string", true},
            {"count", "number", true},
            {"folder", "string | null", true},
            {"replaced", "boolean", true}},
           {{"kind", "'error'", true}, {"message", "string", true}}}};
}

void show_card(AppContext& app, const json& card) {
  if (auto window = app.state<CardWindow>(); window && window->show_top_right) window->show_top_right();
  (void)app.emit(kStageEvent, card);
}

// The original goes back to its old name (or the free name beside it) before
// anything is converted, so a file under the new name only ever holds the new
// format: a quit or a crash halfway leaves the original as it was before the
// user's rename, never the old content under a name that lies about it. It
// stays in the folder it is in now, beside what it becomes, even when it was
// moved there on its way.
Result<fs::path, std::string> return_to_old_name(const fs::path& from, const fs::path& to) {
  const std::string kept = file_name(to) + " kept its new name.";
  auto back = resolve_collision(to.parent_path() / from.filename(), false);
  if (!back) return fail(kept);
  fs::path back_path = back.value();
  ignore(back_path);
  if (!rename_no_replace(to, back_path)) {
    is_ignored(back_path);
    return fail(kept);
  }
  return back_path;
}

namespace {

// A failure before the converted copy is in place: the user's file is put
// back under the name they gave it, as they left it.
std::string give_back_new_name(const fs::path& original, const fs::path& to, const std::string& untouched) {
  ignore(to);
  if (rename_no_replace(original, to)) return untouched;
  is_ignored(to);
  return file_name(to) + " is untouched and keeps its old name, " + file_name(original) + ".";
}

}  // namespace

Result<void, std::string> convert_rename(AppContext& app, const fs::path& original, const fs::path& to,
                                         const std::string& ext, bool trash) {
  if (!to.has_parent_path()) return fail(std::string("the file has no parent folder"));
  const std::string name = file_name(to);
  const std::string untouched = name + " is untouched.";
  fs::path temp = to.parent_path() / (".plexiwander-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(g_rename_seq.fetch_add(1)) + "." + ext);

  // Swept at the next start if we die before this call ends.
  work::Mark temp_mark(temp);
  ConvertRequest request;
  request.input_path = original.string();
  request.output_format = ext;
  request.output_path = temp.string();
  request.auto_overwrite = true;
  auto detected = detect_format_at(original, original);
  if (!detected) return fail(give_back_new_name(original, to, untouched));
  auto converted = convert_blocking(app, request, *detected);
  if (gone(original)) {
    // Renamed again meanwhile: that rename is handled next.
    remove_quietly(temp);
    return fail(name + " was renamed again, so it is untouched.");
  }
  std::error_code ec;
  if (!converted || !fs::is_regular_file(temp, ec)) {
    remove_quietly(temp);
    return fail(give_back_new_name(original, to, untouched));
  }

  if (trash && !move_to_trash(original)) {
    // The original stays as it was; only our converted copy goes.
    remove_quietly(temp);
    return fail(give_back_new_name(original, to, untouched));
  }

  ignore(to);
  if (!rename_no_replace(temp, to)) {
    is_ignored(to);
    const std::string temp_name = file_name(temp);
    return fail(trash ? "The original is in the Trash and the new file is named " + temp_name + "."
                      : "The new file is named " + temp_name + ".");
  }
  return {};
}

void handle(AppContext& app, const Rename& rename) {
  if (is_ignored(rename.to)) return;
  if (is_ignored(rename.from)) return;
  const fs::path from = origin_of(rename.from);
  const fs::path& to = rename.to;
  if (gone(to)) {
    moved_on(to, from);
    return;
  }
  if (is_hidden(from) || is_hidden(to)) return;
  auto old_ext = format_from_extension(from);
  auto new_ext = format_from_extension(to);
  if (!old_ext || !new_ext || *old_ext == *new_ext) return;
  // What the file is comes from its old name (and its content), never from
  // the extension the user has just given it.
  auto detected = detect_format_at(to, from);
  if (!detected) return;
  if (same_format(detected.value(), *new_ext)) return;
  auto outputs = output_formats(detected.value());
  if (std::find(outputs.begin(), outputs.end(), *new_ext) == outputs.end()) return;
  // The back end refuses these pairs (the app window lays them out), so a
  // card would only ever end in an error.
  if (registry::renders_in_page(detected.value(), *new_ext)) return;

  const std::string caption = upper(detected.value()) + " to " + upper(*new_ext);
  auto converting = [&](const fs::path& current) {
    show_card(app, json{{"kind", "converting"},
                        {"caption", caption},
                        {"current", current.string()},
                        {"done", 0},
                        {"progress", 0.0},
                        {"total", 1}});
  };
  auto original = return_to_old_name(from, to);
  if (!original) {
    converting(to);
    show_card(app, json{{"kind", "error"}, {"message", original.error()}});
    return;
  }
  // The card follows the file being converted: its progress and its cancel
  // go by that path.
  converting(*original);
  if (!wait_for_writer(app, *original)) {
    const std::string untouched = file_name(to) + " is still being written, so it is untouched.";
    show_card(app, json{{"kind", "error"}, {"message", give_back_new_name(*original, to, untouched)}});
    return;
  }
  bool trash = trash_original(app);
  auto result = convert_rename(app, *original, to, *new_ext, trash);
  if (result) {
    play_done_sound(app);
    show_card(app, json{{"kind", "done"},
                        {"count", 1},
                        {"folder", nullptr},
                        {"outputPath", to.string()},
                        {"replaced", trash}});
  } else {
    show_card(app, json{{"kind", "error"}, {"message", result.error()}});
  }
}

}  // namespace pw::watch
