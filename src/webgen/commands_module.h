// The text of web/bindings/commands.ts, from the command table and the
// records its rows exchange beyond the conversion records.
#pragma once

#include <string>
#include <vector>

#include "converters/wire.h"
#include "shell/dispatcher.h"

std::string commands_module(const std::vector<pw::shell::CommandEntry>& table,
                            const std::vector<pw::WireRecord>& records);
