/*
 * Recognises file formats from their bytes, using one table that pairs each format name with a
 * test function. Each test reads a ContentSample, usually only its head of up to kHeadBytes bytes;
 * the OOXML tests also use the open descriptor to read the ZIP central directory. match_signature
 * looks a name up in the table and runs its test. match_file_signature first opens a regular file,
 * reads its head, and builds the sample around the still-open descriptor. sniffed_format runs only
 * the rows marked for detection, in table order, and reports the first that passes; rows marked
 * false are reached only by name.
 */
#include "converters/signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "converters/formats.h"
#include "core/paths.h"

namespace pw {

namespace {

using Test = bool (*)(const ContentSample&);

// True only when the head is long enough to hold all of `bytes` at `offset` and they match there,
// so a short head fails instead of reading past its end.
bool at(const ContentSample& s, std::size_t offset, std::string_view bytes) {
  return s.head.size() >= offset + bytes.size() && s.head.compare(offset, bytes.size(), bytes) == 0;
}

// Bytes past the end of the head read as 0, so tests can index freely; a test that must tell a
// real zero from a missing byte has to check the size itself.
unsigned byte(const ContentSample& s, std::size_t offset) {
  return offset < s.head.size() ? static_cast<unsigned char>(s.head[offset]) : 0u;
}

// Little-endian: bytes 0x34 then 0x12 at o give 0x1234. The caller must ensure o + 1 lies inside
// b.
std::uint32_t le16(std::string_view b, std::size_t o) {
  return static_cast<unsigned char>(b[o]) | static_cast<unsigned char>(b[o + 1]) << 8;
}
// Two little-endian halves, low half first, so four bytes from o must exist.
std::uint32_t le32(std::string_view b, std::size_t o) { return le16(b, o) | le16(b, o + 2) << 16; }

// Fills `out` with exactly `length` bytes from `offset`, looping on short reads and retrying
// interrupted ones. End of file before `length` bytes (n == 0) or any other error returns false.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// --- images ---------------------------------------------------------------

bool png(const ContentSample& s) { return at(s, 0, "\x89PNG"); }
bool jpeg(const ContentSample& s) { return at(s, 0, "\xFF\xD8\xFF"); }
bool gif(const ContentSample& s) { return at(s, 0, "GIF8"); }
bool bmp(const ContentSample& s) { return at(s, 0, "BM"); }
bool tiff(const ContentSample& s) {
  // Both byte orders of the TIFF header are accepted.
  return at(s, 0, std::string_view("II*\0", 4)) || at(s, 0, std::string_view("MM\0*", 4));
}
// RIFF containers name their form at offset 8, after the four-byte size field at 4.
bool riff(const ContentSample& s, std::string_view form) { return at(s, 0, "RIFF") && at(s, 8, form); }
bool webp(const ContentSample& s) { return riff(s, "WEBP"); }
// The 16-bit field after the four signature bytes must be non-zero, so the signature alone is not
// enough.
bool ico(const ContentSample& s) { return at(s, 0, std::string_view("\0\0\1\0", 4)) && (byte(s, 4) | byte(s, 5)) != 0; }
bool jxl(const ContentSample& s) {
  return at(s, 0, "\xFF\x0A") || at(s, 0, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
}
// Byte 4 must be 0 and byte 5 must be 1 or 2. The psd and psb rows share this test, so it cannot
// tell them apart.
bool psd(const ContentSample& s) { return at(s, 0, "8BPS") && byte(s, 4) == 0 && (byte(s, 5) == 1 || byte(s, 5) == 2); }
// Netpbm: "P1" to "P6" and white space.
bool netpbm(const ContentSample& s) {
  // The byte(s, 2) != 0 term is needed because strchr also finds the string's terminating NUL, so
  // a zero or missing third byte would otherwise count as white space.
  return byte(s, 0) == 'P' && byte(s, 1) >= '1' && byte(s, 1) <= '6' &&
         std::strchr(" \t\r\n#", static_cast<int>(byte(s, 2))) != nullptr && byte(s, 2) != 0;
}
// TGA has no magic number; its header's fields have few valid values.
bool tga(const ContentSample& s) {
  // A TGA header is 18 bytes, so shorter heads are rejected before any field is read.
  if (s.head.size() < 18) return false;
  const unsigned map_type = byte(s, 1), kind = byte(s, 2), depth = byte(s, 16);
  const bool kind_ok = kind == 1 || kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 11;
  const bool depth_ok = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  // Both 16-bit dimensions at 12 and 14 must be non-zero and every field must hold a listed value;
  // together these are all that keep arbitrary binary from matching.
  const bool size_ok = le16(s.head, 12) > 0 && le16(s.head, 14) > 0;
  return map_type <= 1 && kind_ok && depth_ok && size_ok;
}
// Text that opens an <svg> element near the start.
bool svg(const ContentSample& s) {
  // Only the first 2048 bytes are searched, and any NUL byte there marks the head as binary, so a
  // binary file that merely contains "<svg" does not match.
  std::string_view head = s.head.substr(0, 2048);
  return head.find("<svg") != std::string_view::npos && head.find('\0') == std::string_view::npos;
}
bool eps(const ContentSample& s) {
  if (at(s, 0, "\xC5\xD0\xD3\xC6")) return true;  // DOS EPS binary header
  if (!at(s, 0, "%!PS-Adobe")) return false;
  // The first line runs to the first CR or LF; with neither, find_first_of gives npos and the
  // whole head counts as the line.
  std::string_view first = s.head.substr(0, s.head.find_first_of("\r\n"));
  return first.find("EPSF") != std::string_view::npos;
}
// Every file eps accepts, in either form, also passes here, so one file can match both ps and eps.
bool postscript(const ContentSample& s) { return at(s, 0, "%!") || at(s, 0, "\xC5\xD0\xD3\xC6"); }

// ISO base media: "ftyp" at 4, the major brand at 8, compatible brands after.
bool ftyp(const ContentSample& s) { return at(s, 4, "ftyp"); }
// Only the major brand at offset 8 is compared against the list; the compatible brands that follow
// are never read.
bool brand(const ContentSample& s, std::initializer_list<std::string_view> brands) {
  if (!ftyp(s)) return false;
  for (auto b : brands)
    if (at(s, 8, b)) return true;
  return false;
}
bool avif(const ContentSample& s) { return brand(s, {"avif", "avis"}); }
bool heic(const ContentSample& s) { return brand(s, {"heic", "heix", "mif1"}); }
bool m4a(const ContentSample& s) { return brand(s, {"M4A ", "M4B "}); }
bool mov(const ContentSample& s) { return brand(s, {"qt  "}); }

// --- documents ------------------------------------------------------------

bool pdf(const ContentSample& s) { return at(s, 0, "%PDF"); }
bool rtf(const ContentSample& s) { return at(s, 0, "{\\rtf"); }
bool ole(const ContentSample& s) { return at(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }
bool zip(const ContentSample& s) {
  return at(s, 0, std::string_view("PK\3\4", 4)) || at(s, 0, std::string_view("PK\5\6", 4));
}

// The member names from the ZIP's central directory; none when it cannot be
// read (no open file, ZIP64, damaged).
std::optional<std::vector<std::string>> zip_names(const ContentSample& s) {
  // Needs the open file and at least the 22-byte end record, so detection's samples, whose fd is
  // -1, always give none.
  if (s.fd < 0 || s.size < 22) return std::nullopt;
  // The end record may be followed by a comment of up to 65535 bytes, so the last 22 + 65535
  // bytes, or the whole file if it is smaller, are the most that must be searched.
  const std::uint64_t tail_len = std::min<std::uint64_t>(s.size, 22 + 0xFFFF);
  std::string tail;
  if (!read_at(s.fd, s.size - tail_len, tail_len, tail)) return std::nullopt;
  // rfind takes the signature nearest the end of the file, and the whole 22-byte record must fit
  // after it.
  std::size_t eocd = tail.rfind(std::string_view("PK\5\6", 4));
  if (eocd == std::string::npos || eocd + 22 > tail.size()) return std::nullopt;
  // Within the end record, the entry count is at 10, the directory size at 12 and the directory's
  // offset at 16.
  const std::uint32_t count = le16(tail, eocd + 10), cd_size = le32(tail, eocd + 12),
                      cd_offset = le32(tail, eocd + 16);
  // An offset of all ones marks a ZIP64 archive, whose real values are not read here. A directory
  // that reaches past the file or is larger than 16 MiB is refused.
  if (cd_offset == 0xFFFFFFFFu || std::uint64_t(cd_offset) + cd_size > s.size || cd_size > (16u << 20))
    return std::nullopt;
  std::string cd;
  if (!read_at(s.fd, cd_offset, cd_size, cd)) return std::nullopt;
  std::vector<std::string> names;
  std::size_t p = 0;
  // Each central header is 46 fixed bytes followed by the name, the extra field and the comment.
  // The loop ends after `count` entries or when no full fixed header remains, and returns the
  // names gathered so far. For example, name 19, extra 24 and comment 0 advance p by 89.
  for (std::uint32_t i = 0; i < count && p + 46 <= cd.size(); ++i) {
    // A wrong signature where a header should start means the lengths went astray, so the whole
    // list is dropped.
    if (cd.compare(p, 4, std::string_view("PK\1\2", 4)) != 0) return std::nullopt;
    const std::size_t name_len = le16(cd, p + 28), extra = le16(cd, p + 30), comment = le16(cd, p + 32);
    if (p + 46 + name_len > cd.size()) return std::nullopt;
    names.emplace_back(cd.substr(p + 46, name_len));
    p += 46 + name_len + extra + comment;
  }
  return names;
}

// True when the package has both the content-types member and some member under `prefix`, found in
// any order. An unreadable directory gives false.
bool has_member_under(const ContentSample& s, std::string_view prefix) {
  auto names = zip_names(s);
  if (!names) return false;
  bool types = false, part = false;
  for (const auto& n : *names) {
    types = types || n == "[Content_Types].xml";
    part = part || n.starts_with(prefix);
  }
  return types && part;
}
// The ZIP check runs first, so non-ZIP files never trigger the tail read.
bool ooxml_word(const ContentSample& s) { return zip(s) && has_member_under(s, "word/"); }
bool ooxml_sheet(const ContentSample& s) { return zip(s) && has_member_under(s, "xl/"); }
bool ooxml_slides(const ContentSample& s) { return zip(s) && has_member_under(s, "ppt/"); }

// ODF and EPUB store their media type uncompressed as the first member,
// "mimetype".
bool stored_mimetype(const ContentSample& s, std::string_view type) {
  // Reads the first local header straight from the head: 30 fixed bytes, with the name length at
  // 26 and the extra length at 28.
  if (!at(s, 0, std::string_view("PK\3\4", 4)) || s.head.size() < 30) return false;
  const std::size_t name_len = le16(s.head, 26), extra = le16(s.head, 28);
  // The stored data begins after the name and the extra field, so with name 8 and extra 0 the type
  // is compared at 38. Only a prefix is compared, so a longer stored type also matches.
  return at(s, 30, "mimetype") && name_len == 8 && at(s, 30 + name_len + extra, type);
}
bool odt(const ContentSample& s) { return stored_mimetype(s, "application/vnd.oasis.opendocument.text"); }
bool ods(const ContentSample& s) { return stored_mimetype(s, "application/vnd.oasis.opendocument.spreadsheet"); }
bool odp(const ContentSample& s) { return stored_mimetype(s, "application/vnd.oasis.opendocument.presentation"); }
bool epub(const ContentSample& s) { return stored_mimetype(s, "application/epub+zip"); }

// Palm databases name their type and creator at 60.
bool mobi(const ContentSample& s) { return at(s, 60, "BOOKMOBI"); }
bool pdb(const ContentSample& s) {
  // The list includes BOOKMOBI, so every file mobi accepts is also accepted here.
  for (std::string_view kind : {"TEXtREAd", "PNRdPPrs", "zTXTGPlm", "DataPlkr", "BOOKMOBI"})
    if (at(s, 60, kind)) return true;
  return false;
}
bool lrf(const ContentSample& s) { return at(s, 0, std::string_view("L\0R\0F\0\0\0", 8)); }
// Searches the whole head, not only its start.
bool fb2(const ContentSample& s) { return s.head.find("<FictionBook") != std::string_view::npos; }
bool vtt(const ContentSample& s) { return at(s, 0, "WEBVTT") || at(s, 0, "\xEF\xBB\xBFWEBVTT"); }
// Tajima embroidery: a 512-byte header that opens with the label field.
bool dst(const ContentSample& s) { return at(s, 0, "LA:"); }

// --- audio and video ------------------------------------------------------

bool mp3(const ContentSample& s) {
  // Either an MPEG audio frame sync with one of three accepted second bytes, or a leading ID3 tag.
  return (byte(s, 0) == 0xFF && (byte(s, 1) == 0xF2 || byte(s, 1) == 0xF3 || byte(s, 1) == 0xFB)) || at(s, 0, "ID3");
}
bool wav(const ContentSample& s) { return riff(s, "WAVE"); }
bool avi(const ContentSample& s) { return riff(s, "AVI "); }
bool flac(const ContentSample& s) { return at(s, 0, "fLaC"); }
bool ogg(const ContentSample& s) { return at(s, 0, "OggS"); }
// The identification header is expected at 28, right after the first Ogg page's 27-byte header and
// a one-entry segment table; only that layout matches.
bool opus(const ContentSample& s) { return ogg(s) && at(s, 28, "OpusHead"); }
// ADTS frames (sync word, layer 0) or an ADIF header.
bool aac(const ContentSample& s) { return (byte(s, 0) == 0xFF && (byte(s, 1) & 0xF6) == 0xF0) || at(s, 0, "ADIF"); }
bool aiff(const ContentSample& s) { return at(s, 0, "FORM") && (at(s, 8, "AIFF") || at(s, 8, "AIFC")); }
bool asf(const ContentSample& s) { return at(s, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }
bool ebml(const ContentSample& s) { return at(s, 0, "\x1A\x45\xDF\xA3"); }
bool flv(const ContentSample& s) { return at(s, 0, "FLV\x01"); }
bool mpeg_ps(const ContentSample& s) {
  return at(s, 0, std::string_view("\0\0\1\xBA", 4)) || at(s, 0, std::string_view("\0\0\1\xB3", 4));
}
// MPEG transport streams: sync bytes every 188 bytes, or 192 with a time code.
bool mpeg_ts(const ContentSample& s) {
  auto synced = [&](std::size_t first, std::size_t stride) {
    // The head must reach the second sync byte. With stride 192 from 4 that needs 197 bytes, and
    // bytes 4 and 196 are checked. Two sync bytes are all that is tested.
    return s.head.size() >= first + stride + 1 && byte(s, first) == 0x47 && byte(s, first + stride) == 0x47;
  };
  return synced(0, 188) || synced(4, 192);
}
bool mxf(const ContentSample& s) { return at(s, 0, "\x06\x0E\x2B\x34\x02\x05\x01\x01"); }

// --- archives -------------------------------------------------------------

bool seven_zip(const ContentSample& s) { return at(s, 0, "\x37\x7A\xBC\xAF"); }
bool rar(const ContentSample& s) { return at(s, 0, "Rar!"); }
bool gz(const ContentSample& s) { return at(s, 0, "\x1F\x8B"); }
bool bz2(const ContentSample& s) { return at(s, 0, "BZh"); }
bool tar(const ContentSample& s) { return at(s, 257, "ustar"); }

// One table entry: a format name, its test, and whether detection uses it.
struct Row {
  std::string_view format;
  Test test;
  bool sniffed;  // part of detection, which tries these rows in table order
};

// Detection tries the sniffed rows from the top, so their order is the
// detection order; the ftyp rows run from the narrowest brand to "any".
constexpr Row kTable[] = {
    {"png", png, true},
    {"jpg", jpeg, true},
    {"gif", gif, true},
    {"pdf", pdf, true},
    {"zip", zip, true},
    {"bmp", bmp, true},
    {"tiff", tiff, true},
    {"flac", flac, true},
    {"ogg", ogg, true},
    {"7z", seven_zip, true},
    {"rar", rar, true},
    {"gz", gz, true},
    {"bz2", bz2, true},
    {"mp3", mp3, true},
    {"webp", webp, true},
    {"wav", wav, true},
    {"avi", avi, true},
    {"m4a", m4a, true},
    {"avif", avif, true},
    {"heic", heic, true},
    {"mov", mov, true},
    {"mp4", ftyp, true},

    {"jpeg", jpeg, false},
    {"jfif", jpeg, false},
    {"tif", tiff, false},
    {"heif", heic, false},
    {"jxl", jxl, false},
    {"ico", ico, false},
    {"psd", psd, false},
    {"psb", psd, false},
    {"ppm", netpbm, false},
    {"pgm", netpbm, false},
    {"pbm", netpbm, false},
    {"tga", tga, false},
    {"svg", svg, false},
    {"eps", eps, false},
    {"ps", postscript, false},
    {"cr2", tiff, false},
    {"nef", tiff, false},
    {"arw", tiff, false},
    {"dng", tiff, false},
    {"erf", tiff, false},
    {"mos", tiff, false},
    {"orf", tiff, false},
    {"rw2", tiff, false},

    {"rtf", rtf, false},
    {"doc", ole, false},
    {"dot", ole, false},
    {"xls", ole, false},
    {"ppt", ole, false},
    {"pps", ole, false},
    {"pot", ole, false},
    {"docx", ooxml_word, false},
    {"docm", ooxml_word, false},
    {"dotx", ooxml_word, false},
    {"xlsx", ooxml_sheet, false},
    {"xlsm", ooxml_sheet, false},
    {"xlsb", ooxml_sheet, false},
    {"pptx", ooxml_slides, false},
    {"pptm", ooxml_slides, false},
    {"ppsx", ooxml_slides, false},
    {"potx", ooxml_slides, false},
    {"odt", odt, false},
    {"ods", ods, false},
    {"odp", odp, false},
    {"otp", odp, false},  // "...presentation-template" begins as a presentation's type
    {"epub", epub, false},
    {"cbz", zip, false},
    {"cbr", rar, false},
    {"mobi", mobi, false},
    {"azw", mobi, false},
    {"azw3", mobi, false},
    {"pdb", pdb, false},
    {"lrf", lrf, false},
    {"fb2", fb2, false},
    {"vtt", vtt, false},
    {"dst", dst, false},

    {"oga", ogg, false},
    {"opus", opus, false},
    {"aac", aac, false},
    {"aiff", aiff, false},
    {"wma", asf, false},
    {"wmv", asf, false},
    {"mkv", ebml, false},
    {"webm", ebml, false},
    {"flv", flv, false},
    {"m4v", ftyp, false},
    {"3gp", ftyp, false},
    {"3g2", ftyp, false},
    {"mpeg", mpeg_ps, false},
    {"mpg", mpeg_ps, false},
    {"vob", mpeg_ps, false},
    {"ts", mpeg_ts, false},
    {"mts", mpeg_ts, false},
    {"m2ts", mpeg_ts, false},
    {"mxf", mxf, false},

    {"tar", tar, false},
    {"gzip", gz, false},
};

// Linear search on the exact name, where the first row with that name wins. Names are compared as
// given, so an upper-case name finds nothing.
const Row* find_row(std::string_view format) {
  for (const auto& row : kTable)
    if (row.format == format) return &row;
  return nullptr;
}

}  // namespace

// Any format in the table counts, whether sniffed or not.
bool has_signature(std::string_view format) { return find_row(format) != nullptr; }

SignatureMatch match_signature(const ContentSample& sample, std::string_view format) {
  const Row* row = find_row(format);
  if (!row) return SignatureMatch::none;
  // Unknown formats give none rather than differs, so callers can skip the check for formats that
  // have no test.
  return row->test(sample) ? SignatureMatch::matches : SignatureMatch::differs;
}

Result<int, std::string> open_regular_file(const std::filesystem::path& file) {
  // Without O_NONBLOCK a named pipe would hold the caller until someone
  // writes to it; only regular files are read at all.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  // When fstat fails, st stays zeroed, so neither S_ISDIR nor the st_mode test is true and the
  // saved errno is reported. Otherwise the file exists but is not regular.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno is saved before close can change it.
    int err = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
    return fail(st.st_mode ? std::string("not a regular file") : errno_text(err));
  }
  // The descriptor keeps O_NONBLOCK, which does not affect reads of a regular file. The caller
  // owns it and must close it.
  return fd;
}

Result<SignatureMatch, std::string> match_file_signature(const std::filesystem::path& file, std::string_view format) {
  // Unknown formats return none without touching the file, so a missing file is not an error for
  // them.
  if (!has_signature(format)) return SignatureMatch::none;
  auto opened = open_regular_file(file);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = *opened;
  struct stat st {};
  ::fstat(fd, &st);
  std::string head;
  // At most kHeadBytes are read: a 100-byte file reads 100 and a 1 MiB file reads 4096. An empty
  // file reads nothing, so its tests see an empty head and every format gives differs.
  const std::size_t want = std::min<std::uint64_t>(ContentSample::kHeadBytes, static_cast<std::uint64_t>(st.st_size));
  bool read_ok = want == 0 || read_at(fd, 0, want, head);
  // errno is saved right after the read, before close can overwrite it. End of file before the
  // wanted length sets no errno, hence the EIO fallback.
  int read_errno = errno;
  if (!read_ok) {
    ::close(fd);
    return fail(errno_text(read_errno ? read_errno : EIO));
  }
  // The sample borrows `head` and the still-open fd, so both must outlive match_signature; the fd
  // is closed only afterwards.
  ContentSample sample{head, fd, static_cast<std::uint64_t>(st.st_size)};
  SignatureMatch result = match_signature(sample, format);
  ::close(fd);
  return result;
}

std::optional<std::string_view> sniffed_format(const ContentSample& sample) {
  // Table order settles overlaps. A DOCX passes the sniffed zip row and reports "zip", because the
  // OOXML rows are not sniffed. A file with the "qt  " brand reaches mov before the catch-all mp4
  // row.
  for (const auto& row : kTable)
    if (row.sniffed && row.test(sample)) return row.format;
  return std::nullopt;
}

std::string format_display_name(std::string_view format) {
  if (format == "jxl") return "JPEG XL";
  // Any name that same_format pairs with jpg shows as JPEG.
  if (same_format(format, "jpg")) return "JPEG";
  if (format == "tif") return "TIFF";
  // Every other name is upper-cased byte by byte, A to Z only, so "docx" shows as "DOCX" and "7z"
  // as "7Z".
  std::string s(format);
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace pw
