/*
 * Runs PDF work in this process through the PDFium library that LibreOffice ships, found beside
 * LibreOffice and bound by exported function name into a table of function pointers. The first
 * call that needs the engine binds it under one process-wide mutex and keeps it in a global. A
 * failed bind leaves that global empty, so the next call tries again. Each public operation opens
 * the document while holding the lock and keeps the lock until its handles are closed. On top of
 * that it counts pages, extracts page text as UTF-8, and renders one page into a PNG with as few
 * channels as hold the pixels exactly.
 */
#include "converters/pdf/pdfium.h"

#include <dlfcn.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "converters/pdf/pdf.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw::pdfium {

namespace {

// The engine's C interface, declared from its documented names. Handles are
// opaque pointers.
using Document = struct FpdfDocument*;
using Page = struct FpdfPage*;
using TextPage = struct FpdfTextPage*;
using Bitmap = struct FpdfBitmap*;

// Passed as the flags argument of RenderPageBitmap in render_page_png.
constexpr int kRenderAnnotations = 0x01;

// Holds one pointer per engine function. bind fills each field at the byte offset symbol_table
// records for it, so the fields are never assigned by name.
struct Api {
  void (*InitLibrary)();
  unsigned long (*GetLastError)();
  Document (*LoadDocument)(const char* path, const char* password);
  void (*CloseDocument)(Document);
  int (*GetPageCount)(Document);
  Page (*LoadPage)(Document, int index);
  void (*ClosePage)(Page);
  float (*GetPageWidthF)(Page);
  float (*GetPageHeightF)(Page);
  TextPage (*TextLoadPage)(Page);
  void (*TextClosePage)(TextPage);
  int (*TextCountChars)(TextPage);
  int (*TextGetText)(TextPage, int start, int count, unsigned short* out);
  Bitmap (*BitmapCreate)(int width, int height, int alpha);
  void (*BitmapFillRect)(Bitmap, int left, int top, int width, int height, unsigned long color);
  void (*RenderPageBitmap)(Bitmap, Page, int x, int y, int w, int h, int rotate, int flags);
  void* (*BitmapGetBuffer)(Bitmap);
  int (*BitmapGetStride)(Bitmap);
  void (*BitmapDestroy)(Bitmap);
};

// Pairs each exported engine name with the offset of the Api field that receives its address.
// required_symbols publishes these same names, so the list that is reported and the list that is
// bound cannot diverge.
const std::vector<std::pair<std::string_view, size_t>>& symbol_table() {
  static const std::vector<std::pair<std::string_view, size_t>> table = {
      {"FPDF_InitLibrary", offsetof(Api, InitLibrary)},
      {"FPDF_GetLastError", offsetof(Api, GetLastError)},
      {"FPDF_LoadDocument", offsetof(Api, LoadDocument)},
      {"FPDF_CloseDocument", offsetof(Api, CloseDocument)},
      {"FPDF_GetPageCount", offsetof(Api, GetPageCount)},
      {"FPDF_LoadPage", offsetof(Api, LoadPage)},
      {"FPDF_ClosePage", offsetof(Api, ClosePage)},
      {"FPDF_GetPageWidthF", offsetof(Api, GetPageWidthF)},
      {"FPDF_GetPageHeightF", offsetof(Api, GetPageHeightF)},
      {"FPDFText_LoadPage", offsetof(Api, TextLoadPage)},
      {"FPDFText_ClosePage", offsetof(Api, TextClosePage)},
      {"FPDFText_CountChars", offsetof(Api, TextCountChars)},
      {"FPDFText_GetText", offsetof(Api, TextGetText)},
      {"FPDFBitmap_Create", offsetof(Api, BitmapCreate)},
      {"FPDFBitmap_FillRect", offsetof(Api, BitmapFillRect)},
      {"FPDF_RenderPageBitmap", offsetof(Api, RenderPageBitmap)},
      {"FPDFBitmap_GetBuffer", offsetof(Api, BitmapGetBuffer)},
      {"FPDFBitmap_GetStride", offsetof(Api, BitmapGetStride)},
      {"FPDFBitmap_Destroy", offsetof(Api, BitmapDestroy)},
  };
  return table;
}

// The dlopen handle and the bound table. Engine has no destructor, so resetting g_engine never
// unmaps the library.
struct Engine {
  void* handle = nullptr;
  Api api{};
};

// Serialises binding and every engine call. LockedDocument holds it for a whole page_count,
// extract_text or render.
std::mutex g_lock;
// Read and written only with g_lock held.
std::optional<Engine> g_engine;

// LibreOffice's own PDFium build, from the LibreOffice that tool lookup
// finds. Looked for at every bind, so a LibreOffice installed while the
// program runs is used from then on; without one the PDF routes run through
// Ghostscript instead.
std::optional<fs::path> library_path() {
  // Returns nullopt when no program folder is found, or when the library there is not a regular
  // file. The error_code turns a stat failure into "absent" instead of an exception.
  auto dir = libreoffice_program_dir();
  if (!dir) return std::nullopt;
  fs::path lib = *dir / "libpdfiumlo.so";
  std::error_code ec;
  if (!fs::is_regular_file(lib, ec)) return std::nullopt;
  return lib;
}

ConvResult<Engine> bind() {
  auto lib = library_path();
  if (!lib) return fail(ConversionError::tool_not_found("pdfium"));
  // RTLD_LOCAL keeps the library's symbols out of the global namespace. RTLD_LAZY defers resolving
  // its functions until they are first called.
  void* handle = ::dlopen(lib->c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(ConversionError::failed(std::string("could not load the PDF engine: ") +
                                        (why ? why : lib->string())));
  }
  Engine e;
  e.handle = handle;
  auto* base = reinterpret_cast<unsigned char*>(&e.api);
  // A private library of LibreOffice: a build without one of PDFium's
  // functions is refused whole, never half bound.
  for (const auto& [name, offset] : symbol_table()) {
    ::dlerror();
    void* sym = ::dlsym(handle, std::string(name).c_str());
    if (!sym) {
      ::dlclose(handle);
      return fail(ConversionError::failed("could not load the PDF engine: " + lib->string() + " has no " +
                                          std::string(name)));
    }
    // Stores the address by copying its bytes into the field at `offset`, with no cast from void*
    // to a function pointer.
    std::memcpy(base + offset, &sym, sizeof sym);
  }
  // Runs once per successful bind, before any other engine call is made.
  e.api.InitLibrary();
  return e;
}

// Binds under the held lock; the engine stays bound for the process.
ConvResult<Api*> engine_locked() {
  // Precondition: g_lock is held. A failed bind leaves g_engine empty, so the next caller binds
  // afresh. The pointer returned stays valid until testing::reset.
  if (!g_engine) {
    auto e = bind();
    if (!e) return fail(e.error());
    g_engine = std::move(e.value());
  }
  return &g_engine->api;
}

std::string last_error_text(const Api& api) {
  switch (api.GetLastError()) {
    case 0: return "no error reported";
    case 2: return "the file could not be found or opened";
    case 3: return "the file is not a PDF or is damaged";
    case 4: return "the document is protected by a password";
    case 5: return "the document uses an unsupported security scheme";
    case 6: return "the page could not be found or its content is damaged";
    default: return "unknown error";
  }
}

// Gives a PDFium handle back through the engine's own function for it.
template <class T, void (*Api::*Close)(T*)>
struct Closer {
  const Api* api;
  void operator()(T* handle) const {
    // A null handle is skipped, so a failed load never reaches the engine's close function.
    if (handle) (api->*Close)(handle);
  }
};
using DocCloser = Closer<FpdfDocument, &Api::CloseDocument>;
using PageCloser = Closer<FpdfPage, &Api::ClosePage>;
using TextCloser = Closer<FpdfTextPage, &Api::TextClosePage>;
using BitmapCloser = Closer<FpdfBitmap, &Api::BitmapDestroy>;
using DocHandle = std::unique_ptr<FpdfDocument, DocCloser>;
using PageHandle = std::unique_ptr<FpdfPage, PageCloser>;

ConvResult<DocHandle> open_document(const Api& api, const fs::path& pdf) {
  // With a null password, a protected document fails here and is reported through the password
  // message of last_error_text.
  DocHandle doc(api.LoadDocument(pdf.c_str(), nullptr), DocCloser{&api});
  if (!doc) return fail(ConversionError::failed("could not open the PDF: " + last_error_text(api)));
  return doc;
}

void append_utf8(std::string& out, char32_t cp) {
  // Example: U+00E9 takes the two-byte branch, 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 (the engine's text) to UTF-8; lone surrogates become U+FFFD.
std::string utf16_to_utf8(const std::vector<unsigned short>& units, size_t n) {
  std::string out;
  // Reserves one byte per unit, a lower bound for the output size.
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: the pair 0xD83D 0xDE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, and both
      // units are consumed.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
  }
  return out;
}

void rtrim(std::string& s) {
  // Strips ASCII whitespace only; trailing non-ASCII spaces stay.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.pop_back();
}

// How few channels hold the page exactly: 1 when every pixel is an opaque
// grey (most text pages), 3 when opaque, else 4.
int channels_needed(const unsigned char* bgra, int stride, int width, int height) {
  // Bytes are B, G, R, A per pixel. The first pixel that is not fully opaque ends the scan with 4.
  // A pixel whose three colour bytes differ lowers nothing but raises the answer to 3.
  int channels = 1;
  for (int y = 0; y < height; ++y) {
    const unsigned char* p = bgra + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      if (p[3] != 0xFF) return 4;
      if (p[0] != p[1] || p[1] != p[2]) channels = 3;
    }
  }
  return channels;
}

// Writes the engine's BGRA rows as PNG in as few channels as hold them
// exactly: grey, RGB, or RGBA when some pixel is not opaque.
ConvStatus write_png(const Api& api, FpdfBitmap* bitmap, int width, int height, const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(ConversionError::failed("could not create " + path.string() + ": " + errno_text(errno)));
  // Closes the file on every early return. It is released at the end so that the result of the
  // final fclose can be checked.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, &std::fclose);
  std::setvbuf(f, nullptr, _IOFBF, 8192);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return fail(ConversionError::failed("could not write " + path.string() + ": out of memory"));
  }
  const auto* buffer = static_cast<const unsigned char*>(api.BitmapGetBuffer(bitmap));
  const int stride = api.BitmapGetStride(bitmap);
  // Allocated before the setjmp point, so a libpng error jump does not cross its construction.
  std::vector<unsigned char> grey(static_cast<size_t>(width));
  // libpng reports write errors by jumping back here. The structs are freed and the failure
  // carries the errno text.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(ConversionError::failed("could not write " + path.string() + ": " + errno_text(errno)));
  }
  const int channels = channels_needed(buffer, stride, width, height);
  // 1 → GRAY, 3 → RGB, 4 → RGBA.
  const int colour = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One zlib level under the best: within a few per cent of pdftoppm's bytes
  // (which takes the best) at a fraction of its time.
  png_set_compression_level(png, 8);
  png_write_info(png, info);
  // libpng turns BGR(A) into RGB(A) and drops an alpha that is not kept.
  if (channels > 1) png_set_bgr(png);
  // The RGB rows stay four bytes per pixel. The filler setting tells libpng to drop the fourth
  // byte, so each source row is passed unchanged.
  if (channels == 3) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = buffer + static_cast<size_t>(y) * stride;
    if (channels == 1) {
      // Takes the first byte of each pixel. channels_needed returned 1 only when all three colour
      // bytes are equal.
      for (int x = 0; x < width; ++x) grey[x] = src[x * 4];
      png_write_row(png, grey.data());
    } else {
      png_write_row(png, src);
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fflush pushes stdio's buffered bytes out, so a late write error shows in the return value or
  // in ferror before success is reported.
  if (std::fflush(f) != 0 || std::ferror(f))
    return fail(ConversionError::failed("could not write " + path.string() + ": " + errno_text(errno)));
  if (std::fclose(file.release()) != 0)
    return fail(ConversionError::failed("could not write " + path.string() + ": " + errno_text(errno)));
  return {};
}

// A document open in the engine, which stays locked while it is held.
struct LockedDocument {
  // Declared first, so it is destroyed last: the document handle closes while the lock is still
  // held.
  std::unique_lock<std::mutex> lock;
  const Api* api;
  DocHandle doc;
};

ConvResult<LockedDocument> open_locked(const fs::path& pdf) {
  // Taken before binding and moved into the result, so bind, open and the caller's use of the
  // document form one locked span.
  std::unique_lock lock(g_lock);
  auto api = engine_locked();
  if (!api) return fail(api.error());
  auto doc = open_document(*api.value(), pdf);
  if (!doc) return fail(doc.error());
  return LockedDocument{std::move(lock), api.value(), std::move(doc.value())};
}

}  // namespace

const std::vector<std::string_view>& required_symbols() {
  // Built once, in the order of symbol_table.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& [name, offset] : symbol_table()) v.push_back(name);
    return v;
  }();
  return names;
}

bool available(AppContext&) {
  // Holds the lock while binding, like every other path into engine_locked.
  std::lock_guard lock(g_lock);
  return engine_locked().ok();
}

ConvResult<std::uint32_t> page_count(AppContext&, const fs::path& pdf) {
  auto open = open_locked(pdf);
  if (!open) return fail(open.error());
  const Api& api = *open->api;
  FpdfDocument* doc = open->doc.get();
  const int pages = api.GetPageCount(doc);
  // A negative count from the engine is reported as 0 pages.
  return static_cast<std::uint32_t>(pages > 0 ? pages : 0);
}

ConvResult<std::string> extract_text(AppContext&, const fs::path& pdf) {
  auto open = open_locked(pdf);
  if (!open) return fail(open.error());
  const Api& api = *open->api;
  FpdfDocument* doc = open->doc.get();
  std::string text;
  const int pages = api.GetPageCount(doc);
  for (int i = 0; i < pages; ++i) {
    // Any page that fails to load or yield text fails the whole extraction; no partial text is
    // returned.
    PageHandle page(api.LoadPage(doc, i), PageCloser{&api});
    if (!page) return fail(ConversionError::failed("could not read the page text: " + last_error_text(api)));
    std::unique_ptr<FpdfTextPage, TextCloser> tp(api.TextLoadPage(page.get()), TextCloser{&api});
    if (!tp) return fail(ConversionError::failed("could not read the page text: " + last_error_text(api)));
    const int count = api.TextCountChars(tp.get());
    std::string page_text;
    if (count > 0) {
      // One extra unit for the terminating zero that TextGetText writes.
      std::vector<unsigned short> units(static_cast<size_t>(count) + 1);
      int written = api.TextGetText(tp.get(), 0, count, units.data());
      // The count includes the terminating zero.
      size_t n = written > 0 ? static_cast<size_t>(written - 1) : 0;
      page_text = utf16_to_utf8(units, n);
    }
    rtrim(page_text);
    text += page_text;
    // Every page, empty ones included, adds two line feeds, so page k's text follows 2(k-1)
    // separators.
    text += "\n\n";
  }
  return text;
}

ConvStatus render_page_png(AppContext&, const fs::path& pdf, std::uint32_t page, std::uint32_t dpi,
                           const fs::path& output) {
  PW_TRY(check_render_dpi(dpi));
  auto open = open_locked(pdf);
  if (!open) return fail(open.error());
  const Api& api = *open->api;
  FpdfDocument* doc = open->doc.get();
  // Page 0 and page 1 both map to index 0.
  const std::uint32_t index = page == 0 ? 0 : page - 1;
  const int pages = api.GetPageCount(doc);
  // A negative page count is treated as a document with 0 pages.
  if (pages < 0 || index >= static_cast<std::uint32_t>(pages))
    return fail(ConversionError::failed("page " + std::to_string(index + 1) + " is not in this PDF: it has " +
                                        std::to_string(pages < 0 ? 0 : pages) + " pages"));
  PageHandle pg(api.LoadPage(doc, static_cast<int>(index)), PageCloser{&api});
  if (!pg)
    return fail(ConversionError::failed("page " + std::to_string(index + 1) + " is not in this PDF: " +
                                        last_error_text(api)));
  // Example: 150 dpi gives a scale of 2.0833, so a 595×842-point page becomes 1240×1754 pixels
  // after rounding.
  const float scale = static_cast<float>(dpi) / 72.0f;
  const double w = std::round(api.GetPageWidthF(pg.get()) * scale);
  const double h = std::round(api.GetPageHeightF(pg.get()) * scale);
  if (w < 1 || h < 1) return fail(ConversionError::failed("could not render the page: the page has no area"));
  // Checked in double before the int conversion below, so an oversized page is refused instead of
  // overflowing width or height.
  if (w * h > static_cast<double>(kMaxRenderPixels))
    return fail(ConversionError::failed("page " + std::to_string(index + 1) + " at " + std::to_string(dpi) +
                                        " dpi would be " + std::to_string(static_cast<long long>(w)) + "x" +
                                        std::to_string(static_cast<long long>(h)) +
                                        " pixels, more than the 100 million that can be rendered"));
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  std::unique_ptr<FpdfBitmap, BitmapCloser> bitmap(api.BitmapCreate(width, height, 1), BitmapCloser{&api});
  if (!bitmap) return fail(ConversionError::failed("could not render the page: no memory for the bitmap"));
  // Fills the whole bitmap before rendering, so areas the page leaves unpainted have a defined
  // value.
  api.BitmapFillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFFul);
  // Draws the page at offset 0,0 over the full bitmap, with no rotation.
  api.RenderPageBitmap(bitmap.get(), pg.get(), 0, 0, width, height, 0, kRenderAnnotations);
  return write_png(api, bitmap.get(), width, height, output);
}

namespace testing {
// Only forgets the bound table; the next engine call binds again from library_path.
void reset() {
  std::lock_guard lock(g_lock);
  g_engine.reset();
}
}  // namespace testing

}  // namespace pw::pdfium
