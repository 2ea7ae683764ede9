// The texts of web/bindings/commands.ts, from the command table, and of
// web/bindings/records.ts, the records its rows and the events exchange
// beyond the conversion records.
#pragma once

#include <string>
#include <vector>

#include "converters/wire.h"
#include "shell/dispatcher.h"

// `records` are the ones records.ts declares; other names come from wire.ts.
std::string commands_module(const std::vector<pw::shell::CommandEntry>& table,
                            const std::vector<pw::WireRecord>& records);
// The text of web/bindings/records.ts.
std::string records_module(const std::vector<pw::WireRecord>& records);
