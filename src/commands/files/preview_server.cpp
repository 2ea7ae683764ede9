/*
 * Serves registered local media files over loopback HTTP with byte ranges, so the web view's
 * player can stream and seek them. PreviewServerState::register_path starts the serve thread on
 * first use and waits on a promise for its port. It then maps a fresh random hex id to the path in
 * PreviewPaths, the map it shares with that thread under its own mutex. Each request first arms a
 * Watch timeout in on_request_started. Then answer converts the soup message to an HttpRequest,
 * handle_request picks the status, headers and file window, and feed_chunk streams the body one
 * chunk per wrote-chunk signal.
 */
#include "commands/files/preview_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "converters/pathtext.h"
#include "core/paths.h"
#include "framework/config.h"

namespace pw {

namespace {

// Owns one POSIX descriptor, with -1 meaning none. Declaring the move operations deletes copying,
// so each descriptor is closed once, by reset or by the destructor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this guard, a self-move would close the descriptor in reset() and then take back -1
    // from itself.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What handle_request decides. Status defaults to 404, so an early return sends no body. A body is
// sent only when file is open and length is non-zero.
struct HttpResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  Fd file;  // the body comes from here, `length` bytes from `offset`
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// ASCII-only lowercasing that does not depend on the locale, used for header names and extensions.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Drops spaces and tabs at both ends, and also a trailing CR left on header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Accepts decimal digits only: no sign, no spaces, and nothing when the text is empty.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit before the multiply can overflow. With v = 1844674407370955161, d = 6
    // gives (UINT64_MAX - 6) / 10 = 1844674407370955160 < v, so it is refused. d = 5 passes and
    // yields exactly UINT64_MAX.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

HttpResponse empty_response(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

// The page's own origin may read the frames it plays (the editor's filmstrip
// draws them on a canvas); any other origin gets no grant, so another page
// in a browser cannot read a preview even if it learns its address.
void allow_page_origin(const HttpRequest& request, HttpResponse& r) {
  // Sent on every answer, because whether the grant appears depends on the request's Origin.
  r.headers.emplace_back("Vary", "Origin");
  static const std::string page_origin = std::string(fw::kAppScheme) + "://localhost";
  // Only the first Origin header counts: the loop returns after it, whether or not it matched.
  for (auto& [name, value] : request.headers)
    if (iequals(name, "Origin")) {
      if (trim(value) == page_origin) r.headers.emplace_back("Access-Control-Allow-Origin", page_origin);
      return;
    }
}

HttpResponse handle_request(const HttpRequest& request, PreviewPaths& paths) {
  // The method is not looked at: HEAD and POST get what GET gets.
  std::string_view target = request.target;
  // Any target outside /v/ is a 404. A query or fragment is cut from the id, so "/v/ab12?t=3"
  // looks up "ab12".
  if (target.substr(0, 3) != "/v/") return empty_response(404);
  std::string_view id = target.substr(3);
  id = id.substr(0, id.find_first_of("?#"));

  std::string path;
  {
    // The path is copied out under the lock, so the map is not held during file I/O.
    std::lock_guard lock(paths.mutex);
    auto it = paths.by_id.find(std::string(id));
    if (it == paths.by_id.end()) return empty_response(404);
    path = it->second;
  }

  // Non-blocking: the one server thread must never wait on a FIFO swapped in.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return empty_response(404);
  struct stat st;
  // Only regular files are served. A directory or device now at the path gets the same 404 as a
  // missing file.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return empty_response(404);
  // The size comes from the opened descriptor, not the path, and the offset is rewound. A failure
  // at either step is a 500.
  off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) return empty_response(500);
  std::uint64_t size = static_cast<std::uint64_t>(end);

  HttpResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", std::string(preview_media_type(path)));
  r.status = 200;
  r.length = size;
  // Only the first Range header is read, even when it is unusable. A malformed or non-overlapping
  // range leaves the full 200 answer.
  for (auto& [name, value] : request.headers) {
    if (!iequals(name, "Range")) continue;
    if (auto range = first_byte_range(value, size)) {
      r.status = 206;
      r.offset = range->first;
      r.length = range->second;
      // The last byte is inclusive: offset 100 and length 50 of a 1000-byte file give "bytes
      // 100-149/1000".
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.offset) + "-" +
                                                  std::to_string(r.offset + r.length - 1) + "/" +
                                                  std::to_string(size));
    }
    break;
  }
  allow_page_origin(request, r);
  r.file = std::move(file);
  return r;
}

// ---- the server ----
//
// libsoup serves every connection from one thread of its own, asynchronously:
// a slow or idle client costs a socket, never a thread, so it cannot keep
// anyone else waiting.

// A connection that has not sent its whole request head by then, or that
// takes no part of its answer for that long, is closed.
std::atomic<unsigned> g_head_timeout_ms{10'000};
// The idle deadline, restarted whenever a chunk is written.
constexpr unsigned kIdleTimeoutMs = 30'000;
// The most bytes read and queued at once, 256 KiB.
constexpr std::size_t kChunk = 256 * 1024;

// Shuts down both directions of the message's socket, if it has one, ending the connection without
// waiting for the client.
void close_connection(SoupServerMessage* msg) {
  if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
}

// One message's watch: the head deadline until its headers arrive, then
// the idle deadline, renewed with every chunk the client takes. Its timer
// runs on the server thread's own context.
struct Watch {
  SoupServerMessage* msg;
  GSource* timer = nullptr;
  // Replaces any running timer, so each call restarts the countdown at ms. The timer fires once,
  // because the callback returns G_SOURCE_REMOVE. It attaches to the thread-default context, which
  // in serve is the server's own context.
  void arm(unsigned ms) {
    disarm();
    timer = g_timeout_source_new(ms);
    g_source_set_callback(timer, +[](gpointer p) -> gboolean {
      auto* w = static_cast<Watch*>(p);
      close_connection(w->msg);
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
  }
  // Removes the timer from its context and drops the reference held here. Once timer is null,
  // further calls do nothing.
  void disarm() {
    if (!timer) return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
  }
};

// The open file of one answer and how much of it is still to go.
struct Body {
  Fd file;
  std::uint64_t offset = 0, left = 0;
};

// Each call appends at most one kChunk read from body->offset, or completes the body when nothing
// is left. The wrote-chunk signal calls it again after each chunk is written. A 600 KiB range goes
// out as 256, 256 and 88 KiB, and a fourth call completes it.
void feed_chunk(SoupServerMessage* msg, Body* body) {
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  if (body->left == 0) {
    soup_message_body_complete(out);
    return;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(body->left, kChunk));
  auto* chunk = static_cast<char*>(g_malloc(want));
  ssize_t n;
  // Retries only on EINTR. pread leaves the descriptor's own offset alone, so body->offset alone
  // tracks progress.
  while ((n = ::pread(body->file.get(), chunk, want, static_cast<off_t>(body->offset))) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    // The file shrank or went: the declared length cannot be met.
    g_free(chunk);
    close_connection(msg);
    return;
  }
  body->offset += static_cast<std::uint64_t>(n);
  body->left -= static_cast<std::uint64_t>(n);
  // append_take hands the g_malloc buffer to libsoup, so it is not freed here.
  soup_message_body_append_take(out, reinterpret_cast<guchar*>(chunk), static_cast<gsize>(n));
}

void answer(SoupServerMessage* msg, PreviewPaths& paths) {
  HttpRequest request;
  request.method = soup_server_message_get_method(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  request.target = g_uri_get_path(uri);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, in);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) request.headers.emplace_back(name, value);

  HttpResponse r = handle_request(request, paths);
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (auto& [n, v] : r.headers) soup_message_headers_replace(out, n.c_str(), v.c_str());
  // Every answer asks the client to close the connection after it.
  soup_message_headers_replace(out, "Connection", "close");
  // Carries the range length or the full size, and the same value for HEAD. Error answers carry 0.
  soup_message_headers_set_content_length(out, static_cast<goffset>(r.length));
  SoupMessageBody* body_out = soup_server_message_get_response_body(msg);
  // With accumulation off, written chunks are not kept in the body, so memory stays at about one
  // chunk.
  soup_message_body_set_accumulate(body_out, FALSE);
  const bool head_only = request.method == "HEAD";
  // HEAD, an error with no file, or an empty range all get headers only.
  if (head_only || r.file.get() < 0 || r.length == 0) {
    soup_message_body_complete(body_out);
    return;
  }
  // Streamed a chunk at a time as the client takes them: nothing of the
  // file is held here beyond one chunk.
  auto* body = new Body{std::move(r.file), r.offset, r.length};
  g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                          feed_chunk(m, static_cast<Body*>(p));
                        }),
                        body, +[](gpointer p, GClosure*) { delete static_cast<Body*>(p); }, G_CONNECT_DEFAULT);
  // The first chunk is queued now. Every later one follows from wrote-chunk.
  feed_chunk(msg, body);
}

// Each message gets a Watch stored as object data, whose destroy function disarms and deletes it
// together with the message. The head timer runs until got-headers, the idle timer is renewed on
// each written chunk, and finished disarms it.
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer) {
  auto* watch = new Watch{msg};
  g_object_set_data_full(G_OBJECT(msg), "pw-watch", watch, +[](gpointer p) {
    auto* w = static_cast<Watch*>(p);
    w->disarm();
    delete w;
  });
  watch->arm(g_head_timeout_ms.load());
  g_signal_connect(msg, "got-headers", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                     static_cast<Watch*>(g_object_get_data(G_OBJECT(m), "pw-watch"))->arm(kIdleTimeoutMs);
                   }), nullptr);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                     static_cast<Watch*>(g_object_get_data(G_OBJECT(m), "pw-watch"))->arm(kIdleTimeoutMs);
                   }), nullptr);
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                     static_cast<Watch*>(g_object_get_data(G_OBJECT(m), "pw-watch"))->disarm();
                   }), nullptr);
}

// What serve reports back through the promise: the port, or an error text.
struct Started {
  std::uint16_t port = 0;
  std::string error;
};

// The server's thread: its own main context, for ever.
void serve(std::shared_ptr<PreviewPaths> paths, std::promise<Started> started) {
  // A new context pushed as thread default, so the server's sources and the Watch timers attach to
  // this thread and not to the main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr,
                          +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer p) {
                            answer(msg, *static_cast<PreviewPaths*>(p));
                          },
                          paths.get(), nullptr);
  g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port. The server listens on IPv4 loopback only.
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    // Every path through serve sets the promise once, so future.get() in register_path always
    // returns.
    started.set_value({0, error ? error->message : "cannot listen"});
    if (error) g_error_free(error);
    g_object_unref(server);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return;
  }
  Started result;
  GSList* uris = soup_server_get_uris(server);
  // The port is read from the first listening URI. None, or port 0, counts as failure.
  if (uris) result.port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (result.port == 0) result.error = "no ip addr";
  const bool ok = result.error.empty();
  started.set_value(std::move(result));
  if (!ok) return;
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);  // never quits: the server lives as long as the process
}

// Fills 16 bytes from getrandom and loops over short reads. EINTR is retried, and any other error
// fails. The result is 32 lowercase hex characters, with byte 0x3f written as "3f".
Result<std::string, std::string> new_preview_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

}  // namespace

// Stored atomically because the server thread reads it at every request-started.
void set_preview_head_timeout_for_tests(std::chrono::milliseconds limit) {
  g_head_timeout_ms = static_cast<unsigned>(limit.count());
}

// The extension is lowercased first, so "CLIP.MOV" gives video/quicktime. A missing, non-UTF-8 or
// unknown extension falls back to application/octet-stream.
std::string_view preview_media_type(const std::filesystem::path& path) {
  auto ext = extension_bytes(path);
  if (!ext || !is_valid_utf8(*ext)) return "application/octet-stream";
  std::string e;
  for (char c : *ext) e += ascii_lower(c);
  if (e == "mp4" || e == "m4v") return "video/mp4";
  if (e == "mov") return "video/quicktime";
  if (e == "webm") return "video/webm";
  if (e == "ogg" || e == "ogv") return "video/ogg";
  if (e == "3gp") return "video/3gpp";
  if (e == "mp3") return "audio/mpeg";
  if (e == "m4a" || e == "aac") return "audio/mp4";
  if (e == "wav") return "audio/wav";
  if (e == "flac") return "audio/flac";
  return "application/octet-stream";
}

// Worked cases for size 1000: "bytes=-500" gives (500, 500), "bytes=900-" gives (900, 100), and
// "bytes=500-2000" is clamped to (500, 500). "bytes=0-0" gives (0, 1), while "bytes=2000-" gives
// none. A syntax error in any part voids the whole header.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_byte_range(std::string_view value,
                                                                       std::uint64_t size) {
  value = trim(value);
  // The unit prefix must match exactly, in lowercase.
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> first;
  bool any = false;
  while (true) {
    auto comma = value.find(',');
    std::string_view range_text = trim(value.substr(0, comma));
    if (!range_text.empty()) {
      any = true;
      auto dash = range_text.find('-');
      // A part without a dash voids the header.
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
      std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
      if (a.empty()) {
        auto suffix = parse_digits(b);
        if (!suffix) return std::nullopt;
        // A zero suffix or an empty file gives this part no range, though the part still counts as
        // present.
        if (*suffix > 0 && size > 0) {
          // A suffix as long as the file or longer means the whole file, so "-5000" on 1000 bytes
          // gives (0, 1000).
          std::uint64_t start = *suffix >= size ? 0 : size - *suffix;
          range = {start, size - start};
        }
      } else {
        auto start = parse_digits(a);
        if (!start) return std::nullopt;
        std::uint64_t last = size == 0 ? 0 : size - 1;
        if (!b.empty()) {
          auto given = parse_digits(b);
          // An end before the start voids the header. An end past the file is clamped to its last
          // byte.
          if (!given || *given < *start) return std::nullopt;
          last = std::min(last, *given);
        }
        if (*start < size) range = {*start, last - *start + 1};
      }
      // The first overlapping part wins. An earlier non-overlapping part does not block a later
      // one: "bytes=5000-6000,0-99" on 1000 bytes gives (0, 100).
      if (range && !first) first = range;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // A value with only empty parts, such as "bytes=,", yields none.
  if (!any) return std::nullopt;
  return first;
}

// mutex_ is held across thread start and the wait, so concurrent first calls start only one
// server. A failed start leaves server_ empty, and the next call tries again.
Result<std::string, std::string> PreviewServerState::register_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (!server_) {
    auto paths = std::make_shared<PreviewPaths>();
    std::promise<Started> promise;
    auto future = promise.get_future();
    try {
      // Detached, since the thread runs for the life of the process. paths is kept alive by the
      // shared_ptr both sides hold.
      std::thread(serve, paths, std::move(promise)).detach();
    } catch (const std::system_error&) {
      return fail(std::string("failed to spawn thread"));
    }
    // Blocks until serve has either bound a port or given up.
    Started started = future.get();
    if (!started.error.empty()) return fail(started.error);
    server_ = RunningServer{started.port, std::move(paths)};
  }

  auto id = new_preview_id();
  if (!id) return fail(id.error());
  {
    std::lock_guard map_lock(server_->paths->mutex);
    server_->paths->by_id.emplace(*id, path.string());
  }
  return "http://127.0.0.1:" + std::to_string(server_->port) + "/v/" + *id;
}

std::optional<std::uint16_t> PreviewServerState::port() {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->port;
}

// Creates the state only when none exists, then registers the same object as the
// MediaPreviewRegistry, so repeated calls reuse one server.
std::shared_ptr<PreviewServerState> install_preview_server(AppContext& app) {
  auto state = app.state<PreviewServerState>();
  if (!state) {
    app.states().manage(std::make_shared<PreviewServerState>());
    state = app.state<PreviewServerState>();
  }
  app.states().manage<MediaPreviewRegistry>(state);
  return state;
}

Result<std::string, std::string> register_path(PreviewServerState& state, const std::filesystem::path& path) {
  return state.register_path(path);
}

Result<std::string, std::string> register_media_preview(AppContext& app, PreviewServerState& state,
                                                        const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file passes. Anything else reports "File not
  // found".
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string("File not found"));
  if (!app.asset_scope_allows(path)) return fail(std::string("Path not allowed"));
  // The checked form is the one served: a link swapped later cannot point
  // the URL outside the scope.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(std::string("File not found"));
  return state.register_path(canonical);
}

// Installs the server state first if the app has none yet.
Result<std::string, std::string> register_media_preview(AppContext& app, const std::string& path) {
  return register_media_preview(app, *install_preview_server(app), path);
}

}  // namespace pw
