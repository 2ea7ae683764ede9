// The text of web/bindings/formats.ts, from the converter registry.
#pragma once

#include <string>

std::string formats_module();
