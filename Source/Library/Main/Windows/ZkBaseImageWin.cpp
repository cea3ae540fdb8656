// ZkBaseImageWin: the Windows half of the DIB interop (ZkBaseImageDIB.h): drawing any DIB into
// a 24-bit top-down DIB section, making GDI bitmaps from DIBs, and loading image files as GDI
// bitmaps. GDI is reached through the system API table.
// Depends on ZkSystemApi, ZkBaseImageDIB, ZkBaseImageLoad, ZkMemory, ZkLog.
#include "ZkSystemApi.h"

#include <cstring>

#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoad.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkBaseImageWin.cpp"

namespace {

const BITMAPINFOHEADER& HeaderOf(const void* header) { return static_cast<const BITMAPINFO*>(header)->bmiHeader; }

// A negative biHeight marks a top-down DIB; the sign gives the row order, not the size.
LONG AbsHeight(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

}  // namespace

// Lets GDI do the conversion: the DIB is drawn into a temporary 24-bit section, whose rows are
// then copied into library memory. On success image holds that new allocation; on failure -1 is
// returned and image is left untouched.
int BaseImagePF_DrawDIBAsRGB24(const void* header, const void* rows, BaseImage* image) {
  EnsureSystemApi();
  const BITMAPINFOHEADER& h = HeaderOf(header);
  // INT32_MIN is refused before AbsHeight runs, because its negation does not fit in a LONG.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == LONG(INT32_MIN)) return -1;
  const LONG width = h.biWidth, height = AbsHeight(h);
  if (DibRowBytes(width, 24) == 0 || BaseImage_CheckedSize(int64_t(DibRowBytes(width, 24)), height) == 0) return -1;

  HDC dc = g_SystemApi.CreateCompatibleDC(nullptr);
  BITMAPINFO out;
  std::memset(&out, 0, sizeof(out));
  out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  out.bmiHeader.biWidth = width;
  // The negative height makes the section top-down, so its first row in memory is the top row, as
  // the copy below expects.
  out.bmiHeader.biHeight = -height;
  out.bmiHeader.biPlanes = 1;
  out.bmiHeader.biBitCount = 24;
  out.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = dc ? g_SystemApi.CreateDIBSection(dc, &out, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  // Either the DC or the section may have failed, so only what exists is released.
  if (!dib || !bits) {
    AppendLogTextUTF16LE(ZK_W("ＤＩＢの作成に失敗しました3\n"));
    if (dib) g_SystemApi.DeleteObject(dib);
    if (dc) g_SystemApi.DeleteDC(dc);
    return -1;
  }
  BITMAP bitmap;
  std::memset(&bitmap, 0, sizeof(bitmap));
  g_SystemApi.GetObjectA(dib, sizeof(bitmap), &bitmap);
  HGDIOBJ old = g_SystemApi.SelectObject(dc, dib);
  const int lines = g_SystemApi.SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), rows,
                                                  static_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
  // The section must leave the DC before it can be deleted, so the old bitmap is put back first.
  g_SystemApi.SelectObject(dc, old);
  g_SystemApi.DeleteDC(dc);
  // A layout GDI cannot draw (JPEG or PNG inside a DIB, for one) draws no line.
  if (lines <= 0) {
    g_SystemApi.DeleteObject(dib);
    return -1;
  }
  // Rounds the row up to a multiple of 4: 15 bytes become 16, and 16 stay 16.
  const size_t rowBytes = (size_t(bitmap.bmWidthBytes) + 3) & ~size_t(3);
  uint8_t* pixels = static_cast<uint8_t*>(ZK_ALLOC(rowBytes * size_t(height)));
  if (!pixels) {
    AppendLogTextUTF16LE(ZK_W("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n"));
    g_SystemApi.DeleteObject(dib);
    return -1;
  }
  // The section's memory goes away with DeleteObject, so the rows are copied out first.
  std::memcpy(pixels, bits, rowBytes * size_t(height));
  g_SystemApi.DeleteObject(dib);
  std::memset(image, 0, sizeof(*image));
  SetRGB24ColorFormat(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = int32_t(rowBytes);
  image->pixels = pixels;
  return 0;
}

// Describes the section in place, without copying: image->pixels points at the bitmap's own
// memory, so the bitmap must outlive the description. image is cleared first, so after a failure
// it is all zero.
int BaseImagePF_DescribeDIBSection(void* bitmap, const ColorFormat* format, BaseImage* image) {
  std::memset(image, 0, sizeof(*image));
  if (bitmap == nullptr || format == nullptr) return -1;
  EnsureSystemApi();
  DIBSECTION section;
  std::memset(&section, 0, sizeof(section));
  // Only a DIB section fills the whole record; a device bitmap fills its BITMAP part alone
  // and has no pixels the process can read.
  if (g_SystemApi.GetObjectA(static_cast<HBITMAP>(bitmap), sizeof(section), &section) != int(sizeof(section))) {
    return -1;
  }
  const BITMAP& bm = section.dsBm;
  if (bm.bmBits == nullptr || bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidthBytes <= 0) return -1;
  // The caller's format is only accepted when its depth matches the section's, since the pixels
  // are read through it without conversion.
  if (format->bitDepth == 0 || format->bitDepth != bm.bmBitsPixel) return -1;
  const uint64_t rowBytes = (uint64_t(bm.bmWidthBytes) + 3) & ~uint64_t(3);
  // The least a row of this width and depth takes. A shorter stride would make readers run past
  // the row, and a stride above INT32_MAX would not fit image->pitch.
  const uint64_t needed = DibRowBytes(bm.bmWidth, format->bitDepth);
  if (needed == 0 || needed > rowBytes || rowBytes > uint64_t(INT32_MAX)) return -1;
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(rowBytes), bm.bmHeight);
  if (bytes == 0) return -1;
  // The section's own size, when it tells one, must hold every row described.
  if (section.dsBmih.biSizeImage != 0 && bytes > section.dsBmih.biSizeImage) return -1;
  image->format = *format;
  image->width = bm.bmWidth;
  image->height = bm.bmHeight;
  image->pitch = int32_t(rowBytes);
  image->pixels = bm.bmBits;
  return 0;
}

// Chooses a section layout from format and the given header, then has GDI draw the rows into it,
// converting as needed. header and rows are only read. The returned HBITMAP belongs to the caller;
// null means failure. format may be null, and in one case it is rewritten.
void* CreateDIBGraph(const void* header, const void* rows, int mirror, ColorFormat* format) {
  EnsureSystemApi();
  const BITMAPINFOHEADER& h = HeaderOf(header);
  const LONG width = h.biWidth, height = AbsHeight(h);
  // Room for the header and a full 256-entry colour table; the three colour masks of the bit-field
  // layout use the same space.
  BITMAPINFO* info = static_cast<BITMAPINFO*>(ZK_ALLOC(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  if (!info) {
    AppendLogTextUTF16LE(ZK_W("メモリの確保に失敗しました in CreateDIBGraph \n"));
    return nullptr;
  }
  std::memset(info, 0, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  BITMAPINFOHEADER& out = info->bmiHeader;
  out.biSize = sizeof(BITMAPINFOHEADER);
  out.biWidth = width;
  out.biHeight = -height;
  out.biPlanes = 1;
  // Without a wanted format, 8-bit sources keep their depth and palette, and every other depth
  // becomes 24-bit.
  if (!format) {
    if (h.biBitCount == 8) {
      // The colour table follows the given header; it has the entries it says it has.
      out.biBitCount = 8;
      out.biCompression = BI_RGB;
      // 0 stands for a full table, and larger values are held to 256 so the copy stays inside the
      // allocation. A count of 16 copies 64 bytes; the remaining entries stay zero, which is
      // black.
      const DWORD count = h.biClrUsed > 0 && h.biClrUsed < 256 ? h.biClrUsed : 256;
      const uint8_t* table = static_cast<const uint8_t*>(header) + (h.biSize >= 40 ? h.biSize : 40);
      std::memcpy(info->bmiColors, table, count * sizeof(RGBQUAD));
    } else {
      out.biBitCount = 24;
      out.biCompression = BI_RGB;
    }
  } else if (format->bitDepth == 16 || (format->bitDepth > 24 && h.biBitCount != 24)) {
    // Reached for 16-bit formats, and for deeper than 24 bits when the source is not itself
    // 24-bit. BI_BITFIELDS makes GDI read the red, green and blue masks, in that order, from where
    // the colour table would be.
    out.biBitCount = format->bitDepth;
    out.biCompression = BI_BITFIELDS;
    const DWORD masks[3] = {format->rMask, format->gMask, format->bMask};
    std::memcpy(info->bmiColors, masks, sizeof(masks));
  } else if (format->bitDepth == 32 && h.biBitCount == 24) {
    // A 32-bit format with a 24-bit source gets a 24-bit section, and format is rewritten so the
    // caller learns the layout it really received.
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    SetRGB24ColorFormat(format);
  } else {
    out.biBitCount = format->bitDepth;
    out.biCompression = BI_RGB;
  }

  HDC dc = g_SystemApi.CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = dc ? g_SystemApi.CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!dib || !bits) {
    AppendLogTextUTF16LE(!dib ? ZK_W("ＤＩＢの作成に失敗しました3\n") : ZK_W("ＤＩＢの作成に失敗しました2\n"));
    if (dib) g_SystemApi.DeleteObject(dib);
    if (dc) g_SystemApi.DeleteDC(dc);
    MemFree(info);
    return nullptr;
  }
  HGDIOBJ old = g_SystemApi.SelectObject(dc, dib);
  const BITMAPINFO* given = static_cast<const BITMAPINFO*>(header);
  // Both ways keep the size. The mirrored one starts at the last source column with a negative
  // width, so a width of 4 reads columns 3, 2, 1, 0.
  if (mirror == 0) {
    g_SystemApi.SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), rows, given,
                                  DIB_RGB_COLORS);
  } else {
    // Mirrored left to right only: a negative destination height would also turn a top-down
    // DIB upside down.
    g_SystemApi.StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, rows, given, DIB_RGB_COLORS,
                              SRCCOPY);
  }
  // Deselecting the section lets it live on after the DC is gone; info was needed only to create
  // it and to draw.
  g_SystemApi.SelectObject(dc, old);
  g_SystemApi.DeleteDC(dc);
  MemFree(info);
  return dib;
}

// Decodes a file or a memory image into a DIB header and rows, which CreateDIBGraph turns into a
// bitmap. Returns null when either step fails; mirror and format are passed through unchanged.
void* LoadDIBFromImageFiles(const ZkWChar* fileName, const void* memImage, uint64_t memSize, int fromMemory,
                            int mirror, ColorFormat* format) {
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  BaseImage image;
  void* info = nullptr;
  void* rows = nullptr;
  if (LoadBaseImage(&settings, fileName, memImage, memSize, fromMemory, 1, 0, 0, &image, &info, &rows) != 0) {
    return nullptr;
  }
  void* bitmap = CreateDIBGraph(info, rows, mirror, format);
  // The bitmap has its own pixels by now, so the decoded rows and header are freed whether or not
  // it was made.
  MemFree(rows);
  MemFree(info);
  return bitmap;
}

void* LoadDIBFromImageFile(const ZkWChar* fileName, int mirror, ColorFormat* format) {
  return LoadDIBFromImageFiles(fileName, nullptr, 0, 0, mirror, format);
}
