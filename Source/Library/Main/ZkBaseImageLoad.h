// ZkBaseImageLoad: turning an image file into a BaseImage. Holds the image layer's module
// state and tables, the per-load settings, the loader table that recognises the file
// formats, the alpha-image file name, and the steps after decoding (mirroring, premultiplied
// alpha). Depends on ZkBaseImage, ZkStream, the loaders (ZkUseCLibPng, ...) and the file
// layer (ZkFile: the file-access table and the file-stream operations that the settings
// copy; files are opened only through the copy). The module start is ZkBaseImageModule.h.
// Pure.
#pragma once

#include "ZkBaseImage.h"
#include "ZkBaseImageModule.h"
#include "ZkFile.h"
#include "ZkStream.h"

// A built-in loader: 0 when it accepted and decoded the data, -1 for another format or a
// failed decode (everything it allocated is freed). It is called with the stream at
// offset 0 and the image record all zero; with headerOnly it fills the format, size and
// level fields and reads no pixels.
typedef int (*ImageLoaderFunc)(StreamRef* stream, BaseImage* image, int headerOnly);
// A loader of the library's user: the same contract without the header-only flag.
typedef int (*ImageUserLoaderFunc)(StreamRef* stream, BaseImage* image);

constexpr int kImageUserLoaderMax = 10;

// The per-load copy of the image layer's settings.
struct ImageLoadSettings {
  ImageUserLoaderFunc userLoaders[kImageUserLoaderMax];
  int32_t userLoaderCount;
  int32_t headerOnly;
  FileAccessTable fileAccess;  // its Open and Close open and close a file by name
  StreamFuncs fileStreamOps;
  StreamFuncs memStreamOps;
  int32_t premultiply;     // convert loaded images to premultiplied alpha
  int32_t transColorFlag;  // 1 when the transparent colour applies
  uint32_t transColor;     // 0x00RRGGBB
};

// The image layer's globals.
struct BaseImageState {
  int32_t initialised;
  uint8_t ByteClampTable[1280];  // entry i = i - 512 clamped to 0..255
  int32_t YuvTableY[256];        // video-range BT.601 terms in units of 1/16384
  int32_t YuvTableVR[256];
  int32_t YuvTableUG[256];
  int32_t YuvTableVG[256];
  int32_t YuvTableUB[256];
  ImageUserLoaderFunc userLoaders[kImageUserLoaderMax];
  int32_t userLoaderCount;
  int32_t premultiply;
  int32_t transColorFlag;
  uint32_t transColor;
  uint8_t AlphaMultiplyTable[256][256];  // [v][a] = v x a / 255
  uint8_t AlphaDivideTable[256][256];    // [v][a] = min(255 x v / a, 255), 0 for a = 0
  int32_t ImageDitherMode;               // the dither mode the hardware back ends convert with
};

extern BaseImageState g_BaseImageState;

// Tried in order after the user loaders and the extra loaders; null-terminated.
extern const ImageLoaderFunc BuiltInImageLoaderTable[];
// Loaders with the built-in signature tried between the user loaders and the built-in
// table; null-terminated and empty in this system.
extern const ImageLoaderFunc ExtraImageLoaderList[];

// The built-in loaders.
int LoadBmpImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadJpegImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadPngImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadTgaImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadDdsImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadTiffImage(StreamRef* stream, BaseImage* image, int headerOnly);
int LoadBgraRawImage(StreamRef* stream, BaseImage* image, int headerOnly);

// Fills the settings from the module state, headerOnly and the file and memory stream
// operations in force.
int CaptureImageLoadSettings(ImageLoadSettings* settings, int headerOnly);
// 0 when some loader accepted the data, -1 otherwise (image then all zero).
int DetectAndLoadImage(const ImageLoadSettings* settings, StreamRef* stream, BaseImage* image);
// Decodes the stream into `image` and runs the steps after decoding: mirroring (mirror 1)
// and, with the premultiply option, premultiplied alpha. The caller opens and closes the
// stream. 0, or -1 with nothing allocated.
int ImageLoad_DecodeStream(const ImageLoadSettings* settings, StreamRef* stream, int mirror, int keepColourKey,
                           BaseImage* image);
// Loads one image from the file fileName (opened through the settings' file-access table
// with (fileName, 0, 1, 0) and closed before the return; a file of up to 1 MiB is read whole
// and decoded from memory, except for a header-only load) or, with fromMemory, from memSize
// bytes at memImage, into `image`; with toDib hands it over as a DIB instead (outBitmapInfo:
// a 1068-byte BITMAPINFO block, outDibBits: the rows; both freed by the caller).
int LoadBaseImage(const ImageLoadSettings* settings, const ZkWChar* fileName, const void* memImage, uint64_t memSize,
                  int fromMemory, int toDib, int mirror, int keepColourKey, BaseImage* image, void** outBitmapInfo,
                  void** outDibBits);
// Loads the image and, when alphaImage is given, its alpha image: from the "_a" file beside
// it (alphaSource 0) or from alphaMemSize bytes at alphaMemImage (alphaSource 1). -1 when
// the image fails; 0 with both; 1 when the alpha image is absent or failed.
int LoadBaseImageWithAlphaFile(const ImageLoadSettings* settings, const ZkWChar* fileName, const void* memImage,
                               uint64_t memSize, int fromMemory, const void* alphaMemImage, uint64_t alphaMemSize,
                               int alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror,
                               int keepColourKey);
// The alpha image's name: "_a" before the last dot of the whole name (appended when there
// is none), cut to outBytes and always terminated.
int MakeAlphaFileName(const ZkWChar* name, ZkWChar* out, size_t outBytes);
int MirrorBaseImage(BaseImage* image);
int PremultiplyBaseImageAlpha(BaseImage* image);
