// The page's command bindings, written from the command table: one function
// per row, its parameters the row's declared arguments in their order, its
// answer the row's; and the records they and the events exchange that
// wire.ts does not hold.
#include "webgen/commands_module.h"

#include <regex>
#include <set>

namespace {

using pw::fw::ArgDecl;
using pw::fw::ArgKind;

std::string camel(const std::string& command) {
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string page_type(const ArgDecl& a) {
  switch (a.kind) {
    case ArgKind::Text:
      return a.names.empty() ? "string" : a.page_type;
    case ArgKind::Flag:
      return "boolean";
    case ArgKind::U32:
      return "number";
    case ArgKind::U32List:
      return "number[]";
    case ArgKind::U32Map:
      return "Record<number, number>";
    case ArgKind::TextList:
      return "string[]";
    case ArgKind::Bytes:
      return "Bytes";
    case ArgKind::Record:
      return a.page_type;
    case ArgKind::Channel:
      return "(message: " + a.page_type + ") => void";
  }
  return "unknown";
}

// The parameters: an optional argument is `name?: T | null` at the end, and
// `name: T | null` before a required one.
std::vector<std::string> parameters(const std::vector<ArgDecl>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    bool required_after = false;
    for (std::size_t j = i + 1; j < args.size(); ++j) required_after = required_after || args[j].required;
    if (a.required) out.push_back(a.name + ": " + page_type(a));
    else out.push_back(a.name + (required_after ? ": " : "?: ") + page_type(a) + " | null");
  }
  return out;
}

// `head(params): tail`, one parameter a line when that is too long to read.
std::string signature(const std::string& head, const std::vector<std::string>& params, const std::string& tail) {
  std::string line;
  for (std::size_t i = 0; i < params.size(); ++i) line += (i ? ", " : "") + params[i];
  if (head.size() + line.size() + tail.size() + 4 <= 110) return head + "(" + line + "): " + tail;
  std::string out = head + "(\n";
  for (const auto& p : params) out += "  " + p + ",\n";
  return out + "): " + tail;
}

std::string argument_object(const std::vector<ArgDecl>& args) {
  if (args.empty()) return "";
  std::string out = ", { ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    out += i ? ", " : "";
    if (a.kind == ArgKind::Bytes)
      out += a.required ? a.name + ": bytesArg(" + a.name + ")" : a.name + ": " + a.name + " == null ? " + a.name +
                                                                      " : bytesArg(" + a.name + ")";
    else if (a.kind == ArgKind::Channel) out += a.name + ": channel";
    else out += a.name;
  }
  return out + " }";
}

std::string binding(const pw::shell::CommandEntry& c) {
  const std::string name = camel(c.name);
  const std::string call = "invoke('" + c.name + "'" + argument_object(c.args) + ")";
  std::string prelude;
  for (const auto& a : c.args)
    if (a.kind == ArgKind::Channel)
      prelude += "  const channel = new Channel<" + a.page_type + ">();\n  channel.onmessage = " + a.name + ";\n";
  const bool plain = prelude.empty() && !c.answer.bytes && !c.answer.page_type.empty();
  const std::string head = std::string(plain ? "export " : "export async ") + "function " + name;
  const auto params = parameters(c.args);
  if (c.answer.bytes)
    return signature(head, params, "Promise<Uint8Array> {\n") + prelude + "  return toBytes(await " + call + ");\n}\n";
  if (c.answer.page_type.empty())
    return signature(head, params, "Promise<void> {\n") + prelude + "  await " + call + ";\n}\n";
  const std::string typed = "invoke<" + c.answer.page_type + ">" + call.substr(6);
  return signature(head, params, "Promise<" + c.answer.page_type + "> {\n") + prelude + "  return " + typed + ";\n}\n";
}

// The names a page type refers to, which come from wire.ts unless declared here.
void names_in(const std::string& type, std::set<std::string>& out) {
  static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  static const std::set<std::string> builtin = {"string", "number", "boolean", "null", "void",
                                                "Record", "Uint8Array", "Bytes", "message"};
  for (std::sregex_iterator it(type.begin(), type.end(), word), end; it != end; ++it)
    if (!builtin.count(it->str())) out.insert(it->str());
}

// One name a line when they do not fit on one.
std::string type_import(const std::vector<std::string>& names, const std::string& from) {
  if (names.empty()) return "";
  std::string line;
  for (const auto& n : names) line += (line.empty() ? "" : ", ") + n;
  if (line.size() + from.size() + 24 <= 110) return "import type { " + line + " } from '" + from + "';\n";
  std::string out = "import type {\n";
  for (const auto& n : names) out += "  " + n + ",\n";
  return out + "} from '" + from + "';\n";
}

}  // namespace

std::string commands_module(const std::vector<pw::shell::CommandEntry>& table,
                            const std::vector<pw::WireRecord>& records) {
  std::set<std::string> declared, local, referred;
  for (const auto& r : records) declared.insert(r.name);
  std::string names;
  for (const auto& c : table) {
    for (const auto& a : c.args) {
      if (a.kind == ArgKind::Text && !a.names.empty() && local.insert(a.page_type).second) {
        names += "export type " + a.page_type + " =";
        for (std::size_t i = 0; i < a.names.size(); ++i) names += (i ? " | '" : " '") + a.names[i] + "'";
        names += ";\n";
      }
      if (a.kind == ArgKind::Record || a.kind == ArgKind::Channel) names_in(a.page_type, referred);
    }
    names_in(c.answer.page_type, referred);
  }
  std::vector<std::string> from_records, from_wire;
  for (const auto& n : referred)
    if (!local.count(n)) (declared.count(n) ? from_records : from_wire).push_back(n);

  std::string out =
      "// Written by pw_webgen from the command table (src/shell/dispatcher.cpp and the rows the areas\n"
      "// bring); do not edit. Rewrite it with `cmake --build build --target web-modules`.\n"
      "// One function per command: its arguments in the row's order, typed as the back end reads them,\n"
      "// and its answer. What the page does beyond passing arguments is in ./calls.ts.\n"
      "import { Channel, bytesArg, invoke, toBytes } from './bridge';\n";
  out += type_import(from_records, "./records") + type_import(from_wire, "./wire");
  out += "\ntype Bytes = Uint8Array | ArrayBuffer | number[];\n\n" + names;
  for (const auto& c : table) out += "\n" + binding(c);
  return out;
}

std::string records_module(const std::vector<pw::WireRecord>& records) {
  return "// Written by pw_webgen from the records the command table's rows take and answer and the back\n"
         "// end's events carry, each declared beside its writer (src/shell/dispatcher.cpp, bridge_records);\n"
         "// do not edit. Rewrite it with `cmake --build build --target web-modules`.\n" +
         pw::wire_declarations(records);
}
