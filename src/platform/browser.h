// The user's web browser.
#pragma once

#include <string_view>

#include "core/error.h"

namespace platform {

// Opens an http(s) URL in the user's browser without waiting for it; any
// other URL is refused.
core::Result<void> OpenInBrowser(std::string_view url);

}  // namespace platform
