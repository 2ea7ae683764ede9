/*
 * Works out what a file is. detect_format_at reads the first 16 bytes, asks the signature table,
 * lets the name's extension refine some container verdicts, and falls back to the extension alone.
 * Content and name come from two paths, so the bytes of one file can be judged under another's
 * name. detect_format adds the size from stat, and expand_paths replaces folders with their sorted
 * visible regular files.
 */
#include "converters/detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "converters/pathtext.h"
#include "converters/signature.h"
#include "core/paths.h"

namespace pw {

// ordered_json keeps the keys in the order set: format, then size.
nlohmann::ordered_json to_json(const FormatResult& r) {
  nlohmann::ordered_json j;
  j["format"] = r.format;
  j["size"] = r.size;
  return j;
}

WireRecord format_result_wire() { return {"FormatResult", {{"format", "string", true}, {"size", "number", true}}}; }

// "Photo.JPG" gives "jpg". A name whose extension is not valid UTF-8 gives none rather than a
// lower-cased guess.
std::optional<std::string> format_from_extension(const std::filesystem::path& path) {
  auto ext = extension_bytes(path);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::nullopt;
  return unicode_lower(*ext);
}

namespace {

using Header = std::array<char, 16>;

bool one_of(const std::optional<std::string>& ext, std::initializer_list<std::string_view> names) {
  return ext && std::find(names.begin(), names.end(), *ext) != names.end();
}

// The signature table's verdict, then the refinements by the name's
// extension; none means "go by the extension".
std::optional<std::string> sniff(const Header& h, const std::filesystem::path& name_path) {
  // None when no signature matches, so the caller goes by the extension.
  auto found = sniffed_format(ContentSample{std::string_view(h.data(), h.size())});
  if (!found) return std::nullopt;
  auto ext = [&] { return format_from_extension(name_path); };
  // A zip signature named "book.epub" gives "epub", while "a.zip" or a name with no extension
  // gives "zip".
  if (*found == "zip") {
    auto e = ext();
    return e && *e != "zip" ? *e : "zip";
  }
  // A TIFF signature under one of these camera extensions takes the extension; any other name
  // keeps "tiff".
  if (*found == "tiff") {
    auto e = ext();
    if (one_of(e, {"cr2", "nef", "arw", "dng", "erf", "mos", "orf", "rw2"})) return *e;
  }
  if (*found == "rar") {
    auto e = ext();
    return e && *e == "cbr" ? "cbr" : "rar";
  }
  return std::string(*found);
}

}  // namespace

Result<std::string, std::string> detect_format_at(const std::filesystem::path& content_path,
                                                  const std::filesystem::path& name_path) {
  auto opened = open_regular_file(content_path);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = *opened;
  // Zero-filled, so a file shorter than 16 bytes is sniffed with zeros after its end.
  Header header{};
  ssize_t n;
  do {
    n = ::read(fd, header.data(), header.size());
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may change errno.
  int read_errno = errno;
  ::close(fd);
  if (n < 0) return fail(errno_text(read_errno));

  if (auto format = sniff(header, name_path)) return std::move(*format);
  if (auto ext = format_from_extension(name_path)) return std::move(*ext);
  return fail(std::string("unknown format"));
}

Result<FormatResult, std::string> detect_format(const std::filesystem::path& path) {
  struct stat st;
  // stat follows links, so the size is the target's.
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  auto format = detect_format_at(path, path);
  if (!format.ok()) return fail(std::move(format.error()));
  return FormatResult{std::move(format.value()), static_cast<std::uint64_t>(st.st_size)};
}

std::vector<std::string> expand_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& given : paths) {
    std::error_code ec;
    // An error while checking counts as "not a folder", so the path is kept as given.
    if (!std::filesystem::is_directory(given, ec)) {
      out.push_back(given);
      continue;
    }
    std::vector<std::string> files;
    std::filesystem::directory_iterator it(given, ec), end;
    // An error while listing ends that folder quietly, keeping the files found so far.
    for (; !ec && it != end; it.increment(ec)) {
      const auto& entry = it->path();
      auto name = file_name_bytes(entry);
      // Names starting with a dot are hidden and skipped, as are names with no final component.
      if (!name || lossy_utf8(*name).starts_with('.')) continue;
      std::error_code fec;
      if (!std::filesystem::is_regular_file(entry, fec)) continue;  // follows links
      // The name's own bytes: a replaced one would name no file (the bridge
      // carries bytes that are not UTF-8).
      files.push_back(entry.native());
    }
    std::sort(files.begin(), files.end());  // std::string compares bytes as unsigned char
    out.insert(out.end(), files.begin(), files.end());
  }
  return out;
}

}  // namespace pw
