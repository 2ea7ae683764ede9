// Helpers shared by the document converters.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "core/app.h"
#include "core/paths.h"

namespace pw::documents {

std::string ascii_lower(std::string_view s);
// The extension without its dot, lower-cased; empty when none.
std::string extension_of(const std::filesystem::path& p);

// Moves `src` to `dst` without ever replacing a file there: false with
// EEXIST when `dst` is taken. Works across file systems.
bool move_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst, std::error_code& ec);
// Moves `src` onto `dst`, replacing it atomically. Works across file systems.
bool move_replace(const std::filesystem::path& src, const std::filesystem::path& dst, std::error_code& ec);

// What one soffice run made: the file in its own private folder.
struct SofficeProduct {
  TempDir folder;
  std::filesystem::path file;
};

// One headless soffice run of `input` to `format` (soffice's own target, or
// "tsv") into a fresh private folder, keyed by `input`, band 0.1..0.9.
// `shown_folder` names the folder in the "produced no file" text.
ConvResult<SofficeProduct> run_soffice(AppContext& app, const std::filesystem::path& input, std::string_view format,
                                       const std::filesystem::path& shown_folder);

}  // namespace pw::documents
