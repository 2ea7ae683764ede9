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
#include <optional>
#include <vector>

#include "converters/archive/archive.h"
#include "converters/archive/pack.h"
#include "converters/archive/text.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::archive {

namespace {

// Read buffer size, so each writer write() gets at most this many bytes.
constexpr std::size_t kChunk = 65'536;

// Turns an errno value into an I/O failure; callers pass errno right after the failing call,
// before anything else can change it.
ConvStatus errno_io(int err) { return fail(ConversionError::io(errno_text(err))); }

// Owns a descriptor and closes it when the scope ends, so every early return in add_file releases
// the source file; a negative value is left alone.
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
  // Loops until read returns 0 at end of file; an interrupted read is retried, any other error
  // stops with errno, and a failure from the sink is passed up by PW_TRY, ending the copy.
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

// Compares whole path components, not characters: root /a/b holds /a/b/c and /a/b itself, but not
// /a/bc, which a string prefix test would accept. Both paths are expected to be canonical.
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
    // readdir returns null both at the end and on error; clearing errno first is the only way to
    // tell them apart.
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) {
      if (errno != 0) return errno_io(errno);
      return {};
    }
    std::string leaf = de->d_name;
    if (leaf == "." || leaf == "..") continue;
    fs::path full = folder / leaf;
    // Names are joined with "/" whatever the system separator is, e.g. prefix docs and leaf a.txt
    // give docs/a.txt.
    std::string name = prefix.empty() ? leaf : prefix + "/" + leaf;
    struct stat st {};
    // lstat, so a link is seen as a link and not as its target; any failure here aborts the whole
    // pack.
    if (::lstat(full.c_str(), &st) != 0) return errno_io(errno);
    if (S_ISDIR(st.st_mode)) {
      PW_TRY(walk(canonical_root, full, name, add));
      continue;
    }
    fs::path source = full;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::canonical(full, ec);
      // Dangling links, links leading outside the root and targets that cannot be stat'ed are
      // skipped quietly; the stat replaces the link's metadata with the target's. A link to a
      // folder resolves to a folder and is dropped below, so links never cause recursion.
      if (ec || !inside(canonical_root, target) || ::stat(target.c_str(), &st) != 0) continue;
      source = target;
    }
    // Sockets, FIFOs and devices are not packed.
    if (!S_ISREG(st.st_mode)) continue;
    PW_TRY(add(PackFile{to_lossy_utf8(name), source, st}));
  }
}

// Packing's share done by bytes; a false from the tick stops it.
class PackProgress {
 public:
  PackProgress(const fs::path& root, const WorkTick& tick) : tick_(tick) {
    // The total is counted only when there is a tick to hear it; an iteration error ends the count
    // early rather than failing the pack.
    if (!tick_) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) total_ += it->file_size(ec);
  }
  ConvStatus add(std::uint64_t bytes) {
    done_ += bytes;
    // Reports done over total, e.g. 30 MB of 120 MB gives 0.25; with a total of 0 it reports 1.0
    // instead of dividing by zero.
    if (tick_ && !tick_(total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0))
      return fail(ConversionError::cancelled());
    return {};
  }

 private:
  // Held by reference, so the tick given to the constructor must outlive this object.
  const WorkTick& tick_;
  std::uint64_t total_ = 0, done_ = 0;
};

ConvStatus walk_root(const fs::path& root, const PackFn& add, const WorkTick& tick) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(ConversionError::io(ec));
  PackProgress progress(canonical_root, tick);
  // Reports 0 before any file is read, so a cancel that is already requested stops before the
  // output gets any entries.
  PW_TRY(progress.add(0));
  return walk(canonical_root, canonical_root, "", [&](const PackFile& f) -> ConvStatus {
    PW_TRY(add(f));
    // Progress moves by the size the walk saw, after the file has been fully written.
    return progress.add(static_cast<std::uint64_t>(f.st.st_size));
  });
}

ConvStatus open_source(const PackFile& f, int& fd) {
  // The walk already resolved links, so a source that has become a link since then fails with
  // ELOOP instead of being followed.
  fd = ::open(f.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno_io(errno);
  return {};
}

std::string zip_error_text(int code) {
  // ZIP_ERRNO says the failure came from a system call, so errno holds the cause.
  if (code == ZIP_ERRNO) return errno_text(errno);
  return "zip error " + std::to_string(code);
}

// 1980-01-01 00:00:00 as an MS-DOS date and time, the earliest there is.
constexpr uLong kDosEpoch = ((0u << 9) | (1u << 5) | 1u) << 16;
// The ZIP version-made-by field: host system in the high byte (3 for Unix, which makes readers
// honour the mode in external_fa), format version 2.0 in the low byte.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
// General purpose bit 11, telling readers the name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;

// minizip goes back to each local header for the sizes, so the output must
// be a seekable file; no data descriptors are written.
class ZipWriter final : public PackWriter {
 public:
  explicit ZipWriter(zipFile zf) : zf_(zf) {}
  // Closes an archive whose finish() was never reached, e.g. after a failed entry.
  ~ZipWriter() override {
    if (zf_) zipClose(zf_, nullptr);
  }

  ConvStatus begin(const PackEntry& e) override {
    zip_fileinfo info{};
    // A fixed date and mode keep the output independent of the files' times and permissions.
    info.dosDate = kDosEpoch;
    // Unix readers take the mode from the high 16 bits of the external attributes.
    info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
    // The flag is set only when some byte is non-ASCII, so plain names look the same to every
    // reader.
    const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
    // Negative window bits give raw deflate with no zlib header, the form ZIP stores.
    int r = zipOpenNewFileInZip4_64(zf_, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                    nullptr, 0, kMadeByUnix, ascii ? 0 : kUtf8NameFlag, 0);
    if (r != ZIP_OK) return fail(ConversionError::failed("failed to add zip entry: " + zip_error_text(r)));
    return {};
  }
  ConvStatus write(const char* data, std::size_t n) override {
    int w = zipWriteInFileInZip(zf_, data, static_cast<unsigned>(n));
    if (w != ZIP_OK) return fail(ConversionError::io(zip_error_text(w)));
    return {};
  }
  ConvStatus end() override {
    int r = zipCloseFileInZip(zf_);
    if (r != ZIP_OK) return fail(ConversionError::io(zip_error_text(r)));
    return {};
  }
  ConvStatus finish() override {
    int r = zipClose(zf_, nullptr);
    // Nulled before the check so the destructor never closes the handle again, even when closing
    // failed.
    zf_ = nullptr;
    if (r != ZIP_OK) return fail(ConversionError::failed("failed to finalize zip: " + zip_error_text(r)));
    return {};
  }
  bool needs_size() const override { return false; }

 private:
  zipFile zf_;
};

ConvStatus create_output(const fs::path& output, int& fd) {
  // Creating the file here reports a missing folder or a permission problem as a plain errno; the
  // mode 0666 is reduced by the umask.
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

class TarWriter final : public PackWriter {
 public:
  TarWriter(int fd, bool gzip) : fd_(fd), gzip_(gzip), a_(archive_write_new()), e_(archive_entry_new(), archive_entry_free) {}
  ~TarWriter() override {
    // The archive is freed before the descriptor it writes to is closed, so libarchive is done
    // with it first; the descriptor is closed even when open() failed.
    a_.reset();
    ::close(fd_);
  }

  ConvStatus open() {
    // ustar headers, with pax records only for long or non-ASCII names.
    archive_write_set_format_pax_restricted(a_.get());
    if (gzip_) {
      archive_write_add_filter_gzip(a_.get());
      archive_write_set_filter_option(a_.get(), "gzip", "compression-level", "6");
      // A null value drops the time from the gzip header, so the same files give the same bytes.
      archive_write_set_filter_option(a_.get(), "gzip", "timestamp", nullptr);
    }
    // No padding past the two closing zero blocks.
    archive_write_set_bytes_in_last_block(a_.get(), 1);
    if (archive_write_open_fd(a_.get(), fd_) != ARCHIVE_OK) return fail(ConversionError::io(error_text(a_.get())));
    return {};
  }

  ConvStatus begin(const PackEntry& f) override {
    name_ = f.name;
    // One entry object is reused; clearing it keeps an earlier member's uname or gname from
    // carrying over to a member that has none.
    archive_entry_clear(e_.get());
    archive_entry_set_pathname(e_.get(), f.name.c_str());
    archive_entry_set_filetype(e_.get(), AE_IFREG);
    archive_entry_set_perm(e_.get(), f.perm);
    archive_entry_set_size(e_.get(), static_cast<la_int64_t>(f.size));
    archive_entry_set_uid(e_.get(), f.uid);
    archive_entry_set_gid(e_.get(), f.gid);
    if (!f.uname.empty()) archive_entry_set_uname(e_.get(), f.uname.c_str());
    if (!f.gname.empty()) archive_entry_set_gname(e_.get(), f.gname.c_str());
    archive_entry_set_mtime(e_.get(), f.mtime, 0);
    // Warnings are accepted; only results below ARCHIVE_WARN fail the entry.
    if (archive_write_header(a_.get(), e_.get()) < ARCHIVE_WARN) return failed();
    // Bytes still owed to this member, counted down by write().
    left_ = f.size;
    return {};
  }
  ConvStatus write(const char* data, std::size_t n) override {
    // The header's size is final; data past it is cut.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n));
    // Example: size 10 and a 65536-byte chunk write 10 bytes and leave left_ at 0; later chunks
    // write nothing.
    if (take > 0 && archive_write_data(a_.get(), data, take) < 0) return failed();
    left_ -= take;
    return {};
  }
  ConvStatus end() override {
    if (archive_write_finish_entry(a_.get()) < ARCHIVE_WARN) return failed();
    return {};
  }
  ConvStatus finish() override {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) {
      // A system error is reported in preference to libarchive's generic wording.
      if (auto disk = disk_error()) return fail(*disk);
      return fail(ConversionError::failed((gzip_ ? "failed to finalize gzip: " : "failed to finalize tar: ") +
                                          error_text(a_.get())));
    }
    return {};
  }
  bool needs_size() const override { return true; }

 private:
  // libarchive words a failed write "Write error"; the system's own words
  // ("No space left on device") say what to do about it.
  std::optional<ConversionError> disk_error() {
    const int err = archive_errno(a_.get());
    // A non-positive value means no system cause; EINVAL and EILSEQ are left to libarchive's own
    // message.
    if (err <= 0 || err == EINVAL || err == EILSEQ) return std::nullopt;
    return ConversionError::io(errno_text(err));
  }
  ConvStatus failed() {
    if (auto disk = disk_error()) return fail(*disk);
    return fail(ConversionError::failed("failed to add tar entry " + name_ + ": " + error_text(a_.get())));
  }
  int fd_;
  bool gzip_;
  std::unique_ptr<struct archive, WriterDeleter> a_;
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e_;
  std::string name_;
  std::uint64_t left_ = 0;
};

ConvStatus add_file(PackWriter& w, const PackFile& f) {
  int fd = -1;
  PW_TRY(open_source(f, fd));
  Fd file(fd);
  PackEntry entry;
  entry.name = f.name;
  // Set-id and sticky bits are kept along with the permission bits; uname and gname stay empty, so
  // tar headers carry numeric owners only.
  entry.perm = static_cast<std::uint32_t>(f.st.st_mode & 07777);
  entry.uid = f.st.st_uid;
  entry.gid = f.st.st_gid;
  // Whole seconds; the nanoseconds are dropped.
  entry.mtime = f.st.st_mtim.tv_sec;
  // The size from the walk's stat is the one tar writes in the header.
  entry.size = static_cast<std::uint64_t>(f.st.st_size);
  PW_TRY(w.begin(entry));
  PW_TRY(read_chunks(file.get(), [&](const char* data, std::size_t n) { return w.write(data, n); }));
  return w.end();
}

ConvStatus pack_dir(Packer packer, const fs::path& source, const fs::path& output, const WorkTick& tick) {
  // On any error below, the writer's destructor closes the output without finishing it.
  auto w = open_writer(packer, output);
  if (!w) return fail(w.error());
  PW_TRY(walk_root(source, [&](const PackFile& f) { return add_file(**w, f); }, tick));
  // The closing records are written only after every file has gone in.
  return (*w)->finish();
}

}  // namespace

ConvResult<std::unique_ptr<PackWriter>> open_writer(Packer packer, const fs::path& output) {
  int fd = -1;
  PW_TRY(create_output(output, fd));
  if (packer == Packer::Zip) {
    ::close(fd);
    zipFile zf = zipOpen64(output.c_str(), APPEND_STATUS_CREATE);
    // Falls back to EIO so the error always names a cause.
    if (!zf) return fail(ConversionError::io(errno_text(errno ? errno : EIO)));
    return std::unique_ptr<PackWriter>(std::make_unique<ZipWriter>(zf));
  }
  auto w = std::make_unique<TarWriter>(fd, packer == Packer::TarGz);
  // On failure the TarWriter is destroyed here, closing the descriptor.
  PW_TRY(w->open());
  return std::unique_ptr<PackWriter>(std::move(w));
}

ConvStatus create_zip_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  return pack_dir(Packer::Zip, source, output, tick);
}

ConvStatus create_tar_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  // Held for the whole pack so libarchive converts every member name as UTF-8.
  Utf8NamesScope names;
  return pack_dir(Packer::Tar, source, output, tick);
}

ConvStatus create_tar_gz_from_dir(const fs::path& source, const fs::path& output, const WorkTick& tick) {
  // The same UTF-8 scope as plain tar; gzip changes only the output filter.
  Utf8NamesScope names;
  return pack_dir(Packer::TarGz, source, output, tick);
}

}  // namespace pw::archive
