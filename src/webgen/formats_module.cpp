// The page's format module, written from the converter registry so the page
// and the back end share one declaration of every format list.
#include "webgen/formats_module.h"

#include <string_view>

#include "converters/registry.h"

namespace {

using pw::registry::Names;

std::string list(const Names& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + std::string(names[i]) + "'";
  return out + "]";
}

std::string quoted(std::string_view name) {
  // Keys that are not plain identifiers are quoted, as the page writes them.
  for (char c : name)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return "'" + std::string(name) + "'";
  return std::string(name);
}

std::string groups(const std::vector<pw::registry::PageGroup>& rows) {
  std::string out = "{\n";
  for (const auto& g : rows) out += "  " + quoted(g.name) + ": " + list(g.formats) + ",\n";
  return out + "}";
}

}  // namespace

std::string formats_module() {
  namespace r = pw::registry;
  std::string t =
      "// Generated from the converter registry (src/converters/registry.cpp) by\n"
      "// src/webgen/formats_module.cpp. Do not edit: change the registry and run\n"
      "// `cmake --build build --target web-modules`; a test holds the two together.\n\n"
      "export interface EngineFamily {\n"
      "  name: string;\n"
      "  /** Every format the family reads. */\n"
      "  reads: string[];\n"
      "  /** The managed tool these inputs need set up, or null. */\n"
      "  setupTool: string | null;\n"
      "  /** Inputs whose outputs in pageOutputs the page renders itself. */\n"
      "  pageInputs: string[];\n"
      "  pageOutputs: string[];\n"
      "  /** Speech transcription adds its outputs when available. */\n"
      "  transcribed: boolean;\n"
      "}\n\n"
      "export const ENGINE_FAMILIES: EngineFamily[] = [\n";
  for (const auto& f : r::families()) {
    t += "  {\n";
    t += "    name: '" + std::string(f.name) + "',\n";
    t += "    reads: " + list(f.reads) + ",\n";
    t += "    setupTool: " + (f.setup_tool.empty() ? std::string("null") : "'" + std::string(f.setup_tool) + "'") +
         ",\n";
    t += "    pageInputs: " + list(f.page_inputs) + ",\n";
    t += "    pageOutputs: " + list(f.page_outputs) + ",\n";
    t += std::string("    transcribed: ") + (f.transcribed ? "true" : "false") + ",\n";
    t += "  },\n";
  }
  t += "];\n\n";
  t += "export const TRANSCRIPTION_OUTPUTS = " + list(r::transcription_outputs()) + ";\n\n";
  t += "export const FIT_TO_SIZE_OUTPUTS = " + list(r::fit_to_size_outputs()) + ";\n\n";
  t += "/** Names that spell one format, the usual one first. */\n";
  t += "export const FORMAT_SPELLINGS = [";
  for (const auto& names : r::spellings()) t += (&names == &r::spellings().front() ? "" : ", ") + list(names);
  t += "];\n\n";
  t += "/** Staging lock, output picker columns and icons, in the order shown. */\n";
  t += "export const PAGE_FAMILIES = " + groups(r::page_families()) + ";\n\n";
  t += "/** The entry view's categories, tested in this order. */\n";
  t += "export const PAGE_CATEGORIES = [\n";
  for (const auto& g : r::page_categories()) t += "  ['" + std::string(g.name) + "', " + list(g.formats) + "],\n";
  t += "] as const;\n\n";
  t += "/** The tool families: one-file dialog filters and the Convert Wheel. */\n";
  t += "export const TOOL_FAMILIES = " + groups(r::tool_families()) + ";\n\n";
  t += "/** Facts about formats, each a column of the formats it holds for (see registry.h, Trait). */\n";
  t += "export type FormatTrait =";
  for (const auto& c : r::trait_columns()) t += "\n  | '" + std::string(c.name) + "'";
  t += ";\n\nexport const FORMAT_TRAITS: Record<FormatTrait, string[]> = {\n";
  for (const auto& c : r::trait_columns()) t += "  " + std::string(c.name) + ": " + list(c.formats) + ",\n";
  t += "};\n";
  return t;
}
