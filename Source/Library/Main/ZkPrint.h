// ZkPrint: the library's own printf engine. It writes into a caller's buffer in any
// TextCodeFormat, takes its format string in that same format, converts %s/%S and %c/%C
// arguments from their own format, and turns numbers (floating point included) into digits
// itself, from the exact value of a double: an exact half rounds down, exponents have three
// digits, NaN and infinity print as texts built from "1.#QNAN" and "1.#INF". It is not the
// C runtime's printf. A precision asks for digits, not memory: those past the room of the
// output are never made.
// Depends on: ZkChar, ZkCodeStr, ZkMemory (work copies of long format strings and long
// converted strings).
//
// Conversions: flags ' ' # + - 0, width and precision (digits or *), sizes h l ll w I I32
// I64, and c C d i o u x X e E f g G a A p s S n Z. Sizes are in units of the output
// format, terminator included. A call is a char call (wideCall 0: %c/%s take char-format
// text, %C/%S wide-format text) or a wide call (wideCall 1: the other way round).
#pragma once

#include <cstdarg>

#include "ZkCommon.h"

// Units written, terminator not counted; 0 when not even a terminator fits (nothing is
// written); -1 when the work copy of the format string cannot be allocated. Output that
// does not fit is cut after the last character that fits with its terminator.
int32_t CodeStr_FormatEngine(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                             int64_t sizeUnits, const void* format, va_list args);
int32_t CodeStr_PrintN(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                       int64_t sizeUnits, const void* format, ...);
// Unbounded (0x7FFFFFFF units): for internal text only.
int32_t CodeStr_Print(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                      const void* format, ...);
int32_t CodeStr_PrintV(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                       const void* format, va_list args);

// Bound to CharCodeState: a char call into the current char format, and wide calls into
// the current wide format.
int32_t BaseFn_PrintN(char* buffer, int64_t sizeUnits, const char* format, ...);
int32_t BaseFn_WidePrintN(ZkWChar* buffer, int64_t sizeUnits, const ZkWChar* format, ...);
int32_t BaseFn_WidePrint(ZkWChar* buffer, const ZkWChar* format, ...);
int32_t BaseFn_WidePrintV(ZkWChar* buffer, int64_t sizeUnits, const ZkWChar* format, va_list args);
