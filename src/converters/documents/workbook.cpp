// Page orientation for every worksheet of an XLSX/XLSM workbook. Only the
// worksheet parts are rewritten; every other entry is copied byte for byte
// (raw, without recompressing).
#include <unzip.h>
#include <zip.h>

#include <memory>
#include <vector>

#include "converters/documents/documents.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Includes the opening quote, so the attribute value starts right after the match.
constexpr std::string_view kOrientationAttr = "orientation=\"";

bool is_worksheet(std::string_view name) {
  return name.size() > 13 && name.starts_with("xl/worksheets/") && name.ends_with(".xml");
}

ConversionError orientation_error(const std::string& what) {
  return ConversionError::failed("could not set page orientation: " + what);
}

// Deleters for unique_ptr, so each early return closes the reader and the writer.
struct UnzCloser {
  void operator()(void* f) const { unzClose(f); }
};
struct ZipCloser {
  void operator()(void* f) const { zipClose(f, nullptr); }
};

}  // namespace

// Three cases, tried in order. An existing pageSetup tag is edited in place. Otherwise a new
// self-closing pageSetup goes right after the first pageMargins element that ends in "/>".
// Otherwise it goes before the last </worksheet>. If none applies, the XML comes back unchanged.
std::string patch_worksheet_orientation(std::string_view xml, std::string_view orientation) {
  const std::string attr = std::string(kOrientationAttr) + std::string(orientation) + "\"";
  const size_t i = xml.find("<pageSetup");
  if (i != std::string_view::npos) {
    const size_t gt = xml.find('>', i);
    if (gt == std::string_view::npos) return std::string(xml);  // malformed: leave it
    std::string_view tag = xml.substr(i, gt - i);
    std::string new_tag;
    // Replaces from orientation=" through its closing quote, keeping the rest of the tag:
    // orientation="portrait" becomes the requested value.
    if (size_t q = tag.find(kOrientationAttr); q != std::string_view::npos) {
      size_t close = tag.find('"', q + kOrientationAttr.size());
      if (close == std::string_view::npos) return std::string(xml);
      new_tag = std::string(tag.substr(0, q)) + attr + std::string(tag.substr(close + 1));
    } else {
      // substr(10) skips the ten characters of "<pageSetup", so the new attribute comes first. For
      // example, <pageSetup paperSize="9"/ becomes <pageSetup orientation="…" paperSize="9"/.
      new_tag = "<pageSetup " + attr + std::string(tag.substr(10));
    }
    // xml.substr(gt) starts at the '>' that the tag view left out, so the tag is closed again.
    return std::string(xml.substr(0, i)) + new_tag + std::string(xml.substr(gt));
  }
  const std::string element = "<pageSetup " + attr + "/>";
  if (size_t m = xml.find("<pageMargins"); m != std::string_view::npos) {
    if (size_t end = xml.find("/>", m); end != std::string_view::npos)
      return std::string(xml.substr(0, end + 2)) + element + std::string(xml.substr(end + 2));
  }
  if (size_t close = xml.rfind("</worksheet>"); close != std::string_view::npos)
    return std::string(xml.substr(0, close)) + element + std::string(xml.substr(close));
  return std::string(xml);
}

ConvStatus set_workbook_orientation(const fs::path& source, const fs::path& destination,
                                    std::string_view orientation) {
  std::unique_ptr<void, UnzCloser> in(unzOpen64(source.c_str()));
  if (!in) return fail(orientation_error("cannot open " + source.string() + " as a ZIP archive"));
  // APPEND_STATUS_CREATE makes a new archive at destination.
  std::unique_ptr<void, ZipCloser> out(zipOpen64(destination.c_str(), APPEND_STATUS_CREATE));
  if (!out) return fail(orientation_error("cannot create " + destination.string()));

  std::vector<char> buffer(1 << 16);
  int r = unzGoToFirstFile(in.get());
  // Each entry is either rebuilt (worksheets) or copied raw. The loop stops at the end of the list
  // or on an error, and the check after the loop tells the two apart.
  for (; r == UNZ_OK; r = unzGoToNextFile(in.get())) {
    unz_file_info64 info{};
    // This first call only learns the lengths of the name, extra field and comment, to size the
    // buffers for the second call.
    if (unzGetCurrentFileInfo64(in.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail(orientation_error("cannot read an entry"));
    std::string name(info.size_filename, '\0');
    std::vector<char> extra(info.size_file_extra);
    std::string comment(info.size_file_comment, '\0');
    if (unzGetCurrentFileInfo64(in.get(), &info, name.data(), name.size(), extra.data(), extra.size(),
                                comment.data(), comment.size()) != UNZ_OK)
      return fail(orientation_error("cannot read an entry"));

    if (is_worksheet(name)) {
      if (unzOpenCurrentFile(in.get()) != UNZ_OK) return fail(orientation_error("cannot read " + name));
      std::string xml;
      int n;
      while ((n = unzReadCurrentFile(in.get(), buffer.data(), buffer.size())) > 0) xml.append(buffer.data(), n);
      if (unzCloseCurrentFile(in.get()) != UNZ_OK || n < 0) return fail(orientation_error("cannot read " + name));
      std::string patched = patch_worksheet_orientation(xml, orientation);
      zip_fileinfo zi{};
      // 33 is day 1 plus month 1 shifted left by 5, with year field 0, placed in the date half
      // above the time. The mode 0100644 is a regular file with permissions 644, stored in the
      // upper 16 bits.
      zi.dosDate = 33u << 16;  // 1980-01-01 00:00:00
      zi.external_fa = 0100644u << 16;
      // The patched XML is deflated afresh. -MAX_WBITS gives the raw deflate stream that ZIP
      // entries hold, and 0x031e as version-made-by means Unix attributes (3) with version 30.
      if (zipOpenNewFileInZip4_64(out.get(), name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                  0, 0x031e, 0, 0) != ZIP_OK ||
          zipWriteInFileInZip(out.get(), patched.data(), static_cast<unsigned>(patched.size())) != ZIP_OK ||
          zipCloseFileInZip(out.get()) != ZIP_OK)
        return fail(orientation_error("cannot write " + name));
      continue;
    }

    int method = 0, level = 0;
    // The final 1 opens the entry raw: reads return the stored compressed bytes, and method and
    // level are reported for the copy.
    if (unzOpenCurrentFile2(in.get(), &method, &level, 1) != UNZ_OK)
      return fail(orientation_error("cannot read " + name));
    // With a null buffer the call returns the size of the local extra field. A negative result
    // leaves the copied field empty.
    int local_size = unzGetLocalExtrafield(in.get(), nullptr, 0);
    std::vector<char> local(local_size > 0 ? local_size : 0);
    if (local_size > 0) unzGetLocalExtrafield(in.get(), local.data(), local.size());
    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    // Zip64 is asked for when either size reaches 0xffffffff, the most a 32-bit size field holds.
    const bool zip64 = info.uncompressed_size >= 0xffffffffu || info.compressed_size >= 0xffffffffu;
    // The copy is opened raw again, with the source's method, level, version and flag, so the same
    // compressed stream is written. Flag bit 0x8, which marks a trailing data descriptor, is
    // cleared; the sizes and CRC are given at close below.
    if (zipOpenNewFileInZip4_64(out.get(), name.c_str(), &zi, local.data(), local.size(), extra.data(),
                                extra.size(), comment.empty() ? nullptr : comment.c_str(), method, level, 1,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                info.flag & ~0x8u, zip64) != ZIP_OK)
      return fail(orientation_error("cannot copy " + name));
    int n;
    while ((n = unzReadCurrentFile(in.get(), buffer.data(), buffer.size())) > 0)
      if (zipWriteInFileInZip(out.get(), buffer.data(), n) != ZIP_OK) return fail(orientation_error("cannot copy " + name));
    // A raw close cannot compute the CRC or uncompressed size itself, so both come from the source
    // entry.
    if (n < 0 || unzCloseCurrentFile(in.get()) != UNZ_OK ||
        zipCloseFileInZipRaw64(out.get(), info.uncompressed_size, info.crc) != ZIP_OK)
      return fail(orientation_error("cannot copy " + name));
  }
  if (r != UNZ_END_OF_LIST_OF_FILE) return fail(orientation_error("cannot read the archive's directory"));
  // release() hands the handle to zipClose so its result can be checked and the deleter does not
  // close it a second time.
  if (zipClose(out.release(), nullptr) != ZIP_OK) return fail(orientation_error("cannot finish " + destination.string()));
  return {};
}

}  // namespace pw
