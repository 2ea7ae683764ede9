// Removing private metadata (location, camera, comments) from a written
// image while keeping what changes how it displays: the orientation and the
// ICC profile. JPEG, PNG and WebP are edited at the container level without
// touching the pixels; TIFF and HEIC are written again by libvips.
#include <vips/vips.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "converters/exif.h"
#include "converters/fit/fit.h"
#include "converters/formats.h"
#include "converters/pathtext.h"
#include "converters/vips/start.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

using Bytes = std::vector<std::uint8_t>;

using exif::get16;
using exif::get32;
using exif::tiff_orientation;

// The big-endian TIFF block holding only the orientation (26 bytes).
Bytes orientation_tiff(int orientation) {
  // The header is "MM", 42 and an IFD at offset 8, followed by one entry: tag 0x0112, type SHORT,
  // count 1, with the value in its first two bytes. Then comes a zero next-IFD offset: 8 + 2 + 12
  // + 4 = 26 bytes. The orientation must fit in one byte.
  return {0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
          0,    static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
}

std::uint32_t be32(const std::uint8_t* p) { return get32(p, true); }
void put_be32(Bytes& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}
void put_le32(Bytes& v, std::uint32_t x) {
  for (int s = 0; s <= 24; s += 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// This is the bitwise CRC-32 with the reflected polynomial that PNG uses. `0u - (c & 1u)` is all
// ones when the low bit is set, so the polynomial is XORed in only then.
std::uint32_t crc32(const std::uint8_t* p, size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// PNG: text chunks, time and eXIf go; an orientation comes back alone.
Result<Bytes, std::string> strip_png(const Bytes& b) {
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || std::memcmp(b.data(), kSig, 8) != 0) return fail(std::string("not a PNG"));
  Bytes out(b.begin(), b.begin() + 8);
  std::optional<int> orientation;
  size_t a = 8;
  bool wrote_exif = false;
  while (a < b.size()) {
    // Even an empty chunk needs 12 bytes: length, type and CRC.
    if (b.size() - a < 12) return fail(std::string("truncated PNG chunk"));
    // The length is widened to 64 bits so that adding a length near 4 GiB to the offset cannot
    // wrap.
    const std::uint64_t len = be32(&b[a]);
    if (a + 12 + len > b.size()) return fail(std::string("truncated PNG chunk"));
    std::string_view type(reinterpret_cast<const char*>(&b[a + 4]), 4);
    const bool drop = type == "eXIf" || type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "tIME";
    // Only the first eXIf gives the orientation.
    if (type == "eXIf" && !orientation) orientation = tiff_orientation(&b[a + 8], static_cast<size_t>(len));
    // The new eXIf goes just before the first IDAT, or before IEND if there is none. An eXIf that
    // comes after the first IDAT is still dropped, but its orientation is not written back.
    if ((type == "IDAT" || type == "IEND") && !wrote_exif) {
      wrote_exif = true;
      // Orientation 1 is upright, so no chunk is needed.
      if (orientation && *orientation != 1) {
        Bytes chunk = {'e', 'X', 'I', 'f'};
        auto t = orientation_tiff(*orientation);
        chunk.insert(chunk.end(), t.begin(), t.end());
        // The length field counts only the 26 data bytes, while the CRC covers the type and the
        // data.
        put_be32(out, static_cast<std::uint32_t>(t.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
        put_be32(out, crc32(chunk.data(), chunk.size()));
      }
    }
    // Kept chunks, such as IHDR, PLTE, iCCP and IDAT, are copied whole with their own CRC.
    if (!drop) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(a),
                          b.begin() + static_cast<std::ptrdiff_t>(a + 12 + len));
    a += static_cast<size_t>(12 + len);
    if (type == "IEND") {
      // Anything after IEND is copied unchanged.
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(a), b.end());
      break;
    }
  }
  // If the data ends without an IEND chunk, the output has none either.
  return out;
}

// WebP: the EXIF and XMP chunks go (and their VP8X flags); an orientation
// comes back alone.
Result<Bytes, std::string> strip_webp(const Bytes& b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0)
    return fail(std::string("not a WebP file"));
  Bytes body;
  std::optional<int> orientation;
  // SIZE_MAX here means that no VP8X chunk has been seen.
  size_t vp8x_at = SIZE_MAX;
  size_t a = 12;
  while (a + 8 <= b.size()) {
    const std::uint64_t len = get32(&b[a + 4], false);
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the length.
    const std::uint64_t padded = len + (len & 1);
    if (a + 8 + len > b.size()) return fail(std::string("truncated WebP chunk"));
    std::string_view type(reinterpret_cast<const char*>(&b[a]), 4);
    // The end is clamped so that a final chunk missing its pad byte does not reach past the input.
    const size_t end = static_cast<size_t>(std::min<std::uint64_t>(a + 8 + padded, b.size()));
    if (type == "EXIF") {
      const std::uint8_t* p = &b[a + 8];
      size_t n = static_cast<size_t>(len);
      // A payload that starts with the JPEG-style "Exif\0\0" prefix has it skipped, so
      // tiff_orientation sees the TIFF header.
      if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
      if (!orientation) orientation = tiff_orientation(p, n);
    } else if (type != "XMP ") {
      // This offset is counted in the final output, which starts with the 12-byte RIFF/WEBP
      // header.
      if (type == "VP8X") vp8x_at = 12 + body.size();
      body.insert(body.end(), b.begin() + static_cast<std::ptrdiff_t>(a), b.begin() + static_cast<std::ptrdiff_t>(end));
    }
    a = end;
  }
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.insert(out.end(), body.begin(), body.end());
  // The flags byte is the first byte of the VP8X payload, 8 bytes after the chunk start. Without a
  // VP8X chunk there are no flags to set, so the orientation is not written back.
  if (vp8x_at != SIZE_MAX && vp8x_at + 8 < out.size()) {
    out[vp8x_at + 8] &= static_cast<std::uint8_t>(~0x0C);  // no EXIF, no XMP
    // The 26-byte block is even, so the appended EXIF chunk needs no pad byte.
    if (orientation && *orientation != 1) {
      out[vp8x_at + 8] |= 0x08;
      auto t = orientation_tiff(*orientation);
      Bytes chunk = {'E', 'X', 'I', 'F'};
      put_le32(chunk, static_cast<std::uint32_t>(t.size()));
      chunk.insert(chunk.end(), t.begin(), t.end());
      out.insert(out.end(), chunk.begin(), chunk.end());  // EXIF comes after the image data
    }
  }
  // The RIFF size is little-endian and excludes "RIFF" and the size field itself: a 1000-byte
  // output stores 992.
  const auto riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

// TIFF, HEIC and AVIF: written again by libvips with only the ICC profile kept;
// a rotation flag is applied to the pixels so the picture stays upright.
Result<void, std::string> strip_with_vips(const fs::path& path, const std::string& ext,
                                          std::optional<std::uint32_t> quality) {
  if (!vips_started()) return fail(std::string("the image library could not start"));
  auto vips_failure = [](const char* what) {
    const std::string msg = vips_error_text();
    return fail(std::string(what) + (msg.empty() ? "" : ": " + msg));
  };
  // Sequential access suffices because the image is read once, top to bottom, for the save.
  VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!in) return vips_failure("could not read the image");
  VipsImage* rotated = nullptr;
  // Turns the pixels upright so that the orientation field can be removed below without changing
  // how the picture looks.
  if (vips_autorot(in, &rotated, nullptr) != 0) {
    g_object_unref(in);
    return vips_failure("could not apply the orientation");
  }
  g_object_unref(in);
  VipsImage* copy = nullptr;
  // The metadata is edited on a fresh copy rather than on the rotated image.
  if (vips_copy(rotated, &copy, nullptr) != 0) {
    g_object_unref(rotated);
    return vips_failure("could not copy the image");
  }
  g_object_unref(rotated);
  gchar** fields = vips_image_get_fields(copy);
  for (gchar** f = fields; f && *f; ++f) {
    std::string_view name(*f);
    // The ICC profile is the one field that is always kept, because it changes how colours
    // display.
    if (name == "icc-profile-data") continue;
    if (name.rfind("exif-", 0) == 0 || name == "xmp-data" || name == "iptc-data" || name == "orientation" ||
        name.rfind("png-comment-", 0) == 0 || name == "gif-comment" || name == "image-description" ||
        name.rfind("heif-", 0) == 0)
      vips_image_remove(copy, *f);
  }
  g_strfreev(fields);
  // The save goes to the staged path, and only commit puts it at `path`, so an error before commit
  // leaves the original file in place.
  StagedOutput staged(path);
  int rc = 0;
  if (ext == "heic" || ext == "heif" || ext == "avif") {
    // The quality the file was made with, so that stripping changes neither
    // its look nor its size; AVIF keeps its AV1 pictures.
    const auto compression = ext == "avif" ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC;
    // Without a quality, heifsave falls back to its own default. A given quality is clamped to
    // 1..100.
    rc = quality ? vips_heifsave(copy, staged.path().c_str(), "compression", compression, "Q",
                                 static_cast<int>(std::clamp<std::uint32_t>(*quality, 1, 100)), nullptr)
                 : vips_heifsave(copy, staged.path().c_str(), "compression", compression, nullptr);
  } else {
    // TIFF is always written with deflate, whatever compression the input used.
    rc = vips_tiffsave(copy, staged.path().c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, nullptr);
  }
  // The copy is released before rc is checked, so both the success path and the failure path free
  // it.
  g_object_unref(copy);
  if (rc != 0) return vips_failure("could not write the image");
  if (auto c = staged.commit(); !c) return fail(c.error());
  return {};
}

Result<Bytes, std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  Bytes v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno));
  return v;
}

}  // namespace

namespace {

// The payload is a view into the caller's bytes and is valid only while that buffer lives.
struct JpegSegment {
  std::uint8_t marker;
  std::span<const std::uint8_t> payload;
};

// The segments before the first scan, and where the scan starts.
struct JpegHead {
  std::vector<JpegSegment> segments;
  // The offset of the FF DA marker, so the copied tail includes the scan header.
  size_t scan = 0;
};

Result<JpegHead, std::string> jpeg_head(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return fail(std::string("not a JPEG"));
  JpegHead head;
  size_t pos = 2;
  for (;;) {
    // Four bytes are needed for a marker and its length. pos never exceeds the size, so the
    // subtraction cannot wrap.
    if (b.size() - pos < 4 || b[pos] != 0xFF) return fail(std::string("malformed JPEG segment"));
    const std::uint8_t m = b[pos + 1];
    // FF fill bytes between segments are skipped one at a time.
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    // TEM and the RST0–7 markers carry no length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (m == 0xDA) break;
    // The big-endian length counts its own two bytes: 00 10 means 16, so the payload is 14 bytes.
    const size_t len = static_cast<size_t>(b[pos + 2] << 8 | b[pos + 3]);
    if (len < 2 || pos + 2 + len > b.size()) return fail(std::string("truncated JPEG segment"));
    head.segments.push_back({m, b.subspan(pos + 4, len - 2)});
    pos += 2 + len;
  }
  head.scan = pos;
  return head;
}

// More than 13 bytes means the 6-byte "Exif\0\0" prefix plus at least the 8-byte TIFF header.
bool is_exif(const JpegSegment& s) {
  return s.marker == 0xE1 && s.payload.size() > 13 && std::memcmp(s.payload.data(), "Exif\0\0", 6) == 0;
}

// The JPEG with `kept` before its scan and `exif` (a whole APP1 segment, or
// nothing) where readers look for it: first, or right after a JFIF APP0.
Bytes jpeg_with(std::span<const std::uint8_t> b, const JpegHead& head, const std::vector<JpegSegment>& kept,
                const Bytes& exif) {
  Bytes out = {0xFF, 0xD8};
  // Only the marker is checked, not a JFIF tag. Kept segments of [APP0, DQT] give SOI, APP0, Exif,
  // DQT, while [DQT] gives SOI, Exif, DQT.
  if (!exif.empty() && (kept.empty() || kept[0].marker != 0xE0)) out.insert(out.end(), exif.begin(), exif.end());
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& s = kept[i];
    const size_t len = s.payload.size() + 2;
    // Each segment header is rebuilt from the payload size plus 2.
    out.insert(out.end(), {0xFF, s.marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    out.insert(out.end(), s.payload.begin(), s.payload.end());
    if (i == 0 && s.marker == 0xE0 && !exif.empty()) out.insert(out.end(), exif.begin(), exif.end());
  }
  // Everything from SOS on, including the scan, EOI and any trailing bytes, is copied verbatim.
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(head.scan), b.end());
  return out;
}

}  // namespace

Result<Bytes, std::string> strip_jpeg(std::span<const std::uint8_t> b) {
  auto head = jpeg_head(b);
  if (!head) return fail(head.error());
  std::vector<JpegSegment> kept;
  std::optional<int> orientation;
  for (const auto& s : head->segments) {
    if (is_exif(s)) {
      // The orientation is read only from the first Exif segment. Later ones are dropped like the
      // rest.
      if (!orientation) orientation = tiff_orientation(s.payload.data() + 6, s.payload.size() - 6);
    } else if (s.marker != 0xE1 && s.marker != 0xED && s.marker != 0xFE) {
      kept.push_back(s);
    }
  }
  Bytes exif;
  if (orientation && *orientation != 1) {
    // 0x0022 = 34, made up of the 2 length bytes, 6 for "Exif\0\0" and the 26-byte TIFF block.
    exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0};
    auto t = orientation_tiff(*orientation);
    exif.insert(exif.end(), t.begin(), t.end());
  }
  return jpeg_with(b, *head, kept, exif);
}

Result<void, std::string> carry_jpeg_exif(const fs::path& from, const fs::path& path) {
  auto source = read_all(from);
  if (!source) return fail(source.error());
  auto source_head = jpeg_head(*source);
  // A source that is no JPEG (a PNG, a HEIC) has no Exif segment to give.
  if (!source_head) return {};
  auto found = std::find_if(source_head->segments.begin(), source_head->segments.end(), is_exif);
  if (found == source_head->segments.end()) return {};
  // A JPEG segment length is 16 bits and counts its own two bytes.
  if (found->payload.size() + 2 > 0xFFFF) return fail(std::string("the Exif block is too large"));
  Bytes exif = {0xFF, 0xE1, static_cast<std::uint8_t>((found->payload.size() + 2) >> 8),
                static_cast<std::uint8_t>(found->payload.size() + 2)};
  exif.insert(exif.end(), found->payload.begin(), found->payload.end());
  // The picture was drawn as the photo shows, turned upright.
  exif::set_tiff_orientation(exif.data() + 4 + 6, exif.size() - 4 - 6, 1);

  auto bytes = read_all(path);
  if (!bytes) return fail(bytes.error());
  auto head = jpeg_head(*bytes);
  if (!head) return fail(head.error());
  std::vector<JpegSegment> kept;
  // Only the target's Exif segments are replaced. Its XMP and other segments stay.
  for (const auto& s : head->segments)
    if (!is_exif(s)) kept.push_back(s);
  // The result is staged and renamed, like the other rewrites.
  return replace_file(path, jpeg_with(*bytes, *head, kept, exif));
}

bool strip_encodes_again(std::string_view format) {
  return format == "tif" || format == "tiff" || format == "heic" || format == "heif" || format == "avif";
}

Result<void, std::string> strip_file(const fs::path& path, std::optional<std::uint32_t> quality) {
  auto e = extension_bytes(path);
  // A path without an extension, or with one that is not valid UTF-8, is left alone without an
  // error.
  if (!e || !is_valid_utf8(*e)) return {};
  std::string ext = *e;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool jpeg = same_format(ext, "jpg");
  const bool png = ext == "png", webp = ext == "webp";
  // Formats that are re-encoded are handled from the path before any bytes are read.
  if (strip_encodes_again(ext)) return strip_with_vips(path, ext, quality);
  if (!jpeg && !png && !webp) return {};
  auto bytes = read_all(path);
  if (!bytes) return fail(bytes.error());
  auto stripped = jpeg ? strip_jpeg(*bytes) : png ? strip_png(*bytes) : strip_webp(*bytes);
  if (!stripped) return fail(stripped.error());
  // Staged and renamed, so a failed write leaves the file as it was.
  return replace_file(path, *stripped);
}

}  // namespace pw
