#include "commands/files/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// status stays 0 when the connection fails or no status line arrives. body_bytes counts the body
// even when it is not kept.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::uint64_t body_bytes = 0;
};

std::string lower(std::string s) {
  // Each char goes through unsigned char first, because std::tolower is undefined for negative
  // values other than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One request over real loopback TCP. With `keep_body` false the body is
// only counted, so a huge answer costs no memory here.
Reply http(std::uint16_t port, const std::string& raw_request, bool keep_body = true) {
  // Returns an empty Reply with status 0 if the connection is refused.
  Reply reply;
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    return reply;
  }
  ::send(sock, raw_request.data(), raw_request.size(), MSG_NOSIGNAL);
  std::string head;
  std::vector<char> buf(64 * 1024);
  bool in_body = false;
  // Reads until the server closes or errors, so a reply is only complete once the server has
  // closed the connection.
  while (true) {
    ssize_t n = ::recv(sock, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (in_body) {
      reply.body_bytes += static_cast<std::uint64_t>(n);
      if (keep_body) reply.body.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    head.append(buf.data(), static_cast<std::size_t>(n));
    // Whatever follows the first blank line in the same read already belongs to the body.
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::string rest = head.substr(end + 4);
    head.resize(end);
    in_body = true;
    reply.body_bytes = rest.size();
    if (keep_body) reply.body = rest;
  }
  ::close(sock);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  // In "HTTP/1.1 206 Partial Content", characters 9 to 11 are "206"; a line of 12 characters or
  // fewer leaves status at 0.
  if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The value is assumed to begin two characters after the colon, that is, after one space. A
    // repeated header name keeps its last value.
    reply.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  return reply;
}

struct Url {
  std::uint16_t port;
  std::string path;  // "/v/<id>"
};

// A URL that does not match is recorded as a test failure, and port 0 is returned so any request
// made with it fails to connect.
Url split(const std::string& url) {
  std::smatch m;
  static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/v/[0-9a-f]{32}))");
  if (!std::regex_match(url, m, form)) {
    ADD_FAILURE() << "not a preview URL: " << url;
    return {0, ""};
  }
  return {static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

Reply get(const Url& u, const std::string& extra_headers = "", const std::string& method = "GET",
          const std::string& path_suffix = "") {
  // extra_headers must end each line with CRLF. A body can follow inside it after its own blank
  // line, as the POST case does, and it then gets one more CRLF appended.
  return http(u.port, method + " " + u.path + path_suffix + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
}

std::string thousand_bytes() {
  std::string s;
  // Taking i % 251 keeps the pattern from lining up with powers of two and includes zero bytes, so
  // a wrong offset shows up in the comparison. For example, byte 900 is 900 % 251 = 147.
  for (int i = 0; i < 1000; ++i) s += static_cast<char>(i % 251);
  return s;
}

// Members are built in order: home, then app on it, then the server installed on that app.
struct PreviewServer : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  std::shared_ptr<PreviewServerState> state = install_preview_server(app);
};

TEST_F(PreviewServer, ByteRangesOnAThousandByteFile) {
  const std::string data = thousand_bytes();
  auto file = write_file(home.path() / "clip.mp4", data);
  auto url = register_path(*state, file);
  ASSERT_TRUE(url) << url.error();
  Url u = split(*url);

  struct Case {
    std::string range_header;
    int status;
    std::string content_range;  // empty: none expected
    std::size_t first, count;
  };
  // Worked cases: "-100" on 1000 bytes means bytes 900 to 999; "500-10000" is clipped to 999;
  // "2000-" lies wholly past the end and gets the whole file with 200; with several ranges only
  // the first satisfiable one is served, so "2000-3000, 10-19" yields 10-19; "-5000" covers the
  // whole file but is still answered with 206; malformed forms fall back to 200.
  const std::vector<Case> cases = {
      {"", 200, "", 0, 1000},
      {"Range: bytes=0-\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=-100\r\n", 206, "bytes 900-999/1000", 900, 100},
      {"Range: bytes=500-10000\r\n", 206, "bytes 500-999/1000", 500, 500},
      {"Range: bytes=2000-\r\n", 200, "", 0, 1000},
      {"Range: bytes=0-1,5-6\r\n", 206, "bytes 0-1/1000", 0, 2},
      {"Range: bytes=2000-3000, 10-19\r\n", 206, "bytes 10-19/1000", 10, 10},
      {"range: bytes=10-19\r\n", 206, "bytes 10-19/1000", 10, 10},
      {"Range: bytes=-5000\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=9-3\r\n", 200, "", 0, 1000},
      {"Range: bytes=0-1,x\r\n", 200, "", 0, 1000},
      {"Range: bytes=-0\r\n", 200, "", 0, 1000},
      {"Range: items=0-1\r\n", 200, "", 0, 1000},
      {"Range: bytes=\r\n", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range_header.empty() ? "no Range" : c.range_header);
    Reply r = get(u, c.range_header);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-type"], "video/mp4");
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.count));
    if (c.content_range.empty())
      EXPECT_EQ(r.headers.count("content-range"), 0u);
    else
      EXPECT_EQ(r.headers["content-range"], c.content_range);
    EXPECT_EQ(r.body, data.substr(c.first, c.count));
  }
}

TEST_F(PreviewServer, HeadAndPostAnswerLikeGet) {
  auto file = write_file(home.path() / "song.mp3", thousand_bytes());
  Url u = split(*register_path(*state, file));

  // HEAD must report the same status and headers as the matching GET but send no body.
  Reply head = get(u, "Range: bytes=0-9\r\n", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers["content-range"], "bytes 0-9/1000");
  EXPECT_EQ(head.headers["content-length"], "10");
  EXPECT_EQ(head.headers["content-type"], "audio/mpeg");
  EXPECT_EQ(head.body_bytes, 0u) << "no body for HEAD";

  // The request body is ignored, and POST is served like GET.
  Reply post = get(u, "Content-Length: 5\r\n\r\nhello", "POST");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, thousand_bytes());
}

TEST_F(PreviewServer, GrantsCrossOriginReadsToThePageOnly) {
  auto file = write_file(home.path() / "clip.webm", thousand_bytes());
  Url u = split(*register_path(*state, file));

  struct Case {
    std::string origin_header;
    std::string granted;  // empty: no grant expected
  };
  for (const Case& c : std::vector<Case>{{"Origin: pw://localhost\r\n", "pw://localhost"},
                                         {"origin: pw://localhost\r\n", "pw://localhost"},
                                         {"", ""},
                                         {"Origin: null\r\n", ""},
                                         {"Origin: http://127.0.0.1:8080\r\n", ""},
                                         {"Origin: https://example.com\r\n", ""},
                                         {"Origin: pw://localhost.example.com\r\n", ""},
                                         {"Origin: pw://evil\r\n", ""},
                                         {"Origin: *\r\n", ""}}) {
    SCOPED_TRACE(c.origin_header.empty() ? "no Origin" : c.origin_header);
    // Both the full 200 answer and the 206 range answer are checked for each origin.
    for (const std::string range : {"", "Range: bytes=0-9\r\n"}) {
      Reply r = get(u, c.origin_header + range);
      EXPECT_EQ(r.status, range.empty() ? 200 : 206);
      if (c.granted.empty())
        EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
      else
        EXPECT_EQ(r.headers["access-control-allow-origin"], c.granted);
      // Credentials are never allowed, and Vary: Origin is sent whether or not access is granted.
      EXPECT_EQ(r.headers.count("access-control-allow-credentials"), 0u);
      EXPECT_EQ(r.headers["vary"], "Origin") << "a cache keeps the grant to its origin";
    }
  }
  // An unknown id is refused whoever asks.
  Reply missing = http(u.port, "GET /v/" + std::string(32, '0') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: pw://localhost\r\n\r\n");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(PreviewServer, OnlyRegisteredIdsUnderTheVPath) {
  auto file = write_file(home.path() / "a.webm", "abc");
  Url u = split(*register_path(*state, file));
  // The id is the 32 hex digits after "/v/".
  std::string id = u.path.substr(3);

  // A query string or a fragment after the id does not stop it from matching.
  EXPECT_EQ(get(u, "", "GET", "?t=3").body, "abc");
  EXPECT_EQ(get(u, "", "GET", "#frag").body, "abc");

  struct Case {
    std::string target;
    int status;
  };
  // The prefix is case-sensitive, the id must be exact, and nothing may follow it; none of these
  // refusals carries a body.
  for (const Case& c : std::vector<Case>{{"/x/" + id, 404},
                                         {"/v/" + std::string(32, '0'), 404},
                                         {"/v/", 404},
                                         {"/", 404},
                                         {"/v/" + id + "/extra", 404},
                                         {"/V/" + id, 404}}) {
    SCOPED_TRACE(c.target);
    Reply r = http(u.port, "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.empty());
  }
  // A request line that cannot be parsed gets 400, not 404.
  EXPECT_EQ(http(u.port, "garbage\r\n\r\n").status, 400);
}

TEST_F(PreviewServer, EachRegistrationIsItsOwnUrlOnOneServer) {
  auto file = write_file(home.path() / "clip.MOV", "movie");
  auto first = register_path(*state, file), second = register_path(*state, file);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  Url a = split(*first), b = split(*second);
  EXPECT_EQ(a.port, b.port);
  // Every registration shares the one listening port that the state reports.
  EXPECT_EQ(a.port, state->port());
  for (const Url& u : {a, b}) {
    Reply r = get(u);
    EXPECT_EQ(r.body, "movie");
    EXPECT_EQ(r.headers["content-type"], "video/quicktime");
  }

  // Files are opened afresh per request: a deleted one is gone.
  fs::remove(file);
  // The registration still exists, but the missing file now gives 404.
  EXPECT_EQ(get(a).status, 404);
}

TEST_F(PreviewServer, MediaTypes) {
  // Extensions match regardless of case. Unknown ones, none at all, or a non-ASCII byte fall back
  // to application/octet-stream.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a.mp4", "video/mp4"},   {"a.M4V", "video/mp4"},    {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"}, {"a.ogg", "video/ogg"},    {"a.ogv", "video/ogg"},
      {"a.3gp", "video/3gpp"},  {"a.mp3", "audio/mpeg"},   {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/mp4"},   {"a.wav", "audio/wav"},    {"a.FLAC", "audio/flac"},
      {"clip.mkv", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"}};
  for (auto [name, type] : cases) EXPECT_EQ(preview_media_type(name), type) << name;
}

TEST_F(PreviewServer, MediaPreviewCommandChecksFileAndScope) {
  auto inside = write_file(home.path() / "in" / "clip.mp4", "inside");
  // A file inside the app's home is accepted and served.
  auto url = register_media_preview(app, inside.string());
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(get(split(*url)).body, "inside");

  TestHome elsewhere;
  auto outside = write_file(elsewhere.path() / "secret.mp4", "secret");
  struct Case {
    std::string path;
    const char* error;
  };
  // Paths outside the allowed area get "Path not allowed"; missing files and directories both get
  // "File not found".
  for (const Case& c : std::vector<Case>{{outside.string(), "Path not allowed"},
                                         {(home.path() / "in" / "missing.mp4").string(), "File not found"},
                                         {(home.path() / "in").string(), "File not found"}}) {
    auto r = register_media_preview(app, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }

  // A link inside the scope that points outside it is judged by its target.
  fs::create_symlink(outside, home.path() / "in" / "link.mp4");
  auto linked = register_media_preview(app, (home.path() / "in" / "link.mp4").string());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Path not allowed");
}

TEST_F(PreviewServer, IsTheRegistryTheFfmpegPreviewsUse) {
  // The registry stored in the app state feeds the same server as register_path.
  auto registry = app.state<MediaPreviewRegistry>();
  ASSERT_TRUE(registry);
  auto file = write_file(home.path() / "proxy.mp4", "proxy");
  auto url = registry->register_path(file);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(get(split(*url)).body, "proxy");
  EXPECT_EQ(install_preview_server(app), state) << "installing again keeps the one server";
}

// A connection that sends `bytes` and then nothing.
int stalled_client(std::uint16_t port, const std::string& bytes) {
  // Leaves the connection open with a partial request and returns the socket; the caller closes
  // it.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sock;
}

// What the server does next on `sock`: 0 when it closed the connection,
// -1 when nothing came within `seconds`, else how many bytes it sent.
ssize_t next_from_server(int sock, int seconds) {
  // SO_RCVTIMEO makes recv give up with -1 after the timeout instead of blocking for good.
  timeval tv{seconds, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  ssize_t n = ::recv(sock, buf, sizeof buf, 0);
  // Closed with our bytes still unread, the close comes as a reset.
  if (n < 0 && errno == ECONNRESET) return 0;
  return n < 0 ? -1 : n;
}

TEST_F(PreviewServer, SlowRequestHeadsHoldUpNoOneAndAreCutOff) {
  auto file = write_file(home.path() / "clip.mp4", "movie");
  Url u = split(*register_path(*state, file));
  // More slow clients than a pool of threads would have had.
  std::vector<int> slow;
  // Sixteen connections each stop partway through their Host header and stay open.
  for (int i = 0; i < 16; ++i) slow.push_back(stalled_client(u.port, "GET " + u.path + " HTTP/1.1\r\nHost: 12"));
  // A real request is answered while they all still hang on.
  int sock = stalled_client(u.port, "GET " + u.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // A complete request must get bytes back within 5 s while the stalled ones are still connected.
  EXPECT_GT(next_from_server(sock, 5), 0) << "the request waited behind the slow heads";
  ::close(sock);
  for (int s : slow) ::close(s);

  // A head that never ends is cut off at its deadline, and so is one that
  // would grow without bound.
  set_preview_head_timeout_for_tests(std::chrono::milliseconds(300));
  int idle = stalled_client(u.port, "GET " + u.path + " HTTP/1.1\r\n");
  int endless = stalled_client(u.port, "GET " + u.path + " HTTP/1.1\r\n");
  std::string header = "X-Filler: " + std::string(1000, 'x') + "\r\n";
  // Sends up to 2000 lines of about 1 KB without blocking, and stops once the socket's send buffer
  // is full.
  for (int i = 0; i < 2000; ++i)
    if (::send(endless, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  // The idle head must be closed within 20 s.
  EXPECT_EQ(next_from_server(idle, 20), 0);
  ssize_t n;
  // Drains anything the server sends before closing, such as an error reply, until close or
  // timeout.
  while ((n = next_from_server(endless, 20)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the endless head was never cut off";
  ::close(idle);
  ::close(endless);
  // Puts the deadline back to 10 s so the following request, and any later test, is not cut short.
  set_preview_head_timeout_for_tests(std::chrono::seconds(10));
  EXPECT_EQ(get(u).body, "movie");  // and the server goes on
}

long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // On Linux, ru_maxrss is the peak resident size in KiB. Because it is a peak, it can only grow
  // between the two readings.
  return ru.ru_maxrss;
}

TEST_F(PreviewServer, StreamsAGigabyteWithFlatMemory) {
  // 1 << 30 is 1073741824 bytes.
  const std::uint64_t size = 1ull << 30;
  fs::path file = home.path() / "huge.mp4";
  {
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse file that reads back as zeros without taking up disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse
    ::close(fd);
  }
  Url u = split(*register_path(*state, file));
  long before = peak_rss_kib();
  // The body is only counted here, so this client's own memory stays small.
  Reply whole = http(u.port, "GET " + u.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
  long after = peak_rss_kib();
  std::printf("[ memory ] peak RSS %ld KiB before, %ld KiB after streaming %llu bytes\n", before, after,
              static_cast<unsigned long long>(whole.body_bytes));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body_bytes, size);
  // 64 * 1024 KiB allows at most 64 MiB of peak growth while streaming the whole gigabyte.
  EXPECT_LT(after - before, 64 * 1024) << "the body must not be held in memory";

  // From 1073741000 to the last byte, 1073741823, is 1073741823 - 1073741000 + 1 = 824 bytes, all
  // zero in the sparse file.
  Reply tail = http(u.port, "GET " + u.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1073741000-\r\n\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.headers["content-range"], "bytes 1073741000-1073741823/1073741824");
  EXPECT_EQ(tail.body, std::string(824, '\0'));
}

}  // namespace
