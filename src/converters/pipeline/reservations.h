// Output names held by the conversions running now. Converters write under a
// hidden staged name and rename at the end, so until then the planned name is
// free on disk; without a hold, two conversions planned at once would both
// pick it and one would replace the other.
#pragma once

#include <filesystem>
#include <string>

#include "converters/error.h"

namespace pw {

// One held name; released when the handle goes.
class ReservedOutput {
 public:
  ReservedOutput() = default;
  ReservedOutput(ReservedOutput&& other) noexcept;
  ReservedOutput& operator=(ReservedOutput&& other) noexcept;
  ReservedOutput(const ReservedOutput&) = delete;
  ReservedOutput& operator=(const ReservedOutput&) = delete;
  ~ReservedOutput();

  // The name as the caller will use it (empty when nothing is held).
  const std::string& path() const { return path_; }

 private:
  friend ConvResult<ReservedOutput> reserve_output(const std::string&, const std::filesystem::path&,
                                                   const std::filesystem::path&);
  std::string path_;
  std::string key_;
};

// Holds `planned` when no running conversion holds it. Otherwise holds the
// first of "{stem}_{n}.{ext}" built from `base` (n from 1 to 999) that no
// conversion holds, nothing occupies on disk and that is not `input`.
// Fails (Failed) when every such name is taken.
ConvResult<ReservedOutput> reserve_output(const std::string& planned, const std::filesystem::path& base,
                                          const std::filesystem::path& input);

// Whether a running conversion holds `path`.
bool output_is_reserved(const std::filesystem::path& path);

}  // namespace pw
