// The tools screen's commands. Each blocks while tools are probed or brew
// runs: the dispatcher runs them on the blocking pool.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"

namespace pw::commands {

// [ToolInfoDto] for the eight installable tools, then the four built-in ones.
Result<nlohmann::json, std::string> check_all_tools(AppContext& app);
// [ToolUpdateDto] for the present tools brew has a package for.
Result<nlohmann::json, std::string> check_tool_updates(AppContext& app);
// PackageManagerInfo: kind, displayName, installUrl (all null without brew).
Result<nlohmann::json, std::string> get_package_manager(AppContext& app);
// null, or the operation's error text.
Result<nlohmann::json, std::string> install_tool(AppContext& app, const std::string& tool_name);
Result<nlohmann::json, std::string> update_tool(AppContext& app, const std::string& tool_name);
Result<nlohmann::json, std::string> uninstall_tool(AppContext& app, const std::string& tool_name);

// The shapes of the answers on the page.
WireRecord tool_info_wire();
WireRecord tool_update_wire();
WireRecord package_manager_wire();

}  // namespace pw::commands
