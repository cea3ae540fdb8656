// ZkBaseImageLoad: the image layer's module state, the loader table and the steps after
// decoding. See ZkBaseImageLoad.h.
#include "ZkBaseImageLoad.h"

#include <cstring>

#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageLoad.cpp"

BaseImageState g_BaseImageState = {};

const ImageLoaderFunc BuiltInImageLoaderTable[] = {
    LoadBmpImage, LoadJpegImage, LoadPngImage, LoadTgaImage, LoadDdsImage, LoadTiffImage, LoadBgraRawImage, nullptr,
};

const ImageLoaderFunc ExtraImageLoaderList[] = {nullptr};

namespace {

bool IsExactlyARGB8(const ColorFormat& f) {
  return f.channelCount == 0 && f.bitDepth == 32 && f.bytesPerPixel == 4 && f.floatFlag == 0 && f.unusedMask == 0 &&
         f.rMask == 0x00FF0000u && f.gMask == 0x0000FF00u && f.bMask == 0x000000FFu && f.aMask == 0xFF000000u;
}

// A file up to this size is read whole and decoded from memory: the loaders' many small
// reads and seeks then cost no call of the file layer each.
constexpr int64_t kWholeFileReadMax = int64_t(1) << 20;

// Block-compressed data is decoded in place (old buffer freed) before any step that needs
// plain pixels; -1 when that fails.
int DecodeBlocks(BaseImage* image) { return DecompressBlockBaseImage(image, 1); }

// Replaces the image by an ARGB8 copy of its first level. -1 (image untouched) when out
// of memory.
int ConvertToARGB8(BaseImage* image) {
  BaseImage argb;
  if (AllocARGB8BaseImage(image->width, image->height, &argb) != 0) {
    FreeBaseImagePixels(&argb);
    return -1;
  }
  CopyBaseImageRect(0, 0, image->width, image->height, 0, 0, image, &argb);
  FreeBaseImagePixels(image);
  *image = argb;
  return 0;
}

}  // namespace

int CaptureImageLoadSettings(ImageLoadSettings* settings, int headerOnly) {
  std::memset(settings, 0, sizeof(*settings));
  std::memcpy(settings->userLoaders, g_BaseImageState.userLoaders, sizeof(settings->userLoaders));
  settings->userLoaderCount = g_BaseImageState.userLoaderCount;
  settings->headerOnly = headerOnly;
  settings->fileAccess = *StreamFunc_GetTable();
  settings->fileStreamOps = *GetFileStreamOps();
  settings->memStreamOps = *GetMemStreamOps();
  settings->premultiply = g_BaseImageState.premultiply;
  settings->transColorFlag = g_BaseImageState.transColorFlag;
  settings->transColor = g_BaseImageState.transColor;
  return 0;
}

int DetectAndLoadImage(const ImageLoadSettings* settings, StreamRef* stream, BaseImage* image) {
  std::memset(image, 0, sizeof(*image));
  int userCount = settings->userLoaderCount;
  if (userCount > kImageUserLoaderMax) userCount = kImageUserLoaderMax;
  for (int i = 0; i < userCount; i++) {
    if (!settings->userLoaders[i]) continue;
    stream->funcs.Seek(stream->data, 0, 0);
    std::memset(image, 0, sizeof(*image));
    if (settings->userLoaders[i](stream, image) == 0) return 0;
  }
  const ImageLoaderFunc* const lists[2] = {ExtraImageLoaderList, BuiltInImageLoaderTable};
  for (const ImageLoaderFunc* list : lists) {
    for (const ImageLoaderFunc* loader = list; *loader; loader++) {
      stream->funcs.Seek(stream->data, 0, 0);
      std::memset(image, 0, sizeof(*image));
      if ((*loader)(stream, image, settings->headerOnly) == 0) return 0;
    }
  }
  std::memset(image, 0, sizeof(*image));
  return -1;
}

int ImageLoad_DecodeStream(const ImageLoadSettings* settings, StreamRef* stream, int mirror, int keepColourKey,
                           BaseImage* image) {
  BaseImage local;
  if (DetectAndLoadImage(settings, stream, &local) != 0) return -1;
  if (settings->headerOnly) {
    *image = local;
    return 0;
  }
  if (mirror == 1) {
    if (DecodeBlocks(&local) != 0) {
      FreeBaseImagePixels(&local);
      return -1;
    }
    MirrorBaseImage(&local);
  }
  if (settings->premultiply) {
    if (local.format.aWidth != 0 || settings->transColorFlag != 1 || keepColourKey) {
      if (PremultiplyBaseImageAlpha(&local) != 0) {
        FreeBaseImagePixels(&local);
        return -1;
      }
    } else {
      if (DecodeBlocks(&local) != 0 || (!IsExactlyARGB8(local.format) && ConvertToARGB8(&local) != 0)) {
        FreeBaseImagePixels(&local);
        return -1;
      }
      // The transparent colour becomes a fully transparent black pixel.
      const uint32_t key = settings->transColor | 0xFF000000u;
      for (int y = 0; y < local.height; y++) {
        uint8_t* row = static_cast<uint8_t*>(local.pixels) + ptrdiff_t(y) * local.pitch;
        for (int x = 0; x < local.width; x++) {
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          if (v == key) std::memset(row + 4 * x, 0, 4);
        }
      }
    }
  }
  *image = local;
  return 0;
}

int LoadBaseImage(const ImageLoadSettings* settings, const ZkWChar* fileName, const void* memImage, uint64_t memSize,
                  int fromMemory, int toDib, int mirror, int keepColourKey, BaseImage* image, void** outBitmapInfo,
                  void** outDibBits) {
  if (toDib) {
    if (outBitmapInfo) *outBitmapInfo = nullptr;
    if (outDibBits) *outDibBits = nullptr;
  }
  // The source stays open until the image is complete; it is closed exactly once, a file
  // through the Close of the table that opened it.
  StreamRef stream;
  uintptr_t file = 0;
  uint8_t* copy = nullptr;  // a small file read whole, decoded from memory
  if (fromMemory) {
    MemStream* memory = MemStream_Open(memImage, memSize);
    if (!memory) return -1;
    stream.funcs = settings->memStreamOps;
    stream.data = memory;
  } else {
    file = settings->fileAccess.Open(fileName, 0, 1, 0);
    if (file == 0) return -1;
    stream.funcs = settings->fileStreamOps;
    stream.data = reinterpret_cast<void*>(file);
    // Unless only the header is wanted. A read that comes short leaves the file to be read
    // as a stream, as a larger one is.
    const int64_t size = settings->headerOnly ? 0 : ImageStream_BytesLeft(&stream);
    if (size > 0 && size <= kWholeFileReadMax) {
      copy = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
      MemStream* memory = nullptr;
      if (copy && ImageStream_ReadExact(&stream, copy, uint64_t(size)) == 0) memory = MemStream_Open(copy, uint64_t(size));
      if (memory) {
        stream.funcs = settings->memStreamOps;
        stream.data = memory;
      } else {
        if (copy) MemFree(copy);
        copy = nullptr;
        stream.funcs.Seek(stream.data, 0, 0);
      }
    }
  }
  BaseImage local;
  const int result = ImageLoad_DecodeStream(settings, &stream, mirror, keepColourKey, &local);
  if (fromMemory) {
    stream.funcs.Close(stream.data);
  } else {
    if (copy) {
      stream.funcs.Close(stream.data);
      MemFree(copy);
    }
    settings->fileAccess.Close(file);
  }
  if (result != 0) return -1;
  if (!toDib) {
    *image = local;
    return 0;
  }
  // The hand-over as a DIB: a header block and rows that the caller frees. The rows are the
  // image's own buffer when its layout allows (result 0), else a new one.
  void* header = DecodeBlocks(&local) == 0 ? ZK_ALLOC(kDibHeaderBlockBytes) : nullptr;
  void* rows = nullptr;
  const int dib = header ? ConvertBaseImageToDIBBits(&local, header, &rows, 0, 0) : -1;
  if (dib < 0) {
    if (header) MemFree(header);
    FreeBaseImagePixels(&local);
    return -1;
  }
  if (dib == 1) FreeBaseImagePixels(&local);
  std::memset(image, 0, sizeof(*image));
  if (outBitmapInfo) *outBitmapInfo = header;
  if (outDibBits) *outDibBits = rows;
  return 0;
}

int LoadBaseImageWithAlphaFile(const ImageLoadSettings* settings, const ZkWChar* fileName, const void* memImage,
                               uint64_t memSize, int fromMemory, const void* alphaMemImage, uint64_t alphaMemSize,
                               int alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror,
                               int keepColourKey) {
  if (LoadBaseImage(settings, fileName, memImage, memSize, fromMemory, 0, mirror, keepColourKey, image, nullptr,
                    nullptr) != 0) {
    return -1;
  }
  if (!alphaImage) return 1;
  int result;
  if (alphaSource == 0) {
    // A memory image has no name to derive the alpha file's from.
    if (!fileName) return 1;
    ZkWChar alphaName[1536];
    // An alpha name cut to the buffer would name another file: such an image has none.
    size_t length = 0;
    while (fileName[length]) length++;
    if (length + 3 > sizeof(alphaName) / sizeof(alphaName[0])) return 1;
    MakeAlphaFileName(fileName, alphaName, sizeof(alphaName));
    result = LoadBaseImage(settings, alphaName, nullptr, 0, 0, 0, mirror, 0, alphaImage, nullptr, nullptr);
  } else if (alphaSource == 1) {
    result = LoadBaseImage(settings, nullptr, alphaMemImage, alphaMemSize, 1, 0, mirror, 0, alphaImage, nullptr,
                           nullptr);
  } else {
    return 1;
  }
  return result == 0 ? 0 : 1;
}

int MakeAlphaFileName(const ZkWChar* name, ZkWChar* out, size_t outBytes) {
  const size_t units = outBytes / sizeof(ZkWChar);
  if (units == 0) return 0;
  // The last dot of the whole name counts, also one in a folder name. A dot never occurs
  // inside a surrogate pair, so the walk can go unit by unit.
  size_t length = 0, dot = size_t(-1);
  for (; name[length]; length++) {
    if (name[length] == u'.') dot = length;
  }
  if (dot == size_t(-1)) dot = length;
  size_t n = 0;
  bool cut = false;
  auto put = [&](ZkWChar c) {
    if (n + 1 < units) {
      out[n++] = c;
    } else {
      cut = true;
    }
  };
  for (size_t i = 0; i < dot; i++) put(name[i]);
  put(ZkWChar('_'));
  put(ZkWChar('a'));
  for (size_t i = dot; i < length; i++) put(name[i]);
  // A cut must not leave half a surrogate pair at the end.
  if (cut && n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) n--;
  out[n] = 0;
  return 0;
}

int MirrorBaseImage(BaseImage* image) {
  if (image->width == 0 || image->height == 0) return -1;
  const int bpp = image->format.bytesPerPixel;
  if (image->format.kind != kColorKindPlain || !image->pixels || bpp < 1 || bpp > 4) return 0;
  for (int y = 0; y < image->height; y++) {
    uint8_t* row = static_cast<uint8_t*>(image->pixels) + ptrdiff_t(y) * image->pitch;
    for (int l = 0, r = image->width - 1; l < r; l++, r--) {
      uint8_t t[4];
      std::memcpy(t, row + l * bpp, size_t(bpp));
      std::memcpy(row + l * bpp, row + r * bpp, size_t(bpp));
      std::memcpy(row + r * bpp, t, size_t(bpp));
    }
  }
  return 0;
}

int PremultiplyBaseImageAlpha(BaseImage* image) {
  if (image->format.aWidth == 0) return 0;
  if (DecodeBlocks(image) != 0) return -1;
  if (!IsExactlyARGB8(image->format) && ConvertToARGB8(image) != 0) return -1;
  if (!image->pixels) return 0;
  for (int y = 0; y < image->height; y++) {
    uint8_t* p = static_cast<uint8_t*>(image->pixels) + ptrdiff_t(y) * image->pitch;
    for (int x = 0; x < image->width; x++, p += 4) {
      const uint8_t a = p[3];
      p[0] = g_BaseImageState.AlphaMultiplyTable[p[0]][a];
      p[1] = g_BaseImageState.AlphaMultiplyTable[p[1]][a];
      p[2] = g_BaseImageState.AlphaMultiplyTable[p[2]][a];
    }
  }
  return 0;
}
