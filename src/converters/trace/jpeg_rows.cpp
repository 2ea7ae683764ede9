/*
 * Reads a JPEG from a stdio file with libjpeg and hands it out one 8-bit RGBA row per call, in
 * order from the top. State holds libjpeg's decompressor, its error manager and the jump buffer
 * that on_error returns through to the setjmp in open or row. open declines any file that is not a
 * YCbCr, RGB or grey JPEG, and close releases the decompressor and the file. A single row buffer
 * is reused, so each pointer row returns holds good only until the next call.
 */
#include "converters/trace/jpeg_rows.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace pw {

// created records that jpeg_create_decompress ran, so close destroys only a decompressor that
// exists; message points at the owner's error_.
struct JpegRows::State {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump;
  std::string* message = nullptr;
  bool created = false;
};

namespace {

// Reaches the State through client_data, stores libjpeg's formatted text in error_, then jumps
// back instead of letting libjpeg end the process.
void on_error(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegRows::State*>(cinfo->client_data);
  char text[JMSG_LENGTH_MAX] = {0};
  (*cinfo->err->format_message)(cinfo, text);
  *state->message = text;
  std::longjmp(state->jump, 1);
}
// Warnings (damaged data libjpeg mends) are read past, as libvips does.
void on_message(j_common_ptr, int) {}

}  // namespace

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() { close(); }

void JpegRows::close() {
  if (state_ && state_->created) jpeg_destroy_decompress(&state_->cinfo);
  state_.reset();
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool JpegRows::open(const std::filesystem::path& path) {
  close();
  // The file is read by libjpeg while JpegRows lives and is closed only by close.
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  unsigned char magic[3] = {0, 0, 0};
  if (std::fread(magic, 1, 3, file_) != 3 || magic[0] != 0xFF || magic[1] != 0xD8 || magic[2] != 0xFF) {
    close();
    return false;
  }
  // Back to byte 0 after the signature check, so libjpeg reads the stream from its start.
  std::rewind(file_);
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.message = &error_;
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = on_error;
  s.errors.emit_message = on_message;
  s.cinfo.client_data = &s;
  // Any libjpeg error while the header is read lands here; error_ is cleared so a declined file
  // leaves no error text.
  if (setjmp(s.jump)) {
    close();
    error_.clear();
    return false;  // libvips reads it, or says what is wrong with it
  }
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  jpeg_stdio_src(&s.cinfo, file_);
  jpeg_read_header(&s.cinfo, TRUE);
  const bool colours_fit = (s.cinfo.jpeg_color_space == JCS_YCbCr && s.cinfo.num_components == 3) ||
                           (s.cinfo.jpeg_color_space == JCS_RGB && s.cinfo.num_components == 3) ||
                           (s.cinfo.jpeg_color_space == JCS_GRAYSCALE && s.cinfo.num_components == 1);
  if (!colours_fit) {
    close();
    return false;
  }
  // Written as RGBA by the library, opaque, straight into the row handed out.
  s.cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&s.cinfo);
  // A libjpeg without the RGBA extension output would give other than 4 components, so such a file
  // is declined.
  if (s.cinfo.output_components != 4) {
    close();
    return false;
  }
  width_ = static_cast<int>(s.cinfo.output_width);
  height_ = static_cast<int>(s.cinfo.output_height);
  rgba_.resize(4 * static_cast<std::size_t>(width_));
  next_ = 0;
  return true;
}

const std::uint8_t* JpegRows::row(int y) {
  if (!state_ || y != next_) {
    // The text is only set when error_ is empty, so an earlier decode error stays what error()
    // reports.
    if (error_.empty()) error_ = "rows asked for out of order";
    return nullptr;
  }
  State& s = *state_;
  if (setjmp(s.jump)) {
    const std::string why = error_;
    close();
    error_ = why;
    return nullptr;
  }
  JSAMPROW out = rgba_.data();
  // Reuses the one-row buffer, so the caller must be done with the previous row.
  if (jpeg_read_scanlines(&s.cinfo, &out, 1) != 1) {
    error_ = "the JPEG data ends early";
    return nullptr;
  }
  ++next_;
  return rgba_.data();
}

}  // namespace pw
