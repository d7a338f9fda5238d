// UTF-8 and the UTF-16 of Windows' wide-character calls.
#pragma once

#include <string>
#include <string_view>
#include <windows.h>

namespace platform::windows {

// Empty for empty or malformed input.
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the length needed. MB_ERR_INVALID_CHARS makes
  // malformed UTF-8 return 0, which gives an empty result.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Sizes the output the same way, with a first call that has no buffer.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code, without the trailing line break.
inline std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer and writes its address into buf, which is why &buf is passed
  // and the buffer is later freed with LocalFree.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // An unknown code falls back to "error <code>".
  std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

}  // namespace platform::windows
