// ZkBaseFn: the base functions the library routes its memory, math and string calls
// through: byte-loop memory functions, float/double fronts of the standard math routines,
// 128-bit multiplication and division for the timers, the string functions of ZkCodeStr
// bound to the current char or wide format, and the current-folder calls.
// Depends on: ZkChar, ZkCodeStr; the current-folder calls (Windows half ZkBaseFnWin.cpp)
// on ZkWinAPI and the system API table.
// The settings of CharCodeState are in ZkChar.h, the print wrappers in ZkPrint.h.
#pragma once

#include "ZkCommon.h"

// Memory: byte loops, usable at any time (also before the library has started).
void* BaseFn_MemCopy(void* dest, const void* source, uint64_t n);
// Overlapping blocks are handled.
void* BaseFn_MemMove(void* dest, const void* source, uint64_t n);
void* BaseFn_MemFill(void* dest, uint8_t value, uint64_t n);
void* BaseFn_MemFill32(void* dest, uint32_t value, uint32_t count);
// 0 when equal; at the first differing byte -1 when a's byte is the GREATER, 1 when it is
// the smaller (the reverse of CodeStr_Compare; callers test only for 0).
int32_t BaseFn_MemCompare(const void* a, const void* b, uint32_t n);

// Math: computed in double; the F forms round the result to float.
float BaseFn_AcosF(float x);
double BaseFn_Atan2D(double y, double x);
float BaseFn_ExpF(float x);
double BaseFn_Log(double x);
float BaseFn_PowF(float x, float y);
float BaseFn_SqrtF(float x);
double BaseFn_SqrtD(double x);
void BaseFn_SinCosF(float angle, float* s, float* c);
void BaseFn_SinCosD(double angle, double* s, double* c);
// Truncation toward zero; out of range or NaN gives the value with only the sign bit set.
int64_t BaseFn_DoubleToInt(double x);
void BaseFn_DoubleToInt4(const double* x, int32_t* out);
void BaseFn_FloatToInt4(const float* x, int32_t* out);
int32_t BaseFn_Initialize();

// 128-bit values as four 32-bit words, least significant first.
void BaseFn_Mul128(const uint64_t* a, const uint64_t* b, uint32_t* product);
// Truncated quotient of a 128-bit dividend by a 64-bit divisor into two words. A quotient
// of 2^64 or more, or a divisor of 0, gives 0xFFFFFFFFFFFFFFFF.
void BaseFn_Div128(const uint32_t* dividend, const uint64_t* divisor, uint32_t* quotient);

// ZkCodeStr functions in the current char format.
uint64_t BaseFn_StrLength(const char* s);
int32_t BaseFn_StrCompare(const char* a, const char* b);
void BaseFn_StrCopyBounded(char* dest, uint64_t destBytes, const char* source);
void BaseFn_StrAppendBounded(char* dest, uint64_t destBytes, const char* source);
// ZkCodeStr functions in the current wide format.
void BaseFn_WideCopy(ZkWChar* dest, const ZkWChar* source);
void BaseFn_WideCopyBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source);
void BaseFn_WideCopyNBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source, int64_t n);
void BaseFn_WideAppend(ZkWChar* dest, const ZkWChar* source);
void BaseFn_WideAppendBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source);
int32_t BaseFn_WideCompare(const ZkWChar* a, const ZkWChar* b);
int32_t BaseFn_WideCompareNoCase(const ZkWChar* a, const ZkWChar* b);
ZkWChar* BaseFn_WideFindChar(const ZkWChar* s, ZkWChar c);
ZkWChar* BaseFn_WideFindString(const ZkWChar* s, const ZkWChar* pattern);
ZkWChar* BaseFn_WideToUpper(ZkWChar* s);
ZkWChar* BaseFn_IntToWideString(int32_t value, ZkWChar* buffer, int32_t radix);

// The process's current folder, paths in the wide format (Windows half).
// 0, or -1 when the system refuses or the path is longer than 1023 UTF-16 units.
int32_t BaseFn_SetCurrentDir(const ZkWChar* path);
// The buffer holding the folder; null (with an empty text when the buffer has room for
// one) when the system fails or the folder does not fit in 1023 units or in the buffer.
ZkWChar* BaseFn_GetCurrentDir(ZkWChar* buffer, uint64_t bufferBytes);
