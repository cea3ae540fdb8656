// ZkFontDraw: the calls that draw text: formatted text with the default font
// (`DrawFormatText`, `DrawFormatTextScaled`), text with a font handle, in the wide format or
// in the font's own code format, and their hardware and software halves. Each checks its
// input, wraps the draw in the mask and the subtractive-blend emulation when these are
// active, and hands the text to LayoutAndDrawText: from the cache texture with hardware
// drawing, or into the software screen (directly, or through a work image that the
// software renderer then blits or stretches).
// Depends on the layout, the glyph cache, the printf engine, the graphics core's draw state
// and the software renderer's blits. Main thread only.
#include <cstdarg>
#include <cstring>

#include "Morvane.h"
#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkFont.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkGraphics.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemImg.h"
#include "ZkMemory.h"
#include "ZkPrint.h"
#include "ZkSystemWindow.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFontDraw.cpp"

namespace {

constexpr int kFormatBufferBytes = 2048;

// Formats into the font's code format: 2048 bytes, terminator included. The format text is
// char-format text; the engine reads it in its output format, so it is converted first
// when the two differ.
int FormatForFont(int codeFormat, uint8_t* buffer, const char* format, va_list args) {
  const int unit = GetCodeUnitSize(codeFormat);
  if (unit <= 0) return -1;
  const int charFormat = CharCode_CharFormat();
  const void* engineFormat = format;
  uint8_t* converted = nullptr;
  if (codeFormat != charFormat) {
    const uint64_t units = CodeStr_Length(charFormat, format);
    const uint64_t bytes = units * 4 + 32;
    converted = static_cast<uint8_t*>(ZK_ALLOC(bytes));
    if (converted == nullptr) return -1;
    ConvertCodeString(format, -1, charFormat, converted, bytes, codeFormat);
    engineFormat = converted;
  }
  std::memset(buffer, 0, 4);
  CodeStr_FormatEngine(codeFormat, 0, charFormat, CharCode_WideFormat(), buffer, kFormatBufferBytes / unit,
                       engineFormat, args);
  MemFree(converted);
  return 0;
}

// The default font made sure of, formats into its code format; -1 without a default font.
int FormatForDefaultFont(uint8_t* buffer, const char* format, va_list args) {
  EnsureDefaultFont();
  const int codeFormat = QueryFontCodeFormat(g_FontSystem.defaultFont);
  if (codeFormat < 0 || format == nullptr) return -1;
  return FormatForFont(codeFormat, buffer, format, args);
}

// The screen image software text draws into; null when there is none.
MEMIMG* SoftwareScreen() {
  MEMIMG* image = g_GraphicsState.drawImage;
  return image != nullptr && IsMemImgValid(image) ? image : nullptr;
}

// What RenderTextToWorkImage leaves for its caller.
struct WorkImageText {
  MEMIMG* image;
  int32_t size[2];  // measured width and height
  int32_t rect[4];  // the text rectangle in the work image
  int32_t savedArea[4];
  uint8_t savedBright[3];
};

void SaveAreaAndBright(WorkImageText* work) {
  const GraphicsState& g = g_GraphicsState;
  std::memcpy(work->savedArea, g.drawArea, sizeof work->savedArea);
  work->savedBright[0] = g.brightR;
  work->savedBright[1] = g.brightG;
  work->savedBright[2] = g.brightB;
}

void RestoreAreaAndBright(const WorkImageText& work) {
  SetDrawClipRect(work.savedArea[0], work.savedArea[1], work.savedArea[2], work.savedArea[3]);
  SetDrawBrightRGB(work.savedBright[0], work.savedBright[1], work.savedBright[2]);
}

// The work image's transparent colour: 0 for anti-aliased fonts (the alpha says it all),
// else the image's own key moved on until it differs from both text colours.
uint32_t PickWorkKey(MEMIMG* image, const FontRecord* font, uint32_t colour, uint32_t edgeColour) {
  if (FontTypeIsAntialiased(font->fontType)) return 0;
  uint32_t key = image->Base->TransColor;
  while (key == colour || key == edgeColour) key++;
  return key;
}

// Measures the text and draws it at the work image's top (vertical text: its right end).
// False when the software screen has no work image.
bool RenderTextToWorkImage(FontRecord* font, const ZkWChar* text, int length, unsigned int colour,
                           unsigned int edgeColour, int vertical, WorkImageText* work) {
  GraphicsState& g = g_GraphicsState;
  LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, text, colour, nullptr, g.drawArea, font, edgeColour, length, vertical,
                    work->size);
  work->image = &g.workImage[FontTypeIsAntialiased(font->fontType) ? 1 : 0];
  if (!IsMemImgValid(work->image)) return false;
  SaveAreaAndBright(work);
  work->rect[0] = 0;
  work->rect[1] = 0;
  work->rect[2] = ClampInt(work->size[0], 0, g.screenWidth);
  work->rect[3] = ClampInt(work->size[1], 0, g.screenHeight);
  SetDrawClipRect(work->rect[0], work->rect[1], work->rect[2], work->rect[3]);
  const uint32_t key = PickWorkKey(work->image, font, colour, edgeColour);
  work->image->Base->TransColor = key;
  const int32_t fill[4] = {0, 0, ClampInt(work->rect[2] + 4, 0, g.screenWidth),
                           ClampInt(work->rect[3] + 4, 0, g.screenHeight)};
  FillMemImgRect(work->image, fill, key);
  const int drawX = vertical ? work->size[0] - font->fontHeight : 0;
  LayoutAndDrawText(1, drawX, 0, 0, 1.0, 1.0, text, colour, work->image, work->rect, font, edgeColour, length, vertical,
                    nullptr);
  SetDrawBrightRGB(255, 255, 255);
  return true;
}

// The screen rectangle a text may touch, for the mask and the subtractive emulation.
// False when the text lies right of the draw area.
bool TextRect(const FontRecord* font, int x, int y, int vertical, bool scaled, double scaleX, double scaleY,
              ZkIntRect* rect) {
  const GraphicsState& g = g_GraphicsState;
  const int size = font->fontSize;
  const int half = font->topCut / 2;
  if (!scaled) {
    *rect = vertical ? ZkIntRect{x - half, y, x + size + 3, g.drawArea[3]}
                     : ZkIntRect{x, y - half, g.drawArea[2], y + size + 3};
  } else {
    *rect = vertical ? ZkIntRect{x, y, x + 3 + static_cast<int>(size * scaleX), g.drawArea[3]}
                     : ZkIntRect{x, y, g.drawArea[2], y + 3 + static_cast<int>(size * scaleY)};
  }
  if (rect->left >= g.drawArea[2]) return false;
  if (!scaled) *rect = ClampRectToDrawArea(*rect);
  return true;
}

// The common frame of DrawTextWithFont and DrawTextScaledWithFont.
int DrawTextFrame(int x, int y, bool scaled, double scaleX, double scaleY, const ZkWChar* text, int length,
                  unsigned int colour, int handle, unsigned int edgeColour, int vertical) {
  const GraphicsState& g = g_GraphicsState;
  if (text == nullptr || text[0] == 0 || length == 0 || g.drawAreaEmpty) return 0;
  WaitWhileInactive();
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) {
    AppendLogTextUTF16LE(ZK_W("フォントハンドル値が異常です\n"));
    return -1;
  }
  if (IsHardwareDrawing()) Batch_Begin2D();

  auto drawPlain = [&]() {
    if (font->usesTextureCache) {
      return scaled ? DrawTextScaledHardware(x, y, static_cast<float>(x), static_cast<float>(y), 1, scaleX, scaleY,
                                             text, length, colour, font, edgeColour, vertical)
                    : DrawTextHardware(x, y, static_cast<float>(x), static_cast<float>(y), 1, text, length, colour,
                                       font, edgeColour, vertical);
    }
    return scaled ? DrawTextScaledSoftware(x, y, scaleX, scaleY, text, length, colour, font, edgeColour, vertical)
                  : DrawTextSoftware(x, y, text, length, colour, font, edgeColour, vertical);
  };
  const bool emulate = g.blendMode == 3 && !g.subtractBlendAvailable && font->usesTextureCache;
  const bool mask = g_MaskState.active != 0;
  if (!emulate && !mask) return drawPlain();

  ZkIntRect rect;
  if (!TextRect(font, x, y, vertical, scaled, scaleX, scaleY, &rect)) return 0;
  if (mask) PrepareMaskBeforeDraw(&rect);
  // The emulation only arises with the cache texture, so drawPlain takes the hardware path.
  if (emulate) SubBlendEmulation_Begin(&rect);
  const int result = drawPlain();
  if (emulate) SubBlendEmulation_End(&rect);
  if (mask) ApplyMaskAfterDraw(&rect);
  return result;
}

// The common frame of DrawTextInFontFormat and DrawTextScaledInFontFormat: the text, in
// the font's own code format, converted to the wide format first.
int DrawFontFormatTextFrame(int x, int y, bool scaled, double scaleX, double scaleY, const void* text,
                            unsigned int colour, int handle, unsigned int edgeColour, int vertical) {
  if (handle == FONT_DEFAULT_HANDLE) {
    EnsureDefaultFont();
    handle = g_FontSystem.defaultFont;
  }
  const int format = QueryFontCodeFormat(handle);
  if (format < 0 || text == nullptr) return -1;
  const FontWideText wide(text, format);
  if (!wide.ok()) return -1;
  return DrawTextFrame(x, y, scaled, scaleX, scaleY, wide.text(), wide.length(), colour, handle, edgeColour, vertical);
}

}  // namespace

int DrawFormatText(int x, int y, unsigned int colour, const char* format, ...) {
  alignas(4) uint8_t buffer[kFormatBufferBytes];
  va_list args;
  va_start(args, format);
  const int formatted = FormatForDefaultFont(buffer, format, args);
  va_end(args);
  if (formatted < 0) return -1;
  return DrawTextInFontFormat(x, y, buffer, colour, FONT_DEFAULT_HANDLE, 0, 0);
}

int DrawFormatTextScaled(int x, int y, double scaleX, double scaleY, unsigned int colour, const char* format, ...) {
  alignas(4) uint8_t buffer[kFormatBufferBytes];
  va_list args;
  va_start(args, format);
  const int formatted = FormatForDefaultFont(buffer, format, args);
  va_end(args);
  if (formatted < 0) return -1;
  return DrawTextScaledInFontFormat(x, y, scaleX, scaleY, buffer, colour, FONT_DEFAULT_HANDLE, 0, 0);
}

int DrawTextInFontFormat(int x, int y, const void* text, unsigned int colour, int handle, unsigned int edgeColour,
                         int vertical) {
  return DrawFontFormatTextFrame(x, y, false, 1.0, 1.0, text, colour, handle, edgeColour, vertical);
}

int DrawTextScaledInFontFormat(int x, int y, double scaleX, double scaleY, const void* text, unsigned int colour,
                               int handle, unsigned int edgeColour, int vertical) {
  return DrawFontFormatTextFrame(x, y, true, scaleX, scaleY, text, colour, handle, edgeColour, vertical);
}

int DrawTextWithFont(int x, int y, const ZkWChar* text, int length, unsigned int colour, int handle,
                     unsigned int edgeColour, int vertical) {
  return DrawTextFrame(x, y, false, 1.0, 1.0, text, length, colour, handle, edgeColour, vertical);
}

int DrawTextScaledWithFont(int x, int y, double scaleX, double scaleY, const ZkWChar* text, int length,
                           unsigned int colour, int handle, unsigned int edgeColour, int vertical) {
  return DrawTextFrame(x, y, true, scaleX, scaleY, text, length, colour, handle, edgeColour, vertical);
}

int DrawTextHardware(int x, int y, float, float, int, const ZkWChar* text, int length, unsigned int colour,
                     FontRecord* font, unsigned int edgeColour, int vertical) {
  if (!font->usesTextureCache) return 0;
  CreateFontCacheTexture(font, 0);
  LayoutAndDrawText(1, x, y, 0, 1.0, 1.0, text, colour, nullptr, g_GraphicsState.drawArea, font, edgeColour, length,
                    vertical, nullptr);
  return 0;
}

int DrawTextScaledHardware(int x, int y, float, float, int, double scaleX, double scaleY, const ZkWChar* text,
                           int length, unsigned int colour, FontRecord* font, unsigned int edgeColour, int vertical) {
  if (!font->usesTextureCache) return 0;
  CreateFontCacheTexture(font, 0);
  LayoutAndDrawText(1, x, y, 1, scaleX, scaleY, text, colour, nullptr, g_GraphicsState.drawArea, font, edgeColour,
                    length, vertical, nullptr);
  return 0;
}

int DrawTextSoftware(int x, int y, const ZkWChar* text, int length, unsigned int colour, FontRecord* font,
                     unsigned int edgeColour, int vertical) {
  GraphicsState& g = g_GraphicsState;
  MEMIMG* screen = SoftwareScreen();
  if (screen == nullptr) return 0;
  int32_t size[2] = {0, 0};
  LayoutAndDrawText(0, x, y, 0, 1.0, 1.0, text, colour, nullptr, g.drawArea, font, edgeColour, length, vertical, size);
  const bool antialiased = FontTypeIsAntialiased(font->fontType);
  if (!antialiased && (g.blendMode == 0 || (g.blendMode == 1 && g.blendParam == 255))) {
    LayoutAndDrawText(1, x, y, 0, 1.0, 1.0, text, colour, screen, g.drawArea, font, edgeColour, length, vertical,
                      nullptr);
    return 0;
  }

  WorkImageText work = {};
  work.image = &g.workImage[antialiased ? 1 : 0];
  if (!IsMemImgValid(work.image)) return 0;
  work.size[0] = size[0] + (font->italic ? font->cellSize / 2 : 0);
  work.size[1] = size[1];
  SaveAreaAndBright(&work);
  work.rect[2] = ClampInt(work.size[0], 0, g.screenWidth);
  work.rect[3] = ClampInt(work.size[1], 0, g.screenHeight);
  SetDrawClipRect(0, 0, work.rect[2], work.rect[3]);
  const uint32_t key = PickWorkKey(work.image, font, colour, edgeColour);
  work.image->Base->TransColor = key;
  FillMemImgRect(work.image, work.rect, key);
  const int drawX = vertical ? size[0] - font->fontHeight : 0;
  LayoutAndDrawText(1, drawX, 0, 0, 1.0, 1.0, text, colour, work.image, work.rect, font, edgeColour, length, vertical,
                    nullptr);
  SetDrawBrightRGB(255, 255, 255);
  int32_t area[4] = {x, y, x + work.size[0], y + work.size[1]};
  ClampRectInside(area, work.savedArea);
  SetDrawClipRect(area[0], area[1], area[2], area[3]);
  MemImgDraw_Image(screen, work.image, vertical ? x - drawX : x, y, 1, g.blendImage);
  RestoreAreaAndBright(work);
  return 0;
}

int DrawTextScaledSoftware(int x, int y, double scaleX, double scaleY, const ZkWChar* text, int length,
                           unsigned int colour, FontRecord* font, unsigned int edgeColour, int vertical) {
  GraphicsState& g = g_GraphicsState;
  MEMIMG* screen = SoftwareScreen();
  if (screen == nullptr) return 0;
  WorkImageText work = {};
  if (!RenderTextToWorkImage(font, text, length, colour, edgeColour, vertical, &work)) return 0;
  const int left = vertical ? x - static_cast<int>((work.size[0] - font->fontHeight) * scaleX) : x;
  int32_t area[4] = {left, y, left + 3 + static_cast<int>(work.rect[2] * scaleX),
                     y + 3 + static_cast<int>(work.rect[3] * scaleY)};
  ClampRectInside(area, work.savedArea);
  SetDrawClipRect(area[0], area[1], area[2], area[3]);
  const int32_t stretch[4] = {left, y, left + static_cast<int>(g.screenWidth * scaleX) + 3,
                              y + static_cast<int>(g.screenHeight * scaleY) + 3};
  MemImgDraw_Stretched(screen, work.image, stretch, 1, g.blendImage);
  RestoreAreaAndBright(work);
  return 0;
}
