// The packages the tool-installation stand-in may touch, shared by the
// driver, the brew stand-in and its privileged helper.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/paths.h"

namespace pw::brew {

struct Formula {
  std::string_view tool;  // the name the converters use
  std::string_view name;  // the package name brew speaks
  bool cask;
  std::array<std::string_view, 3> debs;   // Debian packages, empty slots at the end
  std::array<std::string_view, 2> links;  // executables linked into the prefix
};

// "@magick" is our own stand-in beside brew, not a Debian executable.
inline constexpr std::array<Formula, 8> kFormulae{{
    {"ffmpeg", "ffmpeg", false, {"ffmpeg"}, {"/usr/bin/ffmpeg", "/usr/bin/ffprobe"}},
    {"magick", "imagemagick", false, {"imagemagick"}, {"@magick"}},
    {"pandoc", "pandoc", false, {"pandoc"}, {"/usr/bin/pandoc"}},
    {"soffice", "libreoffice", true, {"libreoffice-writer", "libreoffice-calc", "libreoffice-impress"},
     {"/usr/bin/soffice"}},
    {"gs", "ghostscript", false, {"ghostscript"}, {"/usr/bin/gs"}},
    {"qpdf", "qpdf", false, {"qpdf"}, {"/usr/bin/qpdf"}},
    {"ebook-convert", "calibre", true, {"calibre"}, {"/usr/bin/ebook-convert"}},
    {"tesseract", "tesseract", false, {"tesseract-ocr"}, {"/usr/bin/tesseract"}},
}};

inline const Formula* formula_named(std::string_view name) {
  for (auto& f : kFormulae)
    if (f.name == name) return &f;
  return nullptr;
}

inline const Formula* formula_for_tool(std::string_view tool) {
  for (auto& f : kFormulae)
    if (f.tool == tool) return &f;
  return nullptr;
}

// Where the installed helper lives; the setup package puts it there,
// owned by root, with its polkit action.
inline constexpr std::string_view kInstalledHelper = "/usr/libexec/plexiwander/brew-helper";

// The stand-in's download cache, where its in-flight ".incomplete" file
// shows how far a download has got: <cache_dir>/brew/downloads.
inline std::optional<std::filesystem::path> download_cache() { return cache_dir() / "brew" / "downloads"; }

}  // namespace pw::brew
