// The text of web/bindings/tools.ts, from the tool table.
#pragma once

#include <string>

std::string tools_module();
