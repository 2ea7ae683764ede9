// Repacking archives in process: ZIP, tar, tar.gz and tar.bz2 in; ZIP, tar
// and tar.gz out. Reading runs under ExtractGuard so that a hostile archive
// cannot write outside its folder or fill the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/active.h"
#include "converters/error.h"

namespace pw::archive {

// The limits of one archive; a fresh guard for each.
class ExtractGuard {
 public:
  static constexpr std::uint64_t kMaxEntries = 100'000;
  static constexpr std::uint64_t kMaxBytes = 2'147'483'648ull;  // 2 GiB
  static constexpr std::size_t kMaxComponentBytes = 255;
  static constexpr std::size_t kMaxDepth = 64;

  // Name checks: each ordinary component shorter than 256 bytes (as lossy
  // UTF-8), at most 64 ordinary components.
  static ConvStatus check_path(const std::filesystem::path& relative);

  // Fails when another member would pass the entry limit.
  ConvStatus ensure_entry_left() const;
  void count_entry() { --entries_left_; }
  // Charges one chunk of member data before it is written.
  ConvStatus charge(std::uint64_t chunk);

  std::uint64_t entries_left() const { return entries_left_; }
  std::uint64_t bytes_left() const { return bytes_left_; }

 private:
  std::uint64_t entries_left_ = kMaxEntries;
  std::uint64_t bytes_left_ = kMaxBytes;
};

// "tar.gz" for .tar.gz/.tgz, "tar.bz2" for .tar.bz2/.tbz2, else the
// lower-cased extension; nothing when there is no usable extension.
std::optional<std::string> input_archive_format(const std::filesystem::path& input);

// Unpacks `input` (format as input_archive_format gives it) into
// `destination`. On failure what was written so far stays there. `tick`
// hears the share of the input read; its false (a cancel) stops the work.
// Links, devices, pipes and names that would land outside `destination` are
// not made; `left_out` hears each as "name (why)".
ConvStatus extract_to_dir(const std::filesystem::path& input, std::string_view format,
                          const std::filesystem::path& destination, const WorkTick& tick = {},
                          std::vector<std::string>* left_out = nullptr);

// Reads an archive held in memory through the same guard and name rules as
// extract_to_dir, writing nothing. For fuzzing the reader.
ConvStatus scan_archive(const void* data, std::size_t size, std::string_view format);

// `tick` hears the share of the folder's bytes packed; its false stops.
ConvStatus create_zip_from_dir(const std::filesystem::path& source, const std::filesystem::path& output,
                               const WorkTick& tick = {});
ConvStatus create_tar_from_dir(const std::filesystem::path& source, const std::filesystem::path& output,
                               const WorkTick& tick = {});
ConvStatus create_tar_gz_from_dir(const std::filesystem::path& source, const std::filesystem::path& output,
                                  const WorkTick& tick = {});

}  // namespace pw::archive

namespace pw {

// Repacks `input`'s files into the archive format that `output`'s extension
// names ("zip", "tar", "gz" or "gzip"), member by member under the same
// guard and name rules as extract_to_dir; nothing is unpacked to disk. Gives
// the path written. `tick` hears the share done and stops the work when it
// answers false. `notice` hears what was left out ("Left out of the
// archive: ..."), or stays empty.
ConvResult<std::filesystem::path> convert_archive(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, const WorkTick& tick = {},
                                                  std::string* notice = nullptr);

}  // namespace pw
