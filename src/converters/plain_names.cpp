/*
 * Hands a tool plain names for the paths that misread_ rejects and leaves every other path
 * unchanged. The private temporary folder is made on the first plain name needed and kept for the
 * object's life. input links the real file under a plain name, output records a plain-to-real
 * pair, and finish, called once the tool has run, moves each recorded output to its real path.
 */
#include "converters/plain_names.h"

#include "core/text.h"

namespace fs = std::filesystem;

namespace pw {

bool PlainNames::not_utf8(const fs::path& p) { return !text::is_valid_utf8(p.native()); }

ConvResult<fs::path> PlainNames::plain_name(const std::string& role, const fs::path& p) {
  if (!folder_) {
    auto made = make_scoped_temp_dir(prefix_);
    if (!made) return fail(ConversionError::failed("failed to create temp dir: " + made.error()));
    folder_.emplace(std::move(made.value()));
  }
  std::string ext = p.extension().native();
  // The loop starts at 1 to skip the dot. Any other character drops the whole extension: ".JPG"
  // becomes ".jpg", and ".jp-g" becomes "".
  for (std::size_t i = 1; i < ext.size(); ++i) {
    char& c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      ext.clear();
      break;
    }
  }
  // count_ is shared by every role, so an input and then an output give "in.png" and then
  // "out-2.png".
  ++count_;
  return folder_->path() / (role + (count_ == 1 ? std::string() : "-" + std::to_string(count_)) + ext);
}

ConvResult<fs::path> PlainNames::input(const fs::path& p, const std::string& role) {
  if (!misread_(p)) return p;
  auto plain = plain_name(role, p);
  if (!plain) return fail(plain.error());
  std::error_code ec;
  // The target is made absolute so the link resolves from inside the private folder.
  fs::create_symlink(fs::absolute(p, ec), *plain, ec);
  if (ec) return fail(ConversionError::io("could not stage the input: " + ec.message()));
  return plain;
}

ConvResult<fs::path> PlainNames::output(const fs::path& p, const std::string& role) {
  if (!misread_(p)) return p;
  auto plain = plain_name(role, p);
  if (!plain) return fail(plain.error());
  outputs_.emplace_back(*plain, p);
  return plain;
}

ConvStatus PlainNames::finish() {
  for (const auto& [from, to] : outputs_) {
    std::error_code ec;
    // An output the tool did not write is skipped. The first failed move returns at once, leaving
    // every pair in outputs_ recorded.
    if (!fs::exists(from, ec)) continue;
    if (auto moved = move_file(from, to); !moved)
      return fail(ConversionError::io("failed to write output: " + moved.error()));
  }
  outputs_.clear();
  return {};
}

}  // namespace pw
