// The one error type every converter returns. It travels as a value from
// the converters through the pipeline's routes up to the command table,
// which alone turns it into the text the page receives (`text()`): the page
// reads its code from the start of that text ("tool not found: ",
// "WEBVIEW_PDF: " ...), so each code's text is declared here and nowhere else.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/result.h"

namespace pw {

// What a run stopped by its cancel flag says.
inline constexpr std::string_view kCancelledText = "cancelled";

class ConversionError {
 public:
  enum class Kind {
    Unsupported,    // no route for the pair
    ToolNotFound,   // the page offers to set the tool up
    InputNotFound,
    Failed,         // the tool or the work said no
    Io,
    Cancelled,      // stopped by the user's cancel
    RendersInPage,  // the page renders this pair itself
    Plain,          // a sentence written for the user, passed on as it is
  };

  // Only so that Result<void, ConversionError> can hold an empty slot; every
  // real error comes from one of the makers below.
  ConversionError() : kind_(Kind::Failed) {}
  // An I/O error converts implicitly, keeping only its display text.
  ConversionError(const std::error_code& ec) : kind_(Kind::Io), message_(ec.message()) {}
  ConversionError(const std::filesystem::filesystem_error& e) : kind_(Kind::Io), message_(e.code().message()) {}

  static ConversionError unsupported(std::string input_format, std::string output_format) {
    ConversionError e(Kind::Unsupported, std::move(input_format));
    e.output_format_ = std::move(output_format);
    return e;
  }
  static ConversionError tool_not_found(std::string tool) { return {Kind::ToolNotFound, std::move(tool)}; }
  static ConversionError input_not_found(std::string path) { return {Kind::InputNotFound, std::move(path)}; }
  static ConversionError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  // A tool's failure: the line that says why, and the tool's own report.
  static ConversionError failed(std::string message, std::string report) {
    return {Kind::Failed, std::move(message), std::move(report)};
  }
  // The text is captured now; the error code is not kept.
  static ConversionError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static ConversionError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // A cancelled run, told as kCancelledText.
  static ConversionError cancelled(std::string message = std::string(kCancelledText)) {
    return {Kind::Cancelled, std::move(message)};
  }
  static ConversionError renders_in_page() { return {Kind::RendersInPage, "this conversion renders in the app window"}; }
  static ConversionError plain(std::string sentence) { return {Kind::Plain, std::move(sentence)}; }

  // The same failure, known now to be a cancel's doing: it says
  // kCancelledText, and what the stopped tool said goes to the report.
  ConversionError as_cancelled() const {
    if (kind_ != Kind::Failed) return *this;
    std::string report = message_;
    if (!report_.empty()) report += "\n" + report_;
    return {Kind::Cancelled, std::string(kCancelledText), std::move(report)};
  }

  Kind kind() const { return kind_; }
  // The payload: the message, tool, path or I/O text (the input format for
  // Unsupported).
  const std::string& detail() const { return message_; }
  const std::string& output_format() const { return output_format_; }
  // The technical part behind the message (how the tool ended, its log),
  // which the page keeps for the card's details; often empty.
  const std::string& report() const { return report_; }

  // The text on the wire.
  std::string text() const {
    switch (kind_) {
      case Kind::Unsupported: return "unsupported conversion: " + message_ + " -> " + output_format_;
      case Kind::ToolNotFound: return "tool not found: " + message_;
      case Kind::InputNotFound: return "input file not found: " + message_;
      case Kind::Failed:
      case Kind::Cancelled: return "conversion failed: " + message_ + (report_.empty() ? "" : "\n" + report_);
      case Kind::Io: return "I/O error: " + message_;
      case Kind::RendersInPage: return "WEBVIEW_PDF: " + message_;
      case Kind::Plain: return message_;
    }
    return message_;
  }

  bool operator==(const ConversionError&) const = default;
  // For test failure messages.
  friend std::ostream& operator<<(std::ostream& out, const ConversionError& e) { return out << e.text(); }

 private:
  ConversionError(Kind k, std::string message, std::string report = {})
      : kind_(k), message_(std::move(message)), report_(std::move(report)) {}
  Kind kind_;
  std::string message_, output_format_, report_;
};

template <class T>
using ConvResult = Result<T, ConversionError>;
using ConvStatus = Result<void, ConversionError>;

}  // namespace pw
