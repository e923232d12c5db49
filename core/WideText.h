// UTF-8 <-> UTF-16 for the Windows calls that take or give wide text. Only
// Windows builds include this.
#pragma once

#include <windows.h>

#include <string>

namespace tessaro::wide {

inline std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string ToUtf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);  // the terminator
  return out;
}

inline std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.c_str()); }

}  // namespace tessaro::wide
