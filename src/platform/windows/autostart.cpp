// The value "Wanderkin" under the current user's Run key.
#include "platform/autostart.h"

#include "platform/process.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// Programs listed under this key are started when the user signs in.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Wanderkin";

// The status returned by registry calls is itself the error code, so it is formatted directly.
core::Error registryError(const char* call, LSTATUS status) {
  return core::Error(std::string(call) + ": " + windows::ErrorText(static_cast<DWORD>(status)));
}

// The query passes no data buffer and asks only for type and size. It is true only when the value
// exists and is a REG_SZ.
bool valueReadable(HKEY key) {
  DWORD type = 0;
  DWORD size = 0;
  return RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
}

}  // namespace

bool GetAutoStart() {
  HKEY key = nullptr;
  // A key that cannot be opened reads as off.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  bool found = valueReadable(key);
  RegCloseKey(key);
  return found;
}

core::Result<void> SetAutoStart(bool on) {
  HKEY key = nullptr;
  // Query access is needed as well as set access, because the removal path calls valueReadable.
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (opened != ERROR_SUCCESS) {
    return core::Wrapped("failed to open start-on-boot settings", registryError("RegOpenKeyEx", opened));
  }
  // Starts out as success. The key is closed on every path below, so nothing returns early once it
  // is open.
  core::Result<void> done;
  if (on) {
    auto program = ExecutablePath();
    if (!program) {
      done = core::Wrapped("failed to get executable path", std::move(program.error()));
    } else {
      // The path is quoted so spaces in it survive, for example in a folder under Program Files.
      std::wstring data = L"\"" + windows::Widen(*program) + L"\" --minimized";
      // The size is in bytes and includes the closing NUL: a 10-character value gives 22 bytes.
      auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
      LSTATUS set = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
      if (set != ERROR_SUCCESS) {
        done = core::Wrapped("failed to write start-on-boot setting", registryError("RegSetValueEx", set));
      }
    }
  } else {
    LSTATUS removed = RegDeleteValueW(key, kValue);
    // A value that is already gone is no error. Neither is a failed delete after which the value
    // no longer reads as REG_SZ.
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND && valueReadable(key)) {
      done = core::Wrapped("failed to remove start-on-boot", registryError("RegDeleteValue", removed));
    }
  }
  RegCloseKey(key);
  return done;
}

}  // namespace platform
