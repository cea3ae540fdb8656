// ZkFontWin: the Windows half of the font system. For every font that is not built from a
// font data file it makes the GDI font object and reads from it the metrics, the Unicode
// coverage and the kerning pairs the device-independent font code works with; it lists
// installed face names, prepares the device context of a glyph batch, makes the small DIB
// into which faces without outlines are drawn with TextOut, and releases all of it again.
// Depends on the system API table (every GDI call) and the WinAPI_ text wrappers.
// Glyph rasterising is in ZkFontWinGlyph.cpp.
#include <cstring>

#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkFontWinInternal.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystemWindow.h"
#include "ZkWinAPI.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkFontWin.cpp"

GlyphDCState g_GlyphDC = {};

namespace {

const ZkWChar kDefaultFaceName[] = ZK_W("ＭＳ ゴシック");

// GDI charset of each charset option 0-7.
BYTE GdiCharset(int option) {
  static const BYTE kCharsets[8] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
                                    GB2312_CHARSET,  ANSI_CHARSET,     ANSI_CHARSET,   DEFAULT_CHARSET};
  return option >= 0 && option < 8 ? kCharsets[option] : DEFAULT_CHARSET;
}

// The scale at which a type's faces are made: 4 and 8 for the reduced-size kinds.
int TypeScale(uint32_t type) {
  if (type == FONT_TYPE_ANTIALIASING_4X4 || type == FONT_TYPE_ANTIALIASING_4X4_EDGE) return 4;
  if (type == FONT_TYPE_ANTIALIASING_8X8 || type == FONT_TYPE_ANTIALIASING_8X8_EDGE) return 8;
  return 1;
}

// A face without outlines cannot be anti-aliased.
uint32_t WithoutAntialiasing(uint32_t type) {
  switch (type) {
    case FONT_TYPE_ANTIALIASING:
    case FONT_TYPE_ANTIALIASING_4X4:
    case FONT_TYPE_ANTIALIASING_8X8:
      return FONT_TYPE_NORMAL;
    case FONT_TYPE_ANTIALIASING_EDGE:
    case FONT_TYPE_ANTIALIASING_4X4_EDGE:
    case FONT_TYPE_ANTIALIASING_8X8_EDGE:
      return FONT_TYPE_EDGE;
    default:
      return type;
  }
}

HFONT MakeGdiFont(const FontRecord* font, int height, BYTE charset, DWORD italic, const ZkWChar* face) {
  return WinAPI_CreateFont(height, 0, 0, 0, font->thickness * 100, italic, 0, 0, charset, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, reinterpret_cast<LPCWSTR>(face));
}

// The charset test of a named face: 1 when the face is listed for the charset option.
bool FaceHasCharset(const ZkWChar* face, int charset) {
  ZkWChar stackNames[16][64];
  ZkWChar(*names)[64] = stackNames;
  ZkWChar(*heap)[64] = nullptr;
  int count = EnumFontFaceNames(stackNames, 16, face, charset);
  if (count >= 16) {
    const int total = EnumFontFaceNames(nullptr, 0, face, charset);
    if (total > 0) {
      heap = static_cast<ZkWChar(*)[64]>(ZK_ALLOC(static_cast<size_t>(total) * sizeof(ZkWChar[64])));
    }
    if (heap != nullptr) {
      count = EnumFontFaceNames(heap, total, face, charset);
      names = heap;
    } else {
      // Without room for the whole list the first sixteen names decide.
      count = 16;
    }
  }
  bool found = false;
  for (int i = 0; i < count && !found; i++) found = BaseFn_WideCompare(names[i], face) == 0;
  MemFree(heap);
  return found;
}

// Everything of the platform part: the GDI objects and the buffers.
void ReleasePlatformPart(FontWinPart* part) {
  MemFree(part->glyphBuffer);
  part->glyphBuffer = nullptr;
  part->glyphBufferSize = 0;
  if (part->gdiFont != nullptr) g_SystemApi.DeleteObject(part->gdiFont);
  part->gdiFont = nullptr;
  if (part->cacheDib != nullptr) g_SystemApi.DeleteObject(part->cacheDib);
  part->cacheDib = nullptr;
  part->cacheDibBits = nullptr;
  MemFree(part->unicodeRanges);
  part->unicodeRanges = nullptr;
}

// A failed creation leaves nothing behind: the platform part and the kerning pairs.
void ReleaseWinPart(FontRecord* font) {
  MemFree(font->kerningPairs);
  font->kerningPairs = nullptr;
  font->kerningCount = 0;
  ReleasePlatformPart(WinPartOf(font));
}

// Creates the GDI font of one pass; false (logged) when no form of it can be made.
bool CreatePassFont(FontRecord* font, int height, int charsetDefaulted) {
  FontWinPart* part = WinPartOf(font);
  if (font->faceName[0] != 0) {
    if (charsetDefaulted) {
      const ZkWChar* bare = font->faceName[0] == '@' ? font->faceName + 1 : font->faceName;
      if (!FaceHasCharset(bare, font->charset)) font->charset = 0;
    }
    part->gdiFont = MakeGdiFont(font, height, GdiCharset(font->charset), font->italic, font->faceName);
    if (part->gdiFont == nullptr) {
      part->gdiFont = MakeGdiFont(font, height, DEFAULT_CHARSET, font->italic, font->faceName);
    }
    if (part->gdiFont == nullptr) {
      part->gdiFont = MakeGdiFont(font, height, SHIFTJIS_CHARSET, font->italic, font->faceName);
    }
    if (part->gdiFont == nullptr) {
      AppendLogTextUTF16LE(ZK_W("指定のフォントの作成に失敗しました\n"));
      return false;
    }
    return true;
  }
  part->gdiFont = MakeGdiFont(font, height, GdiCharset(font->charset), font->italic, kDefaultFaceName);
  if (part->gdiFont == nullptr) part->gdiFont = MakeGdiFont(font, height, DEFAULT_CHARSET, 0, kDefaultFaceName);
  if (part->gdiFont == nullptr) part->gdiFont = MakeGdiFont(font, height, DEFAULT_CHARSET, 0, nullptr);
  font->faceName[0] = 0;
  if (part->gdiFont == nullptr) {
    AppendLogTextUTF16LE(ZK_W("フォントの作成に失敗しました\n"));
    return false;
  }
  return true;
}

// The face name of the created font.
void ReadCreatedFaceName(FontRecord* font) {
  FontWinPart* part = WinPartOf(font);
  if (g_SystemApi.wideWorks) {
    LOGFONTW logFont = {};
    if (g_SystemApi.GetObjectW(part->gdiFont, sizeof logFont, &logFont) != 0) {
      BaseFn_WideCopyNBounded(font->faceName, sizeof font->faceName,
                              reinterpret_cast<const ZkWChar*>(logFont.lfFaceName), LF_FACESIZE);
    }
    return;
  }
  LOGFONTA logFont = {};
  if (g_SystemApi.GetObjectA(part->gdiFont, sizeof logFont, &logFont) != 0) {
    char face[LF_FACESIZE + 1] = {};
    std::memcpy(face, logFont.lfFaceName, LF_FACESIZE);
    ConvertCodeString(face, -1, CharCode_CharFormat(), font->faceName, sizeof font->faceName, CharCode_WideFormat());
  }
}

// Reads the kerning pairs into `kerningPairs`, ordered by (first, second); false (logged)
// when memory runs out.
bool ReadKerningPairs(FontRecord* font, HDC dc, int scale) {
  font->kerningCount = 0;
  if (g_SystemApi.GetKerningPairsW == nullptr) return true;
  const DWORD count = g_SystemApi.GetKerningPairsW(dc, 0, nullptr);
  font->kerningCount = count;
  if (count == 0) return true;
  KERNINGPAIR* read = static_cast<KERNINGPAIR*>(ZK_ALLOC(sizeof(KERNINGPAIR) * count));
  if (read == nullptr) {
    AppendLogTextUTF16LE(ZK_W("カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont"));
    return false;
  }
  font->kerningPairs = static_cast<FontKerningPair*>(ZK_CALLOC(sizeof(FontKerningPair) * count));
  if (font->kerningPairs == nullptr) {
    AppendLogTextUTF16LE(ZK_W("カーニングペア情報を格納するメモリの確保に失敗しました in CFont"));
    MemFree(read);
    return false;
  }
  const DWORD got = g_SystemApi.GetKerningPairsW(dc, count, read);
  const uint32_t stored = got < count ? got : count;
  for (uint32_t i = 0; i < stored; i++) {
    const uint32_t key = static_cast<uint32_t>(read[i].wFirst) << 16 | read[i].wSecond;
    // The first position whose key is not smaller: equal keys keep their read order.
    uint32_t lo = 0, hi = i;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      const uint32_t midKey = font->kerningPairs[mid].first << 16 | font->kerningPairs[mid].second;
      if (midKey < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    std::memmove(&font->kerningPairs[lo + 1], &font->kerningPairs[lo], sizeof(FontKerningPair) * (i - lo));
    FontKerningPair& pair = font->kerningPairs[lo];
    pair.first = read[i].wFirst;
    pair.second = read[i].wSecond;
    pair.amount = (read[i].iKernAmount + scale / 4) / scale;
    pair.reserved = 0;
  }
  font->kerningCount = stored;
  MemFree(read);
  return true;
}

}  // namespace

const MAT2* FontIdentityTransform() {
  static const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  return &kIdentity;
}

int CFont(const FontCreateParam* param, FontRecord* font, int charsetDefaulted) {
  if (g_WindowState.windowDestroyed) return -1;
  if (font->isDataFont) return 0;
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  const int m = TypeScale(font->fontType);
  const int requested = font->fontSize * m;
  int correction = 0;
  bool fitted = false;
  int firstHeight = 0;
  HDC dc = nullptr;
  HGDIOBJ oldFont = nullptr;

  auto closeDC = [&]() {
    if (dc == nullptr) return;
    g_SystemApi.SelectObject(dc, oldFont);
    g_SystemApi.DeleteDC(dc);
    dc = nullptr;
  };
  auto fail = [&]() {
    closeDC();
    ReleaseWinPart(font);
    return -1;
  };

  TEXTMETRICW metrics = {};
  for (int pass = 0;; pass++) {
    if (part->gdiFont != nullptr) g_SystemApi.DeleteObject(part->gdiFont);
    part->gdiFont = nullptr;
    if (!CreatePassFont(font, requested + correction, charsetDefaulted)) return fail();
    ReadCreatedFaceName(font);

    dc = g_SystemApi.CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
      AppendLogTextUTF16LE(ZK_W("デバイスコンテキストの取得に失敗しました\n"));
      return fail();
    }
    oldFont = g_SystemApi.SelectObject(dc, part->gdiFont);
    WinAPI_GetTextMetrics(dc, &metrics);

    // Fitting: the face is made again so that the cell without its leading is the
    // requested size high. Only a leading between 0 and the cell height makes sense of the
    // ratio; any other value keeps the first font.
    const LONG leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
    if (pass == 0 && param->keepCellHeight == 0 && leading > 0 && leading < metrics.tmHeight) {
      firstHeight = metrics.tmHeight;
      fitted = true;
      const float ratio = static_cast<float>(leading) / static_cast<float>(firstHeight);
      const int t = static_cast<int>(static_cast<float>(requested) / (ratio - 1.0f));
      correction = -(t + requested);
      closeDC();
      g_SystemApi.DeleteObject(part->gdiFont);
      part->gdiFont = nullptr;
      continue;
    }
    break;
  }
  font->topCut = static_cast<uint16_t>(fitted ? (metrics.tmHeight - firstHeight) / m : 0);

  font->cellSize = static_cast<uint16_t>(font->italic ? (metrics.tmMaxCharWidth * 135 / m + 540) / 100
                                                      : metrics.tmMaxCharWidth / m + 4);
  font->fontHeight = static_cast<uint16_t>(metrics.tmHeight / m + 1);
  font->ascent = static_cast<uint16_t>(metrics.tmAscent / m + (metrics.tmAscent % m >= m / 2 ? 1 : 0));

  GLYPHMETRICS glyphMetrics;
  part->bitmapFont =
      WinAPI_GetGlyphOutline(dc, 0x20, GGO_BITMAP, &glyphMetrics, 0, nullptr, FontIdentityTransform()) == GDI_ERROR ? 1
                                                                                                                    : 0;
  // The type of a face without outlines is settled here, before the cache sheet is sized
  // for it.
  if (part->bitmapFont) font->fontType = WithoutAntialiasing(font->fontType);

  part->unicodeRanges = nullptr;
  if (g_SystemApi.GetFontUnicodeRanges != nullptr) {
    const DWORD size = g_SystemApi.GetFontUnicodeRanges(dc, nullptr);
    if (size != 0) {
      part->unicodeRanges = static_cast<GLYPHSET*>(ZK_ALLOC(size));
      if (part->unicodeRanges == nullptr) {
        AppendLogTextUTF16LE(ZK_W("フォントが持つ文字の情報を格納するメモリの確保に失敗しました"));
        return fail();
      }
      g_SystemApi.GetFontUnicodeRanges(dc, part->unicodeRanges);
    }
  }

  if (!ReadKerningPairs(font, dc, m)) return fail();
  closeDC();
  return 0;
}

int FontPF_ReleaseFont(FontRecord* font) {
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  if (part->gdiFont != nullptr) g_SystemApi.DeleteObject(part->gdiFont);
  part->gdiFont = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Face names
// ---------------------------------------------------------------------------------------

namespace {

bool BeginsWithAt(const WCHAR* name) { return name[0] == L'@'; }

// Stores a distinct name; 0 stops the listing.
int StoreFaceName(FaceNameEnumState* state, const WCHAR* name) {
  for (int i = 0; i < state->count; i++) {
    if (BaseFn_WideCompare(state->names[i], reinterpret_cast<const ZkWChar*>(name)) == 0) return 1;
  }
  if (state->growable && state->count >= state->capacity) {
    const int capacity = state->capacity < 16 ? 16 : state->capacity * 2;
    void* grown = ZK_RESIZE(state->names, static_cast<size_t>(capacity) * sizeof(ZkWChar[64]));
    if (grown == nullptr) {
      state->failed = 1;
      return 0;
    }
    state->names = static_cast<ZkWChar(*)[64]>(grown);
    state->capacity = capacity;
  }
  BaseFn_WideCopyBounded(state->names[state->count], sizeof(ZkWChar[64]), reinterpret_cast<const ZkWChar*>(name));
  state->count++;
  if (state->maxCount != 0 && state->count >= state->maxCount) return 0;
  return 1;
}

int CALLBACK CollectFaceName(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD, LPARAM param) {
  FaceNameEnumState* state = reinterpret_cast<FaceNameEnumState*>(param);
  const ENUMLOGFONTEXW* face = reinterpret_cast<const ENUMLOGFONTEXW*>(logFont);
  if (state->names == nullptr && !state->growable) {
    if (!BeginsWithAt(face->elfFullName)) state->found = 1;
    return 1;
  }
  if (BeginsWithAt(face->elfFullName)) return 1;
  return StoreFaceName(state, face->elfFullName);
}

int CALLBACK CollectFamilyName(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD fontType, LPARAM param) {
  FaceNameEnumState* state = reinterpret_cast<FaceNameEnumState*>(param);
  const ENUMLOGFONTEXW* face = reinterpret_cast<const ENUMLOGFONTEXW*>(logFont);
  if (BeginsWithAt(face->elfFullName)) return 1;
  if (state->japaneseOnly) {
    const ZkWChar* script = reinterpret_cast<const ZkWChar*>(face->elfScript);
    const bool japanese =
        BaseFn_WideCompare(script, ZK_W("日本語")) == 0 || BaseFn_WideCompare(script, ZK_W("日文")) == 0;
    if (!(fontType & TRUETYPE_FONTTYPE) || !japanese) return 1;
  }
  if (state->names == nullptr && !state->growable) return 1;
  return StoreFaceName(state, face->elfFullName);
}

}  // namespace

int FontPF_EnumFaceNames(FaceNameEnumState* state, int mode, int charset) {
  EnsureSystemApi();
  HDC screen = g_SystemApi.GetDC(nullptr);
  LOGFONTW logFont = {};
  logFont.lfCharSet = mode != 0 && charset >= 0 ? GdiCharset(charset) : DEFAULT_CHARSET;
  if (state->faceFilter != nullptr) {
    BaseFn_WideCopyNBounded(reinterpret_cast<ZkWChar*>(logFont.lfFaceName), sizeof logFont.lfFaceName,
                            state->faceFilter, LF_FACESIZE - 1);
  }
  logFont.lfPitchAndFamily = 0;
  WinAPI_EnumFontFamiliesEx(screen, &logFont, mode == 1 ? CollectFaceName : CollectFamilyName,
                            reinterpret_cast<LPARAM>(state), 0);
  g_SystemApi.ReleaseDC(nullptr, screen);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Glyph batches, the TextOut DIB and the end of a font
// ---------------------------------------------------------------------------------------

int FontPF_BeginGlyphs(FontRecord* font) {
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  GlyphDCState& s = g_GlyphDC;
  s.glyphDC = g_SystemApi.CreateCompatibleDC(nullptr);
  if (s.glyphDC == nullptr) {
    AppendLogTextUTF16LE(ZK_W("テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました"));
    return -1;
  }
  s.glyphDCOldFont = g_SystemApi.SelectObject(s.glyphDC, part->gdiFont);
  if (s.glyphDCOldFont == nullptr) {
    g_SystemApi.DeleteDC(s.glyphDC);
    s.glyphDC = nullptr;
    AppendLogTextUTF16LE(ZK_W("テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました"));
    return -1;
  }
  WinAPI_GetTextMetrics(s.glyphDC, &s.glyphDCMetrics);
  if (part->bitmapFont) {
    s.glyphDCOldBitmap = g_SystemApi.SelectObject(s.glyphDC, part->cacheDib);
    g_SystemApi.SetTextColor(s.glyphDC, RGB(255, 255, 255));
    g_SystemApi.SetBkColor(s.glyphDC, RGB(0, 0, 0));
    g_SystemApi.SetBkMode(s.glyphDC, OPAQUE);
  }
  return 0;
}

int FontPF_EndGlyphs(FontRecord* font) {
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  GlyphDCState& s = g_GlyphDC;
  if (s.glyphDC == nullptr) return 0;
  g_SystemApi.SelectObject(s.glyphDC, s.glyphDCOldFont);
  if (part->bitmapFont) {
    g_SystemApi.SelectObject(s.glyphDC, s.glyphDCOldBitmap);
    s.glyphDCOldBitmap = nullptr;
  }
  g_SystemApi.DeleteDC(s.glyphDC);
  s.glyphDC = nullptr;
  return 0;
}

int CreateFontCacheDIB(const FontCreateParam*, FontRecord* font, int) {
  FontWinPart* part = WinPartOf(font);
  part->cacheDib = nullptr;
  part->cacheDibBits = nullptr;
  part->cacheDibPitch = 0;
  if (!part->bitmapFont) return 0;
  EnsureSystemApi();

  HDC dc = g_SystemApi.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    AppendLogTextUTF16LE(ZK_W("デバイスコンテキストの取得に失敗しました\n"));
    ReleaseWinPart(font);
    return -1;
  }
  HGDIOBJ oldFont = g_SystemApi.SelectObject(dc, part->gdiFont);
  auto fail = [&]() {
    g_SystemApi.SelectObject(dc, oldFont);
    g_SystemApi.DeleteDC(dc);
    ReleaseWinPart(font);
    return -1;
  };
  // CFont has settled the type already; a face without outlines is never anti-aliased.
  font->fontType = WithoutAntialiasing(font->fontType);

  BITMAPINFO* info = static_cast<BITMAPINFO*>(ZK_CALLOC(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  if (info == nullptr) {
    AppendLogTextUTF16LE(ZK_W("メモリの確保に失敗しました in CFont"));
    return fail();
  }
  const int cell = font->cellSize;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = cell;
  info->bmiHeader.biHeight = -cell;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(cell * cell);
  for (int i = 0; i < 256; i++) {
    info->bmiColors[i].rgbBlue = static_cast<BYTE>(i);
    info->bmiColors[i].rgbGreen = 0;
    info->bmiColors[i].rgbRed = static_cast<BYTE>(i);
    info->bmiColors[i].rgbReserved = 0;
  }
  // The table holds colours (not palette indices): white text lands on a non-zero index,
  // the black background on index 0.
  part->cacheDib = g_SystemApi.CreateDIBSection(dc, info, DIB_RGB_COLORS, &part->cacheDibBits, nullptr, 0);
  MemFree(info);
  if (part->cacheDib == nullptr) {
    AppendLogTextUTF16LE(ZK_W("フォントキャッシュ用の DIB の作成に失敗しました in CFont"));
    return fail();
  }
  BITMAP bitmap = {};
  g_SystemApi.GetObjectA(part->cacheDib, sizeof bitmap, &bitmap);
  part->cacheDibPitch = bitmap.bmWidthBytes;
  g_SystemApi.SelectObject(dc, oldFont);
  g_SystemApi.DeleteDC(dc);
  return 0;
}

int FontPF_TerminateFont(FontRecord* font) {
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  ReleasePlatformPart(part);
  part->scriptCache = nullptr;
  return 0;
}
