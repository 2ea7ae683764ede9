/*
 * Shrinks an already written image into a byte budget by re-encoding a copy of it through sips at
 * lower qualities, and words the notice shown when the budget cannot be met. shrink_to_target
 * copies the file into a scoped temporary directory and bisects the quality below the requested
 * one, reading each trial back. It remembers the highest-quality trial that fits and the smallest
 * trial seen. After the search it replaces the original file once with one of them.
 */
#include "converters/fit/fit.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "converters/registry.h"
#include "converters/sips/sips.h"
#include "core/numbers.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Seven halvings cover the at most 99 qualities searched, since 2^7 = 128.
constexpr int kMaxTrials = 7;

ConvResult<std::vector<std::uint8_t>> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(ConversionError::io(std::error_code(errno, std::generic_category())));
  std::vector<std::uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(ConversionError::io(std::error_code(errno, std::generic_category())));
  return v;
}

}  // namespace

ConvResult<FitOutcome> shrink_to_target(AppContext& app, const fs::path& path, std::string_view format,
                                        std::uint64_t target_bytes, std::uint32_t quality) {
  // ASCII-only lowercasing; the result is looked up in the registry's list and names the temporary
  // files.
  std::string fmt(format);
  for (char& c : fmt)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& shrinkable = registry::fit_to_size_outputs();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(ConversionError::io(ec));
  // Formats outside the list and files already within budget come back as fitting, untouched.
  if (std::find(shrinkable.begin(), shrinkable.end(), fmt) == shrinkable.end()) return FitOutcome{size, true};
  if (size <= target_bytes) return FitOutcome{size, true};

  auto dir = make_scoped_temp_dir("pw-fit-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  const fs::path source = dir->path() / ("source." + fmt);
  const fs::path trial = dir->path() / ("trial." + fmt);
  fs::copy_file(path, source, ec);
  if (ec) return fail(ConversionError::io(ec));

  // The search spans 1 to one below the clamped quality: 90 gives 1..89, 0 or 1 gives 1..1, and
  // 150 gives 1..99.
  std::uint32_t high = std::min<std::uint32_t>(std::max<std::uint32_t>(quality, 2), 100) - 1;
  std::uint32_t low = 1;
  std::optional<std::vector<std::uint8_t>> best_fit, smallest;
  for (int trials = 0; trials < kMaxTrials && low <= high;) {
    const std::uint32_t mid = (low + high) / 2;
    auto r = convert_with_sips(app, source, trial, {.quality = mid});
    if (!r) return fail(std::move(r.error()));
    ++trials;
    auto bytes = read_all(trial);
    if (!bytes) return fail(std::move(bytes.error()));
    // This is a copy, not a move, because the same bytes may still move into best_fit just below.
    if (!smallest || bytes->size() < smallest->size()) smallest = *bytes;
    if (bytes->size() <= target_bytes) {
      best_fit = std::move(*bytes);
      low = mid + 1;
    } else {
      // The sum is below 4 only when low is 1 and high is 1 or 2, so mid was 1: the lowest quality
      // already misses.
      if (low + high < 4) break;
      high = mid - 1;
    }
  }
  // A fitting trial wins over the smallest miss; chosen is null only if no trial ran.
  const auto* chosen = best_fit ? &*best_fit : smallest ? &*smallest : nullptr;
  if (!chosen) return FitOutcome{size, false};
  if (auto w = replace_file(path, *chosen); !w) return fail(ConversionError::io(w.error()));
  return FitOutcome{chosen->size(), chosen->size() <= target_bytes};
}

std::string missed_target_notice(std::uint64_t smallest) {
  const double b = static_cast<double>(smallest);
  std::string size;
  // The units are binary: 4710 bytes is 4710 / 1024 = 4.599, shown as "4.6 KB".
  if (smallest < 1024) size = std::to_string(smallest) + " B";
  else if (smallest < 1'048'576) size = numbers::rounded(b / 1024, 1) + " KB";
  else if (smallest < 1'073'741'824) size = numbers::rounded(b / 1'048'576, 1) + " MB";
  else size = numbers::rounded(b / 1'073'741'824, 1) + " GB";
  return "The smallest it gets at this size is " + size + ". Resize it smaller in the editor to fit.";
}

}  // namespace pw
