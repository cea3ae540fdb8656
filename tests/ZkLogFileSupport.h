// Reading the library's log file back in the Windows tests.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// The file's bytes; empty when it is missing. Opened with full sharing, so it can be read
// while the library may write to it.
inline std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// UTF-16LE bytes as text (an odd last byte is dropped).
inline std::wstring Utf16Text(const std::string& bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// The size in bytes of the Log.txt in the current folder; 0 when it is missing.
inline size_t LogFileSize() { return ReadFileBytes(L"Log.txt").size(); }

// The text the log gained since it was `offset` bytes long.
inline std::wstring LogSince(size_t offset) {
  const std::string bytes = ReadFileBytes(L"Log.txt");
  offset &= ~size_t(1);
  return offset < bytes.size() ? Utf16Text(bytes.substr(offset)) : std::wstring();
}
