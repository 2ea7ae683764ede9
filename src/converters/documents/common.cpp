#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "converters/documents/internal.h"

namespace fs = std::filesystem;

namespace pw::documents {

std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ascii_lower(ext);
}

namespace {

// rename(2) that refuses to replace; falls back to link+unlink where the
// file system lacks RENAME_NOREPLACE.
int rename_noreplace(const fs::path& src, const fs::path& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(src.c_str(), dst.c_str()) != 0) return errno;
  ::unlink(src.c_str());
  return 0;
}

// Copies `src` to a hidden name beside `dst`, for moves across file systems.
bool copy_beside(const fs::path& src, const fs::path& dst, StagedOutput& staged, std::error_code& ec) {
  if (fs::is_directory(src, ec)) {
    fs::copy(src, staged.path(), fs::copy_options::recursive, ec);
    return !ec;
  }
  return copy_file_bytes(src, staged.path(), true, ec);
}

}  // namespace

bool move_no_replace(const fs::path& src, const fs::path& dst, std::error_code& ec) {
  ec.clear();
  int err = rename_noreplace(src, dst);
  if (err == 0) return true;
  if (err != EXDEV) {
    ec = std::error_code(err, std::generic_category());
    return false;
  }
  StagedOutput staged(dst);
  if (!copy_beside(src, dst, staged, ec)) return false;
  err = rename_noreplace(staged.path(), dst);
  if (err != 0) {
    ec = std::error_code(err, std::generic_category());
    return false;
  }
  fs::remove_all(src, ec);
  ec.clear();
  return true;
}

bool move_replace(const fs::path& src, const fs::path& dst, std::error_code& ec) {
  ec.clear();
  fs::rename(src, dst, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  StagedOutput staged(dst);
  if (!copy_beside(src, dst, staged, ec)) return false;
  auto committed = staged.commit();
  if (!committed) {
    ec = std::make_error_code(std::errc::io_error);
    return false;
  }
  fs::remove_all(src, ec);
  ec.clear();
  return true;
}

}  // namespace pw::documents
