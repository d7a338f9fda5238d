/*
 * Finds the running program's path and starts programs detached on Windows. CreateProcessW takes
 * one command line, so the separate arguments are joined, each quoted so that the child's parser
 * gets them back unchanged.
 */
#include "platform/process.h"

#include "platform/windows/wide.h"

namespace platform {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  // Plain arguments pass as they are, but an empty argument needs quotes to survive as "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes stay literal unless a quote follows them. Before a quote they are doubled and one
  // more is added to escape it, so a\"b becomes "a\\\"b". At the end they are doubled so the
  // closing quote stays unescaped.
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

}  // namespace

core::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return core::Fail("GetModuleFileName: " + windows::ErrorText(GetLastError()));
    // A truncated path fills the whole buffer, so a shorter result means the path came back
    // complete.
    if (n < buf.size()) return windows::Narrow(std::wstring_view(buf.data(), n));
    // Growth stops at 32768 characters, the longest path Windows allows.
    if (buf.size() >= 32768) return core::Fail("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
}

core::Result<void> StartDetached(const std::string& path, const std::vector<std::string>& args) {
  std::wstring program = windows::Widen(path);
  // The program also leads the command line, so the child sees it as its first argument.
  std::wstring line = quoted(program);
  for (const auto& a : args) line += L" " + quoted(windows::Widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles inherited: the new program takes over our database and port.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup, &info)) {
    return core::Fail("start " + path + ": " + windows::ErrorText(GetLastError()));
  }
  // Both handles are closed, so nothing is kept of the child, which runs on.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace platform
