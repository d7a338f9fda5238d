#include "platform/browser.h"

#include "platform/process.h"

#include <string>

namespace platform {

core::Result<void> OpenInBrowser(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return core::Fail("not a web address");
  // xdg-open hands the URL to the desktop's chosen browser.
  for (const char* opener : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
    if (auto started = StartDetached(opener, {std::string(url)})) return {};
  }
  return core::Fail("no browser opener (xdg-open) found");
}

}  // namespace platform
