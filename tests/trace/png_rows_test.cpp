/*
 * Checks PngRows, the tracer's PNG row reader, against libpng. make_png writes PNGs with libpng
 * and MemoryFile holds them in memory, so that rows_through_libpng and rows_through_reader read
 * the same file as 8-bit RGBA rows. The chunk helpers split a PNG into chunks, regroup or damage
 * the pixel data and rebuild the file with correct or broken checks, while inflated and deflated
 * recompress the data with other zlib settings. One test sweeps plain colour types, bit depths and
 * filters, which the reader must decode itself. The other damages the stream and expects the
 * reader to accept or refuse as libpng does, handing over to libpng only where expected.
 */
#include "converters/trace/png_rows.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libpng_rows.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

using test::Rows;
// Uses the default arguments: no plain flag is asked for and there is no pixel limit.
std::optional<Rows> rows_through_libpng(const fs::path& path) { return test::rows_through_libpng(path.c_str()); }

// One PNG colour type and bit depth to write, with its row filter.
struct Kind {
  const char* name;
  int type, depth, filter;  // filter: one of PNG_FILTER_* or PNG_ALL_FILTERS
};

// A PNG of `kind`, its samples varied enough for every filter to matter,
// its pixel data cut into IDATs of `idat_bytes`.
std::string make_png(const Kind& kind, int width, int height, std::size_t idat_bytes = 8192) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write " << kind.name;
    return {};
  }
  // Every byte libpng writes is appended to `bytes`, so the PNG never touches the disk.
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), kind.depth, kind.type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (kind.type == PNG_COLOR_TYPE_PALETTE) {
    // The palette has exactly 1 << depth entries, 4 at depth 2 and 256 at depth 8, so every index
    // a row can hold names a colour.
    const int count = 1 << kind.depth;
    for (int i = 0; i < count; ++i)
      palette.push_back(
          {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  // A single filter makes libpng use it on every row; PNG_ALL_FILTERS lets libpng choose per row.
  png_set_filter(png, 0, kind.filter);
  // The compression buffer size bounds each IDAT chunk, so small values split the pixel data
  // across many chunks.
  png_set_compression_buffer_size(png, idat_bytes);
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  // Bytes per packed row, rounded up: 37 one-bit grey pixels take (37 + 7) / 8 = 5 bytes, with the
  // last 3 bits unused.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * channels * kind.depth + 7) / 8;
  std::vector<png_byte> row(row_bytes);
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row_bytes; ++i)
      row[i] =
          static_cast<png_byte>((i * 7 + static_cast<std::size_t>(y) * 13 + (i * y) % 29) ^ (i % 5 == 0 ? 0x55 : 0));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

struct Read {
  std::optional<Rows> rows;  // nothing where the reader refused the file
  bool by_libpng = false;    // whether the reader left the pixel data to libpng
};
// Reads rows until one comes back null. Any gap leaves `rows` empty, so a partly read file matches
// only libpng's refusal.
Read rows_through_reader(const fs::path& path) {
  PngRows reader;
  Read read;
  EXPECT_TRUE(reader.open(path));
  Rows rows;
  bool whole = true;
  for (int y = 0; y < reader.height() && whole; ++y) {
    const std::uint8_t* row = reader.row(y);
    // Each row is `width` pixels of four bytes, RGBA.
    if (row) rows.emplace_back(row, row + 4 * static_cast<std::size_t>(reader.width()));
    whole = row != nullptr;
  }
  if (whole) read.rows = std::move(rows);
  // This is asked only after the reads, so it reflects everything the reading did.
  read.by_libpng = reader.read_by_libpng();
  return read;
}

// The bytes as a file in memory: nothing on disk that another run could
// share, fill or remove.
class MemoryFile {
 public:
  // memfd_create gives an anonymous file in memory, and the whole PNG is written to it in one
  // call.
  explicit MemoryFile(const std::string& bytes) : fd_(memfd_create("png", 0)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  // Copying is deleted, so the descriptor is closed exactly once.
  ~MemoryFile() { ::close(fd_); }
  // Opening this path gives each reader its own handle on the same memory file.
  fs::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// The PNG's chunks, to damage them.
struct Chunk {
  std::string type, data;
};
std::vector<Chunk> chunks_of(const std::string& png) {
  std::vector<Chunk> chunks;
  // Skips the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the data
  // and a 4-byte CRC, 12 + length bytes in all, so a data-less IEND is 12. The walk ends when
  // fewer than 12 bytes remain, and the CRCs are dropped for png_of to rebuild.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}
std::string png_signature_string() { return std::string("\x89PNG\r\n\x1a\n", 8); }
std::string png_of(const std::vector<Chunk>& chunks, bool right_checks = true) {
  std::string out = png_signature_string();
  for (const Chunk& c : chunks) {
    const std::uint32_t length = static_cast<std::uint32_t>(c.data.size());
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((length >> s) & 0xFF);
    out += c.type + c.data;
    // The CRC covers the type and then the data, as PNG defines it.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4));
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(c.data.data()), static_cast<uInt>(c.data.size())));
    // With right_checks false only IDAT CRCs are spoiled, each by flipping its lowest bit; other
    // chunks stay valid.
    if (!right_checks && c.type == "IDAT") crc ^= 1;
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((crc >> s) & 0xFF);
  }
  return out;
}

// All the pixel data in one string, and back into IDATs of `size` bytes.
std::string idat_data(const std::vector<Chunk>& chunks) {
  std::string data;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") data += c.data;
  return data;
}
// All IDATs are replaced, where the first one stood, by pieces of `size` bytes: 10 bytes at size 3
// give 3, 3, 3 and 1. Empty data leaves no IDAT at all.
std::vector<Chunk> with_idat_data(const std::vector<Chunk>& chunks, const std::string& data, std::size_t size) {
  std::vector<Chunk> out;
  bool placed = false;
  for (const Chunk& c : chunks) {
    if (c.type != "IDAT") {
      out.push_back(c);
      continue;
    }
    if (placed) continue;
    placed = true;
    for (std::size_t at = 0; at < data.size(); at += size) out.push_back({"IDAT", data.substr(at, size)});
  }
  return out;
}

// The pixel data inflated, and deflated again with other settings.
std::string inflated(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  // A fixed 1 MiB output buffer; the 50 by 40 RGB image inflates to 40 * (1 + 150) = 6040 bytes.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call must reach the stream end.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}
std::string deflated(const std::string& raw, int window_bits = 15, const std::string& dictionary = "") {
  z_stream z{};
  // Level 6 and memory level 8; window_bits sets the window size, with 15 as zlib's largest.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A dictionary set before any input makes the zlib header carry a preset-dictionary flag and id.
  if (!dictionary.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  // deflateBound sizes the buffer so that the single Z_FINISH call can finish.
  std::string out(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(PngRows, ReadsEveryPlainKindAndFilterAsLibpngDoes) {
  const Kind kinds[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS},
      {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, PNG_ALL_FILTERS},
      {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_ALL_FILTERS},
      {"grey 1 bit", PNG_COLOR_TYPE_GRAY, 1, PNG_ALL_FILTERS},
      {"grey 2 bit", PNG_COLOR_TYPE_GRAY, 2, PNG_ALL_FILTERS},
      {"grey 4 bit", PNG_COLOR_TYPE_GRAY, 4, PNG_ALL_FILTERS},
      {"palette 1 bit", PNG_COLOR_TYPE_PALETTE, 1, PNG_ALL_FILTERS},
      {"palette 2 bit", PNG_COLOR_TYPE_PALETTE, 2, PNG_ALL_FILTERS},
      {"palette 4 bit", PNG_COLOR_TYPE_PALETTE, 4, PNG_ALL_FILTERS},
      {"palette 8 bit", PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS},
  };
  // Each kind is written with every single filter in turn, replacing its PNG_ALL_FILTERS.
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
  // An odd width leaves part of the last byte of small samples unused, and
  // a row of one pixel has no pixel on its left; small IDATs split rows
  // across chunks.
  const int widths[] = {37, 1};
  for (Kind kind : kinds)
    for (int filter : filters)
      for (int width : widths) {
        kind.filter = filter;
        SCOPED_TRACE(std::string(kind.name) + ", filter " + std::to_string(filter) + ", width " +
                     std::to_string(width));
        // Height 23 with 97-byte IDATs; 11 kinds, 5 filters and 2 widths make 110 files.
        const MemoryFile file(make_png(kind, width, 23, 97));
        const std::optional<Rows> want = rows_through_libpng(file.path());
        ASSERT_TRUE(want.has_value());
        const Read read = rows_through_reader(file.path());
        // Every plain kind must be decoded by the reader itself, not passed to libpng.
        EXPECT_FALSE(read.by_libpng);
        EXPECT_EQ(read.rows, want);
      }
}

TEST(PngRows, DamagedPixelDataFailsOrPassesAsWithLibpng) {
  const std::vector<Chunk> chunks = chunks_of(make_png({"rgb", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS}, 50, 40));
  // `data` is the zlib stream joined from all IDATs, and `raw` is the filtered rows it holds.
  const std::string data = idat_data(chunks), raw = inflated(data);
  std::string flipped = data;
  // Flips one bit mid-stream; png_of recomputes the CRCs, so only zlib can notice the change.
  flipped[data.size() / 2] = static_cast<char>(flipped[data.size() / 2] ^ 0x10);
  std::string bad_sum = data;
  // The last byte of the stream belongs to the Adler-32 sum of the raw data.
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
  std::string bad_filter = raw;
  // Each raw row is a filter byte plus 50 * 3 = 150 samples, 151 bytes, so offset 3 * 151 = 453 is
  // the fourth row's filter byte; 5 is one past Paeth's 4.
  bad_filter[3 * (50 * 3 + 1)] = 5;
  // Puts the pixel data back as a single IDAT, since no case here exceeds 1 MiB.
  auto whole = [&](const std::string& pixel_data) { return png_of(with_idat_data(chunks, pixel_data, 1 << 20)); };
  struct Case {
    const char* name;
    std::string png;
    bool reads;      // libpng's answer, checked below too
    bool by_libpng;  // whether the reader leaves the file to libpng
  } cases[] = {
      {"three-byte IDATs and an empty one", "", true, false},
      // libpng reads the zlib header across them.
      {"one-byte IDATs", png_of(with_idat_data(chunks, data, 1)), true, true},
      {"an IDAT that fails its check", png_of(chunks, false), false, true},
      {"a changed byte, checks made to match", whole(flipped), false, true},
      {"a wrong sum at the end of the stream", whole(bad_sum), false, true},
      // libpng stops after the last row's data and one more read: a sum in
      // later IDATs is never looked at.
      {"a wrong sum in IDATs libpng does not read", png_of(with_idat_data(chunks, bad_sum, 2)), true, true},
      {"bytes past the end of the stream", whole(data + "extra"), true, false},
      {"a stream that runs on past the image", whole(deflated(raw + std::string(300, 'x'))), true, true},
      {"the data ends early", whole(data.substr(0, data.size() / 2)), false, true},
      {"a filter past the last one", whole(deflated(bad_filter)), false, true},
      {"a window smaller than the image", whole(deflated(raw, 9)), true, true},
      {"a preset dictionary", whole(deflated(raw, 15, "dictionary")), false, true},
  };
  // An empty IDAT among the small ones.
  {
    std::vector<Chunk> split = with_idat_data(chunks, data, 3);
    split.insert(split.begin() + 5, Chunk{"IDAT", ""});
    // The first case is filled in here: 3-byte IDATs with an empty one inserted at position 5 of
    // the chunk list.
    cases[0].png = png_of(split);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryFile file(c.png);
    const std::optional<Rows> want = rows_through_libpng(file.path());
    // libpng's own answer is checked first, so a wrong expectation fails here and not on the
    // reader.
    ASSERT_EQ(want.has_value(), c.reads);
    const Read read = rows_through_reader(file.path());
    // Rows must match exactly, including both being empty on refusal.
    EXPECT_EQ(read.rows, want);
    EXPECT_EQ(read.by_libpng, c.by_libpng);
  }
}

}  // namespace
}  // namespace pw
