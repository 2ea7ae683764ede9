// Unpacking ZIP and tar archives with libarchive, under ExtractGuard.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "converters/archive/archive.h"
#include "converters/archive/reader.h"
#include "converters/archive/text.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::archive {

namespace {

// 64 KiB, used both as the copy buffer size and as the block size handed to libarchive's fd
// reader.
constexpr std::size_t kChunk = 65'536;

// Empty parts come from doubled or trailing slashes; empty parts, "." and ".." never become path
// components.
bool is_ordinary(std::string_view c) { return !c.empty() && c != "." && c != ".." && c != "/"; }

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= keeps the part after a trailing slash: "a/" splits into "a" and an empty part, and ""
  // into one empty part.
  while (start <= s.size()) {
    auto end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string error_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// What happens to one member, and where it goes below the destination.
struct Member {
  enum Kind { Skip, Dir, File } kind = Skip;
  bool outside = false;  // skipped because it would land outside the destination
  fs::path checked;  // the relative name the guard judges
  fs::path target;   // lexically clean, never empty, never climbing
};

// ZIP: a name is kept only when it is relative and its ".." steps never
// climb above the top; "\" is a separator too, as Windows tools write it.
Member plan_zip(std::string raw, bool dir_type) {
  Member m;
  std::string name = backslashes_to_slashes(std::move(raw));
  // An empty name is skipped without being counted as outside.
  if (name.empty()) return m;
  // outside is set first so that each early return below reports the member as outside; it is
  // cleared once the name is known to stay inside.
  m.outside = true;
  if (name.front() == '/') return m;
  std::vector<std::string_view> clean;
  for (auto part : split(name)) {
    if (part == "..") {
      // A ".." with nothing left to pop would climb above the destination: "a/../../b" is skipped
      // here, while "a/../b" becomes "b".
      if (clean.empty()) return m;
      clean.pop_back();
    } else if (is_ordinary(part)) {
      clean.push_back(part);
    }
  }
  m.outside = false;
  // A name that cleans to nothing, such as "./", names the destination itself and is skipped
  // without being outside.
  if (clean.empty()) return m;
  for (auto part : clean) m.target /= std::string(part);
  // The guard judges the name as written, not the cleaned target.
  m.checked = name;
  // A trailing slash marks a folder even when the entry type does not.
  m.kind = (dir_type || name.back() == '/') ? Member::Dir : Member::File;
  return m;
}

// tar: ".." steps are dropped; what is still absolute would land outside
// the destination and is skipped.
Member plan_tar(std::string raw, bool dir_type) {
  Member m;
  std::string name = backslashes_to_slashes(std::move(raw));
  if (!name.empty() && name.front() == '/') {
    m.outside = true;
    return m;
  }
  fs::path rel;
  for (auto part : split(name)) {
    // ".." is dropped rather than resolved, so "a/../b" lands at "a/b".
    if (part == "..") continue;
    // rel keeps "." parts for the guard's name check, while target keeps only ordinary parts.
    if (!part.empty()) rel /= std::string(part);
    if (is_ordinary(part)) m.target /= std::string(part);
  }
  if (m.target.empty()) return m;  // would name the destination itself
  m.checked = rel;
  m.kind = dir_type ? Member::Dir : Member::File;
  return m;
}

// Accepts every member and stores nothing, so scan_archive exercises only the reader and the
// guard.
class NullSink final : public Sink {
 public:
  ConvStatus make_dir(const fs::path&) override { return {}; }
  ConvResult<bool> open_file(const fs::path&, const MemberInfo&) override { return true; }
  ConvStatus write(const char*, std::size_t) override { return {}; }
  ConvStatus close_file() override { return {}; }
};

ConvStatus errno_io(int err) { return fail(ConversionError::io(errno_text(err))); }

// Writes below one folder. Nothing here makes a link, so no step of a target
// can lead out; folders are still checked with lstat.
class DiskSink final : public Sink {
 public:
  explicit DiskSink(fs::path root) : root_(std::move(root)) {}
  ~DiskSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ConvStatus make_dir(const fs::path& rel) override {
    fs::path p = root_;
    for (const auto& part : rel) {
      p /= part;
      if (::mkdir(p.c_str(), 0777) == 0) continue;
      int err = errno;
      struct stat st {};
      // An existing folder is accepted, but a file or a symlink in the way fails with ENOTDIR;
      // lstat keeps a link to a folder from passing as a folder.
      if (err == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return errno_io(err == EEXIST ? ENOTDIR : err);
    }
    return {};
  }

  ConvResult<bool> open_file(const fs::path& rel, const MemberInfo&) override {
    // Parent folders are made on demand, because a member may come before its folder's entry, or
    // with no folder entry at all.
    if (rel.has_parent_path()) PW_TRY(make_dir(rel.parent_path()));
    // O_NOFOLLOW refuses a symlink as the final component, and O_TRUNC lets a later member of the
    // same name replace an earlier one.
    fd_ = ::open((root_ / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(ConversionError::io(errno_text(errno)));
    size_ = 0;
    hole_ = 0;
    return true;
  }

  // Runs of zeros become holes, so an archive of zeros costs no disk.
  ConvStatus write(const char* data, std::size_t n) override {
    // An all-zero chunk is only counted; the next chunk holding data seeks past it, which leaves a
    // hole.
    if (std::all_of(data, data + n, [](char c) { return c == 0; })) {
      hole_ += n;
      size_ += n;
      return {};
    }
    // Seeking past the current end writes nothing, and the skipped range reads back as zeros.
    if (hole_ > 0 && ::lseek(fd_, static_cast<off_t>(hole_), SEEK_CUR) < 0) return errno_io(errno);
    hole_ = 0;
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_io(errno);
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      size_ += static_cast<std::uint64_t>(w);
    }
    return {};
  }

  ConvStatus close_file() override {
    // fd_ is cleared first, so the destructor never closes this descriptor again, whatever happens
    // below.
    int fd = fd_;
    fd_ = -1;
    // A file that ends in zeros would come out short without this: size_ includes the hole bytes,
    // and ftruncate extends the file to that length.
    if (hole_ > 0 && ::ftruncate(fd, static_cast<off_t>(size_)) != 0) {
      int err = errno;
      ::close(fd);
      return errno_io(err);
    }
    if (::close(fd) != 0) return errno_io(errno);
    return {};
  }

 private:
  fs::path root_;
  int fd_ = -1;
  std::uint64_t size_ = 0, hole_ = 0;
};

}  // namespace

std::string zip_name_as_utf8(std::string_view raw) {
  if (text::is_valid_utf8(raw)) return std::string(raw);
  // Names that are not UTF-8 are read as IBM437; if that conversion fails, the raw bytes are kept.
  return text::utf8_from_charset(raw, "IBM437").value_or(std::string(raw));
}

namespace {

enum class Family { Zip, Tar };

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

std::optional<Family> family_of(std::string_view format) {
  if (format == "zip") return Family::Zip;
  // A bare gz or bz2 is read as a tar inside that compression, and open_failed explains the case
  // where it holds no tar.
  if (format == "tar" || format == "gz" || format == "tar.gz" || format == "bz2" || format == "tar.bz2")
    return Family::Tar;
  return std::nullopt;
}

Reader make_reader(std::string_view format) {
  Reader a(archive_read_new());
  if (format == "zip") {
    // The seekable ZIP reader works from the central directory, so its input must be a file or
    // buffer it can seek in.
    archive_read_support_format_zip_seekable(a.get());
    return a;
  }
  archive_read_support_format_tar(a.get());
  if (format == "gz" || format == "tar.gz") archive_read_support_filter_gzip(a.get());
  if (format == "bz2" || format == "tar.bz2") archive_read_support_filter_bzip2(a.get());
  return a;
}

// How far through its input the reader is, for the progress bar; its
// false (a cancel) stops the unpacking.
struct ReadProgress {
  const WorkTick* tick = nullptr;
  std::uint64_t input_size = 0;
  ConvStatus check(struct archive* a) const {
    if (!tick || !*tick) return {};
    // archive_filter_bytes with -1 counts the raw bytes taken from the input before decompression,
    // so 30 MB into a 120 MB file gives 0.25.
    double done = input_size ? static_cast<double>(archive_filter_bytes(a, -1)) / static_cast<double>(input_size) : 0;
    if (!(*tick)(done)) return fail(ConversionError::cancelled());
    return {};
  }
};

ConvStatus copy_data(struct archive* a, ExtractGuard& guard, Sink& sink, const ReadProgress& progress) {
  std::vector<char> buf(kChunk);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return fail(ConversionError::io(error_text(a)));
    // Zero marks the end of this member's data.
    if (n == 0) return {};
    // The guard is charged before the sink writes, so a chunk over the limit is never written.
    PW_TRY(guard.charge(static_cast<std::uint64_t>(n)));
    PW_TRY(sink.write(buf.data(), static_cast<std::size_t>(n)));
    PW_TRY(progress.check(a));
  }
}

MemberInfo member_info(struct archive_entry* e, std::uint64_t ordinal) {
  MemberInfo info;
  info.ordinal = ordinal;
  info.perm = archive_entry_perm(e);
  info.uid = archive_entry_uid(e);
  info.gid = archive_entry_gid(e);
  if (const char* u = archive_entry_uname(e)) info.uname = u;
  if (const char* g = archive_entry_gname(e)) info.gname = g;
  info.mtime = archive_entry_mtime(e);
  // A negative size is taken as 0, and an unset size leaves the field empty.
  if (archive_entry_size_is_set(e)) info.size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
  return info;
}

ConvStatus write_member(struct archive* a, const Member& m, const MemberInfo& info, ExtractGuard& guard, Sink& sink,
                        const ReadProgress& progress) {
  if (m.kind == Member::Dir) return sink.make_dir(m.target);
  auto wanted = sink.open_file(m.target, info);
  if (!wanted) return fail(wanted.error());
  // A sink that declines the file still charges its declared size, so data it skips counts against
  // the limit too.
  if (!*wanted) return guard.charge(info.size.value_or(0));
  auto copied = copy_data(a, guard, sink, progress);
  // The file is closed even when copying failed, and a copy error takes precedence over a close
  // error.
  auto closed = sink.close_file();
  if (!copied) return copied;
  return closed;
}

// A tar stream that stops cleanly between members but lacks the closing
// zero blocks was cut short; libarchive reports that as a normal end.
bool tar_trailer_missing(struct archive* a, la_int64_t end_of_last_member) {
  // Filter 0 counts the decompressed tar stream; no bytes after the last member's end means the
  // trailing zero blocks never came. An archive with no members keeps -1 and is not judged.
  return end_of_last_member >= 0 && archive_filter_bytes(a, 0) <= end_of_last_member;
}

// Members that are not files or folders are never made: a device or a pipe
// would become an empty file of the same name.
const char* special_kind(mode_t type) {
  switch (type) {
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a named pipe";
    case AE_IFSOCK: return "a socket";
    default: return nullptr;
  }
}

ConvStatus read_members(struct archive* a, Family family, Sink& sink, const ReadProgress& progress = {},
                        std::vector<std::string>* left_out = nullptr) {
  // One guard per archive, so its entry and byte limits span every member read here.
  ExtractGuard guard;
  bool first = true;
  std::uint64_t ordinal = 0;
  la_int64_t end_of_last_member = -1;
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is tolerated, and only worse codes stop the read.
    if (r < ARCHIVE_WARN) {
      if (family == Family::Zip)
        return fail(ConversionError::failed((first ? "failed to read zip archive: " : "failed to read zip entry: ") +
                                            error_text(a)));
      return fail(ConversionError::failed("failed to read tar entry: " + error_text(a)));
    }
    first = false;
    ++ordinal;
    PW_TRY(progress.check(a));
    const auto type = archive_entry_filetype(e);
    const bool link = type == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
    const char* raw = archive_entry_pathname(e);
    // A member without a name fails a tar read, but is skipped in a ZIP.
    if (!raw && !link) {
      if (family == Family::Tar) return fail(ConversionError::failed("invalid entry path: " + error_text(a)));
      continue;
    }
    const std::string name = !raw ? std::string() : family == Family::Zip ? zip_name_as_utf8(raw) : std::string(raw);
    auto note = [&](const char* why) {
      // A link without a name is left out without a note.
      if (left_out && raw) left_out->push_back(to_lossy_utf8(name) + " (" + why + ")");
    };
    if (link) {
      note("a link");
      continue;
    }
    const bool dir_type = type == AE_IFDIR;
    Member m = family == Family::Zip ? plan_zip(name, dir_type) : plan_tar(name, dir_type);
    // A special file is noted as such only when its name would otherwise be written; one whose
    // name lands outside is noted as outside instead.
    if (const char* why = special_kind(type); why && m.kind != Member::Skip) {
      m.kind = Member::Skip;
      note(why);
    } else if (m.kind == Member::Skip && m.outside) {
      note("outside the archive's folder");
    }
    if (m.kind != Member::Skip) {
      PW_TRY(guard.ensure_entry_left());
      PW_TRY(ExtractGuard::check_path(m.checked));
      // A tar member uses up an entry before its data is written, while a ZIP member uses one up
      // only after it was written.
      if (family == Family::Tar) guard.count_entry();
      PW_TRY(write_member(a, m, member_info(e, ordinal), guard, sink, progress));
      if (family == Family::Zip) guard.count_entry();
    }
    if (family == Family::Tar) {
      // Skip the member's data so the position below is its end.
      if (archive_read_data_skip(a) != ARCHIVE_OK)
        return fail(ConversionError::failed("failed to read tar entry: " + error_text(a)));
      // Filter 0 counts decompressed bytes, the same measure that tar_trailer_missing compares
      // against.
      end_of_last_member = archive_filter_bytes(a, 0);
    }
  }
  // Reached only after a clean end of the archive, because read errors have already returned.
  if (family == Family::Tar && tar_trailer_missing(a, end_of_last_member))
    return fail(ConversionError::failed("failed to read tar entry: truncated tar archive"));
  return {};
}

// A gzip or bzip2 file that holds one compressed file rather than a tar
// archive (a "changelog.gz") has no members to repack.
ConvStatus open_failed(Family family, struct archive* a, std::string_view format) {
  if (family == Family::Zip) return fail(ConversionError::failed("failed to read zip archive: " + error_text(a)));
  const bool compressed = format != "tar";
  const char* said = archive_error_string(a);
  // The match is on libarchive's own message for decompressed content that is in no archive format
  // it knows.
  if (compressed && said && std::string_view(said) == "Unrecognized archive format") {
    const std::string kind = format == "bz2" || format == "tar.bz2" ? "bzip2" : "gzip";
    return fail(ConversionError::plain("This " + kind + " file holds a single compressed file, not a tar archive. Only tar archives inside gzip or bzip2 files can be converted."));
  }
  return fail(ConversionError::failed("failed to read tar entries: " + error_text(a)));
}

}  // namespace

ConvStatus ExtractGuard::check_path(const fs::path& relative) {
  std::size_t depth = 0;
  for (const auto& part : relative) {
    const std::string& s = part.native();
    // Parts that are not ordinary, such as the "." parts plan_tar keeps, neither add depth nor
    // face the length check.
    if (!is_ordinary(s)) continue;
    // The limit applies to the lossy UTF-8 form of the component, so replaced bytes count at the
    // length of their replacement.
    if (to_lossy_utf8(s).size() > kMaxComponentBytes)
      return fail(ConversionError::failed("archive entry name too long"));
    ++depth;
  }
  // A depth of 64 passes, and a 65th ordinary component fails.
  if (depth > kMaxDepth) return fail(ConversionError::failed("archive nesting too deep"));
  return {};
}

ConvStatus ExtractGuard::ensure_entry_left() const {
  if (entries_left_ == 0) return fail(ConversionError::failed("archive has too many entries"));
  return {};
}

ConvStatus ExtractGuard::charge(std::uint64_t chunk) {
  // Compared before subtracting, so bytes_left_ never wraps below zero; a chunk equal to what is
  // left still passes and leaves 0.
  if (chunk > bytes_left_)
    return fail(ConversionError::failed("archive expands beyond the extraction size limit"));
  bytes_left_ -= chunk;
  return {};
}

ConvStatus read_archive(const fs::path& input, std::string_view format, Sink& sink, const WorkTick& tick,
                        std::vector<std::string>* left_out) {
  auto family = family_of(format);
  if (!family) return fail(ConversionError::unsupported(std::string(format), "directory"));
  int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_io(errno);
  Utf8NamesScope names;
  Reader a = make_reader(format);
  // The reader does not own fd, so every path out of this function closes it.
  if (archive_read_open_fd(a.get(), fd, kChunk) != ARCHIVE_OK) {
    auto r = open_failed(*family, a.get(), format);
    ::close(fd);
    return r;
  }
  struct stat st {};
  // If fstat fails, the size is 0 and progress reports 0 throughout.
  ReadProgress progress{&tick, ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
  auto r = read_members(a.get(), *family, sink, progress, left_out);
  // The reader is freed before the descriptor it reads from is closed.
  a.reset();
  ::close(fd);
  return r;
}

ConvStatus extract_to_dir(const fs::path& input, std::string_view format, const fs::path& destination,
                          const WorkTick& tick, std::vector<std::string>* left_out) {
  // Members land below destination, which need not be empty, and files of the same name already
  // there are replaced.
  DiskSink sink(destination);
  return read_archive(input, format, sink, tick, left_out);
}

ConvStatus scan_archive(const void* data, std::size_t size, std::string_view format) {
  auto family = family_of(format);
  if (!family) return fail(ConversionError::unsupported(std::string(format), "directory"));
  Utf8NamesScope names;
  Reader a = make_reader(format);
  // The reader reads the caller's buffer directly, so data must stay valid until this call
  // returns.
  if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) return open_failed(*family, a.get(), format);
  NullSink sink;
  // NullSink accepts every file, so the guard is charged with the bytes actually decompressed, not
  // the sizes the headers declare.
  return read_members(a.get(), *family, sink);
}

}  // namespace pw::archive
