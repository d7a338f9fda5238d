// What a failed start shows the user.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace logging {

// The error's message, a blank line, "The full log is in:" and the path of
// wanderkin.log in dataDir (named even when that file could not be opened).
std::string startupFailureText(const core::Error& error, std::string_view dataDir);

// Writes title and text to standard error, then shows them in a modal window
// when the system can, returning once the user has closed it. Without a
// window it returns at once.
void showFatalDialog(std::string_view title, std::string_view text);

}  // namespace logging
