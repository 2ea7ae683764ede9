/*
 * A process-wide set of normalised path keys, guarded by one mutex, records the output names that
 * running conversions hold. reserve_output takes the lock and holds the planned name when no other
 * conversion holds it; otherwise it probes numbered siblings of `base`. Each hold inserts a key
 * into the set, and the returned ReservedOutput erases that key when it is destroyed or
 * overwritten by a move. output_is_reserved reads the same set under the same lock.
 */
#include "converters/pipeline/reservations.h"

#include <sys/stat.h>

#include <mutex>
#include <set>

#include "converters/naming.h"
#include "converters/pathtext.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& table() {
  static std::set<std::string> t;
  return t;
}

// Relative and absolute spellings of one file share a key.
std::string key_of(const fs::path& p) {
  std::error_code ec;
  // If absolute() fails, the path as given is normalised instead, so a relative and an absolute
  // spelling of one file may then get different keys.
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

// lstat, so a dangling link still counts as occupying the name.
bool something_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string or_empty(const std::optional<std::string>& bytes) { return bytes ? *bytes : std::string(); }

void release(const std::string& key) {
  // An empty key belongs to a default or moved-from handle, which holds nothing.
  if (key.empty()) return;
  std::lock_guard lock(table_mutex());
  table().erase(key);
}

}  // namespace

ReservedOutput::ReservedOutput(ReservedOutput&& other) noexcept
    : path_(std::move(other.path_)), key_(std::move(other.key_)) {
  // Clearing the source keeps its destructor from releasing the name this handle now holds.
  other.path_.clear();
  other.key_.clear();
}

ReservedOutput& ReservedOutput::operator=(ReservedOutput&& other) noexcept {
  if (this != &other) {
    // Frees the name this handle held before taking over the other's.
    release(key_);
    path_ = std::move(other.path_);
    key_ = std::move(other.key_);
    other.path_.clear();
    other.key_.clear();
  }
  return *this;
}

ReservedOutput::~ReservedOutput() { release(key_); }

ConvResult<ReservedOutput> reserve_output(const std::string& planned, const fs::path& base, const fs::path& input) {
  // The lock covers both the check and the insert, so two callers never find the same name free.
  std::lock_guard lock(table_mutex());
  auto hold = [](const std::string& path) {
    ReservedOutput r;
    r.path_ = path;
    r.key_ = key_of(path);
    table().insert(r.key_);
    return r;
  };
  // The planned name is checked only against holds, not against disk. If it is held, the numbered
  // names come from `base`: for "/x/photo.png" the tries are "/x/photo_1.png", then
  // "/x/photo_2.png", and so on.
  if (!table().count(key_of(planned))) return hold(planned);

  std::string stem = or_empty(file_stem_bytes(base));
  std::string ext = or_empty(extension_bytes(base));
  auto parent = parent_folder(base);
  fs::path folder = parent ? *parent : fs::path(".");
  for (int n = 1; n <= kMaxCollisionSuffix; ++n) {
    fs::path candidate = folder / (stem + "_" + std::to_string(n) + "." + ext);
    if (table().count(key_of(candidate)) || something_at(candidate) || same_file(candidate, input)) continue;
    return hold(candidate.string());
  }
  return fail(ConversionError::failed("no free name for " + planned + ": every numbered name is taken or in use"));
}

bool output_is_reserved(const fs::path& path) {
  std::lock_guard lock(table_mutex());
  return table().count(key_of(path)) > 0;
}

}  // namespace pw
