// ZkWinAPI: the wide-or-narrow wrappers (see ZkWinAPI.h).
// Depends on: ZkSystemApi, ZkChar, ZkCodeStr, ZkMemory, ZkMainThreadCall.
//
// The narrow road converts each text argument into a buffer of length x 6 + 16 bytes: a
// 512-byte area of the call when that is enough, else a heap block. Class and menu names
// that are atoms or resource numbers (IS_INTRESOURCE) pass unchanged. Texts coming back
// are converted into the caller's buffer within the size the caller gave.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWinAPI.cpp"

#include "ZkWinAPI.h"

#include <cstddef>
#include <cstring>

#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkMemory.h"
#include "ZkSystemApi.h"

namespace {

// A text argument in the char format for an A entry point.
class NarrowText {
 public:
  // `units`: a counted text's length; -1 for a text that ends at its terminator.
  explicit NarrowText(LPCWSTR text, int32_t units = -1) {
    // A null text is not a failure: text_ stays null and failed() stays false, so optional
    // arguments, such as the class name of WinAPI_FindWindow, reach the A entry point as null.
    if (!text) return;
    // This test must come before the length is taken, because an atom or resource number is a
    // small integer in a pointer's place and reading through it would fault.
    if (IS_INTRESOURCE(text)) {
      text_ = reinterpret_cast<LPCSTR>(text);
      return;
    }
    int32_t wideFormat = CharCode_WideFormat();
    // A counted text need not end with a terminator, so its length comes from the caller;
    // CodeStr_Length is asked only for texts that have one.
    uint64_t length = units >= 0 ? uint64_t(units) : CodeStr_Length(wideFormat, text);
    uint64_t need = length * 6 + 16;
    char* out = area_;
    // 82 units need 82 x 6 + 16 = 508 bytes and stay in the area; 83 need 514 and go to the heap.
    if (need > sizeof area_) {
      block_ = static_cast<char*>(ZK_ALLOC(need));
      // Wrappers check failed() before using get(), since text_ is still null here and would
      // otherwise look like an argument the caller left out.
      if (!block_) {
        failed_ = true;
        return;
      }
      out = block_;
    }
    int32_t charFormat = CharCode_CharFormat();
    int32_t n = ConvertCodeString(text, units, wideFormat, out, need, charFormat);
    int32_t unit = GetCodeUnitSize(charFormat);
    // The conversion's result is taken as bytes including the terminator, so 11 bytes with a
    // 1-byte unit give a length of 10. An empty text or a failed conversion gives 0 rather than a
    // negative count.
    length_ = n > unit ? (n - unit) / unit : 0;
    text_ = out;
  }
  // For a text that fitted in the area, or was null or a resource number, block_ is still null
  // here.
  ~NarrowText() { MemFree(block_); }
  // A copy would free the same heap block twice, and its text_ could point into the area of the
  // other object.
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;

  // Tells a failed allocation from a null argument; get() returns null for both.
  bool failed() const { return failed_; }
  LPCSTR get() const { return text_; }
  // Units of the converted text (counted texts).
  int length() const { return length_; }

 private:
  // The short texts live inside the object itself, so the pointer from get() is valid only as long
  // as the NarrowText is in scope. The wrappers keep theirs as locals until the system call has
  // returned.
  char area_[512];
  char* block_ = nullptr;
  LPCSTR text_ = nullptr;
  int length_ = 0;
  bool failed_ = false;
};

// Char-format text (at most `units` units, -1: up to its terminator) into a wide buffer of
// `destBytes`.
void ToWide(const char* text, int32_t units, void* dest, uint64_t destBytes) {
  // The limit on the source is in char units but the one on the destination is in bytes, which is
  // why callers holding a WCHAR count pass it times 2.
  ConvertCodeString(text, units, CharCode_CharFormat(), dest, destBytes, CharCode_WideFormat());
}

// Wide text (at most `units` units) into a char buffer of `destBytes`.
void ToNarrow(const WCHAR* text, int32_t units, char* dest, uint64_t destBytes) {
  ConvertCodeString(text, units, CharCode_WideFormat(), dest, destBytes, CharCode_CharFormat());
}

// Buffers of the A entry points that hand text back: a fixed area of the call when large
// enough, else a heap block.
class NarrowBuffer {
 public:
  // When the heap block cannot be made, data_ becomes null, so get() has to be checked before the
  // buffer is handed to the system.
  explicit NarrowBuffer(uint64_t bytes) {
    if (bytes > sizeof area_) {
      block_ = static_cast<char*>(ZK_ALLOC(bytes));
      data_ = block_;
    }
    // Starts as an empty text, so the buffer can be read as one even if the system writes nothing
    // into it.
    if (data_) data_[0] = 0;
  }
  ~NarrowBuffer() { MemFree(block_); }
  NarrowBuffer(const NarrowBuffer&) = delete;
  NarrowBuffer& operator=(const NarrowBuffer&) = delete;
  char* get() { return data_; }

 private:
  char area_[512];
  char* block_ = nullptr;
  // Points at the object's own area unless the constructor replaces it, so the object must not be
  // copied or moved.
  char* data_ = area_;
};

// DEVMODE between its two forms; only the two names differ (32 characters each).
constexpr size_t kWideHead = offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion);
// Both heads come to 38 bytes: from dmSpecVersion up to the form name there are only numbers,
// whose layout does not depend on the character type.
constexpr size_t kNarrowHead = offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion);
constexpr size_t kWideTail = sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels);
constexpr size_t kNarrowTail = sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels);
// The two conversions below copy these blocks with memcpy, using the wide size for both forms. If
// the layouts ever differed, they would write fields at the wrong place, so the build stops
// instead.
static_assert(kWideHead == kNarrowHead && kWideTail == kNarrowTail, "DEVMODE forms differ in their names only");

// Builds a complete narrow record from the caller's wide one: the two names are converted, the
// numeric blocks around them are copied as they are. The source is read only as far as its dmSize
// allows.
void DevModeToNarrow(const DEVMODEW* w, DEVMODEA* a) {
  // Fields beyond the end of a shorter source record stay zero.
  std::memset(a, 0, sizeof *a);
  ToNarrow(w->dmDeviceName, CCHDEVICENAME, reinterpret_cast<char*>(a->dmDeviceName), CCHDEVICENAME);
  // This block includes dmSize and dmDriverExtra, which describe the wide record at this point and
  // are replaced at the end.
  std::memcpy(&a->dmSpecVersion, &w->dmSpecVersion, kWideHead);
  ToNarrow(w->dmFormName, CCHFORMNAME, reinterpret_cast<char*>(a->dmFormName), CCHFORMNAME);
  // Only what the caller's record holds: older records end before the last fields.
  size_t size = w->dmSize < sizeof(DEVMODEW) ? w->dmSize : sizeof(DEVMODEW);
  // The subtraction is unsigned, so a record that ends before dmLogPixels must not reach it. A
  // dmSize of 188 copies 188 - 166 = 22 bytes, which ends just after dmDisplayFrequency.
  if (size > offsetof(DEVMODEW, dmLogPixels)) {
    std::memcpy(&a->dmLogPixels, &w->dmLogPixels, size - offsetof(DEVMODEW, dmLogPixels));
  }
  a->dmSize = sizeof(DEVMODEA);
  // Private driver data behind the wide record is not carried over. A count other than 0 would
  // make the system read past the end of the narrow record.
  a->dmDriverExtra = 0;
}

// The way back writes into the caller's record, whose dmSize must already be set: it decides how
// many of the trailing fields may be written.
void DevModeToWide(const DEVMODEA* a, DEVMODEW* w) {
  // Both values are saved first because the copy of the head below overwrites them with those of
  // the narrow record.
  WORD size = w->dmSize;
  WORD extra = w->dmDriverExtra;
  ToWide(reinterpret_cast<const char*>(a->dmDeviceName), CCHDEVICENAME, w->dmDeviceName, sizeof w->dmDeviceName);
  std::memcpy(&w->dmSpecVersion, &a->dmSpecVersion, kWideHead);
  ToWide(reinterpret_cast<const char*>(a->dmFormName), CCHFORMNAME, w->dmFormName, sizeof w->dmFormName);
  size_t room = size < sizeof(DEVMODEW) ? size : sizeof(DEVMODEW);
  // A caller with an older, shorter record gets only the fields it has room for, and nothing is
  // written behind its end.
  if (room > offsetof(DEVMODEW, dmLogPixels)) {
    std::memcpy(&w->dmLogPixels, &a->dmLogPixels, room - offsetof(DEVMODEW, dmLogPixels));
  }
  // The caller's record keeps describing its own size and its own driver data, not the 156 bytes
  // of the narrow form.
  w->dmSize = size;
  w->dmDriverExtra = extra;
}

// The two forms have names of different width, so the fields are carried over one by one. Times,
// sizes and attributes need no conversion.
void FindDataToWide(const WIN32_FIND_DATAA& a, WIN32_FIND_DATAW* w) {
  w->dwFileAttributes = a.dwFileAttributes;
  w->ftCreationTime = a.ftCreationTime;
  w->ftLastAccessTime = a.ftLastAccessTime;
  w->ftLastWriteTime = a.ftLastWriteTime;
  w->nFileSizeHigh = a.nFileSizeHigh;
  w->nFileSizeLow = a.nFileSizeLow;
  w->dwReserved0 = a.dwReserved0;
  w->dwReserved1 = a.dwReserved1;
  // The unit limits are the sizes of the source arrays, MAX_PATH and 14, so reading stops at their
  // ends even without a terminator.
  ToWide(a.cFileName, MAX_PATH, w->cFileName, sizeof w->cFileName);
  ToWide(a.cAlternateFileName, 14, w->cAlternateFileName, sizeof w->cAlternateFileName);
}

// The switch between the two roads. It is read at each call, and wrappers that work together, such
// as those for registering a class and handling its messages, rely on it giving the same answer
// throughout.
bool Wide() { return g_SystemApi.wideWorks != 0; }

// The narrow road of the folder queries: `result` is what the A entry returned for its work
// area of `areaBytes`. The folder is converted only when the system filled the area, and
// never cut: when it does not fit the caller's buffer, the result is the size it needs
// (terminator included), as the W entry's would be.
DWORD FolderToWide(const char* folder, DWORD result, DWORD areaBytes, LPWSTR buffer, DWORD bufferLength) {
  // Zero is the system's failure. A result of areaBytes or more means the folder did not fit the
  // work area, so its contents are not used and the system's number is passed on.
  if (result == 0 || result >= areaBytes) return result;
  // With no destination the conversion only reports the bytes it would need, terminator included.
  int32_t need = ConvertCodeString(folder, -1, CharCode_CharFormat(), nullptr, 0, CharCode_WideFormat());
  int32_t unit = GetCodeUnitSize(CharCode_WideFormat());
  if (need <= 0 || unit <= 0) return 0;
  // For C:\Temp the need is 16 bytes. A buffer of 7 characters has 14, so the result is 8, the
  // size to ask for; a null buffer gets the same answer.
  if (!buffer || uint64_t(need) > uint64_t(bufferLength) * 2) return DWORD(need / unit);
  ToWide(folder, -1, buffer, uint64_t(bufferLength) * 2);
  // On success the terminator is not counted, so the same folder in a buffer of 8 characters gives
  // 7. Callers can tell the two cases apart by comparing the result with their buffer length.
  return DWORD(need / unit - 1);
}

// Shared work area of WinAPI_GetMenuItemInfo (main thread only).
char g_menuItemText[1024];

}  // namespace

DWORD WinAPI_CharLowerBuff(LPWSTR text, DWORD length) {
  if (Wide()) return g_SystemApi.CharLowerBuffW(text, length);
  CodeStr_ToLower(CharCode_WideFormat(), text);
  return length;
}

HDC WinAPI_CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW* mode) {
  if (Wide()) return g_SystemApi.CreateDCW(driver, device, output, mode);
  NarrowText a(driver), b(device), c(output);
  if (a.failed() || b.failed() || c.failed()) return nullptr;
  DEVMODEA narrowMode;
  // The narrow record is filled only when there is a mode; otherwise it stays uninitialised and
  // null is passed in its place, which keeps the driver's default settings.
  if (mode) DevModeToNarrow(mode, &narrowMode);
  return g_SystemApi.CreateDCA(a.get(), b.get(), c.get(), mode ? &narrowMode : nullptr);
}

HANDLE WinAPI_CreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (Wide()) return g_SystemApi.CreateFileW(fileName, access, shareMode, security, disposition, flags, templateFile);
  NarrowText name(fileName);
  // CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so a text that could not be
  // converted has to look the same to callers.
  if (name.failed()) return INVALID_HANDLE_VALUE;
  return g_SystemApi.CreateFileA(name.get(), access, shareMode, security, disposition, flags, templateFile);
}

HFONT WinAPI_CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                        DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  if (Wide()) {
    return g_SystemApi.CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                   charSet, outPrecision, clipPrecision, quality, pitchAndFamily, faceName);
  }
  NarrowText face(faceName);
  if (face.failed()) return nullptr;
  return g_SystemApi.CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                                 outPrecision, clipPrecision, quality, pitchAndFamily, face.get());
}

HWND WinAPI_CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (Wide()) {
    return g_SystemApi.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu,
                                       instance, param);
  }
  // The class name may be the atom from WinAPI_RegisterClassEx, which NarrowText passes through; a
  // null window name stays null.
  NarrowText cls(className), name(windowName);
  if (cls.failed() || name.failed()) return nullptr;
  return g_SystemApi.CreateWindowExA(exStyle, cls.get(), name.get(), style, x, y, width, height, parent, menu,
                                     instance, param);
}

// The message arguments go through unchanged. The A procedure fits here because the narrow road
// also registers its classes with RegisterClassExA, so the messages arrive in that form.
LRESULT WinAPI_DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Wide()) return g_SystemApi.DefWindowProcW(window, message, wParam, lParam);
  return g_SystemApi.DefWindowProcA(window, message, wParam, lParam);
}

BOOL WinAPI_DeleteFile(LPCWSTR fileName) {
  if (Wide()) return g_SystemApi.DeleteFileW(fileName);
  NarrowText name(fileName);
  if (name.failed()) return FALSE;
  return g_SystemApi.DeleteFileA(name.get());
}

LRESULT WinAPI_DispatchMessage(const MSG* message) {
  if (Wide()) return g_SystemApi.DispatchMessageW(message);
  return g_SystemApi.DispatchMessageA(message);
}

UINT WinAPI_DragQueryFile(HDROP drop, UINT index, LPWSTR file, UINT count) {
  if (Wide()) return g_SystemApi.DragQueryFileW(drop, index, file, count);
  // A null buffer asks for a number only, such as the length of a name, so there is nothing to
  // convert and no work area is needed.
  if (!file) return g_SystemApi.DragQueryFileA(drop, index, nullptr, count);
  char name[1024];
  UINT result = g_SystemApi.DragQueryFileA(drop, index, name, sizeof name);
  if (result > 0 && result < sizeof name) ToWide(name, -1, file, uint64_t(count) * 2);
  return result;
}

BOOL WinAPI_EnumDisplayDevices(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW displayDevice, DWORD flags) {
  if (Wide()) return g_SystemApi.EnumDisplayDevicesW(device, index, displayDevice, flags);
  NarrowText name(device);
  if (name.failed()) return FALSE;
  DISPLAY_DEVICEA a;
  std::memset(&a, 0, sizeof a);
  // The system reads cb to learn which form of the record it was given, so it must be the narrow
  // size, not the one in the caller's record.
  a.cb = sizeof a;
  BOOL result = g_SystemApi.EnumDisplayDevicesA(name.get(), index, &a, flags);
  // On failure the caller's record is left as it was. On success its cb is kept, since only the
  // fields below are written.
  if (result) {
    displayDevice->StateFlags = a.StateFlags;
    // Each source limit is the size of its array in bytes, which for the narrow form is also its
    // number of units.
    ToWide(a.DeviceName, sizeof a.DeviceName, displayDevice->DeviceName, sizeof displayDevice->DeviceName);
    ToWide(a.DeviceString, sizeof a.DeviceString, displayDevice->DeviceString, sizeof displayDevice->DeviceString);
    ToWide(a.DeviceID, sizeof a.DeviceID, displayDevice->DeviceID, sizeof displayDevice->DeviceID);
    ToWide(a.DeviceKey, sizeof a.DeviceKey, displayDevice->DeviceKey, sizeof displayDevice->DeviceKey);
  }
  return result;
}

BOOL WinAPI_EnumDisplaySettings(LPCWSTR device, DWORD modeNumber, DEVMODEW* mode) {
  if (Wide()) return g_SystemApi.EnumDisplaySettingsW(device, modeNumber, mode);
  NarrowText name(device);
  if (name.failed()) return FALSE;
  DEVMODEA a;
  std::memset(&a, 0, sizeof a);
  // The system writes no more than dmSize announces. The caller's own dmSize comes into play in
  // DevModeToWide.
  a.dmSize = sizeof a;
  BOOL result = g_SystemApi.EnumDisplaySettingsA(name.get(), modeNumber, &a);
  if (result) DevModeToWide(&a, mode);
  return result;
}

int WinAPI_EnumFontFamiliesEx(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW proc, LPARAM lParam, DWORD flags) {
  if (Wide()) return g_SystemApi.EnumFontFamiliesExW(dc, logFont, proc, lParam, flags);
  // The callback expects wide font records, and the narrow road has no translation for it: proc is
  // not called and the result is -1.
  return -1;
}

HANDLE WinAPI_FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW findData) {
  if (Wide()) return g_SystemApi.FindFirstFileW(pattern, findData);
  NarrowText name(pattern);
  // Callers compare the result with INVALID_HANDLE_VALUE, so null would pass for a search handle.
  if (name.failed()) return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA a;
  HANDLE find = g_SystemApi.FindFirstFileA(name.get(), &a);
  // The caller's record is written only when something was found; the narrow one holds no usable
  // data otherwise.
  if (find != INVALID_HANDLE_VALUE) FindDataToWide(a, findData);
  return find;
}

BOOL WinAPI_FindNextFile(HANDLE find, LPWIN32_FIND_DATAW findData) {
  // The handle comes from WinAPI_FindFirstFile, which follows the same switch, so a search is
  // continued with the same form it was opened with.
  if (Wide()) return g_SystemApi.FindNextFileW(find, findData);
  WIN32_FIND_DATAA a;
  BOOL result = g_SystemApi.FindNextFileA(find, &a);
  if (result) FindDataToWide(a, findData);
  return result;
}

HWND WinAPI_FindWindow(LPCWSTR className, LPCWSTR windowName) {
  if (Wide()) return g_SystemApi.FindWindowW(className, windowName);
  NarrowText cls(className), name(windowName);
  if (cls.failed() || name.failed()) return nullptr;
  return g_SystemApi.FindWindowA(cls.get(), name.get());
}

DWORD WinAPI_GetCharacterPlacement(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results,
                                   DWORD flags) {
  if (Wide()) return g_SystemApi.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
  // Zero is this function's failure value; the narrow road does not touch the results record.
  return 0;
}

DWORD WinAPI_GetCurrentDirectory(DWORD bufferLength, LPWSTR buffer) {
  if (Wide()) return g_SystemApi.GetCurrentDirectoryW(bufferLength, buffer);
  char folder[1024];
  // The system gets the size of the work area, not the caller's. FolderToWide then measures the
  // converted folder against bufferLength.
  DWORD result = g_SystemApi.GetCurrentDirectoryA(sizeof folder, folder);
  return FolderToWide(folder, result, sizeof folder, buffer, bufferLength);
}

DWORD WinAPI_GetGlyphOutline(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                             LPVOID buffer, const MAT2* matrix) {
  if (Wide()) return g_SystemApi.GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
  // The character is a single code, not a text, so it is converted by value; the glyph data that
  // comes back holds no text and goes straight into the caller's buffer.
  UINT code = ConvertCharCode(character, CharCode_WideFormat(), CharCode_CharFormat());
  return g_SystemApi.GetGlyphOutlineA(dc, code, format, metrics, bufferSize, buffer, matrix);
}

BOOL WinAPI_GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  if (Wide()) return g_SystemApi.GetMenuItemInfoW(menu, item, byPosition, info);
  // Equal sizes let the record be passed with a cast and copied with memcpy below; only the
  // meaning of dwTypeData differs.
  static_assert(sizeof(MENUITEMINFOA) == sizeof(MENUITEMINFOW), "the two forms differ in the text pointer only");
  // The converting path is for MIIM_TYPE with MFT_STRING and a text buffer. The other requests,
  // such as one with a null dwTypeData that asks for the length, use the caller's record directly.
  if (!(info->fMask & MIIM_TYPE) || info->fType != MFT_STRING || !info->dwTypeData) {
    return g_SystemApi.GetMenuItemInfoA(menu, item, byPosition, reinterpret_cast<LPMENUITEMINFOA>(info));
  }
  MENUITEMINFOA a;
  std::memcpy(&a, info, sizeof a);
  // The request is a copy of the caller's with the shared area as its text buffer. Its contents
  // last only until the next call, so they are converted before returning.
  a.dwTypeData = g_menuItemText;
  a.cch = sizeof g_menuItemText;
  BOOL result = g_SystemApi.GetMenuItemInfoA(menu, item, byPosition, &a);
  if (result) {
    // The caller's pointer and capacity are saved before the copy below overwrites them; without
    // this, info would be left pointing at the shared area.
    LPWSTR text = info->dwTypeData;
    UINT room = info->cch;
    std::memcpy(info, &a, sizeof a);
    info->dwTypeData = text;
    ToWide(g_menuItemText, -1, text, uint64_t(room) * 2);
    // The system's count was in char units. It is taken again from the converted text, so it
    // matches what the caller can read in its buffer.
    info->cch = UINT(CodeStr_Length(CharCode_WideFormat(), text));
  }
  return result;
}

HMODULE WinAPI_GetModuleHandle(LPCWSTR moduleName) {
  if (Wide()) return g_SystemApi.GetModuleHandleW(moduleName);
  // A null name stays null, which asks for the module of the running program.
  NarrowText name(moduleName);
  if (name.failed()) return nullptr;
  return g_SystemApi.GetModuleHandleA(name.get());
}

BOOL WinAPI_GetMonitorInfo(HMONITOR monitor, LPMONITORINFO info) {
  if (Wide()) return g_SystemApi.GetMonitorInfoW(monitor, info);
  // The plain MONITORINFO has no text and is the same in both forms, so the caller's record can be
  // used directly. Only the extended one, with the device name, needs conversion.
  if (info->cbSize < sizeof(MONITORINFOEXW)) return g_SystemApi.GetMonitorInfoA(monitor, info);
  MONITORINFOEXA a;
  std::memset(&a, 0, sizeof a);
  a.cbSize = sizeof a;
  BOOL result = g_SystemApi.GetMonitorInfoA(monitor, &a);
  if (result) {
    // The cast is covered by the cbSize test above: the caller has announced room for the extended
    // record. Its cbSize is not changed.
    MONITORINFOEXW* w = reinterpret_cast<MONITORINFOEXW*>(info);
    w->rcMonitor = a.rcMonitor;
    w->rcWork = a.rcWork;
    w->dwFlags = a.dwFlags;
    ToWide(a.szDevice, CCHDEVICENAME, w->szDevice, sizeof w->szDevice);
  }
  return result;
}

UINT WinAPI_GetTempFileName(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (Wide()) return g_SystemApi.GetTempFileNameW(pathName, prefix, unique, tempFileName);
  NarrowText path(pathName), start(prefix);
  if (path.failed() || start.failed()) return 0;
  // One byte more than the path limit, all zero, so the name is terminated even at full length.
  char name[MAX_PATH + 1] = {};
  UINT result = g_SystemApi.GetTempFileNameA(path.get(), start.get(), unique, name);
  // The caller's buffer must hold MAX_PATH characters, as the size is not passed in. It is left
  // untouched when the result is 0.
  if (result != 0) ToWide(name, MAX_PATH, tempFileName, MAX_PATH * 2);
  return result;
}

DWORD WinAPI_GetTempPath(DWORD bufferLength, LPWSTR buffer) {
  if (Wide()) return g_SystemApi.GetTempPathW(bufferLength, buffer);
  // MAX_PATH + 1 is the largest size the system asks for here, terminator included, so the work
  // area does not depend on the caller's buffer.
  char path[MAX_PATH + 1];
  DWORD result = g_SystemApi.GetTempPathA(sizeof path, path);
  return FolderToWide(path, result, sizeof path, buffer, bufferLength);
}

BOOL WinAPI_GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  if (Wide()) return g_SystemApi.GetTextExtentPoint32W(dc, text, count, size);
  // NarrowText takes -1 as "up to the terminator", so a negative count is turned into 0, an empty
  // text, instead of measuring the whole string.
  NarrowText narrow(text, count < 0 ? 0 : count);
  if (narrow.failed()) return FALSE;
  // The converted length is passed, not count: a character that becomes two bytes has a count of 1
  // but a length of 2, and the A entry point counts bytes.
  return g_SystemApi.GetTextExtentPoint32A(dc, narrow.get(), narrow.length(), size);
}

// The four character fields are one byte wide in the narrow form and two in the wide one, which
// shifts the fields after them. The record is therefore copied field by field and cannot be cast.
BOOL WinAPI_GetTextMetrics(HDC dc, LPTEXTMETRICW metrics) {
  if (Wide()) return g_SystemApi.GetTextMetricsW(dc, metrics);
  TEXTMETRICA a;
  BOOL result = g_SystemApi.GetTextMetricsA(dc, &a);
  if (result) {
    metrics->tmHeight = a.tmHeight;
    metrics->tmAscent = a.tmAscent;
    metrics->tmDescent = a.tmDescent;
    metrics->tmInternalLeading = a.tmInternalLeading;
    metrics->tmExternalLeading = a.tmExternalLeading;
    metrics->tmAveCharWidth = a.tmAveCharWidth;
    metrics->tmMaxCharWidth = a.tmMaxCharWidth;
    metrics->tmWeight = a.tmWeight;
    metrics->tmOverhang = a.tmOverhang;
    metrics->tmDigitizedAspectX = a.tmDigitizedAspectX;
    metrics->tmDigitizedAspectY = a.tmDigitizedAspectY;
    metrics->tmFirstChar = a.tmFirstChar;
    metrics->tmLastChar = a.tmLastChar;
    metrics->tmDefaultChar = a.tmDefaultChar;
    metrics->tmBreakChar = a.tmBreakChar;
    metrics->tmItalic = a.tmItalic;
    metrics->tmUnderlined = a.tmUnderlined;
    metrics->tmStruckOut = a.tmStruckOut;
    metrics->tmPitchAndFamily = a.tmPitchAndFamily;
    metrics->tmCharSet = a.tmCharSet;
  }
  return result;
}

BOOL WinAPI_GetVersionEx(LPOSVERSIONINFOW info) {
  if (!info) return 0;
  if (Wide()) return g_SystemApi.GetVersionExW(info);
  // The caller's size tells which record it passed. With 276 bytes only the basic fields exist;
  // from 284 on the service pack numbers, suite mask and product type can be written too.
  bool extended = info->dwOSVersionInfoSize >= sizeof(OSVERSIONINFOEXW);
  OSVERSIONINFOEXA a;
  std::memset(&a, 0, sizeof a);
  // The system accepts only the exact size of one of its two forms, so the narrow request asks for
  // the same kind of record as the caller's.
  a.dwOSVersionInfoSize = extended ? sizeof(OSVERSIONINFOEXA) : sizeof(OSVERSIONINFOA);
  BOOL result = g_SystemApi.GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a));
  if (result) {
    info->dwMajorVersion = a.dwMajorVersion;
    info->dwMinorVersion = a.dwMinorVersion;
    info->dwBuildNumber = a.dwBuildNumber;
    info->dwPlatformId = a.dwPlatformId;
    ToWide(a.szCSDVersion, sizeof a.szCSDVersion, info->szCSDVersion, sizeof info->szCSDVersion);
    // Writing these fields into a basic record would run past its end.
    if (extended) {
      OSVERSIONINFOEXW* w = reinterpret_cast<OSVERSIONINFOEXW*>(info);
      w->wServicePackMajor = a.wServicePackMajor;
      w->wServicePackMinor = a.wServicePackMinor;
      w->wSuiteMask = a.wSuiteMask;
      w->wProductType = a.wProductType;
      w->wReserved = a.wReserved;
    }
  }
  return result;
}

LONG_PTR WinAPI_GetWindowLongPtr(HWND window, int index) {
  // The form matters for GWLP_WNDPROC: the value that comes back suits callers of the same form, W
  // or A.
  if (Wide()) return g_SystemApi.GetWindowLongPtrW(window, index);
  return g_SystemApi.GetWindowLongPtrA(window, index);
}

BOOL WinAPI_IsDialogMessage(HWND dialog, LPMSG message) {
  if (Wide()) return g_SystemApi.IsDialogMessageW(dialog, message);
  return g_SystemApi.IsDialogMessageA(dialog, message);
}

HCURSOR WinAPI_LoadCursor(HINSTANCE instance, LPCWSTR cursorName) {
  if (Wide()) return g_SystemApi.LoadCursorW(instance, cursorName);
  // The name is cast, not converted, so on the narrow road it must be a resource number such as
  // IDC_ARROW, whose pointer value is the same in both forms.
  return g_SystemApi.LoadCursorA(instance, reinterpret_cast<LPCSTR>(cursorName));
}

HICON WinAPI_LoadIcon(HINSTANCE instance, LPCWSTR iconName) {
  if (Wide()) return g_SystemApi.LoadIconW(instance, iconName);
  // As with cursors, a resource number such as IDI_APPLICATION is expected, since no text is
  // converted.
  return g_SystemApi.LoadIconA(instance, reinterpret_cast<LPCSTR>(iconName));
}

int WinAPI_MessageBox(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (Wide()) return g_SystemApi.MessageBoxW(window, text, caption, type);
  NarrowText body(text), title(caption);
  // Zero is MessageBox's own failure value and matches none of the buttons.
  if (body.failed() || title.failed()) return 0;
  return g_SystemApi.MessageBoxA(window, body.get(), title.get(), type);
}

void WinAPI_OutputDebugString(LPCWSTR text) {
  if (Wide()) {
    g_SystemApi.OutputDebugStringW(text);
    return;
  }
  NarrowText narrow(text);
  // There is no result to report a failure with, so a text that cannot be converted is dropped.
  if (!narrow.failed()) g_SystemApi.OutputDebugStringA(narrow.get());
}

BOOL WinAPI_PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (Wide()) return g_SystemApi.PeekMessageW(message, window, filterMin, filterMax, remove);
  // Messages taken here should go on to WinAPI_DispatchMessage, which follows the same switch. A
  // WM_CHAR fetched in the A form carries a char-format code that the W form would read as a wide
  // one.
  return g_SystemApi.PeekMessageA(message, window, filterMin, filterMax, remove);
}

BOOL WinAPI_PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Wide()) return g_SystemApi.PostMessageW(window, message, wParam, lParam);
  return g_SystemApi.PostMessageA(window, message, wParam, lParam);
}

LONG WinAPI_RegEnumKey(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  if (Wide()) return g_SystemApi.RegEnumKeyW(key, index, name, nameLength);
  // nameLength counts characters, and the extra byte leaves a zero-length request with a buffer
  // too. A usual 256 gives 257 bytes, which needs no heap block.
  NarrowBuffer area(nameLength + 1);
  // The registry functions return the error code itself, so this is what a caller sees instead of
  // a null or FALSE.
  if (!area.get()) return ERROR_NOT_ENOUGH_MEMORY;
  LONG result = g_SystemApi.RegEnumKeyA(key, index, area.get(), nameLength);
  // The name is written only on success; on ERROR_NO_MORE_ITEMS, which ends an enumeration, the
  // caller's buffer keeps its contents.
  if (result == ERROR_SUCCESS) ToWide(area.get(), int32_t(nameLength), name, uint64_t(nameLength) * 2);
  return result;
}

LONG WinAPI_RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (Wide()) return g_SystemApi.RegOpenKeyExW(key, subKey, options, desired, result);
  NarrowText name(subKey);
  if (name.failed()) return ERROR_NOT_ENOUGH_MEMORY;
  return g_SystemApi.RegOpenKeyExA(key, name.get(), options, desired, result);
}

LONG WinAPI_RegOpenKey(HKEY key, LPCWSTR subKey, PHKEY result) {
  if (Wide()) return g_SystemApi.RegOpenKeyW(key, subKey, result);
  NarrowText name(subKey);
  if (name.failed()) return ERROR_NOT_ENOUGH_MEMORY;
  return g_SystemApi.RegOpenKeyA(key, name.get(), result);
}

LONG WinAPI_RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD dataSize) {
  if (Wide()) return g_SystemApi.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
  // A null value name stays null, which asks for the key's default value.
  NarrowText name(valueName);
  if (name.failed()) return ERROR_NOT_ENOUGH_MEMORY;
  return g_SystemApi.RegQueryValueExA(key, name.get(), reserved, type, data, dataSize);
}

ATOM WinAPI_RegisterClassEx(const WNDCLASSEXW* windowClass) {
  if (Wide()) return g_SystemApi.RegisterClassExW(windowClass);
  // The menu name may be a resource number and the class name an atom; both pass through. The
  // record below points into these two objects, so they must outlive the call that registers it.
  NarrowText menuName(windowClass->lpszMenuName), className(windowClass->lpszClassName);
  if (menuName.failed() || className.failed()) return 0;
  // The record is not cleared first, so each of its 12 fields must be set below; one left out
  // would hand the system a random value.
  WNDCLASSEXA a;
  a.cbSize = sizeof a;
  a.style = windowClass->style;
  // Registering through the A entry point makes the system send this procedure its messages in the
  // A form. Its fallback, WinAPI_DefWindowProc, uses the same one.
  a.lpfnWndProc = windowClass->lpfnWndProc;
  a.cbClsExtra = windowClass->cbClsExtra;
  a.cbWndExtra = windowClass->cbWndExtra;
  a.hInstance = windowClass->hInstance;
  a.hIcon = windowClass->hIcon;
  a.hCursor = windowClass->hCursor;
  a.hbrBackground = windowClass->hbrBackground;
  a.lpszMenuName = menuName.get();
  a.lpszClassName = className.get();
  a.hIconSm = windowClass->hIconSm;
  return g_SystemApi.RegisterClassExA(&a);
}

LRESULT WinAPI_SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Wide()) return g_SystemApi.SendMessageW(window, message, wParam, lParam);
  return g_SystemApi.SendMessageA(window, message, wParam, lParam);
}

BOOL WinAPI_SetCurrentDirectory(LPCWSTR pathName) {
  if (Wide()) return g_SystemApi.SetCurrentDirectoryW(pathName);
  NarrowText path(pathName);
  if (path.failed()) return FALSE;
  return g_SystemApi.SetCurrentDirectoryA(path.get());
}

LONG_PTR WinAPI_SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  if (Wide()) return g_SystemApi.SetWindowLongPtrW(window, index, value);
  // With GWLP_WNDPROC the form used here also decides in which form the new procedure gets its
  // messages, so it has to match the rest of the window code.
  return g_SystemApi.SetWindowLongPtrA(window, index, value);
}

// The value is 32 bits wide; pointers and handles need WinAPI_SetWindowLongPtr, or a 64-bit build
// would cut them.
LONG WinAPI_SetWindowLong(HWND window, int index, LONG value) {
  if (Wide()) return g_SystemApi.SetWindowLongW(window, index, value);
  return g_SystemApi.SetWindowLongA(window, index, value);
}

BOOL WinAPI_SystemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) {
  if (Wide()) return g_SystemApi.SystemParametersInfoW(action, uiParam, pvParam, winIni);
  return g_SystemApi.SystemParametersInfoA(action, uiParam, pvParam, winIni);
}

BOOL WinAPI_TextOut(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (Wide()) return g_SystemApi.TextOutW(dc, x, y, text, count);
  // A negative count draws nothing here, because -1 would make NarrowText run to the terminator.
  NarrowText narrow(text, count < 0 ? 0 : count);
  if (narrow.failed()) return FALSE;
  return g_SystemApi.TextOutA(dc, x, y, narrow.get(), narrow.length());
}

int WinAPI_TranslateAccelerator(HWND window, HACCEL accelerators, LPMSG message) {
  if (Wide()) return g_SystemApi.TranslateAcceleratorW(window, accelerators, message);
  return g_SystemApi.TranslateAcceleratorA(window, accelerators, message);
}

BOOL WinAPI_UnregisterClass(LPCWSTR className, HINSTANCE instance) {
  if (Wide()) return g_SystemApi.UnregisterClassW(className, instance);
  // The class can be named by text or by its atom, as in WinAPI_CreateWindowEx.
  NarrowText cls(className);
  if (cls.failed()) return FALSE;
  return g_SystemApi.UnregisterClassA(cls.get(), instance);
}

// The wide record is input only, so it is copied into a narrow one and nothing is carried back.
// Which fields are compared, and how, is up to typeMask and conditionMask, which are the same in
// both forms.
BOOL WinAPI_VerifyVersionInfo(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
  if (Wide()) return g_SystemApi.VerifyVersionInfoW(info, typeMask, conditionMask);
  OSVERSIONINFOEXA a;
  std::memset(&a, 0, sizeof a);
  a.dwOSVersionInfoSize = sizeof a;
  a.dwMajorVersion = info->dwMajorVersion;
  a.dwMinorVersion = info->dwMinorVersion;
  a.dwBuildNumber = info->dwBuildNumber;
  a.dwPlatformId = info->dwPlatformId;
  // 128 is the number of units in the source array, so reading stops there even without a
  // terminator.
  ToNarrow(info->szCSDVersion, 128, a.szCSDVersion, sizeof a.szCSDVersion);
  a.wServicePackMajor = info->wServicePackMajor;
  a.wServicePackMinor = info->wServicePackMinor;
  a.wSuiteMask = info->wSuiteMask;
  a.wProductType = info->wProductType;
  a.wReserved = info->wReserved;
  return g_SystemApi.VerifyVersionInfoA(&a, typeMask, conditionMask);
}

namespace {

// A GUID as four 32-bit words in 8-byte slots.
void PackGuid(const GUID& id, uint64_t* slots) {
  uint32_t words[4];
  words[0] = id.Data1;
  // Data2 takes the low half and Data3 the high half: 0x1234 and 0x5678 give 0x56781234.
  // UnpackGuid relies on this order.
  words[1] = uint32_t(id.Data2) | uint32_t(id.Data3) << 16;
  std::memcpy(&words[2], id.Data4, 8);
  // Each word is widened with zeros, so the upper half of a slot is empty.
  for (int i = 0; i < 4; i++) slots[i] = words[i];
}

// Undoes PackGuid: the casts cut each slot back to the width of its field, and Data4 is copied as
// bytes so that their order is kept.
GUID UnpackGuid(const uint64_t* slots) {
  GUID id;
  id.Data1 = uint32_t(slots[0]);
  id.Data2 = uint16_t(slots[1]);
  id.Data3 = uint16_t(slots[1] >> 16);
  uint32_t tail[2] = {uint32_t(slots[2]), uint32_t(slots[3])};
  std::memcpy(id.Data4, tail, 8);
  return id;
}

}  // namespace

HRESULT WinAPI_CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID* object,
                                int32_t mainThread) {
  // Without mainThread the object is made on the calling thread and so belongs to that thread's
  // COM apartment; otherwise the call is packed into a request and made on the main thread.
  if (!mainThread) return g_SystemApi.CoCreateInstance(classId, outer, context, interfaceId, object);
  MainThreadRequest request;
  std::memset(&request, 0, sizeof request);
  request.function = WinAPI_CoCreateInstanceReplay;
  // The slots are an agreement with WinAPI_CoCreateInstanceReplay: class id in 0 to 3, outer in 4,
  // context in 5, interface id in 6 to 9, result pointer in 10. A change here has to be made there
  // as well.
  PackGuid(classId, request.arguments);
  request.arguments[4] = uint64_t(reinterpret_cast<uintptr_t>(outer));
  request.arguments[5] = context;
  PackGuid(interfaceId, request.arguments + 6);
  // Only the address travels, and the replay writes the new object through it, so the caller's
  // variable must stay alive until the request has been carried out.
  request.arguments[10] = uint64_t(reinterpret_cast<uintptr_t>(object));
  return HRESULT(RequestMainThreadCall(&request));
}

int32_t WinAPI_CoCreateInstanceReplay(MainThreadRequest* request) {
  const uint64_t* slot = request->arguments;
  GUID classId = UnpackGuid(slot);
  // The interface id starts at slot 6, behind the class id's four slots, outer and the context.
  GUID interfaceId = UnpackGuid(slot + 6);
  LPUNKNOWN outer = reinterpret_cast<LPUNKNOWN>(uintptr_t(slot[4]));
  LPVOID* object = reinterpret_cast<LPVOID*>(uintptr_t(slot[10]));
  // HRESULT is 32 bits wide, so the cast keeps failure codes intact; WinAPI_CoCreateInstance casts
  // the value back.
  return int32_t(g_SystemApi.CoCreateInstance(classId, outer, DWORD(slot[5]), interfaceId, object));
}

int WinAPI_lstrcmp(LPCWSTR a, LPCWSTR b) {
  if (Wide()) return g_SystemApi.lstrcmpW(a, b);
  return CodeStr_Compare(CharCode_WideFormat(), a, b);
}

LPWSTR WinAPI_lstrcpy(LPWSTR dest, LPCWSTR source) {
  if (Wide()) return g_SystemApi.lstrcpyW(dest, source);
  // No size is passed, so dest must have room for the whole source and its terminator.
  CodeStr_Copy(CharCode_WideFormat(), dest, source);
  return dest;
}

LPWSTR WinAPI_lstrcpyn(LPWSTR dest, LPCWSTR source, int maxLength) {
  if (Wide()) return g_SystemApi.lstrcpynW(dest, source, maxLength);
  // With no room for even a terminator nothing is written, and dest is returned as it was.
  if (maxLength <= 0) return dest;
  int32_t unit = GetCodeUnitSize(CharCode_WideFormat());
  // maxLength counts characters, terminator included, while the bounded copy takes bytes: 10
  // characters of 2 bytes give 20. If the format reports no unit size, 2 is used.
  CodeStr_CopyBounded(CharCode_WideFormat(), dest, uint64_t(maxLength) * uint64_t(unit > 0 ? unit : 2), source);
  return dest;
}

int WinAPI_lstrlen(LPCWSTR text) {
  if (Wide()) return g_SystemApi.lstrlenW(text);
  // A null text has length 0, as with the system's lstrlen, so it never reaches CodeStr_Length.
  return text ? int(CodeStr_Length(CharCode_WideFormat(), text)) : 0;
}
