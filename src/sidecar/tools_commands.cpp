/*
 * Answers the tools screen with JSON: it turns tool lookups and package-manager state into the
 * records described by the three wire functions, and passes install, upgrade and uninstall
 * requests to the package manager. check_all_tools and check_tool_updates both walk
 * brew::kFormulae and call resolve_tool for each tool, so every request looks for the tools again.
 * check_tool_updates also joins each present tool with the package manager's list of outdated
 * packages. The keys the builders write must stay in step with the field names in tool_info_wire,
 * tool_update_wire and package_manager_wire.
 */
#include "sidecar/tools_commands.h"

#include <array>
#include <string_view>

#include "sidecar/brew.h"
#include "sidecar/brew_table.h"
#include "sidecar/tools.h"

namespace pw::commands {

namespace {

namespace pm = package_manager;
using nlohmann::json;

// The macOS tools, listed after the formula tools in this order; they get check_native and both
// flags false, since they are never installed or removed here.
constexpr std::array<std::string_view, 4> kBuiltIn = {"sips", "afconvert", "textutil", "qlmanage"};

// ffmpeg only takes the single-dash form; every other formula tool is asked with --version.
std::string_view probe_arg(std::string_view tool) { return tool == "ffmpeg" ? "-version" : "--version"; }

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The keys here are the fields of tool_info_wire; renaming one means changing both.
json tool_dto(const ToolInfo& info, bool can_install, bool can_uninstall) {
  json j = json::object();
  j["name"] = info.name;
  j["available"] = info.available;
  j["version"] = text_or_null(info.version);
  j["source"] = info.source;
  j["canInstall"] = can_install;
  j["canUninstall"] = can_uninstall;
  return j;
}

// Turns a bare success into JSON null, so each install, update or uninstall answers either null or
// the failure text.
Result<json, std::string> null_or_error(Result<void, std::string> r) {
  if (!r) return fail(std::move(r.error()));
  return json(nullptr);
}

}  // namespace

WireRecord tool_info_wire() {
  return {"ToolInfoDto",
          {{"name", "string", true},
           {"available", "boolean", true},
           {"version", "string | null", true},
           {"source", "string", true},
           {"canInstall", "boolean", true},
           {"canUninstall", "boolean", true}}};
}

WireRecord tool_update_wire() {
  return {"ToolUpdateDto",
          {{"name", "string", true},
           {"installedVersion", "string | null", true},
           {"latestVersion", "string | null", true},
           {"managed", "boolean", true}}};
}

WireRecord package_manager_wire() {
  return {"PackageManagerInfo",
          {{"kind", "string | null", true},
           {"displayName", "string | null", true},
           {"installUrl", "string | null", true}}};
}

Result<json, std::string> check_all_tools(AppContext& app) {
  // The package manager is detected once per call. Install is always offered for a formula tool,
  // but uninstall only when the tool is present and a package manager exists.
  bool brew = pm::detect(app).has_value();
  json out = json::array();
  for (const auto& formula : brew::kFormulae) {
    ToolInfo info = resolve_tool(app, formula.tool, probe_arg(formula.tool));
    out.push_back(tool_dto(info, true, info.available && brew));
  }
  for (auto tool : kBuiltIn) out.push_back(tool_dto(check_native(app, tool), false, false));
  return out;
}

Result<json, std::string> check_tool_updates(AppContext& app) {
  json out = json::array();
  // With no package manager the answer is an empty list, and no tool is probed.
  if (!pm::detect(app)) return out;
  // A map from package name to its newer version; a package absent from it is up to date.
  auto outdated = pm::outdated_packages(app, pm::PackageManager::Brew);
  for (const auto& formula : brew::kFormulae) {
    const std::string_view tool = formula.tool;
    ToolInfo info = resolve_tool(app, tool, probe_arg(tool));
    auto package = pm::package_name(pm::PackageManager::Brew, tool);
    // Tools that are absent, or have no package name, are left out of the list entirely rather
    // than reported with nulls.
    if (!info.available || !package) continue;
    json j = json::object();
    j["name"] = std::string(tool);
    j["installedVersion"] = text_or_null(info.version);
    auto it = outdated.find(std::string(*package));
    // null here means the package manager knows of no newer version.
    j["latestVersion"] = it == outdated.end() ? json(nullptr) : json(it->second);
    j["managed"] = pm::manages_package(app, pm::PackageManager::Brew, *package);
    out.push_back(std::move(j));
  }
  return out;
}

Result<json, std::string> get_package_manager(AppContext& app) {
  json j = json::object();
  // kind, displayName and installUrl are either all set or all null.
  if (auto kind = pm::detect(app)) {
    j["kind"] = std::string(pm::to_string(*kind));
    j["displayName"] = std::string(pm::kDisplayName);
    j["installUrl"] = std::string(pm::kInstallUrl);
  } else {
    j["kind"] = nullptr;
    j["displayName"] = nullptr;
    j["installUrl"] = nullptr;
  }
  return j;
}

Result<json, std::string> install_tool(AppContext& app, const std::string& tool_name) {
  return null_or_error(pm::install(app, tool_name));
}
Result<json, std::string> update_tool(AppContext& app, const std::string& tool_name) {
  return null_or_error(pm::upgrade(app, tool_name));
}
Result<json, std::string> uninstall_tool(AppContext& app, const std::string& tool_name) {
  return null_or_error(pm::uninstall(app, tool_name));
}

}  // namespace pw::commands
