// ZkFont: fonts and text. A font is a handle of type Font (8, at most 40) whose record
// (`FontRecord`) holds the creation parameters, the metrics the operating system or a font
// data file gives, the glyph cache (slots on a sheet of square cells, a direct code map and
// an overflow list), image glyphs, substitute fonts, kerning pairs and the Windows back
// end's per-font part. Text is laid out with the font's spacing, line pitch and kerning and
// drawn from the cache: by the graphics hardware from a cache texture, or in software into
// a MEMIMG from a memory sheet.
//
// Files: ZkFont.cpp (handles, creation, settings, lifecycle), ZkFontState.cpp (globals and
// level tables), ZkFontCache.cpp (the glyph cache), ZkFontConvert.cpp (one glyph into its
// cell) and ZkFontWriter.cpp (the sheet pixel writers), ZkFontLayout.cpp (layout, measuring
// and glyph drawing), ZkFontDraw.cpp (the text entry points), ZkFontData.cpp (font data
// files and the fallback font); Windows/ZkFontWin.cpp (GDI fonts, metrics, kerning, face
// listing, glyph batches) and Windows/ZkFontWinGlyph.cpp (glyph rasterising).
// Depends on the handle manager, the graphics core (Graphs, draw state, draws), the image
// layer (BaseImage), the software images (MEMIMG), the character-code layer and the printf
// engine.
// Pure: no Windows header. The Windows back end's part of each record is an opaque area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZkBaseImage.h"
#include "ZkCommon.h"
#include "ZkHandle.h"

struct ASyncLoadRecord;
struct MEMIMG;

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

constexpr int FONT_HANDLE_MAX = 40;
constexpr int FONT_SLOT_LIMIT = 2024;    // usable cache slots
constexpr int FONT_SLOT_ENTRIES = 2025;  // plus the end marker (index -1)
constexpr int FONT_CODE_MAP_SIZE = 65536;
constexpr int FONT_OVERFLOW_LIMIT = 1024;
constexpr int FONT_IMAGE_GLYPH_LIMIT = 256;
constexpr int FONT_SUBSTITUTE_LIMIT = 16;
constexpr int FONT_FACE_NAME_UNITS = 256;
constexpr int FONT_DEFAULT_HANDLE = -2;  // stands for the default font in every call

// Font types: bit 0 edge, bit 1 anti-aliased, 16 and 32 the reduced-size kinds.
enum FontTypeValue : uint32_t {
  FONT_TYPE_NORMAL = 0,
  FONT_TYPE_EDGE = 1,
  FONT_TYPE_ANTIALIASING = 2,
  FONT_TYPE_ANTIALIASING_EDGE = 3,
  FONT_TYPE_ANTIALIASING_4X4 = 18,
  FONT_TYPE_ANTIALIASING_4X4_EDGE = 19,
  FONT_TYPE_ANTIALIASING_8X8 = 34,
  FONT_TYPE_ANTIALIASING_8X8_EDGE = 35,
};

inline bool FontTypeHasEdge(uint32_t type) { return (type & 1u) != 0; }
inline bool FontTypeIsAntialiased(uint32_t type) { return (type & 2u) != 0; }

// The creation settings handed to every creation call.
struct FontCreateParam {
  int32_t noTextureCache;     // 1: memory cache and software drawing even with hardware
  int32_t sixteenBitTexture;  // anti-aliased fonts get a 16-bit cache texture
  int32_t slotRequest;        // wanted cache slots, 0 = automatic
  int32_t greyLevels;         // levels as grey colour with equal alpha instead of white + alpha
  int32_t keepCellHeight;     // the back end does not fit the face to the size
};
static_assert(sizeof(FontCreateParam) == 20, "packed as a 20-byte block into load records");

struct FontKerningPair {
  uint32_t first;
  uint32_t second;
  int32_t amount;  // pixels added to the advance when `second` follows `first`
  uint32_t reserved;
};
static_assert(sizeof(FontKerningPair) == 16, "the font data file's kerning pair");

struct FontGlyphSlot;

struct FontCodeMapEntry {
  int32_t cached;  // also set for a moment while a text is queued for the cache
  FontGlyphSlot* slot;
};

// One cache slot, or one image glyph.
struct FontGlyphSlot {
  uint32_t code;
  uint32_t variant;    // variation selector 0xE0100-0xE01EF, 0 = none
  uint8_t registered;  // entered in codeMap or overflowList (image glyphs: always 1)
  uint8_t isImage;     // the glyph is the Graph in `index`
  int16_t offsetX;     // image left relative to the pen
  int16_t offsetY;     // image top relative to the top of the line
  int16_t advance;
  uint16_t width;
  uint16_t height;
  int32_t index;  // slot number (-1 ends the used slots); image glyph: the Graph
  int32_t column;
  int32_t row;
  FontKerningPair* kerning;  // first pair whose first code is `code`
  uint32_t kerningCount;
  FontCodeMapEntry* mapEntry;  // null when listed in overflowList
};

struct SubstituteFontEntry {
  int32_t handle;
  int32_t x;
  int32_t y;
};

// One glyph record of a font data file (32 bytes, little-endian).
struct FontDataGlyphRecord {
  uint32_t code;
  uint8_t packed;
  uint8_t reserved0;
  int16_t offsetX;
  int16_t offsetY;
  int16_t advance;
  uint16_t width;
  uint16_t height;
  uint32_t imageOffset;  // from the start of the glyph-image area
  uint32_t pitch;
  uint8_t reserved1[8];
};
static_assert(sizeof(FontDataGlyphRecord) == 32, "the font data file's glyph record");

// Room at the end of every record for the Windows back end's part (FontWinPart).
struct FontPlatformArea {
  alignas(16) uint8_t bytes[96];
};

struct FontRecord {
  HandleHeader head;
  void* platform;       // this record's platformPart
  int32_t* deleteFlag;  // set to 1 when the handle is deleted
  int32_t isDataFont;
  uint8_t* dataBlock;
  int32_t dataSize;
  uint8_t* dataHeader;
  FontDataGlyphRecord* dataGlyphs;
  uint8_t* dataImages;
  uint32_t dataImageKind;               // 0, 4 or 8
  FontDataGlyphRecord** dataCodeTable;  // 65536 entries
  FontDataGlyphRecord** dataWideCodes;
  uint8_t* dataUnpackBuffer;
  FontGlyphSlot slots[FONT_SLOT_ENTRIES];
  FontCodeMapEntry codeMap[FONT_CODE_MAP_SIZE];
  int32_t overflowCount;
  FontGlyphSlot* overflowList[FONT_OVERFLOW_LIMIT];
  uint32_t nextSlot;
  int32_t slotCount;
  uint8_t* memSheet;
  int32_t memSheetPitch;
  uint32_t memSheetBits;
  FontKerningPair* kerningPairs;
  int32_t imageGlyphCount;
  FontGlyphSlot imageGlyphs[FONT_IMAGE_GLYPH_LIMIT];
  int32_t substituteCount;
  SubstituteFontEntry substitutes[FONT_SUBSTITUTE_LIMIT];
  char faceNameChar[256];
  ZkWChar faceName[FONT_FACE_NAME_UNITS];
  // --- the 64-byte parameter block, laid out as in font data files ---
  uint16_t thickness;
  uint16_t fontSize;
  uint16_t fontHeight;
  uint16_t topCut;
  uint8_t italic;
  uint8_t reserved0;
  uint16_t cellSize;
  uint16_t charset;
  uint16_t codePage;  // 0xFFFF = none
  uint16_t ascent;
  uint16_t reserved1;
  uint32_t kerningCount;
  uint8_t reserved2[40];
  // --- end of the parameter block ---
  int32_t codeFormat;  // -1: codePage, or the current char format
  int32_t space;
  int32_t lineSpaceSet;
  int32_t lineSpace;
  uint32_t fontType;
  int32_t edgeSize;
  int32_t sheetWidth;  // edge types: the glyph half only
  int32_t sheetHeight;
  int32_t cellsPerColumn;
  uint8_t* workBuffer;
  uint32_t workBufferSize;
  int32_t cacheGraph;
  int32_t edgeGraph;
  int32_t cacheLost;
  BaseImage sheetImage;
  uint32_t textureBits;
  uint32_t greyLevels;
  int32_t textureWidth;
  int32_t textureHeight;
  float invTextureWidth;
  float invTextureHeight;
  int32_t dirty;
  int32_t dirtyLeft;
  int32_t dirtyTop;
  int32_t dirtyRight;
  int32_t dirtyBottom;
  int32_t usesTextureCache;
  FontPlatformArea platformPart;
};

constexpr size_t FONT_PARAM_BLOCK_BYTES = 64;
static_assert(offsetof(FontRecord, codeFormat) - offsetof(FontRecord, thickness) == FONT_PARAM_BLOCK_BYTES,
              "the parameter block is 64 bytes");
static_assert(offsetof(FontRecord, cellSize) - offsetof(FontRecord, thickness) == 10, "parameter block layout");
static_assert(offsetof(FontRecord, ascent) - offsetof(FontRecord, thickness) == 16, "parameter block layout");
static_assert(offsetof(FontRecord, kerningCount) - offsetof(FontRecord, thickness) == 20, "parameter block layout");

inline uint8_t* FontParamBlock(FontRecord* font) {
  return reinterpret_cast<uint8_t*>(font) + offsetof(FontRecord, thickness);
}

// What a face-name listing fills (EnumFontFaceNames, FontPF_EnumFaceNames).
struct FaceNameEnumState {
  ZkWChar (*names)[64];  // entries of 64 units; may be null
  int32_t count;
  int32_t maxCount;      // 0 = no limit
  int32_t japaneseOnly;  // family listing: TrueType faces of the Japanese script only
  int32_t found;         // set when names is null and a matching face exists
  const ZkWChar* faceFilter;
  // Counting without a caller's buffer: the names go to a buffer that grows as needed.
  int32_t growable;
  int32_t capacity;
  int32_t failed;  // the growable buffer could not grow
};

// The font system's globals.
struct FontSystemState {
  int32_t started;
  FontCreateParam createParam;  // all zero; nothing changes it
  int32_t antiAliasAll;         // 0; nothing changes it
  uint8_t bitCount[256];        // set bits of each byte value
  uint8_t level16[256];         // 16 * v / 255
  uint8_t nibbleTo16[16];       // 0 for 0, else v + 1
  uint8_t nibbleTo64[16];       // 64 * v / 15
  ZkWChar fullWidthSpace;       // U+3000 in the wide format
  int32_t fallbackInUse;
  uint8_t* fallbackImage;        // the unpacked glyph image file
  int32_t fallbackImageBytes;
  int32_t fallbackGlyphs[128];   // each handle variable is its Graph's lost flag
  int32_t fallbackDecoded;       // the packed text has been decoded in place
  int32_t fallbackPackedBytes;   // its decoded size
  int32_t defaultFont;  // -1 = none; also the default font's lost flag
  ZkWChar defaultFaceName[FONT_FACE_NAME_UNITS];
  int32_t defaultSize;
  int32_t defaultThickness;
  int32_t defaultFontType;
  int32_t defaultCharset;
  int32_t defaultEdgeSize;
  int32_t defaultItalic;
  int32_t charsetChanged;
  int32_t defaultSpace;
  int32_t defaultLineSpaceSet;
  int32_t defaultLineSpace;
  // Settings made before the start that survive it.
  int32_t pendingFaceName;
  int32_t pendingSize;
  int32_t pendingThickness;
  int32_t pendingFontType;
  int32_t pendingCharset;
  int32_t pendingEdgeSize;
  int32_t pendingItalic;
  int32_t pendingSpace;
  int32_t pendingLineSpace;
  // 1 while LayoutAndDrawText runs; the back ends that take the vertex colour into account
  // for text read it (IsTextDrawingActive).
  int32_t textDrawing;
  // Glyphs made since the start (rendered or converted); tells a cache hit from a miss.
  uint32_t glyphsMade;
};

extern FontSystemState g_FontSystem;

// ---------------------------------------------------------------------------------------
// Handles and creation
// ---------------------------------------------------------------------------------------

int CreateFontToHandle(const FontCreateParam* param, const ZkWChar* faceName, int size, int thickness, int fontType,
                       int charset, int edgeSize, int italic, int handle, int async);
// The public form (Morvane.h): with the font system's creation settings.
int CreateFontToHandle(const ZkWChar* faceName, int size, int thickness, int fontType, int charset, int edgeSize,
                       int italic, int handle, int async);
int SetupFontHandle(const FontCreateParam* param, int handle, const ZkWChar* faceName, int size, int thickness,
                    int fontType, int charset, int edgeSize, int italic, int async);
// 1 for a live font handle (-2: the default font) that is not loading, else 0.
int CheckFontHandleAlive(int handle);
// The record of a live, loaded font (-2: the default font), or null.
FontRecord* LookupFontRecord(int handle);
int AddFontImageGlyph(int handle, const void* text, int graph, int x, int y, int advance);
int AddFontImageGlyphW(int handle, const ZkWChar* text, int graph, int x, int y, int advance);
int32_t OnFontInit(HandleHeader* record);
int32_t OnFontDelete(HandleHeader* record);
// Writes a creation job's arguments into a load record's block (a null block only counts
// the bytes); -1 when one does not fit its field.
typedef int (*FontJobPacker)(uint8_t* block, int32_t* offset, const void* args);
// Queues `job` for the new font `handle` with the arguments `pack` writes and raises the
// handle's load count; 0, or -1 when nothing could be queued.
int QueueFontJob(int handle, void (*job)(ASyncLoadRecord* record), FontJobPacker pack, const void* args);

// ---------------------------------------------------------------------------------------
// Settings and lifecycle
// ---------------------------------------------------------------------------------------

int StartFontSystem();
int StopFontSystem();
int RebuildFonts();
int ResetFontHandles(int ending);
int RecreateAllFonts();
int EnsureDefaultFont();
int ConfigureDefaultFont(const ZkWChar* name, int size, int thickness, int fontType, int charset, int edgeSize,
                         int italic);
int ChangeDefaultFontSpace(int space);
int QueryDefaultFont();
int QueryFontSize(int handle);
int QueryFontSpace(int handle);
int QueryFontInfo(ZkWChar* name, int* size, int* thickness, int handle, int* fontType, int* charset, int* edgeSize,
                  int* italic);
int QueryFontCodeFormat(int handle);
int ChangeFontSpace(int space, int handle);
int SetFontLineSpace(int lineSpace, int handle);
int SetFontCodeFormat(int codeFormat, int handle);
int AttachFontDeleteFlag(int handle, int32_t* flag);
void CopyFontCreateParam(FontCreateParam* out);
// rect and bounds: left, top, right, bottom.
int ClampRectInside(int32_t* rect, const int32_t* bounds);
int EnumFontFaceNames(ZkWChar (*names)[64], int maxCount, const ZkWChar* faceName, int charset);
// Builds the level tables and the full-width space code (part of StartFontSystem).
void BuildFontLevelTables();
// 1 while text is being laid out or drawn.
int IsTextDrawingActive();
// The code format of a charset option 1-7, 0xFFFF for the rest.
uint16_t FontCharsetCodePage(int charset);

// ---------------------------------------------------------------------------------------
// Glyph cache
// ---------------------------------------------------------------------------------------

// Sheet of a texture cache: size and slot count for a cell size (already rounded).
struct FontTextureSheetSize {
  int32_t sheetWidth;  // the glyph half
  int32_t sheetHeight;
  int32_t slots;  // 0: the cell does not fit the largest texture
};
FontTextureSheetSize ComputeFontTextureSheet(int cellSize, int edge, int maxTextureSize, int screenWidth,
                                             int screenHeight, int slotRequest);
// Slots of a memory cache for a cell size of 1 or more.
int ComputeFontMemorySlots(int cellSize, int slotRequest);
// Grows cellSize and fontHeight for the edge and rounds them (first step of the cache set-up).
void RoundFontCellMetrics(FontRecord* font);

// -1 also for a cell that rounds to 0 pixels (nothing could be drawn with the font).
int PrepareFontCache(const FontCreateParam* param, FontRecord* font, int async);
int CreateFontCacheTexture(FontRecord* font, int async);
void ClearFontGlyphCache(FontRecord* font);
FontGlyphSlot* AddGlyphsToCache(int count, const uint32_t* codes, const uint32_t* variants, FontRecord* font,
                                int dirtyArea);
void UploadFontCacheDirtyArea(FontRecord* font);
FontGlyphSlot* FindFontGlyph(FontRecord* font, uint32_t code, uint32_t variant, FontRecord** outFont, int* outX,
                             int* outY, int imageGlyphs, int log);
int RemoveSubstituteFont(int handle, int substitute);
int PrepareTextCodes(FontRecord* font, const ZkWChar* text, int length, uint32_t* codes, uint32_t* variants,
                     int* outCount);

// A text in a font's code format converted into the wide format: on the stack when short,
// else in a block of its own.
class FontWideText {
 public:
  FontWideText(const void* text, int format);
  ~FontWideText();
  FontWideText(const FontWideText&) = delete;
  FontWideText& operator=(const FontWideText&) = delete;
  bool ok() const { return buffer_ != nullptr; }
  const ZkWChar* text() const { return reinterpret_cast<const ZkWChar*>(buffer_); }
  int length() const { return length_; }

 private:
  static constexpr int kStackUnits = 505;
  alignas(4) uint8_t stack_[kStackUnits * 4 + 32];
  uint8_t* heap_ = nullptr;
  uint8_t* buffer_ = nullptr;
  int length_ = 0;
};

// ---------------------------------------------------------------------------------------
// Glyph conversion and the sheet writers
// ---------------------------------------------------------------------------------------

// Image kinds of ConvertGlyphToCache.
enum FontImageKind : int {
  FONT_IMAGE_1BIT = 0,
  FONT_IMAGE_1BIT_X4 = 1,
  FONT_IMAGE_1BIT_X8 = 2,
  FONT_IMAGE_4BIT = 4,
  FONT_IMAGE_INK_BYTE = 5,
  FONT_IMAGE_LEVEL16 = 6,
  FONT_IMAGE_LEVEL64 = 7,
  FONT_IMAGE_LEVEL255 = 8,
};

int ConvertGlyphToCache(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant, int blank, int kind,
                        const uint8_t* image, int width, int height, int pitch, int offsetX, int offsetY, int advance,
                        int dirtyArea);
// Writes a normalised glyph (kind 0, 5, 6, 7 or 8) of width x height into the cell whose
// top-left is (x0, y0): the memory sheet or the texture sheet by usesTextureCache. 0, or
// -1 for a combination without a writer.
int WriteGlyphToSheet(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int x0,
                      int y0);
// The largest glyph image (before the edge is added) a cell holds.
int FontCellGlyphLimit(const FontRecord* font);

// ---------------------------------------------------------------------------------------
// Layout and drawing
// ---------------------------------------------------------------------------------------

int LayoutAndDrawText(int mode, int x, int y, int scaled, double scaleX, double scaleY, const ZkWChar* text,
                      uint32_t colour, MEMIMG* dest, const int32_t* clip, FontRecord* font, uint32_t edgeColour,
                      int length, int vertical, int32_t* outSize);

int DrawFormatText(int x, int y, unsigned int colour, const char* format, ...);
int DrawFormatTextScaled(int x, int y, double scaleX, double scaleY, unsigned int colour, const char* format, ...);
int DrawTextInFontFormat(int x, int y, const void* text, unsigned int colour, int handle, unsigned int edgeColour,
                         int vertical);
int DrawTextScaledInFontFormat(int x, int y, double scaleX, double scaleY, const void* text, unsigned int colour,
                               int handle, unsigned int edgeColour, int vertical);
int DrawTextWithFont(int x, int y, const ZkWChar* text, int length, unsigned int colour, int handle,
                     unsigned int edgeColour, int vertical);
int DrawTextScaledWithFont(int x, int y, double scaleX, double scaleY, const ZkWChar* text, int length,
                           unsigned int colour, int handle, unsigned int edgeColour, int vertical);
int DrawTextHardware(int x, int y, float xf, float yf, int integerPos, const ZkWChar* text, int length,
                     unsigned int colour, FontRecord* font, unsigned int edgeColour, int vertical);
int DrawTextScaledHardware(int x, int y, float xf, float yf, int integerPos, double scaleX, double scaleY,
                           const ZkWChar* text, int length, unsigned int colour, FontRecord* font,
                           unsigned int edgeColour, int vertical);
int DrawTextSoftware(int x, int y, const ZkWChar* text, int length, unsigned int colour, FontRecord* font,
                     unsigned int edgeColour, int vertical);
int DrawTextScaledSoftware(int x, int y, double scaleX, double scaleY, const ZkWChar* text, int length,
                           unsigned int colour, FontRecord* font, unsigned int edgeColour, int vertical);

// ---------------------------------------------------------------------------------------
// Font data files and the fallback font
// ---------------------------------------------------------------------------------------

int LoadFontDataFileToHandle(const FontCreateParam* param, const void* image, int size, int edgeSize, int handle,
                             int async);
// The public form (Morvane.h): with the font system's creation settings.
int LoadFontDataFileToHandle(const void* image, int size, int edgeSize, int handle, int async);
int LoadFontDataFile(const FontCreateParam* param, int handle, const void* image, int size, int edgeSize, int async);
// Builds the fallback font as the default font: the built-in data file, with characters 0
// to 127 as image glyphs cut from the embedded glyph image. 0, or -1 when the glyph image
// cannot be unpacked.
int MakeFallbackDefaultFont();
// The fallback font's glyph image as the program carries it: the packed text of
// FallbackGlyphs.png (generated at build time; decoded in place on first use).
extern char g_FontFallbackGlyphText[];
// Ends the fallback font's glyph Graphs and image (part of StopFontSystem).
void ReleaseFallbackFont();
// 1 while the fallback font can stay the default font.
int FallbackFontUsable();
// The built-in font data file (73 bytes).
const uint8_t* GetBuiltinFontData(int* size);

// ---------------------------------------------------------------------------------------
// The Windows back end (Windows/ZkFontWin.cpp, Windows/ZkFontWinGlyph.cpp)
// ---------------------------------------------------------------------------------------

int CFont(const FontCreateParam* param, FontRecord* font, int charsetDefaulted);
int FontPF_ReleaseFont(FontRecord* font);
int FontPF_EnumFaceNames(FaceNameEnumState* state, int mode, int charset);
int FontPF_BeginGlyphs(FontRecord* font);
int FontPF_EndGlyphs(FontRecord* font);
int CreateFontCacheDIB(const FontCreateParam* param, FontRecord* font, int async);
int FontPF_TerminateFont(FontRecord* font);
int RasterizeGlyphGDI(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant, int dirtyArea);
