/*
 * Records crashes as files in the data folder's crash-reports folder and later posts them as JSON
 * events to the crash endpoint. init builds the single client, computes the report path and header
 * in advance, and installs a terminate handler and handlers for fatal signals. The signal path
 * writes with raw write and backtrace_symbols_fd into a fixed per-process file; uncaught
 * exceptions go through write_exception_report. Each report is a magic line, a JSON header line,
 * time=, signal= or exception= lines, then frame lines, which parse_report turns back into an
 * event. send_pending posts each file and deletes it once it is sent or cannot be parsed.
 */
#include "telemetry/telemetry.h"

#include <curl/curl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::telemetry {

namespace {

// The first line every report must have; parse_report rejects any file without it.
constexpr const char* kMagic = "PWCRASH 1";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::shared_ptr<Client> g_client;
// Serializes send_pending, so a background send and a direct call never post the same file twice.
std::mutex g_send_mutex;

// Filled once by init; the signal handler only reads them.
char g_report_path[4096];
// Owns the bytes g_header_data points to; assigning to it after init would leave the handler with
// a dangling pointer.
std::string g_header;  // kept alive for the handler's raw pointer
const char* g_header_data = nullptr;
size_t g_header_size = 0;
// Shared by the signal and terminate paths, so together they write at most one report per process.
std::atomic<bool> g_report_written{false};

// Loops over partial writes and gives up silently on any error or zero-byte write.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}
void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }
// Formats a number without stdio, which is not async-signal-safe. Digits fill from the end: for
// 42, '2' then '4' land before the NUL, giving "42". 24 bytes hold any 64-bit value.
void write_uint(int fd, unsigned long v) {
  char buf[24];
  int i = sizeof buf;
  buf[--i] = '\0';
  do {
    buf[--i] = char('0' + v % 10);
    v /= 10;
  } while (v && i > 0);
  write_str(fd, buf + i);
}

// Async-signal-safe: open, write, backtrace_symbols_fd, close.
void write_signal_report(int sig) {
  // Writes nothing if telemetry is off, a report was already written, or init never prepared the
  // header.
  if (!ENABLED.load() || g_report_written.exchange(true) || !g_header_data) return;
  int fd = ::open(g_report_path, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, g_header_data, g_header_size);
  write_str(fd, "time=");
  write_uint(fd, (unsigned long)::time(nullptr));
  write_str(fd, "\nsignal=");
  write_uint(fd, (unsigned long)sig);
  write_str(fd, "\n");
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  ::close(fd);
}

// Restores the default action and raises the signal again, so the process still dies with the
// original signal.
void on_fatal_signal(int sig) {
  write_signal_report(sig);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Reports are line-based; a newline left in a message would be read back as a stack frame.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// std::abort raises SIGABRT, whose handler then sees g_report_written already set and adds
// nothing.
void on_terminate() {
  std::string message = "std::terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  if (ENABLED.load() && g_client && g_client->active() && !g_report_written.exchange(true))
    (void)write_exception_report(g_client->options().report_dir, message);
  std::abort();
}

// Four 8-digit hex words: 32 hex characters.
std::string random_id() {
  std::random_device rd;
  std::ostringstream s;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", unsigned(rd()));
    s << buf;
  }
  return s.str();
}

// Reads KEY=VALUE lines and strips surrounding double quotes; the name stays "Linux" when there is
// no PRETTY_NAME.
json os_context() {
  json os = {{"name", "Linux"}};
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "PRETTY_NAME") os["name"] = value;
    if (key == "VERSION_ID") os["version"] = value;
  }
  struct utsname u {};
  if (::uname(&u) == 0) os["kernel_version"] = u.release;
  return os;
}

// Accepts and drops the response body; returning size*n tells curl all of it was taken.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

const std::string& release() {
  static const std::string r = "plexiwander@1.8.0";
  return r;
}

std::optional<Event> filter_event(Event event) {
  if (!ENABLED.load()) return std::nullopt;
  return event;
}

std::string configured_endpoint() {
#ifdef PW_TEST_HOOKS
  if (const char* e = std::getenv("PW_TEST_CRASH_ENDPOINT"); e && *e) return e;
#endif
  return PW_CRASH_ENDPOINT;
}

// Called once at init for the signal path, so every signal report from one process shares the same
// event_id.
std::string report_header(const std::string& rel) {
  json head = {{"event_id", random_id()},
               {"level", "fatal"},
               {"platform", "native"},
               {"release", rel},
               {"contexts", {{"os", os_context()}, {"device", {{"arch", "x86_64"}}}}}};
#if defined(__aarch64__)
  head["contexts"]["device"]["arch"] = "aarch64";
#endif
  return std::string(kMagic) + "\n" + head.dump() + "\n";
}

// For lines "time=100" and "signal=11", the timestamp becomes 100 and the value "fatal signal
// SIGSEGV". A file with neither a signal= nor an exception= line stays "crash" and is rejected.
std::optional<Event> parse_report(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  if (!std::getline(in, line)) return std::nullopt;
  // Parses without throwing; anything other than a JSON object rejects the file.
  json body = json::parse(line, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  json frames = json::array();
  std::string type = "crash", value;
  while (std::getline(in, line)) {
    if (line.rfind("time=", 0) == 0) {
      body["timestamp"] = std::strtoll(line.c_str() + 5, nullptr, 10);
    } else if (line.rfind("signal=", 0) == 0) {
      int sig = std::atoi(line.c_str() + 7);
      type = "signal";
      const char* name = ::sigabbrev_np(sig);
      value = std::string("fatal signal ") + (name ? std::string("SIG") + name : std::to_string(sig));
      body["extra"]["signal"] = sig;
    } else if (line.rfind("exception=", 0) == 0) {
      type = "exception";
      value = line.substr(10);
    } else if (!line.empty()) {
      frames.push_back({{"function", line}});
    }
  }
  if (type == "crash") return std::nullopt;
  json ex = {{"type", type}, {"value", value}, {"mechanism", {{"handled", false}}}};
  if (!frames.empty()) ex["stacktrace"] = {{"frames", frames}};
  body["exception"] = {{"values", json::array({ex})}};
  body["breadcrumbs"] = json::array();
  return Event{std::move(body)};
}

Result<fs::path, std::string> write_exception_report(const fs::path& dir, const std::string& message) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The random part keeps this name apart from the signal handler's crash-<pid>.pwcrash.
  fs::path file = dir / ("crash-" + std::to_string(::getpid()) + "-" + random_id().substr(0, 8) + ".pwcrash");
  std::ofstream out(file, std::ios::trunc);
  if (!out) return fail("cannot write " + file.string());
  out << report_header(release()) << "time=" << ::time(nullptr) << "\nexception=" << one_line(message) << "\n";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; names && i < n; ++i) out << names[i] << "\n";
  std::free(names);
  out.close();
  // Checked after close, so a failed flush is reported too.
  if (!out) return fail("cannot write " + file.string());
  return file;
}

Result<void, std::string> post_event(const std::string& endpoint, const Event& event) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail(std::string("curl could not start"));
  // Invalid UTF-8 is replaced instead of throwing during dump.
  std::string body = event.body.dump(-1, ' ', false, json::error_handler_t::replace);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string auth = "User-Agent: " + release();
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Needed because curl runs on the detached sender thread; the 15 s limit bounds each post.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(std::string(curl_easy_strerror(rc)));
  if (status < 200 || status > 299) return fail("the server answered " + std::to_string(status));
  return {};
}

unsigned Client::send_pending() {
  if (!active() || !ENABLED.load()) return 0;
  std::lock_guard lock(g_send_mutex);
  unsigned sent = 0;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(options_.report_dir, ec))
    if (e.path().extension() == ".pwcrash" && !fs::is_symlink(e.symlink_status())) files.push_back(e.path());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream text;
    text << in.rdbuf();
    auto event = parse_report(text.str());
    if (!event) {
      fs::remove(f, ec);  // not one of ours, or cut short
      continue;
    }
    auto allowed = filter_event(std::move(*event));
    // Stops at the first refusal or failed post, leaving the rest of the files for a later call.
    if (!allowed) break;
    if (auto r = post_event(options_.endpoint, *allowed); !r) {
      std::fprintf(stderr, "[plexiwander] crash report not sent: %s\n", r.error().c_str());
      break;
    }
    fs::remove(f, ec);
    ++sent;
  }
  return sent;
}

void Client::send_pending_async() {
  if (!active() || !ENABLED.load()) return;
  std::thread([this] { send_pending(); }).detach();
}

// Repeated calls return the first client; curl_global_init runs before any thread can use curl.
std::shared_ptr<Client> init() {
  if (g_client) return g_client;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Options o;
  o.endpoint = configured_endpoint();
  o.release = release();
  if (auto d = pw::data_dir()) o.report_dir = *d / "crash-reports";
  g_client = std::make_shared<Client>(o);
  if (!g_client->active()) return g_client;

  std::error_code ec;
  fs::create_directories(o.report_dir, ec);
  std::string path = (o.report_dir / ("crash-" + std::to_string(::getpid()) + ".pwcrash")).string();
  // A path that does not fit the fixed buffer is not copied.
  if (path.size() < sizeof g_report_path) std::memcpy(g_report_path, path.c_str(), path.size() + 1);
  g_header = report_header(o.release);
  g_header_data = g_header.data();
  g_header_size = g_header.size();
  // backtrace loads libgcc on first use, which a signal handler must not do.
  void* warm[2];
  ::backtrace(warm, 2);

  std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a fault inside the handler ends the
  // process; SA_NODEFER lets the raise inside the handler deliver at once.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  return g_client;
}

std::shared_ptr<Client> current() { return g_client; }

}  // namespace pw::telemetry
