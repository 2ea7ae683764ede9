/*
 * Provides a loopback HTTPS server for update tests, with a throwaway PKI made by the openssl
 * command line. make_test_pki creates a CA and a two-day server certificate for IP 127.0.0.1.
 * HttpsServer binds a kernel-chosen port and starts an acceptor thread that polls the listen
 * socket and a stop pipe. Each accepted connection gets a worker thread that reads one request
 * head, counts a hit for its path, waits while the path is gated, then writes the routed response
 * or a 404 and closes. One mutex guards routes, gates, hits and the worker list, and one condition
 * variable wakes both request waiters and gated workers.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/process.h"

namespace fs = std::filesystem;

namespace pw::test {
namespace {
// Runs openssl inside cwd and throws with its stderr if it cannot start or exits non-zero.
void openssl(const std::vector<std::string>& args, const fs::path& cwd) {
  Command c("openssl", args);
  c.cwd = cwd;
  auto r = run_capture(c);
  if (!r || r->status.code != 0) throw std::runtime_error("openssl failed: " + (r ? r->err : r.error()));
}
}  // namespace

TestPki make_test_pki(const fs::path& dir) {
  fs::create_directories(dir);
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
           "-out", "ca.pem", "-days", "2", "-subj", "/CN=pw test ca", "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          dir);
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
           "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
          dir);
  std::FILE* ext = std::fopen((dir / "ext.cnf").c_str(), "w");
  std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", ext);
  std::fclose(ext);
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "server.pem", "-days", "2", "-extfile", "ext.cnf"},
          dir);
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

HttpsServer::HttpsServer(const TestPki& pki) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(ctx_, pki.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test certificate");
  // addr has port 0, so bind takes a free port, which getsockname reads back.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  // Started last, once the socket, port and pipe are all set up.
  acceptor_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  {
    // Clearing every gate before notifying lets blocked workers finish so they can be joined.
    std::lock_guard l(mu_);
    gates_.clear();
  }
  cv_.notify_all();
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  // Workers are joined after the acceptor, when workers_ can no longer grow.
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  SSL_CTX_free(ctx_);
}

void HttpsServer::route(const std::string& path, HttpResponse r) {
  std::lock_guard l(mu_);
  routes_[path] = std::move(r);
}
void HttpsServer::gate(const std::string& path) {
  std::lock_guard l(mu_);
  gates_.insert(path);
}
void HttpsServer::release(const std::string& path) {
  {
    std::lock_guard l(mu_);
    gates_.erase(path);
  }
  cv_.notify_all();
}
void HttpsServer::wait_for_request(const std::string& path) {
  std::unique_lock l(mu_);
  // Returns once the path has at least one hit; an unknown path is added to hits_ with zero.
  cv_.wait(l, [&] { return hits_[path] > 0; });
}
int HttpsServer::hits(const std::string& path) {
  std::lock_guard l(mu_);
  return hits_[path];
}

void HttpsServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // Poll errors such as interrupted calls are retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop pipe is checked before accepting, so stopping wins over a pending connection.
    if (fds[1].revents) return;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Locked because the destructor walks workers_ too.
    std::lock_guard l(mu_);
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return finish();
  std::string req;
  char buf[4096];
  // Reads until the blank line that ends the headers; any body is ignored.
  while (req.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return finish();
    req.append(buf, n);
  }
  // The path is the second token of the request line, query string included.
  auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
  std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
  HttpResponse resp{404, {"not found"}, false};
  {
    std::unique_lock l(mu_);
    ++hits_[path];
    // Wakes wait_for_request callers as soon as the hit is counted.
    cv_.notify_all();
    // Blocks while the path is gated, until release or the destructor removes the gate.
    cv_.wait(l, [&] { return !gates_.count(path); });
    if (auto it = routes_.find(path); it != routes_.end()) resp = it->second;
  }
  // The reason phrase is always "X", and every reply closes the connection.
  std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\nConnection: close\r\n";
  std::string body;
  if (resp.chunked) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    for (const auto& p : resp.parts) {
      char len[32];
      // Chunk sizes are in hex, so a 26-byte part is sent as "1a\r\n", the part, then "\r\n".
      std::snprintf(len, sizeof len, "%zx\r\n", p.size());
      std::string chunk = std::string(len) + p + "\r\n";
      SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size()));
    }
    // A zero-length chunk ends the chunked body.
    SSL_write(ssl, "0\r\n\r\n", 5);
  } else {
    for (const auto& p : resp.parts) body += p;
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::string all = head + body;
    SSL_write(ssl, all.data(), static_cast<int>(all.size()));
  }
  finish();
}

}  // namespace pw::test
