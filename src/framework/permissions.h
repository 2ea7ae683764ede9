// Which add-on commands each window may call. The program's own commands are
// open to every window of ours; add-on commands need a grant.
#pragma once

#include <string>
#include <string_view>

namespace pw::fw {

enum class Origin { Local, Remote };

// True when `command` ("plugin:NAME|cmd") is granted to `window_label` for a
// page of `origin`. Own commands (no "plugin:" prefix) are always allowed
// from a local page.
bool command_allowed(std::string_view command, std::string_view window_label, Origin origin);

// The refusal text for a call that the table does not grant.
std::string refusal_text(std::string_view command, std::string_view window_label);

}  // namespace pw::fw
