// Reading an archive's members under ExtractGuard into whatever takes them:
// a folder on disk, another archive's writer, or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/active.h"
#include "converters/error.h"

namespace pw::archive {

// What the input archive says of a file member.
struct MemberInfo {
  std::uint64_t ordinal = 0;  // its place among all the archive's headers, from 1
  std::uint32_t perm = 0644;
  std::int64_t uid = 0, gid = 0;
  std::string uname, gname;  // empty when the archive names none
  std::int64_t mtime = 0;
  std::optional<std::uint64_t> size;
};

// Takes the members that pass the name checks; `rel` is lexically clean,
// never empty and never climbing.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual ConvStatus make_dir(const std::filesystem::path& rel) = 0;
  // False skips the member's data; its declared size is still charged to the
  // guard, so a skipped copy counts as a written one would.
  virtual ConvResult<bool> open_file(const std::filesystem::path& rel, const MemberInfo& info) = 0;
  virtual ConvStatus write(const char* data, std::size_t n) = 0;
  virtual ConvStatus close_file() = 0;
};

// Reads `input` (format as input_archive_format gives it) member by member
// into `sink`. `tick` hears the share of the input read; its false stops.
ConvStatus read_archive(const std::filesystem::path& input, std::string_view format, Sink& sink,
                        const WorkTick& tick = {}, std::vector<std::string>* left_out = nullptr);

}  // namespace pw::archive
