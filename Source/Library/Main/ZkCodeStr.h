// ZkCodeStr: the library's string functions. Each takes the text's TextCodeFormat first and
// works on strings of that format whatever their unit size (1, 2 or 4 bytes), ending at the
// first zero unit. Lengths, counts and positions are in units; destination sizes in bytes.
// Depends on: ZkChar (per-character decoding and encoding).
// For an unsupported format every function does nothing and gives 0, null or its string.
#pragma once

#include "ZkCommon.h"

uint64_t CodeStr_Length(int32_t format, const void* s);
void CodeStr_Copy(int32_t format, void* dest, const void* source);
// At most (destBytes / unit) - 1 units and a terminator; nothing with room for less than a unit.
void CodeStr_CopyBounded(int32_t format, void* dest, uint64_t destBytes, const void* source);
// Up to n units, the rest of the n units filled with zeros; no terminator beyond them.
void CodeStr_CopyN(int32_t format, void* dest, const void* source, int64_t n);
void CodeStr_CopyNBounded(int32_t format, void* dest, uint64_t destBytes, const void* source, int64_t n);
void CodeStr_Append(int32_t format, void* dest, const void* source);
// Leaves the destination alone when its text and a terminator already fill destBytes.
void CodeStr_AppendBounded(int32_t format, void* dest, uint64_t destBytes, const void* source);
// -1, 0 or 1 by the first differing unit, compared as unsigned values.
int32_t CodeStr_Compare(int32_t format, const void* a, const void* b);
int32_t CodeStr_CompareN(int32_t format, const void* a, const void* b, int64_t n);
// Compares the units of a with the bytes of the one-byte string b.
int32_t CodeStr_CompareWithAscii(int32_t format, const void* a, const char* b);
// Character by character, ASCII letters folded to upper case; a one-unit-shorter character
// sorts first.
int32_t CodeStr_CompareNoCase(int32_t format, const void* a, const void* b);
void* CodeStr_FindChar(int32_t format, const void* s, uint32_t code);
// Matches units, not characters.
void* CodeStr_FindString(int32_t format, const void* s, const void* pattern);
void* CodeStr_ToLower(int32_t format, void* s);
void* CodeStr_ToUpper(int32_t format, void* s);
// Decimal text, saturated to the int32 range.
int32_t CodeStr_ParseInt(int32_t format, const void* s);
// Decimal text, wrapping in 64 bits; 256 or more digits give -1.
int64_t CodeStr_ParseInt64(int32_t format, const void* s);
// The value in the radix (2 to 36, digits a-z lower case) and a terminator; another radix
// writes only the terminator.
void* CodeStr_FormatInt(int32_t format, int32_t value, void* buffer, int32_t radix);
