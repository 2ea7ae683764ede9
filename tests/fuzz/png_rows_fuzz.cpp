// Fuzz target: the tracer's PNG reader against libpng on the same bytes.
// Where libpng gives rows, the reader must give the same rows; where libpng
// refuses the file, the reader must refuse it too.
//
// The first byte says what is mended before the rest is read as a PNG, so
// that changed pixel data gets past the checks: bit 0 sets every chunk's
// CRC right, bit 1 also the zlib stream's own sum (for the stream as ISA-L
// decodes it).
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/trace/png_rows.h"
#include "libpng_rows.h"

namespace {

using pw::test::Rows;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

struct Span {
  std::size_t at, length;  // of the chunk's data
};

// The chunks that lie wholly in the file.
std::vector<Span> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Span> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = be32(&png[at]);
    if (length > png.size() - at - 12) break;
    out.push_back({at + 8, length});
    at += 12 + length;
  }
  return out;
}

bool is_idat(const std::vector<std::uint8_t>& png, const Span& c) {
  return std::memcmp(&png[c.at - 4], "IDAT", 4) == 0;
}

// The zlib sum after the deflate data of the IDATs, set to what the data
// ISA-L decodes from them sums to.
void mend_adler(std::vector<std::uint8_t>& png, const std::vector<Span>& all) {
  std::vector<std::size_t> where;  // file offset of each byte of pixel data
  for (const Span& c : all)
    if (is_idat(png, c))
      for (std::size_t k = 0; k < c.length; ++k) where.push_back(c.at + k);
  if (where.size() < 2 + 4) return;
  std::vector<std::uint8_t> data(where.size());
  for (std::size_t k = 0; k < where.size(); ++k) data[k] = png[where[k]];
  static std::vector<std::uint8_t> out(1 << 24);
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  state.next_in = data.data() + 2;
  state.avail_in = static_cast<std::uint32_t>(data.size() - 2);
  state.next_out = out.data();
  state.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH) return;
  const std::size_t used =
      2 + (data.size() - 2 - state.avail_in) - static_cast<std::size_t>(std::max(state.read_in_length, 0) / 8);
  if (used + 4 > data.size()) return;
  const std::uint32_t sum =
      static_cast<std::uint32_t>(adler32(1, out.data(), static_cast<uInt>(out.size() - state.avail_out)));
  std::uint8_t bytes[4];
  put_be32(bytes, sum);
  for (int k = 0; k < 4; ++k) png[where[used + k]] = bytes[k];
}

void mend_crcs(std::vector<std::uint8_t>& png, const std::vector<Span>& all) {
  for (const Span& c : all) {
    const auto crc = crc32(0, &png[c.at - 4], static_cast<uInt>(c.length + 4));
    put_be32(&png[c.at + c.length], static_cast<std::uint32_t>(crc));
  }
}

// zlib refusing a Huffman code that leaves some codes unused, which ISA-L
// takes as long as the data never uses them: the one known difference.
bool only_an_incomplete_code(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> data;
  for (const Span& c : chunks(png))
    if (is_idat(png, c)) data.insert(data.end(), png.begin() + c.at, png.begin() + c.at + c.length);
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return false;
  std::vector<std::uint8_t> out(1 << 16);
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&z, Z_NO_FLUSH);
  }
  const std::string_view message = z.msg ? z.msg : "";
  inflateEnd(&z);
  return ret == Z_DATA_ERROR && (message == "invalid literal/lengths set" || message == "invalid distances set" ||
                                 message == "invalid code lengths set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + 8 + 25) return 0;
  std::vector<std::uint8_t> png(data + 1, data + size);
  const std::vector<Span> all = chunks(png);
  if (data[0] & 2) mend_adler(png, all);
  if (data[0] & 1) mend_crcs(png, all);

  static const int fd = memfd_create("png", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, png.data(), png.size(), 0) != static_cast<ssize_t>(png.size()))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  bool plain = false;
  const std::optional<Rows> want = pw::test::rows_through_libpng(path.c_str(), &plain, 1u << 20);
  pw::PngRows reader;
  if (!reader.open(path)) {
    // Only what libpng cannot start on, or what goes to libvips.
    if (want) std::abort();
    return 0;
  }
  if (!plain || std::uint64_t(reader.width()) * reader.height() > (1u << 20)) return 0;
  Rows got;
  for (int y = 0; y < reader.height(); ++y) {
    const std::uint8_t* row = reader.row(y);
    if (!row) break;
    got.emplace_back(row, row + 4 * static_cast<std::size_t>(reader.width()));
  }
  const bool read = static_cast<int>(got.size()) == reader.height();
  if (want && (!read || got != *want)) {
    std::fprintf(stderr, "the reader %s where libpng reads the rows\n", read ? "gives other rows" : "fails");
    std::abort();
  }
  if (!want && read && !only_an_incomplete_code(png)) {
    std::fprintf(stderr, "the reader gives rows where libpng refuses the file\n");
    std::abort();
  }
  return 0;
}
