// The one error type every converter returns.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/result.h"

namespace pw {

class ConversionError {
 public:
  enum class Kind { Unsupported, ToolNotFound, InputNotFound, Failed, Io };

  // Only so that Result<void, ConversionError> can hold an empty slot; every
  // real error comes from one of the makers below.
  ConversionError() : kind_(Kind::Failed) {}
  // An I/O error converts implicitly, keeping only its display text.
  ConversionError(const std::error_code& ec) : kind_(Kind::Io), a_(ec.message()) {}
  ConversionError(const std::filesystem::filesystem_error& e) : kind_(Kind::Io), a_(e.code().message()) {}

  static ConversionError unsupported(std::string input_format, std::string output_format) {
    return {Kind::Unsupported, std::move(input_format), std::move(output_format)};
  }
  static ConversionError tool_not_found(std::string tool) { return {Kind::ToolNotFound, std::move(tool)}; }
  static ConversionError input_not_found(std::string path) { return {Kind::InputNotFound, std::move(path)}; }
  static ConversionError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  // The text is captured now; the error code is not kept.
  static ConversionError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static ConversionError io(std::string text) { return {Kind::Io, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload: the message, tool, path or I/O text (the input format for Unsupported).
  const std::string& detail() const { return a_; }
  const std::string& output_format() const { return b_; }

  std::string text() const {
    switch (kind_) {
      case Kind::Unsupported: return "unsupported conversion: " + a_ + " -> " + b_;
      case Kind::ToolNotFound: return "tool not found: " + a_;
      case Kind::InputNotFound: return "input file not found: " + a_;
      case Kind::Failed: return "conversion failed: " + a_;
      case Kind::Io: return "I/O error: " + a_;
    }
    return a_;
  }
  operator std::string() const { return text(); }

  bool operator==(const ConversionError&) const = default;

 private:
  ConversionError(Kind k, std::string a, std::string b = {}) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_, b_;
};

template <class T>
using ConvResult = Result<T, ConversionError>;
using ConvStatus = Result<void, ConversionError>;

}  // namespace pw
