// A ZIP archive written entry by entry (minizip), for page exports and the
// plain DOCX writer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "converters/error.h"

namespace pw::pdf_detail {

class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ~ZipWriter();

  // Failed "failed to create zip: {}".
  ConvStatus open(const std::filesystem::path& path);
  // One deflated entry; Failed "zip error: {}".
  ConvStatus add(const std::string& name, std::string_view bytes);
  // Failed "zip finish error: {}".
  ConvStatus finish();

 private:
  void* zip_ = nullptr;
};

}  // namespace pw::pdf_detail
