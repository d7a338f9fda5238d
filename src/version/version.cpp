/*
 * Returns the WANDERKIN_VERSION macro, which the build must define, as a string view.
 */
#include "version/version.h"

namespace version {

std::string_view Current() { return WANDERKIN_VERSION; }

}  // namespace version
