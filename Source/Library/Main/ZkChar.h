// ZkChar: character-code formats. Every text of the library carries a TextCodeFormat;
// this layer decodes and encodes single characters in each format, converts whole strings
// between any two formats, and keeps CharCodeState, the formats of char and wchar_t text.
// Depends on: ZkMemory (nothing else). The multi-byte code-page tables are filled from the
// system's own code-page conversion through CharCodePlatform (Windows half: ZkCharWin.cpp);
// without a platform (the native build) they stay empty and every table character maps to 0.
// Leaves out: byte-order marks (readers of files that may carry one deal with them).
#pragma once

#include "ZkCommon.h"

enum TextCodeFormat : int32_t {
  TCF_SHIFTJIS = 932,
  TCF_GB2312 = 936,
  TCF_UHC = 949,
  TCF_BIG5 = 950,
  TCF_WINDOWS_1252 = 1252,
  TCF_ISO_IEC_8859_15 = 32764,
  TCF_ASCII = 32765,
  TCF_UTF8 = 65001,
  TCF_UTF16LE = 1200,
  TCF_UTF16BE = 1201,
  TCF_UTF32LE = 32766,
  TCF_UTF32BE = 32767,
};

// The library-wide character-set setting kept beside the char format; 0 means not set.
enum TextCharSet : int32_t {
  TCS_SHIFTJIS = 1,
  TCS_HANGUL = 2,
  TCS_BIG5 = 3,
  TCS_GB2312 = 4,
  TCS_WINDOWS_1252 = 5,
  TCS_ISO_IEC_8859_15 = 6,
  TCS_UTF8 = 7,
};

// All fields 0 at program start; readers go through CharCode_CharFormat/CharCode_WideFormat,
// which apply the defaults when a field is still 0.
struct CharCodeState {
  int32_t charSet;
  int32_t charFormat;
  int32_t wideFormat;
};
extern CharCodeState g_CharCodeState;

// Where the code-page tables and the default formats come from.
struct CharCodePlatform {
  // Converts the zero-terminated multi-byte text in the code page into wide units, refusing
  // invalid characters; returns the units produced (terminator included), 0 on refusal.
  int32_t (*MultiByteToWide)(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits);
  // The system's OEM code page.
  uint32_t (*GetOEMCodePage)();
};
// Replaces the platform (null: the built-in one) and forgets every built table, so that the
// next use rebuilds them. For tests only: no text conversion may run at the same time.
void SetCharCodePlatform(const CharCodePlatform* platform);

// Settings.
int32_t ApplyDefaultCodeFormats();
int32_t BaseFn_SetCharCodeFormat(int32_t format);
int32_t BaseFn_SetWideCharCodeFormat(int32_t format);
int32_t BaseFn_SetCharSet(int32_t charSet);
int32_t BaseFn_GetCharSet();
// The stored field; 0 before the defaults ran.
int32_t BaseFn_GetCharCodeFormat();
int32_t StartCharCodeSystem();
// The current formats of char and wchar_t text, defaults applied on first use.
int32_t CharCode_CharFormat();
int32_t CharCode_WideFormat();

// Per character. Pointers are byte pointers into text of the given format.
// 1, 2 or 4; -1 for an unsupported format.
int32_t GetCodeUnitSize(int32_t format);
// A malformed sequence reads as one character: U+FFFD in the UTF formats, its lead byte
// alone in the double-byte code pages, as long as the start of a valid sequence it holds
// (a zero unit always ends it).
// Bytes of the character starting at p (1 to 6); -1 for an unsupported format.
int32_t GetCodeCharBytes(const void* p, int32_t format);
// The character code at p. At the terminator: 0 with the unit size as byte count. For an
// unsupported format: 0 with byte count 0.
uint32_t ReadCodeChar(const void* p, int32_t format, int32_t* bytes);
// Bytes written, 0 when the encoding does not fit in `room` or the code cannot be encoded.
// A null destination only measures (the room test still applies).
int32_t WriteCodeChar(uint32_t code, int32_t format, void* dest, uint64_t room);
int32_t WriteCodeCharUnbounded(uint32_t code, int32_t format, void* dest);
// Address of character `index`; index == character count gives the terminator's address,
// a larger one null.
void* GetCodeStringCharPtr(const void* s, int32_t format, int64_t index);
// Characters before the terminator.
int64_t CountCodeStringChars(const void* s, int32_t format);
// Decodes into 32-bit codes followed by a 0; returns 4 x (characters + 1). Null `out`
// only measures.
uint64_t ExpandToCodePoints(const void* s, int32_t format, uint32_t* out);
// The same character in another format; unmappable characters give 0 (string conversion
// writes a replacement for them instead).
uint32_t ConvertCharCode(uint32_t code, int32_t from, int32_t to);
// What stands for a character that a text of the format cannot hold: U+FFFD in the UTF
// formats, the default character '?' elsewhere.
uint32_t CharCode_ReplacementChar(int32_t format);

// Converts at most `sourceUnits` source units (negative: up to the terminator). Returns the
// bytes written including the terminator, or with a null destination the bytes the whole
// conversion needs; 0 when not even a terminator fits; -1 for an unsupported format copied
// to itself. A malformed sequence of the source becomes one replacement character (U+FFFD
// in the UTF formats, the default character '?' in the code pages) and reading goes on
// after it; a character the target's code page lacks becomes '?'; what the target's
// encoding cannot hold at all (above U+10FFFF in UTF-16, above 255 in ASCII) is dropped.
int32_t ConvertCodeString(const void* source, int32_t sourceUnits, int32_t from, void* dest, uint64_t destBytes,
                          int32_t to);
// As ConvertCodeString, but -1 when any character would be replaced or dropped: for names and
// paths, which must not turn into other names.
int32_t ConvertCodeStringExact(const void* source, int32_t sourceUnits, int32_t from, void* dest, uint64_t destBytes,
                               int32_t to);
