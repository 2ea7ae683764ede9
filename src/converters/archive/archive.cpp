// Archive to archive: members stream from the reader into the writer.
#include "converters/archive/archive.h"
#include "converters/archive/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "converters/archive/text.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::archive {

namespace {

std::string lower_ascii(std::string s) {
  // Only ASCII letters are lowered; other bytes, including those of UTF-8 sequences, pass
  // unchanged.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<std::string> utf8_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // A missing extension, or one that is only ".", gives no format.
  if (ext.size() <= 1) return std::nullopt;
  ext.erase(0, 1);
  // An extension that the lossy conversion would change is not valid UTF-8, so it gives no format.
  if (to_lossy_utf8(ext) != ext) return std::nullopt;
  return lower_ascii(ext);
}

std::optional<Packer> packer_for(std::string_view ext) {
  if (ext == "zip") return Packer::Zip;
  if (ext == "tar") return Packer::Tar;
  // Both "gz" and "gzip" choose the gzip-compressed tar packer.
  if (ext == "gz" || ext == "gzip") return Packer::TarGz;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> input_archive_format(const fs::path& input) {
  const std::string name = lower_ascii(input.filename().string());
  // Two-part endings are matched on the whole name first, because extension() alone would give
  // only ".gz" or ".bz2".
  if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) return "tar.gz";
  if (ends_with(name, ".tar.bz2") || ends_with(name, ".tbz2")) return "tar.bz2";
  return utf8_extension(input);
}

}  // namespace pw::archive

namespace pw {

ConvResult<fs::path> convert_archive(const fs::path& input, const fs::path& output, const WorkTick& tick,
                                     std::string* notice) {
  using namespace pw::archive;
  struct stat st {};
  // Checked first, so a missing input reports input_not_found rather than a reader error.
  if (::stat(input.c_str(), &st) != 0) return fail(ConversionError::input_not_found(input.string()));

  auto format = input_archive_format(input);
  if (!format) return fail(ConversionError::failed("could not determine archive format"));
  // rar and 7z are refused as needing an outside tool, before the output is even looked at.
  if (*format == "rar" || *format == "7z")
    return fail(ConversionError::tool_not_found("7-Zip CLI (required for " + *format + " extraction)"));

  // Judged before unpacking, so an unwritable output costs no work.
  std::string out_ext = lower_ascii(output.extension().string());
  // extension() keeps the dot, which is stripped here, so "out.ZIP" gives "zip".
  if (!out_ext.empty()) out_ext.erase(0, 1);
  auto packer = packer_for(out_ext);
  if (!packer) return fail(ConversionError::unsupported(*format, out_ext));

  std::vector<std::string> left_out;
  // left_out collects the members repack skipped; a notice is built only when the caller passed
  // one and something was skipped.
  PW_TRY(repack(input, *format, *packer, output, tick, &left_out));
  if (notice && !left_out.empty()) {
    // At most five names are listed: with eight left out, the notice names five and ends with "and
    // 3 more".
    constexpr std::size_t kNamed = 5;
    *notice = "Left out of the archive: ";
    for (std::size_t i = 0; i < left_out.size() && i < kNamed; ++i) *notice += (i ? ", " : "") + left_out[i];
    if (left_out.size() > kNamed) *notice += " and " + std::to_string(left_out.size() - kNamed) + " more";
  }
  return output;
}

}  // namespace pw
