// The shapes of the records the page and the back end exchange, as the
// page's TypeScript declares them. The page's module is written from these
// (web/bindings/wire.ts), so a member added here reaches the page's type.
#pragma once

#include <string>
#include <vector>

namespace pw {

struct WireField {
  std::string key;   // the JSON key
  std::string type;  // the TypeScript type, "string | null" where null may stand for it
  bool required = false;  // false: the member may be left out
};

struct WireRecord {
  std::string name;
  std::vector<WireField> fields;
  // A record that comes in several shapes: the page's type is their union.
  std::vector<std::vector<WireField>> shapes = {};
};

// The requests, from the readers' field tables (converters/request.cpp).
std::vector<WireRecord> request_wire_records();
// The replies, declared beside their writers (converters/progress.cpp, detect.cpp).
std::vector<WireRecord> reply_wire_records();

// The page module that declares `records`: one interface per record, members
// in field order.
std::string wire_module(const std::vector<WireRecord>& records);
// The declarations alone, for a module that declares records beside other things.
std::string wire_declarations(const std::vector<WireRecord>& records);

}  // namespace pw
