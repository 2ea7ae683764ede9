#include "commands/files/open.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "converters/pathtext.h"

namespace pw {

namespace {

constexpr std::array<std::string_view, 17> kRefusedExtensions = {
    "sh",      "app",     "exe",    "bat",   "cmd",      "com",       "scr",         "msi", "pkg",
    "dmg",     "ps1",     "vbs",    "action", "command", "workflow", "osascript", "applescript"};
// Linux launchers and installers that the default handler would run.
constexpr std::array<std::string_view, 5> kRefusedLinuxExtensions = {"desktop", "appimage", "run", "deb", "jar"};

// Types whose handler runs them. Scripts and ELF programs are kinds of
// application/x-executable; the others are launchers, foreign programs and
// installers that desktops hand to a runner.
constexpr std::array<const char*, 14> kRunnableTypes = {
    "application/x-executable",      "application/x-pie-executable",   "application/x-sharedlib",
    "application/x-desktop",         "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-msi",             "application/x-ms-shortcut",       "application/x-java-archive",
    "application/vnd.appimage",      "application/x-iso9660-appimage",  "application/vnd.debian.binary-package",
    "application/x-rpm",             "application/vnd.flatpak.ref"};

// As much of a file as GIO reads to tell its type.
constexpr std::size_t kSniffBytes = 4096;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct CharsFree {
  void operator()(char* s) const { g_free(s); }
};
using CharsPtr = std::unique_ptr<char, CharsFree>;

std::string file_uri(const std::string& path) {
  CharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

bool refused_extension(const std::string& canonical) {
  auto ext = extension_bytes(canonical);
  if (!ext || !is_valid_utf8(*ext)) return false;
  std::string lower;
  for (char c : *ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (auto e : kRefusedExtensions)
    if (lower == e) return true;
  for (auto e : kRefusedLinuxExtensions)
    if (lower == e) return true;
  return false;
}

bool runnable_type(const char* type) {
  for (const char* t : kRunnableTypes)
    if (g_content_type_is_a(type, t)) return true;
  return false;
}

std::string first_bytes(const std::string& path) {
  // Non-blocking: a FIFO or device named like a document must not hang us.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data(kSniffBytes, '\0');
  ssize_t n = ::read(fd, data.data(), data.size());
  ::close(fd);
  data.resize(n > 0 ? std::size_t(n) : 0);
  return data;
}

// A regular file whose type, as GIO tells it from the name and the content
// (how g_app_info picks its handler), or from the content alone, is one a
// handler would run. The mode bit says nothing: exFAT, NTFS and SMB mounts
// set it on every file.
bool runnable_file(const std::string& canonical) {
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string data = first_bytes(canonical);
  auto* bytes = reinterpret_cast<const guchar*>(data.data());
  std::string name = std::filesystem::path(canonical).filename().string();
  gboolean uncertain = FALSE;
  char* by_name = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (uncertain) {
    g_free(by_name);
    by_name = g_content_type_guess(name.c_str(), bytes, data.size(), nullptr);
  }
  char* by_content = g_content_type_guess(nullptr, bytes, data.size(), nullptr);
  bool runnable = runnable_type(by_name) || (!data.empty() && runnable_type(by_content));
  g_free(by_name);
  g_free(by_content);
  return runnable;
}

Result<void, std::string> launch_default(const std::string& path) {
  std::string uri = file_uri(path);
  GError* raw = nullptr;
  if (uri.empty() || !g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr err(raw);
    return fail(std::string(err ? err->message : "the path has no file URI"));
  }
  return {};
}

// What became of a ShowItems request.
struct Reveal {
  enum Kind { Shown, NoFileManager, Failed } kind;
  std::string error;
};

Reveal show_items_over_dbus(const std::string& path, std::chrono::milliseconds answer_within) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!bus) return {Reveal::NoFileManager, {}};
  std::string uri = file_uri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  // The bus may start the file manager for this call, which takes a while.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, int(answer_within.count()),
      nullptr, &raw);
  err.reset(raw);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {Reveal::Shown, {}};
  }
  // A file manager that is slow to answer may still show the file, so only
  // a bus without one gets the folder opened instead: never two windows.
  if (err && g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return {Reveal::Failed, "the file manager did not answer"};
  return {Reveal::NoFileManager, {}};
}

}  // namespace

Result<std::string, std::string> validate_openable(const std::string& path) {
  if (path.find("://") != std::string::npos) return fail(std::string("refusing to open a URL"));
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(std::string("path does not exist"));
  std::string text = canonical.string();
  if (refused_extension(text) || runnable_file(text))
    return fail(std::string("refusing to open an executable or application bundle"));
  return text;
}

Result<void, std::string> show_in_folder(const std::string& path, std::chrono::milliseconds answer_within) {
  auto canonical = validate_openable(path);
  if (!canonical) return fail(canonical.error());
  auto reveal = show_items_over_dbus(*canonical, answer_within);
  if (reveal.kind == Reveal::Shown) return {};
  if (reveal.kind == Reveal::Failed) return fail("failed to show in folder: " + reveal.error);
  auto parent = std::filesystem::path(*canonical).parent_path();
  if (auto opened = launch_default(parent.string()); !opened) return fail("failed to show in folder: " + opened.error());
  return {};
}

Result<void, std::string> open_file(const std::string& path) {
  auto canonical = validate_openable(path);
  if (!canonical) return fail(canonical.error());
  if (auto opened = launch_default(*canonical); !opened) return fail("failed to open file: " + opened.error());
  return {};
}

}  // namespace pw
