// Writes archives with exactly the member names and types a test asks for,
// including the hostile ones no ordinary tool would produce.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pw::test {

// One member to write. Tests build these by aggregate initialisation in field order (type, name,
// data), so the later fields keep their defaults unless a test names them.
struct CraftMember {
  enum Type { File, Dir, Symlink, Hardlink, Fifo, CharDevice } type = File;
  std::string name;
  std::string data;  // file contents, or the link's target
  // Read only for `File` members. Every other type gets a fixed mode from the switch in
  // `craft_archive`.
  std::uint32_t perm = 0;  // 0: 0644 for files
  std::int64_t uid = 0, gid = 0;
  std::string uname;
  std::int64_t mtime = 1700000000;
  // Worked example: with sparse_size 1000 and data "abc", the entry claims 1000 bytes. It declares
  // one stored region at offset 997 of length 3, so the first 997 bytes read back as a hole.
  std::int64_t sparse_size = 0;  // this size: a hole, then `data` (needs "pax")
};

// `format`: "tar", "tar.gz", "tar.bz2", "zip", or "pax" (a tar that can hold
// sparse files).
inline void craft_archive(const std::filesystem::path& out, const std::string& format,
                          const std::function<void(const std::function<void(const CraftMember&)>&)>& members) {
  // Any format other than "zip" or "pax" becomes a restricted pax tar. Only the exact strings
  // "tar.gz" and "tar.bz2" add a compression filter, so an unknown name quietly writes plain tar.
  struct archive* a = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(a);
  } else if (format == "pax") {
    archive_write_set_format_pax(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (format == "tar.gz") archive_write_add_filter_gzip(a);
    if (format == "tar.bz2") archive_write_add_filter_bzip2(a);
  }
  // The file is opened before any member is visited, so a bad output path throws before the
  // callback runs.
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  // A single entry object serves every member. It is cleared at the start of each one, so a
  // symlink target, hard-link target, uname or sparse map from the previous member cannot leak
  // into the next.
  archive_entry* e = archive_entry_new();
  members([&](const CraftMember& m) {
    archive_entry_clear(e);
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, m.mtime, 0);
    archive_entry_set_uid(e, m.uid);
    archive_entry_set_gid(e, m.gid);
    // With an empty uname no name is set, so only the numeric uid/gid describe the owner.
    if (!m.uname.empty()) archive_entry_set_uname(e, m.uname.c_str());
    switch (m.type) {
      case CraftMember::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, m.perm ? m.perm : 0644);
        // For a sparse file the header size is the full logical size, not the number of bytes that
        // will follow.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.sparse_size ? m.sparse_size : m.data.size()));
        if (m.sparse_size)
          archive_entry_sparse_add_entry(e, m.sparse_size - static_cast<la_int64_t>(m.data.size()),
                                         static_cast<la_int64_t>(m.data.size()));
        break;
      case CraftMember::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case CraftMember::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      case CraftMember::Hardlink:
        // A hard link is typed as a regular file with no size. The header carries only the link
        // target, and no data is written for it below.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
      case CraftMember::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        archive_entry_set_perm(e, 0644);
        break;
      case CraftMember::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_perm(e, 0666);
        // A fixed device number is used for every character-device member.
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 3);
        break;
    }
    // Warnings are tolerated and only results below `ARCHIVE_WARN` throw. This lets deliberately
    // odd names such as absolute or climbing paths still be written.
    if (archive_write_header(a, e) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    // Only files carry data. For a sparse file, `data` is exactly the stored tail declared by the
    // sparse map, so writing it fills that region.
    if (m.type == CraftMember::File && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
  });
  archive_entry_free(e);
  // Closing flushes the compression filter and writes the format's trailer. An archive left
  // unclosed would read back as truncated.
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
}

// Convenience form for a fixed list: it feeds each vector element, in order, to the callback form
// above.
inline void craft_archive(const std::filesystem::path& out, const std::string& format,
                          const std::vector<CraftMember>& members) {
  craft_archive(out, format, [&](const auto& add) {
    for (const auto& m : members) add(m);
  });
}

// A tar with one file of `size` bytes, all zeros, stored sparse so the
// archive itself stays tiny.
inline void craft_sparse_zeros_tar(const std::filesystem::path& out, std::int64_t size) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "zeros.bin");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, size);
  // `size` must be at least 1, since the hole covers size - 1 bytes. For 2 GiB the archive stores
  // one byte and describes the rest as a hole, which keeps the file well under a megabyte.
  archive_entry_sparse_add_entry(e, size - 1, 1);  // a hole, then one stored byte
  if (archive_write_header(a, e) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
  // Supplies the single stored byte that the sparse map above declares.
  archive_write_data(a, "", 1);
  archive_entry_free(e);
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
}

}  // namespace pw::test
