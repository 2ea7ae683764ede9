#include "commands/files/open.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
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

// How long the file manager may take to answer ShowItems.
constexpr int kShowItemsTimeoutMs = 3000;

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

bool executable_file(const std::string& canonical) {
  struct stat st;
  return ::stat(canonical.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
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

// True when a file manager on the session bus took the request.
bool show_items_over_dbus(const std::string& path) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!bus) return false;
  std::string uri = file_uri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &raw);
  err.reset(raw);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<std::string, std::string> validate_openable(const std::string& path) {
  if (path.find("://") != std::string::npos) return fail(std::string("refusing to open a URL"));
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(std::string("path does not exist"));
  std::string text = canonical.string();
  if (refused_extension(text) || executable_file(text))
    return fail(std::string("refusing to open an executable or application bundle"));
  return text;
}

Result<void, std::string> show_in_folder(const std::string& path) {
  auto canonical = validate_openable(path);
  if (!canonical) return fail(canonical.error());
  if (show_items_over_dbus(*canonical)) return {};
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
