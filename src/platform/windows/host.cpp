/*
 * Reports the computer's NetBIOS name as UTF-8, or an empty string when the call fails.
 */
#include "platform/host.h"

#include "platform/windows/wide.h"

namespace platform {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success, size holds the name's length without the NUL.
  if (!GetComputerNameW(name, &size)) return {};
  return windows::Narrow(std::wstring_view(name, size));
}

}  // namespace platform
