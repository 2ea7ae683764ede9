// Archive writers fed one entry at a time, from a folder walk or straight
// from another archive's reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converters/active.h"
#include "converters/error.h"

namespace pw::archive {

enum class Packer { Zip, Tar, TarGz };

struct PackEntry {
  std::string name;  // UTF-8, "/" between folders
  std::uint32_t perm = 0644;
  std::int64_t uid = 0, gid = 0;
  std::string uname, gname;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;  // tar writes it before the data; ZIP needs none
};

class PackWriter {
 public:
  virtual ~PackWriter() = default;
  virtual ConvStatus begin(const PackEntry& e) = 0;
  // tar cuts data past the size begin() gave; ZIP takes it all.
  virtual ConvStatus write(const char* data, std::size_t n) = 0;
  virtual ConvStatus end() = 0;
  // Writes the archive's closing records.
  virtual ConvStatus finish() = 0;
  // Whether begin() must be given the entry's true size.
  virtual bool needs_size() const = 0;
};

// Creates (or truncates) `output`. ZIP entries carry 1980-01-01 and mode
// 0644 whatever the entry says; tar keeps its mode, owner and time.
ConvResult<std::unique_ptr<PackWriter>> open_writer(Packer packer, const std::filesystem::path& output);

// Reads `input` under the same guard and name rules as extract_to_dir and
// writes its files into a new archive at `output`, with no folder between.
// `tick` and `left_out` as for extract_to_dir.
ConvStatus repack(const std::filesystem::path& input, std::string_view format, Packer packer,
                  const std::filesystem::path& output, const WorkTick& tick = {},
                  std::vector<std::string>* left_out = nullptr);

}  // namespace pw::archive
