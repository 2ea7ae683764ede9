#include "converters/pdf/unlocked.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Passwords by the canonical path of the file they open.
struct PdfPasswords {
  std::mutex mutex;
  std::map<std::string, std::string> by_path;
};

std::shared_ptr<PdfPasswords> passwords_of(AppContext& app) {
  if (auto p = app.state<PdfPasswords>()) return p;
  app.states().manage(std::make_shared<PdfPasswords>());
  return app.state<PdfPasswords>();
}

std::string key_of(const fs::path& p) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? pdf_detail::abs_text(p) : canonical.string();
}

void open_with(QPDF& pdf, const std::string& path, const std::string& password) {
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str(), password.c_str());
}

}  // namespace

ConvStatus remember_pdf_password(AppContext& app, const fs::path& pdf, const std::string& password) {
  PW_TRY(require_input(pdf));
  const std::string path = pdf_detail::abs_text(pdf);
  std::optional<std::string> opens;
  // A typed (UTF-8) password may stand for other bytes in the file: newer locks
  // take UTF-8, older ones a single-byte encoding (PDFDoc as the format says,
  // Windows' or Mac's as some tools wrote), and libqpdf compares bytes as given.
  for (const auto& bytes : QUtil::possible_repaired_encodings(password)) {
    try {
      QPDF doc;
      open_with(doc, path, bytes);
      if (!doc.isEncrypted()) return {};
      opens = bytes;
      break;
    } catch (const std::exception&) {
      // qpdf's words name the file, never the password.
    }
  }
  if (!opens) return fail(ConversionError::failed("the password does not open this PDF"));
  auto store = passwords_of(app);
  std::lock_guard lock(store->mutex);
  store->by_path[key_of(pdf)] = std::move(*opens);
  return {};
}

std::optional<std::string> remembered_pdf_password(AppContext& app, const fs::path& pdf) {
  auto store = passwords_of(app);
  std::lock_guard lock(store->mutex);
  auto it = store->by_path.find(key_of(pdf));
  if (it == store->by_path.end()) return std::nullopt;
  return it->second;
}

void remember_password_of(AppContext& app, const fs::path& from, const fs::path& to) {
  if (auto password = remembered_pdf_password(app, from)) (void)remember_pdf_password(app, to, *password);
}

ConvResult<UnlockedPdf> UnlockedPdf::open(AppContext& app, const fs::path& input) {
  const std::string path = pdf_detail::abs_text(input);
  UnlockedPdf unlocked(path, path);
  auto password = remembered_pdf_password(app, input);
  if (!password) return unlocked;
  auto folder = unique_temp_dir("pw-unlocked");
  if (!folder) return fail(folder.error());
  // Under its own name: what a tool makes of it may carry the name.
  const fs::path plain = folder->path() / "plain" / fs::path(path).filename();
  std::error_code ec;
  fs::create_directory(plain.parent_path(), ec);
  if (ec) return fail(ConversionError::failed("failed to create temp dir: " + ec.message()));
  try {
    QPDF doc;
    open_with(doc, path, *password);
    if (!doc.isEncrypted()) return unlocked;
    QPDFWriter writer(doc, plain.c_str());
    writer.setPreserveEncryption(false);
    writer.write();
  } catch (const std::exception&) {
    // Replaced by another file since: the tools say what they make of it.
    return unlocked;
  }
  unlocked.readable_ = plain.string();
  unlocked.password_ = std::move(*password);
  unlocked.folder_.emplace(std::move(folder.value()));
  return unlocked;
}

ConvStatus UnlockedPdf::lock_again(const fs::path& written) const {
  if (!locked()) return {};
  const fs::path encrypted = folder_->path() / "locked.pdf";
  try {
    QPDF original;
    open_with(original, original_, password_);
    QPDF plain;
    plain.setSuppressWarnings(true);
    plain.processFile(pdf_detail::abs_text(written).c_str());
    QPDFWriter writer(plain, encrypted.c_str());
    writer.copyEncryptionParameters(original);
    writer.write();
  } catch (const std::exception& e) {
    return fail(ConversionError::failed(std::string("could not lock the PDF with its password again: ") + e.what()));
  }
  std::error_code ec, gone;
  const bool copied = copy_file_bytes(encrypted, written, true, ec);
  fs::remove(encrypted, gone);
  if (!copied) return fail(ConversionError::io("could not lock the PDF with its password again: " + ec.message()));
  return {};
}

void UnlockedPdf::pass_on(AppContext& app, const fs::path& output) const {
  if (!locked()) return;
  auto store = passwords_of(app);
  std::lock_guard lock(store->mutex);
  store->by_path[key_of(output)] = password_;
}

}  // namespace pw
