// ZkFont: font handles and the font system's lifecycle: the Font handle type, creation of a
// font from a face name (at once or as an asynchronous job), image glyphs, the default font
// (made on demand from its settings, -2 in every call), the setters and queries of fonts,
// the rebuild of every font after the graphics device was re-created, and the end.
// Depends on the handle manager, the asynchronous-load layer, the window layer (waits while
// inactive), the character-code layer, the glyph cache (ZkFontCache.cpp) and the Windows
// back end (CFont and the FontPF_ functions).
// Leaves out: the fallback font's glyph image (ZkFontData.cpp).
#include "ZkFont.h"

#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkGraphics.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystemWindow.h"

// Every public call reaches its font through LookupFontRecord, which turns the default handle into
// a real one by way of EnsureDefaultFont. Creation makes the handle first and then fills the
// record in SetupFontHandle, either directly or from a queued job that unpacks the same arguments.
// The settings in g_FontSystem describe the default font; they may be set before StartFontSystem
// and are compared with the live font when the default handle is used. ResetFontHandles drops all
// fonts and makes only the default again, while RecreateAllFonts rebuilds the fonts one by one
// under their old handles.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFont.cpp"

namespace {

// A size in bytes, not units, as BaseFn_WideCopyBounded expects. It bounds copies into both the
// record's faceName and the default face name, so neither array may be smaller than this.
constexpr uint64_t kFaceNameBytes = 512;

// The cast relies on the handle header lying at the very start of FontRecord; moving that member
// breaks the callbacks and lookups here.
FontRecord* AsFont(HandleHeader* record) { return reinterpret_cast<FontRecord*>(record); }

// The record of a font handle, loading or not (the creation works on it while it loads).
FontRecord* FontRecordOfHandle(int handle) { return AsFont(GetHandleObjectOfType(handle, HANDLETYPE_FONT)); }

// Only FONT_DEFAULT_HANDLE triggers the default font's check. EnsureDefaultFont passes real
// handles to the setters it calls, so it does not come back here in a loop; passing it the default
// handle instead would recurse.
int ResolveHandle(int handle) {
  if (handle != FONT_DEFAULT_HANDLE) return handle;
  EnsureDefaultFont();
  return g_FontSystem.defaultFont;
}

// Runs the queued half of CreateFontToHandle. The unpack calls must follow the order of
// PackCreateFontJob exactly, since the block is read back by a moving offset alone. The caller
// already holds the handle, so a failed setup can only be reported by deleting it.
void RunCreateFontJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  FontCreateParam param;
  std::memcpy(&param, UnpackASyncParamStruct(block, &offset), sizeof param);
  const int handle = UnpackASyncParamInt(block, &offset);
  const ZkWChar* faceName = UnpackASyncParamString(block, &offset);
  const int size = UnpackASyncParamInt(block, &offset);
  const int thickness = UnpackASyncParamInt(block, &offset);
  const int fontType = UnpackASyncParamInt(block, &offset);
  const int charset = UnpackASyncParamInt(block, &offset);
  const int edgeSize = UnpackASyncParamInt(block, &offset);
  const int italic = UnpackASyncParamInt(block, &offset);
  const int result = SetupFontHandle(&param, handle, faceName, size, thickness, fontType, charset, edgeSize, italic, 1);
  // The load count taken in QueueFontJob is given back whether or not the setup worked, and before
  // a failed handle is deleted.
  DecreaseHandleLoadCount(handle);
  if (result < 0) DeleteHandle(handle);
}

// Carries the arguments through QueueFontJob's untyped pointer. It lives on the caller's stack,
// which is enough because packing finishes before QueueFontJob returns and the job reads only its
// block.
struct CreateFontJobArgs {
  const FontCreateParam* param;
  int handle;
  const ZkWChar* faceName;
  int size, thickness, fontType, charset, edgeSize, italic;
};

// QueueFontJob calls this twice with the same arguments, first with a null block to add up the
// bytes, then to write them. Both passes must therefore take the same path, and a new argument
// must be added here and in RunCreateFontJob at the same place.
int PackCreateFontJob(uint8_t* block, int32_t* offset, const void* args) {
  const CreateFontJobArgs& a = *static_cast<const CreateFontJobArgs*>(args);
  if (PackASyncParamStruct(block, offset, a.param, sizeof *a.param) < 0) return -1;
  PackASyncParamInt(block, offset, a.handle);
  if (PackASyncParamString(block, offset, a.faceName) < 0) return -1;
  PackASyncParamInt(block, offset, a.size);
  PackASyncParamInt(block, offset, a.thickness);
  PackASyncParamInt(block, offset, a.fontType);
  PackASyncParamInt(block, offset, a.charset);
  PackASyncParamInt(block, offset, a.edgeSize);
  PackASyncParamInt(block, offset, a.italic);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Handle type callbacks and lookups
// ---------------------------------------------------------------------------------------

int32_t OnFontInit(HandleHeader* record) {
  // The platform pointer refers to a part of the same record, so a FontRecord must not be copied
  // or moved in memory. The graph handles start at -1 because OnFontDelete takes that value to
  // mean that there is nothing to release.
  FontRecord* font = AsFont(record);
  font->platform = &font->platformPart;
  font->cacheGraph = -1;
  font->edgeGraph = -1;
  return 0;
}

// Also runs for fonts whose setup failed halfway, since the creation paths delete the handle on
// failure. Pointers are cleared after their memory is released.
int32_t OnFontDelete(HandleHeader* record) {
  FontRecord* font = AsFont(record);
  FontPF_TerminateFont(font);
  MemFree(font->memSheet);
  font->memSheet = nullptr;
  MemFree(font->workBuffer);
  font->workBuffer = nullptr;
  // The two graphs are released as a pair: cacheGraph alone decides, so edgeGraph must not be set
  // without it.
  if (font->cacheGraph != -1) {
    ReleaseGraph(font->cacheGraph);
    ReleaseGraph(font->edgeGraph);
    font->cacheGraph = -1;
    font->edgeGraph = -1;
  }
  FreeBaseImagePixels(&font->sheetImage);
  font->sheetImage.pixels = nullptr;
  // A data font's kerning pairs are not released on their own here; only its data block is freed.
  if (!font->isDataFont) MemFree(font->kerningPairs);
  font->kerningPairs = nullptr;
  MemFree(font->dataBlock);
  font->dataBlock = nullptr;
  // Tells the holder registered by AttachFontDeleteFlag that the font is gone. The int it points
  // to must still exist at this moment.
  if (font->deleteFlag != nullptr) *font->deleteFlag = 1;
  return 0;
}

// Uses the lookup for loaded handles, unlike FontRecordOfHandle, which the creation code needs
// because its font still counts as loading.
FontRecord* LookupFontRecord(int handle) {
  return AsFont(GetLoadedHandleObject(ResolveHandle(handle), HANDLETYPE_FONT));
}

int CheckFontHandleAlive(int handle) { return LookupFontRecord(handle) != nullptr ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------

int SetupFontHandle(const FontCreateParam* param, int handle, const ZkWChar* faceName, int size, int thickness,
                    int fontType, int charset, int edgeSize, int italic, int async) {
  // Works on an existing handle and leaves it in place on failure, so each caller must delete the
  // handle when this returns -1.
  FontRecord* font = FontRecordOfHandle(handle);
  if (font == nullptr) return -1;
  const FontSystemState& s = g_FontSystem;

  // -1 asks for the standard value: size 16, thickness 6. A negative type or edge size is replaced
  // as well, the type according to the anti-alias-for-all setting.
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (fontType < 0) fontType = s.antiAliasAll ? FONT_TYPE_ANTIALIASING : FONT_TYPE_NORMAL;
  if (edgeSize < 0) edgeSize = 1;

  int charsetDefaulted = 0;
  uint16_t codePage = 0xFFFF;
  // A charset outside 0 to 7 is replaced by the library's own, and the code page stays 0xFFFF,
  // which QueryFontCodeFormat reads as "none". Charset 3, for example, keeps its number and gets
  // the code page of FontCharsetCodePage(3); charset -1 gets the library's charset and no code
  // page.
  if (charset < 0 || charset > 7) {
    charset = BaseFn_GetCharSet();
    charsetDefaulted = 1;
  } else {
    codePage = FontCharsetCodePage(charset);
  }

  uint32_t type = static_cast<uint32_t>(fontType);
  // With anti-aliasing forced, only bit 0 of the requested type survives. EnsureDefaultFont builds
  // its wanted type in the same way, so the two must change together or the default font would
  // never match its settings.
  if (s.antiAliasAll) type = FONT_TYPE_ANTIALIASING | (type & 1u);
  // Palette screens cannot show levels.
  if (g_GraphicsState.colorBits == 8) type &= ~2u;

  font->thickness = static_cast<uint16_t>(thickness);
  font->fontSize = static_cast<uint16_t>(size);
  font->italic = static_cast<uint8_t>(italic);
  font->fontType = type;
  font->charset = static_cast<uint16_t>(charset);
  font->codePage = codePage;
  // The record holds 0 for a type without an edge, whatever was asked for. A caller that compares
  // edge sizes has to look at the type first, as EnsureDefaultFont does.
  font->edgeSize = FontTypeHasEdge(type) ? edgeSize : 0;
  // Spacing, code format and delete flag go back to their unset values here, so anything to be
  // kept must be applied after this method, as RecreateAllFonts does.
  font->space = 0;
  font->lineSpaceSet = 0;
  font->lineSpace = 0;
  font->codeFormat = -1;
  font->deleteFlag = nullptr;
  font->isDataFont = 0;
  font->faceName[0] = 0;
  if (faceName != nullptr) BaseFn_WideCopyBounded(font->faceName, kFaceNameBytes, faceName);

  // CFont receives the record with its settings already in place, so the assignments above must
  // come first.
  if (CFont(param, font, charsetDefaulted) != 0) return -1;
  ConvertCodeString(font->faceName, -1, CharCode_WideFormat(), font->faceNameChar, sizeof font->faceNameChar,
                    CharCode_CharFormat());
  // By now the back end holds a font, which has to be released if the cache cannot be prepared;
  // after a failure of CFont no such release is made.
  if (PrepareFontCache(param, font, async) < 0) {
    FontPF_ReleaseFont(font);
    return -1;
  }
  return 0;
}

int CreateFontToHandle(const FontCreateParam* param, const ZkWChar* faceName, int size, int thickness, int fontType,
                       int charset, int edgeSize, int italic, int handle, int async) {
  // With async set, the returned handle is valid before its font is ready, and a later failure
  // shows only in the handle disappearing. Without it, the font is complete or the result is -1.
  // Either way no half-made handle is left behind.
  WaitWhileInactive();
  const int newHandle = CreateHandle(HANDLETYPE_FONT, 0, handle);
  if (newHandle < 0) return -1;
  if (!async) {
    if (SetupFontHandle(param, newHandle, faceName, size, thickness, fontType, charset, edgeSize, italic, 0) < 0) {
      DeleteHandle(newHandle);
      return -1;
    }
    return newHandle;
  }

  const CreateFontJobArgs args = {param, newHandle, faceName, size, thickness, fontType, charset, edgeSize, italic};
  if (QueueFontJob(newHandle, RunCreateFontJob, PackCreateFontJob, &args) == 0) return newHandle;
  DeleteHandle(newHandle);
  return -1;
}

// Takes a copy of the library-wide creation parameters, so the font is made with the values in
// force at the time of the call.
int CreateFontToHandle(const ZkWChar* faceName, int size, int thickness, int fontType, int charset, int edgeSize,
                       int italic, int handle, int async) {
  FontCreateParam param;
  CopyFontCreateParam(&param);
  return CreateFontToHandle(&param, faceName, size, thickness, fontType, charset, edgeSize, italic, handle, async);
}

int QueueFontJob(int handle, void (*job)(ASyncLoadRecord* record), FontJobPacker pack, const void* args) {
  int32_t bytes = 0;
  // The first pass only measures: the block is null and `bytes` grows to the size needed. A
  // failure here costs nothing, as no record exists yet.
  if (pack(nullptr, &bytes, args) < 0) return -1;
  ASyncLoadRecord* record = AllocASyncLoadRecord(bytes);
  if (record == nullptr) return -1;
  record->job = job;
  int32_t offset = 0;
  pack(ASyncLoadRecordBlock(record), &offset, args);
  // A record that could not be queued still belongs to this method and is freed here. The handle
  // stays the caller's to delete.
  if (EnqueueASyncLoad(record) < 0) {
    MemFree(record);
    return -1;
  }
  IncreaseHandleLoadCount(handle, record->queueIndex);
  return 0;
}

int AddFontImageGlyph(int handle, const void* text, int graph, int x, int y, int advance) {
  // The handle is resolved before its format is asked for, because QueryFontCodeFormat refuses the
  // default handle.
  const int resolved = ResolveHandle(handle);
  const int format = QueryFontCodeFormat(resolved);
  if (format < 0 || text == nullptr) return -1;
  const FontWideText wide(text, format);
  if (!wide.ok()) return -1;
  return AddFontImageGlyphW(resolved, wide.text(), graph, x, y, advance);
}

FontWideText::FontWideText(const void* text, int format) {
  const uint64_t units = CodeStr_Length(format, text);
  // Room for any source format: a UTF-32 unit may become two UTF-16 units.
  const uint64_t bytes = units * 4 + 32;
  // Short texts use the buffer inside the object and longer ones the heap. With 10 source units
  // the heap size is 10 * 4 + 32 = 72 bytes, while ten UTF-32 units need at most 20 UTF-16 units,
  // or 40 bytes, plus the terminator.
  buffer_ = stack_;
  if (units >= kStackUnits) {
    heap_ = static_cast<uint8_t*>(ZK_ALLOC(bytes));
    buffer_ = heap_;
  }
  if (buffer_ == nullptr) return;
  const int32_t written = ConvertCodeString(text, -1, format, buffer_, bytes, CharCode_WideFormat());
  // The written byte count includes the terminator, hence the minus one: 12 bytes of two-byte
  // units are 6 units, 5 of them text. A failed conversion gives length 0.
  length_ = written > 0 ? written / static_cast<int32_t>(sizeof(ZkWChar)) - 1 : 0;
}

FontWideText::~FontWideText() { MemFree(heap_); }

int AddFontImageGlyphW(int handle, const ZkWChar* text, int graph, int x, int y, int advance) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr || text == nullptr) return -1;
  int32_t bytes = 0;
  // Only the first character of the text is used; anything after it is ignored.
  const uint32_t code = ReadCodeChar(text, CharCode_WideFormat(), &bytes);
  FontGlyphSlot* glyph = nullptr;
  // A character registered before is found again and overwritten in place, so repeating a call
  // uses up no further slot and works even when the table is full.
  for (int i = 0; i < font->imageGlyphCount && glyph == nullptr; i++) {
    if (font->imageGlyphs[i].code == code) glyph = &font->imageGlyphs[i];
  }
  if (glyph == nullptr) {
    if (font->imageGlyphCount >= FONT_IMAGE_GLYPH_LIMIT) return -1;
    glyph = &font->imageGlyphs[font->imageGlyphCount++];
  }
  int width = 0, height = 0;
  GetGraphDimensions(graph, &width, &height);
  *glyph = FontGlyphSlot{};
  glyph->code = code;
  glyph->registered = 1;
  glyph->isImage = 1;
  glyph->offsetX = static_cast<int16_t>(x);
  glyph->offsetY = static_cast<int16_t>(y);
  glyph->advance = static_cast<int16_t>(advance);
  glyph->width = static_cast<uint16_t>(width);
  glyph->height = static_cast<uint16_t>(height);
  // For an image glyph the index field holds the graph handle itself, which isImage marks.
  glyph->index = graph;
  glyph->mapEntry = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Start, end and rebuilds
// ---------------------------------------------------------------------------------------

int StartFontSystem() {
  // Each setting gets its standard value only when its pending flag is clear, so values set before
  // the start survive. The handle type must be registered and the settings complete before
  // ResetFontHandles, which creates the default font from them.
  FontSystemState& s = g_FontSystem;
  if (s.started) return -1;
  s.started = 1;
  RegisterHandleType(HANDLETYPE_FONT, static_cast<int32_t>(sizeof(FontRecord)), FONT_HANDLE_MAX, OnFontInit,
                     OnFontDelete, ZK_W("Font"));
  BuildFontLevelTables();
  if (!s.pendingFaceName) s.defaultFaceName[0] = 0;
  if (!s.pendingFontType) s.defaultFontType = s.antiAliasAll ? FONT_TYPE_ANTIALIASING : FONT_TYPE_NORMAL;
  if (!s.pendingSize) s.defaultSize = 16;
  if (!s.pendingThickness) s.defaultThickness = 6;
  if (!s.pendingCharset) {
    s.defaultCharset = BaseFn_GetCharSet();
    s.charsetChanged = 1;
  }
  if (!s.pendingEdgeSize) s.defaultEdgeSize = 1;
  if (!s.pendingItalic) s.defaultItalic = 0;
  if (!s.pendingSpace) s.defaultSpace = 0;
  if (!s.pendingLineSpace) {
    s.defaultLineSpaceSet = 0;
    s.defaultLineSpace = 0;
  }
  // The flags only count for settings made before a start. Cleared here, they do not make a later
  // start keep these values unless a setter raises them again.
  s.pendingFaceName = s.pendingSize = s.pendingThickness = s.pendingFontType = s.pendingCharset = 0;
  s.pendingEdgeSize = s.pendingItalic = s.pendingSpace = s.pendingLineSpace = 0;
  ResetFontHandles(0);
  return 0;
}

int StopFontSystem() {
  FontSystemState& s = g_FontSystem;
  if (!s.started) return -1;
  // The fonts must go while their handle type is still registered, since their deletion runs
  // through it.
  ResetFontHandles(1);
  UnregisterHandleType(HANDLETYPE_FONT);
  ReleaseFallbackFont();
  s.started = 0;
  return 0;
}

// Deletes every font, not just the default one, and makes only the default again. RecreateAllFonts
// is the form that keeps the other handles.
int RebuildFonts() { return ResetFontHandles(0); }

int ResetFontHandles(int ending) {
  FontSystemState& s = g_FontSystem;
  AppendLogTextUTF16LE(ZK_W("フォントの初期化を行います\n"));
  IndentLog();

  struct {
    ZkWChar faceName[FONT_FACE_NAME_UNITS];
    int size, thickness, charset, edgeSize, fontType, italic;
  } saved;
  saved.faceName[0] = 0;
  saved.size = s.defaultSize;
  saved.thickness = s.defaultThickness;
  saved.charset = s.defaultCharset;
  saved.edgeSize = s.defaultEdgeSize;
  saved.fontType = s.defaultFontType;
  saved.italic = s.defaultItalic;
  BaseFn_WideCopyBounded(saved.faceName, sizeof saved.faceName, s.defaultFaceName);
  // The live default font overrides the stored settings, so the new one takes the attributes
  // actually in use. They are copied before the deletion below, which destroys the record they
  // come from.
  if (s.defaultFont >= 1) {
    if (const FontRecord* font = FontRecordOfHandle(s.defaultFont)) {
      BaseFn_WideCopyBounded(saved.faceName, sizeof saved.faceName, font->faceName);
      saved.size = font->fontSize;
      saved.thickness = font->thickness;
      saved.charset = font->charset;
      saved.edgeSize = font->edgeSize;
      saved.fontType = static_cast<int>(font->fontType);
      saved.italic = font->italic;
    }
  }
  DeleteHandlesOfType(HANDLETYPE_FONT, nullptr);

  if (!ending) {
    WaitWhileInactive();
    int handle = CreateHandle(HANDLETYPE_FONT, 0, -1);
    if (handle >= 0 && SetupFontHandle(&s.createParam, handle, saved.faceName, saved.size, saved.thickness,
                                       saved.fontType, saved.charset, saved.edgeSize, saved.italic, 0) < 0) {
      DeleteHandle(handle);
      handle = -1;
    }
    s.defaultFont = handle;
    if (handle >= 0) {
      // Lets the handle manager update defaultFont when this font is deleted, so that no stale
      // handle is kept there.
      SetHandleLostFlagPointer(handle, &s.defaultFont);
      // The spacing settings belong to the default font as much as its face: a setting made
      // before the start (or kept across a screen-mode change) applies to this font too.
      ChangeFontSpace(s.defaultSpace, handle);
      if (s.defaultLineSpaceSet) SetFontLineSpace(s.defaultLineSpace, handle);
    }
  }

  OutdentLog();
  AppendLogTextUTF16LE(ZK_W("フォントの初期化は正常に終了しました\n"));
  return 0;
}

int RecreateAllFonts() {
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_FONT];
  if (!slot.registered) return -1;
  // The range is read once, before the loop deletes and creates handles in the same table.
  const int lowest = slot.lowestIndex, highest = slot.highestIndex;
  for (int index = lowest; index <= highest; index++) {
    // A font that cannot be rebuilt loses its handle, but the loop goes on with the rest and the
    // method still returns 0.
    FontRecord* font = AsFont(slot.objects[index]);
    if (font == nullptr) continue;
    const int handle = font->head.handle;
    const int space = font->space, lineSpaceSet = font->lineSpaceSet, lineSpace = font->lineSpace;
    const int codeFormat = font->codeFormat, edgeSize = font->edgeSize;
    const int isDataFont = font->isDataFont;
    // The owners' registrations: the deletion below sets their ints, the rebuilt handle
    // takes them over with the values they had, so that the default font and the holders
    // of delete flags keep a font that still exists under the same value.
    int32_t* lostFlag = font->head.lostFlag;
    int32_t* deleteFlag = font->deleteFlag;
    const int32_t lostValue = lostFlag != nullptr ? *lostFlag : 0;
    const int32_t deleteValue = deleteFlag != nullptr ? *deleteFlag : 0;

    uint8_t* image = nullptr;
    const int imageSize = font->dataSize;
    ZkWChar faceName[FONT_FACE_NAME_UNITS];
    int size = 0, thickness = 0, fontType = 0, charset = 0, italic = 0;
    if (isDataFont) {
      // The font file image belongs to the record and is freed with it, so a copy must outlive the
      // deletion. If there is no memory for one, the old font is left as it was, because nothing
      // has been deleted yet.
      image = static_cast<uint8_t*>(ZK_ALLOC(static_cast<size_t>(imageSize)));
      if (image == nullptr) {
        AppendLogFormatUTF16LE(ZK_W("フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n"));
        continue;
      }
      std::memcpy(image, font->dataBlock, static_cast<size_t>(imageSize));
    } else {
      BaseFn_WideCopyBounded(faceName, sizeof faceName, font->faceName);
      size = font->fontSize;
      thickness = font->thickness;
      fontType = static_cast<int>(font->fontType);
      charset = font->charset;
      italic = font->italic;
    }
    DeleteHandle(handle);

    FontCreateParam param;
    CopyFontCreateParam(&param);
    WaitWhileInactive();
    // Asks for the old handle value again, so that handles held by the program stay usable.
    const int newHandle = CreateHandle(HANDLETYPE_FONT, 0, handle);
    int result = -1;
    if (newHandle >= 0) {
      result = isDataFont ? LoadFontDataFile(&param, newHandle, image, imageSize, edgeSize, 0)
                          : SetupFontHandle(&param, newHandle, faceName, size, thickness, fontType, charset, edgeSize,
                                            italic, 0);
      if (result < 0) DeleteHandle(newHandle);
    }
    MemFree(image);
    if (result < 0) continue;

    // These setters come after the setup because SetupFontHandle resets the values they restore.
    // Line spacing is applied only if it had been set, as the setter would otherwise mark it as
    // set.
    ChangeFontSpace(space, newHandle);
    if (lineSpaceSet) SetFontLineSpace(lineSpace, newHandle);
    SetFontCodeFormat(codeFormat, newHandle);
    // Reached only when the rebuild worked. After a failure the owners' ints keep what the
    // deletion wrote, which is then true.
    if (lostFlag != nullptr) {
      SetHandleLostFlagPointer(newHandle, lostFlag);
      *lostFlag = lostValue == handle ? newHandle : lostValue;
    }
    // OnFontDelete has just written 1 here although the font lives on, so the earlier value is put
    // back. AttachFontDeleteFlag is not used because it would set the int to 0.
    if (deleteFlag != nullptr) {
      if (FontRecord* rebuilt = FontRecordOfHandle(newHandle)) rebuilt->deleteFlag = deleteFlag;
      *deleteFlag = deleteValue;
    }
  }
  return 0;
}

int EnsureDefaultFont() {
  FontSystemState& s = g_FontSystem;
  // Keeps the current font when it still matches the settings, and otherwise deletes it and makes
  // a new one. The default handle's number can therefore change after a settings change.
  if (s.defaultFont > 0) {
    if (const FontRecord* font = AsFont(GetLoadedHandleObject(s.defaultFont, HANDLETYPE_FONT))) {
      // A usable fallback font is kept without comparing it with the settings.
      if (s.fallbackInUse) {
        if (FallbackFontUsable()) return 0;
      } else if (s.defaultFaceName[0] == 0 || BaseFn_WideCompare(s.defaultFaceName, font->faceName) == 0) {
        const uint32_t wantType = s.antiAliasAll
                                      ? (FONT_TYPE_ANTIALIASING | (static_cast<uint32_t>(s.defaultFontType) & 1u))
                                      : static_cast<uint32_t>(s.defaultFontType);
        // The record holds values after SetupFontHandle's replacements, so -1 has to be translated
        // the same way: a default size of -1 matches a font of size 16. Without this the font
        // would be rebuilt on every call.
        const int wantSize = s.defaultSize == -1 ? 16 : s.defaultSize;
        const int wantThickness = s.defaultThickness == -1 ? 6 : s.defaultThickness;
        const int wantEdge = s.defaultEdgeSize == -1 ? 1 : s.defaultEdgeSize;
        if (font->fontType == wantType && font->fontSize == wantSize && font->thickness == wantThickness &&
            !s.charsetChanged && (!FontTypeHasEdge(font->fontType) || font->edgeSize == wantEdge) &&
            font->italic == s.defaultItalic) {
          return 0;
        }
      }
    }
    DeleteHandle(s.defaultFont);
  }

  FontCreateParam param;
  CopyFontCreateParam(&param);
  WaitWhileInactive();
  int handle = CreateHandle(HANDLETYPE_FONT, 0, -1);
  if (handle >= 0) {
    // -1 stands for "no particular edge"; for a type without an edge SetupFontHandle stores 0 in
    // any case.
    const int edge = FontTypeHasEdge(static_cast<uint32_t>(s.defaultFontType)) ? s.defaultEdgeSize : -1;
    if (SetupFontHandle(&param, handle, s.defaultFaceName, s.defaultSize, s.defaultThickness, s.defaultFontType,
                        s.defaultCharset, edge, s.defaultItalic, 0) < 0) {
      DeleteHandle(handle);
      handle = -1;
    }
  }
  // The charset is tracked by a flag rather than compared, since the record holds the charset
  // after replacement and a setting of -1 would never equal it. The flag is cleared once a
  // creation has been tried.
  s.charsetChanged = 0;
  s.defaultFont = handle;
  if (handle < 0) return MakeFallbackDefaultFont();
  s.fallbackInUse = 0;
  ChangeFontSpace(s.defaultSpace, handle);
  if (s.defaultLineSpaceSet) SetFontLineSpace(s.defaultLineSpace, handle);
  SetHandleLostFlagPointer(handle, &s.defaultFont);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------

int ConfigureDefaultFont(const ZkWChar* name, int size, int thickness, int fontType, int charset, int edgeSize,
                         int italic) {
  FontSystemState& s = g_FontSystem;
  if (fontType < 0) fontType = s.antiAliasAll ? FONT_TYPE_ANTIALIASING : FONT_TYPE_NORMAL;
  s.defaultFaceName[0] = 0;
  if (name != nullptr) BaseFn_WideCopyBounded(s.defaultFaceName, kFaceNameBytes, name);
  // An edge wider than 1 sets bit 0 of the type even if the caller did not ask for it: an edge
  // size of 3 does so, an edge size of 1 leaves the type alone.
  s.defaultFontType = fontType | (edgeSize > 1 ? 1 : 0);
  s.defaultSize = size < 0 ? 16 : size;
  s.defaultThickness = thickness < 0 ? 6 : thickness;
  if (charset != s.defaultCharset) s.charsetChanged = 1;
  s.defaultCharset = charset;
  s.defaultItalic = italic;
  s.defaultEdgeSize = edgeSize < 0 ? 1 : edgeSize;
  // Once started, the change takes effect at once. Before that, the flags keep StartFontSystem
  // from replacing these values; spacing has flags of its own and is not touched here.
  if (s.started) {
    EnsureDefaultFont();
  } else {
    s.pendingFaceName = s.pendingSize = s.pendingThickness = s.pendingFontType = 1;
    s.pendingCharset = s.pendingEdgeSize = s.pendingItalic = 1;
  }
  return 0;
}

int ChangeDefaultFontSpace(int space) {
  FontSystemState& s = g_FontSystem;
  if (s.started) {
    EnsureDefaultFont();
    s.defaultSpace = space;
    // EnsureDefaultFont does not compare spacing, so a changed setting would not reach an existing
    // font by itself. It is stored for later default fonts and written to the current one.
    ChangeFontSpace(space, s.defaultFont);
  } else {
    s.defaultSpace = space;
    s.pendingSpace = 1;
  }
  return 0;
}

// Returns the stored handle as it is, without creating or checking the font; a value below 1 means
// there is none at the moment.
int QueryDefaultFont() { return g_FontSystem.defaultFont; }

int QueryFontSize(int handle) {
  const FontRecord* font = LookupFontRecord(handle);
  return font != nullptr ? font->fontSize : -1;
}

int QueryFontSpace(int handle) {
  const FontRecord* font = LookupFontRecord(handle);
  return font != nullptr ? font->space : -1;
}

int QueryFontInfo(ZkWChar* name, int* size, int* thickness, int handle, int* fontType, int* charset, int* edgeSize,
                  int* italic) {
  const FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  // Each output may be null. The name is copied without a bound, so the caller's buffer needs room
  // for the whole stored face name.
  if (name != nullptr) BaseFn_WideCopy(name, font->faceName);
  if (size != nullptr) *size = font->fontSize;
  if (thickness != nullptr) *thickness = font->thickness;
  if (fontType != nullptr) *fontType = static_cast<int>(font->fontType);
  if (charset != nullptr) *charset = font->charset;
  if (edgeSize != nullptr) *edgeSize = font->edgeSize;
  if (italic != nullptr) *italic = font->italic;
  return 0;
}

int QueryFontCodeFormat(int handle) {
  if (handle == FONT_DEFAULT_HANDLE) return -1;
  const FontRecord* font = AsFont(GetLoadedHandleObject(handle, HANDLETYPE_FONT));
  if (font == nullptr) return -1;
  // The first answer that exists wins: a format set by SetFontCodeFormat, then the code page of
  // the font's charset, then the library's char format. Setting the format to -1 thus returns the
  // font to the later two.
  if (font->codeFormat >= 0) return font->codeFormat;
  if (font->codePage != 0xFFFF) return font->codePage;
  return CharCode_CharFormat();
}

int ChangeFontSpace(int space, int handle) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  font->space = space;
  return 0;
}

int SetFontLineSpace(int lineSpace, int handle) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  // A separate flag marks the line spacing as set, so that 0 and negative values can be real
  // settings.
  font->lineSpaceSet = 1;
  font->lineSpace = lineSpace;
  return 0;
}

int SetFontCodeFormat(int codeFormat, int handle) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  font->codeFormat = codeFormat;
  return 0;
}

int AttachFontDeleteFlag(int handle, int32_t* flag) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  // A font holds one such pointer, and a new one replaces the last; null detaches it. The int is
  // cleared now, set to 1 by OnFontDelete, and must outlive the registration.
  font->deleteFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

void CopyFontCreateParam(FontCreateParam* out) { *out = g_FontSystem.createParam; }

int ClampRectInside(int32_t* rect, const int32_t* bounds) {
  // Order is left, top, right, bottom. A reversed side is first collapsed to zero size, then each
  // edge is clamped. With bounds {0, 0, 100, 100}, {50, 10, 40, 200} becomes {50, 10, 50, 100},
  // and a rectangle wholly outside ends up empty on the nearest border.
  if (rect[2] < rect[0]) rect[2] = rect[0];
  if (rect[3] < rect[1]) rect[3] = rect[1];
  rect[3] = ClampInt(rect[3], bounds[1], bounds[3]);
  rect[1] = ClampInt(rect[1], bounds[1], bounds[3]);
  rect[2] = ClampInt(rect[2], bounds[0], bounds[2]);
  rect[0] = ClampInt(rect[0], bounds[0], bounds[2]);
  return 0;
}

int EnumFontFaceNames(ZkWChar (*names)[64], int maxCount, const ZkWChar* faceName, int charset) {
  FaceNameEnumState state = {};
  state.names = names;
  state.maxCount = maxCount;
  state.faceFilter = faceName;
  // Counting without a buffer: the distinct names are collected in a buffer that grows as
  // the listing finds them.
  state.growable = names == nullptr ? 1 : 0;
  const int result = FontPF_EnumFaceNames(&state, 1, charset);
  // Only the buffer grown during counting is freed; a buffer passed in stays the caller's. The
  // count lives in the state itself and is still valid afterwards.
  if (state.growable) MemFree(state.names);
  if (result < 0 || state.failed) return -1;
  return state.count;
}
