// A loopback HTTPS server for the updater tests: fixed routes, optional
// chunked bodies, and gates that hold a response until the test opens them.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace pw::test {

struct HttpResponse {
  int status = 200;
  std::vector<std::string> parts;  // sent as chunks when `chunked`
  bool chunked = false;
};

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl.
struct TestPki {
  std::filesystem::path ca_cert, server_cert, server_key;
};
TestPki make_test_pki(const std::filesystem::path& dir);

class HttpsServer {
 public:
  explicit HttpsServer(const TestPki& pki);
  ~HttpsServer();
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void route(const std::string& path, HttpResponse r);
  // Requests to `path` wait until release(path).
  void gate(const std::string& path);
  void release(const std::string& path);
  // Blocks until a request to `path` has arrived.
  void wait_for_request(const std::string& path);
  int hits(const std::string& path);

 private:
  void serve();
  void handle(int fd);
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, HttpResponse> routes_;
  std::set<std::string> gates_;
  std::map<std::string, int> hits_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace pw::test
