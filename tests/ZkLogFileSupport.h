// Reading the library's log file back in the Windows tests.
#pragma once

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ZkLog.h"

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

// The whole log file the library writes to (wherever its settings put it) as text, whatever
// its byte-order mark says.
inline std::u16string LogFileText() {
  ZkWChar path[1024];
  if (BuildLogFilePath(path, sizeof(path)) != 0) return u"";
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::u16string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
  } else {
    const size_t start = bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF ? 3 : 0;
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, int(bytes.size() - start), nullptr, 0);
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, int(bytes.size() - start), wide.data(), units);
    text.assign(wide.begin(), wide.end());
  }
  return text;
}

// How many times `part` stands in `text` (overlaps counted).
inline size_t CountOccurrences(const std::wstring& text, const std::wstring& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) count++;
  return count;
}
