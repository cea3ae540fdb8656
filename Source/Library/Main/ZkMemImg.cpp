// ZkMemImg: software image records, their colour-format presets, the software draw state
// and the blend tables. See ZkMemImg.h.
#include "ZkMemImg.h"

#include <cstring>

#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMemImg.cpp"

MemImgDrawState g_MemImgDrawState = {0, {0, 0, 0, 0}, 0, 0, 0};
MemImgBlendTables g_MemImgBlendTables;

namespace {

// Preset slots, in the order of the pixel-type table.
enum PresetSlot {
  kPreset565,
  kPreset565Paletted,
  kPreset565Alpha,
  kPreset32,
  kPreset32Paletted,
  kPreset32Alpha,
  kPresetSingle8,
  kPresetCount,
};

struct MemImgPresets {
  ColorFormat format[kPresetCount];
};

MemImgPresets BuildPresets() {
  MemImgPresets p;
  ColorFormat* f = p.format;
  BuildColorFormatFromMasks(&f[kPreset565], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
  BuildColorFormatFromMasks(&f[kPreset565Paletted], 8, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
  BuildColorFormatFromMasks(&f[kPreset565Alpha], 32, 0xF800, 0x07E0, 0x001F, 0x00FF0000, 0, 0, 0);
  BuildColorFormatFromMasks(&f[kPreset32], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0);
  BuildColorFormatFromMasks(&f[kPreset32Paletted], 8, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0);
  BuildColorFormatFromMasks(&f[kPreset32Alpha], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0);
  // The single-channel type: every channel reads the same byte, which no mask format
  // built from disjoint masks can say, so it is filled field by field.
  ColorFormat& s = f[kPresetSingle8];
  std::memset(&s, 0, sizeof s);
  s.kind = kColorKindPlain;
  s.bytesPerPixel = 1;
  s.bitDepth = 8;
  s.rWidth = s.gWidth = s.bWidth = s.aWidth = 8;
  s.rMask = s.gMask = s.bMask = s.aMask = 0xFF;
  return p;
}

int BytesPerPixel(int pixelType, int paletted, int alpha) {
  if (paletted == 1) return 1;
  switch (pixelType) {
    case 0:
      return alpha == 1 ? 4 : 2;
    case 1:
      return 4;
    default:
      return 1;
  }
}

// Frees what a base owns and the base itself.
void FreeBase(MemImgBase* base) {
  MemFree(base->PixelMemory);
  MemFree(base->Palette);
  MemFree(base);
}

}  // namespace

int SetupMemImg(MEMIMG* image, int width, int height, uint32_t transColor, int pixelType, int paletted, int alpha) {
  if (image->Magic == MEMIMG_MAGIC) return -1;
  if (width < 0 || height < 0) return -1;

  // Normalise the flags: a single-channel image has neither, a paletted one no alpha.
  paletted = paletted == 1 ? 1 : 0;
  alpha = alpha == 1 ? 1 : 0;
  if (pixelType == 2) {
    paletted = 0;
    alpha = 0;
  } else if (paletted == 1) {
    alpha = 0;
  }
  // Sizes in 64 bits: the pitch must fit its int32, and pitch x height (below 2^62)
  // then fits the allocation size.
  const int64_t bytesPerPixel = BytesPerPixel(pixelType, paletted, alpha);
  const int64_t pitch = (bytesPerPixel * width + 15) & ~int64_t(15);
  if (pitch > INT32_MAX) return -1;

  // A failed set-up keeps nothing, so an empty record never owns a base: whatever its
  // Base field holds is stale: it is dropped, never freed or written through.
  image->Base = nullptr;
  MemImgBase* base = static_cast<MemImgBase*>(ZK_CALLOC(sizeof(MemImgBase)));
  if (base == nullptr) return -1;

  base->RefCount = 1;
  base->TransColorOn = 1;
  base->TransColor = transColor;
  base->PixelType = pixelType;
  base->Paletted = paletted;
  base->HasAlpha = alpha;
  base->Palette = nullptr;
  if (paletted == 1) {
    base->Palette = static_cast<uint8_t*>(ZK_CALLOC(256 * (pixelType == 0 ? 2 : 4)));
  }
  base->Pitch = static_cast<int32_t>(pitch);
  base->Format = PickMemImgColorFormat(pixelType, alpha, paletted);
  base->PixelMemory = static_cast<uint8_t*>(ZK_ALLOC(static_cast<size_t>(pitch * height)));
  if ((paletted == 1 && base->Palette == nullptr) || base->PixelMemory == nullptr) {
    // Free everything this call holds: the record stays empty and owns nothing.
    FreeBase(base);
    return -1;
  }

  image->Base = base;
  image->Magic = MEMIMG_MAGIC;
  image->Width = width;
  image->Height = height;
  image->Pixels = base->PixelMemory;
  return 0;
}

int IsMemImgValid(const MEMIMG* image) { return image->Magic == MEMIMG_MAGIC && image->Base != nullptr ? 1 : 0; }

void MakeMemImgSubView(MEMIMG* view, const MEMIMG* parent, int x, int y, int w, int h) {
  if (!IsMemImgValid(parent)) return;
  if (x < 0 || y < 0 || w < 0 || h < 0) return;
  if (int64_t(x) + w > parent->Width || int64_t(y) + h > parent->Height) return;
  MemImgBase* base = parent->Base;
  view->Width = w;
  view->Height = h;
  view->Magic = MEMIMG_MAGIC;
  view->Pixels = parent->Pixels + static_cast<ptrdiff_t>(y) * base->Pitch +
                 static_cast<ptrdiff_t>(x) * base->Format->bytesPerPixel;
  view->Base = base;
  base->RefCount++;
}

const ColorFormat* PickMemImgColorFormat(int pixelType, int alpha, int paletted) {
  // Built together on the first request and kept for the life of the program; a
  // function-local static is initialised once even with concurrent first callers.
  static const MemImgPresets presets = BuildPresets();
  switch (pixelType) {
    case 0:
      return &presets.format[paletted ? kPreset565Paletted : alpha ? kPreset565Alpha : kPreset565];
    case 1:
      return &presets.format[paletted ? kPreset32Paletted : alpha ? kPreset32Alpha : kPreset32];
    case 2:
      return &presets.format[kPresetSingle8];
    default:
      return nullptr;
  }
}

int InitScreenMemImg(MEMIMG* image, int width, int height, int colorType) {
  // NOTE: an image still set up in the record is abandoned, not released; the caller
  // releases it first.
  std::memset(image, 0, sizeof *image);
  if (colorType == -1) colorType = g_MemImgDrawState.DefaultColorType;
  return SetupMemImg(image, width, height, 0, colorType, 0, 0);
}

void ReleaseMemImg(MEMIMG* image) {
  if (image->Magic != MEMIMG_MAGIC) return;
  MemImgBase* base = image->Base;
  if (base != nullptr && --base->RefCount == 0) FreeBase(base);
  image->Base = nullptr;
  image->Magic = 0;
}

int AssignMemImgDefaultColorType(int pixelType) {
  g_MemImgDrawState.DefaultColorType = pixelType;
  return 0;
}

int AssignMemImgDrawArea(const int32_t* area) {
  for (int i = 0; i < 4; i++) g_MemImgDrawState.DrawArea[i] = area[i];
  return 0;
}

int AssignMemImgBlendMode(int blendMode, int blendParam) {
  g_MemImgDrawState.BlendMode = blendMode;
  g_MemImgDrawState.BlendParam = blendParam;
  return 0;
}

int AssignMemImgBright(uint32_t bright) {
  g_MemImgDrawState.Bright = bright;
  return 0;
}

int BuildMemImgBlendTables() {
  MemImgBlendTables& t = g_MemImgBlendTables;
  for (int r = 0; r < 256; r++) {
    // C++ division truncates toward zero, as the signed steps need.
    for (int i = 0; i < 511; i++) t.Diff[r][i] = (i - 255) * r / 255;
    t.Diff[r][511] = 0;
    for (int i = 0; i < 256; i++) t.Scaled[r][i] = i * r / 255;
  }
  return 0;
}

void BuildBlendGraphFactorTable(int border, int range) {
  border = border < 0 ? 0 : border > 255 ? 255 : border;
  range = range < 0 ? 0 : range > 255 ? 255 : range;
  const int n = range + 1;
  const int shifted = border * (65536 / n + 256) / 256;
  for (int v = 0; v < 256; v++) {
    int g = v * 256 / n + 256 - shifted;
    g_MemImgBlendTables.GraphFactor[v] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
  }
}
