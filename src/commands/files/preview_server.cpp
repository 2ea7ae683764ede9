#include "commands/files/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "converters/pathtext.h"
#include "core/paths.h"

namespace pw {

namespace {

constexpr int kWorkers = 4;
constexpr std::size_t kMaxHead = 16 * 1024;
// A client that stops reading or never sends its request frees the worker
// after this long; the media element simply asks again.
constexpr int kSocketTimeoutSeconds = 30;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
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

struct HttpResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  Fd file;  // the body comes from here, `length` bytes from `offset`
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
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

HttpResponse handle_request(const HttpRequest& request, PreviewPaths& paths) {
  // The method is not looked at: HEAD and POST get what GET gets.
  std::string_view target = request.target;
  if (target.substr(0, 3) != "/v/") return empty_response(404);
  std::string_view id = target.substr(3);
  id = id.substr(0, id.find_first_of("?#"));

  std::string path;
  {
    std::lock_guard lock(paths.mutex);
    auto it = paths.by_id.find(std::string(id));
    if (it == paths.by_id.end()) return empty_response(404);
    path = it->second;
  }

  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return empty_response(404);
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return empty_response(404);
  off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) return empty_response(500);
  std::uint64_t size = static_cast<std::uint64_t>(end);

  HttpResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", std::string(preview_media_type(path)));
  r.status = 200;
  r.length = size;
  for (auto& [name, value] : request.headers) {
    if (!iequals(name, "Range")) continue;
    if (auto range = first_byte_range(value, size)) {
      r.status = 206;
      r.offset = range->first;
      r.length = range->second;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.offset) + "-" +
                                                  std::to_string(r.offset + r.length - 1) + "/" +
                                                  std::to_string(size));
    }
    break;
  }
  r.file = std::move(file);
  return r;
}

// ---- the connection ----

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

bool send_all(int sock, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Streams straight from the page cache; nothing of the file is held here.
void send_file_range(int sock, int file, std::uint64_t offset, std::uint64_t length) {
  off_t pos = static_cast<off_t>(offset);
  while (length > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20));
    ssize_t n = ::sendfile(sock, file, &pos, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away or the file shrank
    length -= static_cast<std::uint64_t>(n);
  }
}

// Reads up to the blank line after the headers. Returns none when the peer
// closed early or took too long.
std::optional<std::string> read_head(int sock, bool& too_large) {
  std::string head;
  char buf[4096];
  while (true) {
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) end = head.find("\n\n");
    if (end != std::string::npos) return head.substr(0, end);
    if (head.size() > kMaxHead) {
      too_large = true;
      return std::nullopt;
    }
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest req;
  auto line_end = head.find('\n');
  std::string_view line = trim(head.substr(0, line_end));
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (req.method.empty() || req.target.empty() || line.substr(sp2 + 1, 5) != "HTTP/") return std::nullopt;
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 1);
    line_end = head.find('\n');
    std::string_view h = trim(head.substr(0, line_end));
    if (h.empty()) continue;
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
  }
  return req;
}

void respond(int sock, const HttpRequest* req, HttpResponse r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(r.length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(sock, head)) return;
  bool head_only = req && iequals(req->method, "HEAD");
  if (!head_only && r.file.get() >= 0 && r.length > 0) send_file_range(sock, r.file.get(), r.offset, r.length);
}

void serve_connection(int sock, PreviewPaths& paths) {
  timeval tv{kSocketTimeoutSeconds, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  bool too_large = false;
  auto head = read_head(sock, too_large);
  if (!head) {
    if (too_large) respond(sock, nullptr, empty_response(431));
  } else if (auto req = parse_head(*head)) {
    respond(sock, &*req, handle_request(*req, paths));
  } else {
    respond(sock, nullptr, empty_response(400));
  }

  // Close gently: unread request bytes (a POST body) would otherwise make
  // the kernel reset the connection and the client could lose the answer.
  ::shutdown(sock, SHUT_WR);
  timeval drain{1, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &drain, sizeof drain);
  char buf[4096];
  std::size_t drained = 0;
  while (drained < (1u << 20)) {
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void worker_loop(std::shared_ptr<Fd> listener, std::shared_ptr<PreviewPaths> paths) {
  while (true) {
    int sock = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
          continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          // Out of descriptors for a moment: the server must outlive it.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        default:
          return;
      }
    }
    serve_connection(sock, *paths);
    ::close(sock);
  }
}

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

std::optional<std::pair<std::uint64_t, std::uint64_t>> first_byte_range(std::string_view value,
                                                                       std::uint64_t size) {
  value = trim(value);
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
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
      std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
      if (a.empty()) {
        auto suffix = parse_digits(b);
        if (!suffix) return std::nullopt;
        if (*suffix > 0 && size > 0) {
          std::uint64_t start = *suffix >= size ? 0 : size - *suffix;
          range = {start, size - start};
        }
      } else {
        auto start = parse_digits(a);
        if (!start) return std::nullopt;
        std::uint64_t last = size == 0 ? 0 : size - 1;
        if (!b.empty()) {
          auto given = parse_digits(b);
          if (!given || *given < *start) return std::nullopt;
          last = std::min(last, *given);
        }
        if (*start < size) range = {*start, last - *start + 1};
      }
      if (range && !first) first = range;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return first;
}

Result<std::string, std::string> PreviewServerState::register_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (!server_) {
    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return fail(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;  // the system picks a free port
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno_text(errno));
    if (::listen(sock.get(), 64) != 0) return fail(errno_text(errno));
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(errno_text(errno));
    if (bound.ss_family != AF_INET) return fail(std::string("no ip addr"));
    std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    auto listener = std::make_shared<Fd>(std::move(sock));
    auto paths = std::make_shared<PreviewPaths>();
    for (int i = 0; i < kWorkers; ++i) {
      try {
        std::thread(worker_loop, listener, paths).detach();
      } catch (const std::system_error&) {
        // Wakes the workers already waiting, which then end.
        ::shutdown(listener->get(), SHUT_RDWR);
        return fail(std::string("failed to spawn thread"));
      }
    }
    server_ = RunningServer{port, std::move(paths)};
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
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string("File not found"));
  if (!app.asset_scope_allows(path)) return fail(std::string("Path not allowed"));
  // The checked form is the one served: a link swapped later cannot point
  // the URL outside the scope.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(std::string("File not found"));
  return state.register_path(canonical);
}

Result<std::string, std::string> register_media_preview(AppContext& app, const std::string& path) {
  return register_media_preview(app, *install_preview_server(app), path);
}

}  // namespace pw
