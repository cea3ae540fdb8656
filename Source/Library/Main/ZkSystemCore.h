// ZkSystemCore: the process-wide flags the rest of the library consults: the end request
// (tested by the frame processing and the present), the last error (code and text of the
// latest error logged with a code), the asynchronous-load mode (whether load functions queue
// their work for the loading workers), a formatted fatal error, and the public clipboard
// calls.
// Depends on: ZkPrint (the fatal error's text), ZkSystem (the fatal error stop and the
// clipboard's platform half).
#pragma once

#include "ZkCommon.h"

constexpr int32_t LAST_ERROR_TEXT_UNITS = 4096;  // 8192 bytes

struct SystemCoreState {
  int32_t endRequest;     // 1 once the end of the program has been requested
  int32_t asyncLoadMode;  // not 0 while load functions run asynchronously; 0 at start
  int32_t lastErrorCode;
  ZkWChar lastErrorText[LAST_ERROR_TEXT_UNITS];  // wchar_t format, NUL-terminated
};
extern SystemCoreState g_SystemCore;

// Sets the end request; 0.
int32_t RequestLibraryEnd();
// The end request (1 once set).
int32_t IsLibraryEndRequested();
// Clears the end request (the start-up does, right after loading the system API table); 0.
int32_t ClearLibraryEndRequest();
// Stores the code and the text (wchar_t format, cut to fit 8192 bytes with its terminator;
// null stores an empty text); 0.
int32_t StoreLastError(int32_t code, const ZkWChar* text);
// The last stored error code (0 when none was stored).
int32_t GetLastErrorCode();
// The last stored error text, never null.
const ZkWChar* GetLastErrorText();
// 1 when the mode is on, else 0.
int32_t GetASyncLoadMode();
// Stores the flag unchanged; 0.
int32_t ChangeASyncLoadMode(int32_t flag);
// Formats a UTF-16LE format string with the library's printf engine (char-text arguments
// in the current char format, wide-text arguments in the current wchar_t format) into 1024
// units and stops the program with it (the fatal error stop). Never returns.
[[noreturn]] void RaiseErrorFormatUTF16LE(const ZkWChar* format, ...);
// The clipboard's text in the wchar_t format, passed through from the platform half: 0 when
// copied (at most capacityUnits - 1 units and a terminator), with a null buffer the bytes
// the text needs plus 1, -1 when there is no text.
int32_t ReadClipboardText(ZkWChar* buffer, int64_t capacityUnits);
// Puts the text on the clipboard; the platform half's result.
int32_t WriteClipboardText(const ZkWChar* text);
