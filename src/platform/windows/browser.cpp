/*
 * Opens a web address with the user's default handler through the shell, and accepts only http and
 * https addresses.
 */
#include "platform/browser.h"

#include "platform/windows/wide.h"

#include <shellapi.h>

namespace platform {

core::Result<void> OpenInBrowser(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return core::Fail("not a web address");
  std::wstring wide = windows::Widen(url);
  // Widen gives an empty string for malformed UTF-8.
  if (wide.empty()) return core::Fail("not a web address");
  auto done = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors.
  if (done <= 32) return core::Fail("open " + std::string(url) + ": " + windows::ErrorText(GetLastError()));
  return {};
}

}  // namespace platform
