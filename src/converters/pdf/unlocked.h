// PDFs the page opened with their password. The page hands the password over
// once; it is kept in memory only, for the file it opens. A tool that reads
// such a file reads a decrypted copy in a private folder that goes when the
// reading is done (or with the next start's sweep), and a PDF made from it is
// encrypted again as the file was: the same passwords, the same restrictions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "converters/error.h"
#include "core/app.h"
#include "core/paths.h"

namespace pw {

// Remembers `password` for the PDF at `pdf` while we run. Failed when the
// password does not open it; a PDF that has no password needs none.
ConvStatus remember_pdf_password(AppContext& app, const std::filesystem::path& pdf, const std::string& password);
// `to`, written from `from` (its edited bytes), opens with the password
// remembered for `from` when it is locked with it: its preview reads it.
void remember_password_of(AppContext& app, const std::filesystem::path& from, const std::filesystem::path& to);
// The password remembered for `pdf`, if any.
std::optional<std::string> remembered_pdf_password(AppContext& app, const std::filesystem::path& pdf);

class UnlockedPdf {
 public:
  // The file as the tools can read it: a decrypted copy when a password was
  // remembered for it, else the file itself, untouched.
  static ConvResult<UnlockedPdf> open(AppContext& app, const std::filesystem::path& input);

  const std::string& path() const { return readable_; }
  bool locked() const { return folder_.has_value(); }
  // Encrypts the PDF at `written` in place as the input was; nothing for an
  // input that was not locked.
  ConvStatus lock_again(const std::filesystem::path& written) const;
  // `output`, made from this input and locked again, opens with its password.
  void pass_on(AppContext& app, const std::filesystem::path& output) const;

 private:
  UnlockedPdf(std::string original, std::string readable) : original_(std::move(original)), readable_(std::move(readable)) {}

  std::string original_;
  std::string readable_;
  std::string password_;
  std::optional<TempDir> folder_;
};

}  // namespace pw
