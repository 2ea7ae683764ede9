#include "converters/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "converters/pathtext.h"
#include "core/paths.h"

namespace pw {

nlohmann::ordered_json to_json(const FormatResult& r) {
  nlohmann::ordered_json j;
  j["format"] = r.format;
  j["size"] = r.size;
  return j;
}

std::optional<std::string> format_from_extension(const std::filesystem::path& path) {
  auto ext = extension_bytes(path);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::nullopt;
  return unicode_lower(*ext);
}

namespace {

using Header = std::array<unsigned char, 16>;

bool at(const Header& h, std::size_t offset, std::string_view bytes) {
  return std::memcmp(h.data() + offset, bytes.data(), bytes.size()) == 0;
}

bool one_of(const std::optional<std::string>& ext, std::initializer_list<std::string_view> names) {
  return ext && std::find(names.begin(), names.end(), *ext) != names.end();
}

std::string brand_format(const Header& h) {
  if (at(h, 8, "M4A ") || at(h, 8, "M4B ")) return "m4a";
  if (at(h, 8, "avif") || at(h, 8, "avis")) return "avif";
  if (at(h, 8, "heic") || at(h, 8, "heix") || at(h, 8, "mif1")) return "heic";
  if (at(h, 8, "qt  ")) return "mov";
  return "mp4";
}

// The signature table, first match wins; none means "go by the extension".
std::optional<std::string> sniff(const Header& h, const std::filesystem::path& name_path) {
  if (at(h, 0, "\x89PNG")) return "png";
  if (at(h, 0, "\xFF\xD8\xFF")) return "jpg";
  if (at(h, 0, "GIF8")) return "gif";
  if (at(h, 0, "%PDF")) return "pdf";
  if (at(h, 0, std::string_view("PK\x03\x04", 4))) {
    auto ext = format_from_extension(name_path);
    return ext && *ext != "zip" ? *ext : "zip";
  }
  if (at(h, 0, "BM")) return "bmp";
  if (at(h, 0, std::string_view("II*\0", 4)) || at(h, 0, std::string_view("MM\0*", 4))) {
    auto ext = format_from_extension(name_path);
    if (one_of(ext, {"cr2", "nef", "arw", "dng", "erf", "mos", "orf", "rw2"})) return *ext;
    return "tiff";
  }
  if (at(h, 0, "fLaC")) return "flac";
  if (at(h, 0, "OggS")) return "ogg";
  if (at(h, 0, "\x37\x7A\xBC\xAF")) return "7z";
  if (at(h, 0, "Rar!")) {
    auto ext = format_from_extension(name_path);
    return ext && *ext == "cbr" ? "cbr" : "rar";
  }
  if (at(h, 0, "\x1F\x8B")) return "gz";
  if (at(h, 0, "BZh")) return "bz2";
  if (h[0] == 0xFF && (h[1] == 0xF2 || h[1] == 0xF3 || h[1] == 0xFB)) return "mp3";
  if (at(h, 0, "ID3")) return "mp3";
  if (at(h, 0, "RIFF")) {
    if (at(h, 8, "WEBP")) return "webp";
    if (at(h, 8, "WAVE")) return "wav";
    if (at(h, 8, "AVI ")) return "avi";
  }
  if (at(h, 4, "ftyp")) return brand_format(h);
  return std::nullopt;
}

}  // namespace

Result<std::string, std::string> detect_format_at(const std::filesystem::path& content_path,
                                                  const std::filesystem::path& name_path) {
  int fd = ::open(content_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  Header header{};
  ssize_t n;
  do {
    n = ::read(fd, header.data(), header.size());
  } while (n < 0 && errno == EINTR);
  int read_errno = errno;
  ::close(fd);
  if (n < 0) return fail(errno_text(read_errno));

  if (auto format = sniff(header, name_path)) return std::move(*format);
  if (auto ext = format_from_extension(name_path)) return std::move(*ext);
  return fail(std::string("unknown format"));
}

Result<FormatResult, std::string> detect_format(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  auto format = detect_format_at(path, path);
  if (!format.ok()) return fail(std::move(format.error()));
  return FormatResult{std::move(format.value()), static_cast<std::uint64_t>(st.st_size)};
}

std::vector<std::string> expand_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& given : paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(given, ec)) {
      out.push_back(given);
      continue;
    }
    std::vector<std::string> files;
    std::filesystem::directory_iterator it(given, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const auto& entry = it->path();
      auto name = file_name_bytes(entry);
      if (!name || lossy_utf8(*name).starts_with('.')) continue;
      std::error_code fec;
      if (!std::filesystem::is_regular_file(entry, fec)) continue;  // follows links
      files.push_back(path_text(entry));
    }
    std::sort(files.begin(), files.end());  // std::string compares bytes as unsigned char
    out.insert(out.end(), files.begin(), files.end());
  }
  return out;
}

}  // namespace pw
