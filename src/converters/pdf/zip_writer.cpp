/*
 * Wraps one minizip archive handle that is written in three steps: open creates the file, each add
 * writes one deflated entry stamped with the local time, and finish closes the archive. add and
 * finish expect a handle that open set. The destructor closes a handle that finish never closed.
 */
#include "converters/pdf/zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/paths.h"

namespace pw::pdf_detail {

ZipWriter::~ZipWriter() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

ConvStatus ZipWriter::open(const std::filesystem::path& path) {
  // Cleared first, so a nonzero errno after the call came from this open.
  errno = 0;
  zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip_)
    return fail(ConversionError::failed("failed to create zip: " +
                                        (errno ? errno_text(errno) : std::string("cannot open ") + path.string())));
  return {};
}

ConvStatus ZipWriter::add(const std::string& name, std::string_view bytes) {
  zip_fileinfo info{};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  info.tmz_date.tm_sec = tm.tm_sec;
  info.tmz_date.tm_min = tm.tm_min;
  info.tmz_date.tm_hour = tm.tm_hour;
  info.tmz_date.tm_mday = tm.tm_mday;
  info.tmz_date.tm_mon = tm.tm_mon;
  // tm counts years from 1900, while minizip wants the full year (124 becomes 2024).
  info.tmz_date.tm_year = tm.tm_year + 1900;
  auto* z = static_cast<zipFile>(zip_);
  // The last flag turns on zip64 only for an entry of 4 GiB or more.
  int rc = zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION, bytes.size() >= 0xFFFFFFFFull ? 1 : 0);
  if (rc != ZIP_OK) return fail(ConversionError::failed("zip error: cannot start " + name));
  // Large entries go in chunks: the writer takes 32-bit lengths.
  constexpr size_t kChunk = 1u << 30;
  // With 1 GiB chunks, a 2.5 GiB entry is written as 1 GiB, 1 GiB and 0.5 GiB; the loop stops at
  // the first failing write.
  for (size_t off = 0; off < bytes.size() && rc == ZIP_OK; off += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - off);
    rc = zipWriteInFileInZip(z, bytes.data() + off, static_cast<unsigned>(n));
  }
  // The entry is closed even after a failed write, and both results decide the outcome.
  int rc_close = zipCloseFileInZip(z);
  if (rc != ZIP_OK || rc_close != ZIP_OK)
    return fail(ConversionError::io("cannot write " + name + " into the archive"));
  return {};
}

ConvStatus ZipWriter::finish() {
  int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  // Cleared whatever zipClose returned, so the destructor never closes the handle a second time.
  zip_ = nullptr;
  if (rc != ZIP_OK) return fail(ConversionError::failed("zip finish error: code " + std::to_string(rc)));
  return {};
}

}  // namespace pw::pdf_detail
