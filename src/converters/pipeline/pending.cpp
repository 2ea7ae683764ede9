// Stubs for converters not written yet: each fails as if its tool were
// missing. Delete a stub when its module provides the body.
#include "converters/pipeline/pending.h"

namespace pw {

}  // namespace pw
