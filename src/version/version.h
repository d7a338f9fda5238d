#pragma once

#include <string_view>

namespace version {

// The program's version, fixed at build time.
std::string_view Current();

}  // namespace version
