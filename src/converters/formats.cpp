/*
 * Answers which output formats each input format can be converted to. build_table flattens the
 * registry's families into one map from input name to an ordered output list; table() builds it
 * once on first use and only reads it after that. output_slice and input_formats read that map
 * directly. output_formats lower-cases the input, copies its slice and appends the registry's
 * transcription outputs when the input's family is transcribed and the current availability source
 * says yes. That source sits in a mutex-guarded, process-wide slot that falls back to a source
 * answering false.
 */
#include "converters/formats.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "converters/pathtext.h"
#include "converters/registry.h"

namespace pw {

namespace {

using List = std::vector<std::string>;

// Each input's list, from the registry's rows; the order is what the user sees.
std::map<std::string, List, std::less<>> build_table() {
  // The std::less<> comparator allows lookup by string_view without building a std::string, which
  // output_slice relies on.
  std::map<std::string, List, std::less<>> t;
  for (const auto& family : registry::families())
    for (const auto& group : family.writes)
      for (auto in : group.inputs) {
        // With input_first, the input leads its own list and is skipped among the outputs so it
        // appears once; otherwise outputs are copied as they stand. Example: input png, outputs
        // {jpg, png, webp}, input_first gives png, jpg, webp.
        List l;
        if (group.input_first) l.emplace_back(in);
        for (auto out : group.outputs)
          if (!group.input_first || out != in) l.emplace_back(out);
        // An input listed in several groups keeps only the last group's list, because assignment
        // replaces the earlier one.
        t[std::string(in)] = std::move(l);
      }
  return t;
}

class Unavailable : public TranscriptionAvailability {
 public:
  bool available() override { return false; }
};

std::mutex source_mutex;
// Function-local static, so it is created on first call; every read or write of it goes through
// source_mutex in the callers below.
std::shared_ptr<TranscriptionAvailability>& source_slot() {
  static std::shared_ptr<TranscriptionAvailability> slot = std::make_shared<Unavailable>();
  return slot;
}

const std::map<std::string, List, std::less<>>& table() {
  // Built once, with thread-safe static initialisation; later calls share the same map.
  static const auto t = build_table();
  return t;
}

}  // namespace

const std::vector<std::string>& output_slice(std::string_view format) {
  // A static empty list lets an unknown format still return a valid reference.
  static const List empty;
  auto it = table().find(format);
  return it == table().end() ? empty : it->second;
}

std::vector<std::string> input_formats() {
  std::vector<std::string> out;
  for (const auto& [name, outputs] : table()) out.push_back(name);
  return out;
}

void set_transcription_availability(std::shared_ptr<TranscriptionAvailability> source) {
  std::lock_guard lock(source_mutex);
  source_slot() = source ? std::move(source) : std::make_shared<Unavailable>();
}

std::shared_ptr<TranscriptionAvailability> transcription_availability() {
  std::lock_guard lock(source_mutex);
  // Returns a copy of the pointer, so the caller keeps the source alive even if another thread
  // replaces it afterwards.
  return source_slot();
}

std::vector<std::string> output_formats(std::string_view input_format, TranscriptionAvailability& transcription) {
  const std::string input = unicode_lower(input_format);
  // Copied, not referenced, because transcription outputs may be appended.
  std::vector<std::string> list = output_slice(input);
  const auto* family = registry::family_of(input);
  if (family && family->transcribed && transcription.available())
    for (auto out : registry::transcription_outputs()) list.emplace_back(out);
  return list;
}

std::vector<std::string> output_formats(std::string_view input_format) {
  // Taken out of the lock: the first answer may take a while.
  auto source = transcription_availability();
  return output_formats(input_format, *source);
}

bool same_format(std::string_view a, std::string_view b) {
  // Only the first spelling group that contains a decides: b must be in that same group. Two
  // different names found in no group are not the same.
  if (a == b) return true;
  for (const auto& names : registry::spellings())
    if (std::find(names.begin(), names.end(), a) != names.end())
      return std::find(names.begin(), names.end(), b) != names.end();
  return false;
}

}  // namespace pw
