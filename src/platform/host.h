// The computer this program runs on.
#pragma once

#include <string>

namespace platform {

// The computer's host name; empty when it cannot be read.
std::string HostName();

}  // namespace platform
