/*
 * Serves the embedded, brotli-compressed assets for the application scheme. A request path is
 * percent-decoded and looked up as an exact key, then with .html appended, then as a directory's
 * index.html, falling back to /index.html. The match is decompressed and typed by its leading
 * bytes, then by extension. It is returned with a Content-Security-Policy header. HTML goes
 * through apply_nonces, which yields both the rewritten page and its policy text; all other
 * content gets csp_text of the policy as given.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "framework/csp.h"

namespace pw::fw {

// Binary search, so entries must be sorted ascending by key; with count zero, end equals entries
// and the result is nullptr.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  const EmbeddedAsset* end = entries + count;
  auto it = std::lower_bound(entries, end, key, [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it != end && it->key == key) return it;
  return nullptr;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

std::string percent_decode(std::string_view s) { return text::percent_decode(s); }

// Traced: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then logs and takes
// "/index.html"; "about" becomes "/about"; "" and "/" go straight to "/index.html". nullptr only
// if the table lacks /index.html.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path,
                                   const std::function<void(const std::string&)>& log) {
  std::string key = percent_decode(request_path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  if (auto* e = table.find(key)) return e;
  if (auto* e = table.find(key + ".html")) return e;
  std::string dir = key.back() == '/' ? key + "index.html" : key + "/index.html";
  if (auto* e = table.find(dir)) return e;
  if (log) log("Asset `" + key + "` not found; fallback to index.html");
  return table.find("/index.html");
}

// Decodes in 64 KiB chunks, appending what each pass produced, while the decoder asks for more
// output. Truncated input (needs more input) or an error ends the loop and reports "corrupt
// embedded asset". The decoder is destroyed before either return.
Result<std::string, std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail(std::string("out of memory"));
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::vector<uint8_t> buf(1 << 16);
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail(std::string("corrupt embedded asset"));
  return out;
}

std::string content_type_for(std::string_view key, std::string_view b) {
  // Checks the length before comparing at offset at; signatures with NUL bytes need
  // explicit-length views. Content sniffing comes first, so a PNG stored under ".ico" is served as
  // image/png.
  auto magic = [&](std::string_view m, size_t at = 0) { return b.size() >= at + m.size() && b.substr(at, m.size()) == m; };
  if (magic("\x89PNG\r\n\x1a\n")) return "image/png";
  if (magic("\xff\xd8\xff")) return "image/jpeg";
  if (magic("GIF8")) return "image/gif";
  if (magic("RIFF") && magic("WEBP", 8)) return "image/webp";
  if (magic(std::string_view("\0asm", 4))) return "application/wasm";
  if (magic("wOF2")) return "font/woff2";
  if (magic("wOFF")) return "font/woff";
  if (magic(std::string_view("\0\1\0\0", 4)) || magic("true")) return "font/ttf";
  if (magic("OTTO")) return "font/otf";
  if (magic("%PDF-")) return "application/pdf";

  static const std::pair<std::string_view, std::string_view> by_ext[] = {
      {".html", "text/html"},         {".htm", "text/html"},
      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"},
      {".svg", "image/svg+xml"},      {".wasm", "application/wasm"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".woff2", "font/woff2"},       {".woff", "font/woff"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},       {".txt", "text/plain"},
      {".tflite", "application/octet-stream"}, {".task", "application/octet-stream"},
  };
  for (auto [ext, type] : by_ext)
    if (ends_with(key, ext)) return std::string(type);
  // Unknown extensions and unrecognised content both fall back to a generic binary type.
  return "application/octet-stream";
}

// 404 only when even /index.html is missing; a decode failure returns 500 with the error text as
// its body.
SchemeResponse serve_app_asset(const AssetTable& table, std::string_view request_path,
                               const std::vector<CspDirective>& policy,
                               const std::function<void(const std::string&)>& log) {
  SchemeResponse r;
  const EmbeddedAsset* e = resolve_asset(table, request_path, log);
  if (!e) {
    r.status = 404;
    r.reason = "Not Found";
    r.content_type = "text/plain";
    r.body = "not found";
    return r;
  }
  auto bytes = brotli_decompress(e->data, e->size);
  if (!bytes) {
    r.status = 500;
    r.reason = "Internal Server Error";
    r.content_type = "text/plain";
    r.body = bytes.error();
    return r;
  }
  r.content_type = content_type_for(e->key, *bytes);
  // HTML gets nonces injected into the page, and the header carries the matching policy that
  // apply_nonces returned, not csp_text.
  if (starts_with(r.content_type, "text/html")) {
    NoncedPage page = apply_nonces(std::move(*bytes), policy);
    r.body = std::move(page.html);
    r.headers.push_back({"Content-Security-Policy", page.csp});
    r.content_type = "text/html";
  } else {
    r.body = std::move(*bytes);
    r.headers.push_back({"Content-Security-Policy", csp_text(policy)});
  }
  return r;
}

}  // namespace pw::fw
