// Packing a folder into ZIP (minizip, for byte-exact dates and modes) or
// tar and tar.gz (libarchive).
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "converters/archive/archive.h"
#include "converters/archive/text.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::archive {

namespace {

constexpr std::size_t kChunk = 65'536;

ConvStatus errno_io(int err) { return fail(ConversionError::io(errno_text(err))); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a whole file in chunks; `sink` returns false to stop.
ConvStatus read_chunks(int fd, const std::function<ConvStatus(const char*, std::size_t)>& sink) {
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_io(errno);
    }
    if (n == 0) return {};
    PW_TRY(sink(buf.data(), static_cast<std::size_t>(n)));
  }
}

// One file to pack: its name in the archive, where to read it and its
// metadata (of the link's target when it is a link).
struct PackFile {
  std::string name;
  fs::path source;
  struct stat st;
};
using PackFn = std::function<ConvStatus(const PackFile&)>;

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// Walks `folder` in listing order. Folders are entered but get no entry of
// their own. A link is followed only to a regular file inside the root, so
// packing never reads outside the folder it was given.
ConvStatus walk(const fs::path& canonical_root, const fs::path& folder, const std::string& prefix,
                const PackFn& add) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return errno_io(errno);
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) {
      if (errno != 0) return errno_io(errno);
      return {};
    }
    std::string leaf = de->d_name;
    if (leaf == "." || leaf == "..") continue;
    fs::path full = folder / leaf;
    std::string name = prefix.empty() ? leaf : prefix + "/" + leaf;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return errno_io(errno);
    if (S_ISDIR(st.st_mode)) {
      PW_TRY(walk(canonical_root, full, name, add));
      continue;
    }
    fs::path source = full;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::canonical(full, ec);
      if (ec || !inside(canonical_root, target) || ::stat(target.c_str(), &st) != 0) continue;
      source = target;
    }
    if (!S_ISREG(st.st_mode)) continue;
    PW_TRY(add(PackFile{to_lossy_utf8(name), source, st}));
  }
}

// Packing's share done by bytes; a false from the tick stops it.
class PackProgress {
 public:
  PackProgress(const fs::path& root, const WorkTick& tick) : tick_(tick) {
    if (!tick_) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) total_ += it->file_size(ec);
  }
  ConvStatus add(std::uint64_t bytes) {
    done_ += bytes;
    if (tick_ && !tick_(total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0))
      return fail(ConversionError::failed(std::string(kCancelledText)));
    return {};
  }

 private:
  const WorkTick& tick_;
  std::uint64_t total_ = 0, done_ = 0;
};

ConvStatus walk_root(const fs::path& root, const PackFn& add, const WorkTick& tick) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(ConversionError::io(ec));
  PackProgress progress(canonical_root, tick);
  PW_TRY(progress.add(0));
  return walk(canonical_root, canonical_root, "", [&](const PackFile& f) -> ConvStatus {
    PW_TRY(add(f));
    return progress.add(static_cast<std::uint64_t>(f.st.st_size));
  });
}

ConvStatus open_source(const PackFile& f, int& fd) {
  fd = ::open(f.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno_io(errno);
  return {};
}

std::string zip_error_text(int code) {
  if (code == ZIP_ERRNO) return errno_text(errno);
  return "zip error " + std::to_string(code);
}

// 1980-01-01 00:00:00 as an MS-DOS date and time, the earliest there is.
constexpr uLong kDosEpoch = ((0u << 9) | (1u << 5) | 1u) << 16;
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kUtf8NameFlag = 1u << 11;

ConvStatus add_file_to_zip(zipFile zf, const PackFile& f) {
  int fd = -1;
  PW_TRY(open_source(f, fd));
  Fd file(fd);
  zip_fileinfo info{};
  info.dosDate = kDosEpoch;
  info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
  const bool ascii = std::all_of(f.name.begin(), f.name.end(), [](char c) { return (c & 0x80) == 0; });
  int r = zipOpenNewFileInZip4_64(zf, f.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                  nullptr, 0, kMadeByUnix, ascii ? 0 : kUtf8NameFlag, 0);
  if (r != ZIP_OK) return fail(ConversionError::failed("failed to add zip entry: " + zip_error_text(r)));
  PW_TRY(read_chunks(file.get(), [&](const char* data, std::size_t n) -> ConvStatus {
    int w = zipWriteInFileInZip(zf, data, static_cast<unsigned>(n));
    if (w != ZIP_OK) return fail(ConversionError::io(zip_error_text(w)));
    return {};
  }));
  r = zipCloseFileInZip(zf);
  if (r != ZIP_OK) return fail(ConversionError::io(zip_error_text(r)));
  return {};
}

ConvStatus create_output(const fs::path& output, int& fd) {
  fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_io(errno);
  return {};
}

std::string error_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

ConvStatus add_file_to_tar(struct archive* a, const PackFile& f) {
  int fd = -1;
  PW_TRY(open_source(f, fd));
  Fd file(fd);
  auto failed = [&](std::string why) {
    return fail(ConversionError::failed("failed to add tar entry " + f.name + ": " + why));
  };
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), f.name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), f.st.st_mode & 07777);
  archive_entry_set_size(e.get(), f.st.st_size);
  archive_entry_set_uid(e.get(), f.st.st_uid);
  archive_entry_set_gid(e.get(), f.st.st_gid);
  archive_entry_set_mtime(e.get(), f.st.st_mtim.tv_sec, 0);
  if (archive_write_header(a, e.get()) < ARCHIVE_WARN) return failed(error_text(a));
  la_int64_t left = f.st.st_size;
  PW_TRY(read_chunks(file.get(), [&](const char* data, std::size_t n) -> ConvStatus {
    // The header's size is final; a file that grew is cut there.
    std::size_t take = static_cast<std::size_t>(std::min<la_int64_t>(left, static_cast<la_int64_t>(n)));
    if (take > 0 && archive_write_data(a, data, take) < 0) return failed(error_text(a));
    left -= static_cast<la_int64_t>(take);
    return {};
  }));
  if (archive_write_finish_entry(a) < ARCHIVE_WARN) return failed(error_text(a));
  return {};
}

ConvStatus create_tar(const fs::path& source, const fs::path& output, bool gzip, const WorkTick& tick) {
  int fd = -1;
  PW_TRY(create_output(output, fd));
  Fd out(fd);
  Utf8NamesScope names;
  std::unique_ptr<struct archive, WriterDeleter> a(archive_write_new());
  // ustar headers, with pax records only for long or non-ASCII names.
  archive_write_set_format_pax_restricted(a.get());
  if (gzip) {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_filter_option(a.get(), "gzip", "compression-level", "6");
    archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr);
  }
  // No padding past the two closing zero blocks.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open_fd(a.get(), out.get()) != ARCHIVE_OK)
    return fail(ConversionError::io(error_text(a.get())));
  PW_TRY(walk_root(source, [&](const PackFile& f) { return add_file_to_tar(a.get(), f); }, tick));
  if (archive_write_close(a.get()) != ARCHIVE_OK)
    return fail(ConversionError::failed((gzip ? "failed to finalize gzip: " : "failed to finalize tar: ") +
                                        error_text(a.get())));
  return {};
}

}  // namespace

ConvStatus create_zip_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  int fd = -1;
  PW_TRY(create_output(output, fd));
  ::close(fd);
  zipFile zf = zipOpen64(output.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return errno_io(errno ? errno : EIO);
  auto added = walk_root(source, [&](const PackFile& f) { return add_file_to_zip(zf, f); }, tick);
  int closed = zipClose(zf, nullptr);
  if (!added) return added;
  if (closed != ZIP_OK) return fail(ConversionError::failed("failed to finalize zip: " + zip_error_text(closed)));
  return {};
}

ConvStatus create_tar_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  return create_tar(source, output, false, tick);
}

ConvStatus create_tar_gz_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  return create_tar(source, output, true, tick);
}

}  // namespace pw::archive
