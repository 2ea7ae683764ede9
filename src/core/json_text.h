// JSON text that carries any bytes in its strings, for the page and for our
// own files. A file name on Linux is bytes, not always UTF-8; a name that is
// UTF-8 is written as it is, and each byte that is not becomes the escape
// \udc80..\udcff (a lone low surrogate, which no UTF-8 text can hold), so the
// page keeps a string it can show and send back, and reading it gives the
// same bytes again.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pw::json_text {

// `indent` < 0 writes one line, as nlohmann's dump does.
std::string write(const nlohmann::json& value, int indent = -1);

enum class RepeatedKeys {
  Refused,   // what a peer sends: "duplicate field `quality` in `request`"
  LastWins,  // our own files, which a hand edit may have given one twice
};

// Reads one JSON value, strictly: the grammar of RFC 8259 and nothing more,
// nesting bounded. A lone \udc80..\udcff escape is the byte it stands for;
// any other lone surrogate is refused.
Result<nlohmann::json, std::string> read(std::string_view text, RepeatedKeys keys = RepeatedKeys::Refused);

}  // namespace pw::json_text
