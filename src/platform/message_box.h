// The fatal start-up dialog's window: a native message box where the OS has
// one, a graphical dialog tool elsewhere.
#pragma once

#include <string_view>

namespace platform {

// Shows a modal error message with a single OK button and blocks until the
// user closes it. Returns false, at once, when no window could be shown
// (no display, no dialog tool). A text holding a NUL character is shown empty.
bool ShowErrorMessage(std::string_view title, std::string_view text);

}  // namespace platform
