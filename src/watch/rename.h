// What the worker does with a rename: decide whether it asks for a
// conversion, convert the file in place, and report through status cards.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"
#include "watch/watch.h"

namespace pw::watch {

inline constexpr std::string_view kStageEvent = "rename://stage";

// Desktop pieces the core cannot reach itself; the application registers
// them as state objects, and without them cards are only emitted and no
// sound plays.
struct CardWindow {
  // Moves the "quickdrop" window to the top-right corner of the primary
  // monitor's work area (440 x 440, 24 px from the edges) and raises it
  // without focus; posted to the main thread by the implementation.
  std::function<void()> show_top_right;
};
struct DoneSound {
  std::function<void()> play;
};
// Told when a rename waits for another program to finish writing the file;
// tests register it to finish the write only then.
struct WriterWaitHook {
  std::function<void()> waiting;
};

void handle(AppContext& app, const Rename& rename);

// Moves the renamed file `to` back to the file name of `from` in the folder of
// `to` (or the free name beside it) and answers where it now is; the error is
// the card's text.
Result<std::filesystem::path, std::string> return_to_old_name(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

// Converts `original` (the content, under its old name) into `to` in format
// `ext`; the original then goes to the Trash or stays. On a failure before
// the converted copy is in place the original gets the name `to` again.
Result<void, std::string> convert_rename(AppContext& app, const std::filesystem::path& original,
                                         const std::filesystem::path& to, const std::string& ext, bool trash);

bool trash_original(AppContext& app);
void play_done_sound(AppContext& app);
void show_card(AppContext& app, const nlohmann::json& card);
// The cards' shapes on the page: converting, done, error.
WireRecord stage_card_wire();
std::string file_name(const std::filesystem::path& path);

}  // namespace pw::watch
