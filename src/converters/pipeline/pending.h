// Converters the pipeline calls whose own modules do not exist yet. Each
// engineer who writes one moves its declaration into the module and deletes
// the stub from pending.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "core/app.h"
#include "core/result.h"
// Moved into their modules; included here for code that still names this header.
#include "converters/background/background.h"
#include "converters/transcribe/transcribe.h"

namespace pw {

}  // namespace pw
