#include "platform/message_box.h"

#include "platform/windows/wide.h"

namespace platform {

bool ShowErrorMessage(std::string_view title, std::string_view text) {
  // A NUL would cut the text short where the user cannot see why.
  std::wstring body = text.find('\0') == std::string_view::npos ? windows::Widen(text) : std::wstring();
  std::wstring caption = windows::Widen(title);
  return MessageBoxW(nullptr, body.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

}  // namespace platform
