// ZkUseCLibTiff: the TIFF loader of the loader table, over libtiff 4 reading through the
// library's stream functions. libtiff turns each strip into RGBA (every layout it supports:
// bilevel, grey, palette, RGB, YCbCr, with or without alpha, 8 or 16 bits, LogLuv), and the
// result is always ARGB8 with top-down rows and straight alpha: libtiff multiplies
// unassociated alpha into the colour, so such files are read as if their alpha were
// associated (the samples as stored), and associated alpha is divided out here.
// Only the codecs the library builds into libtiff are taken: none, LZW, PackBits,
// ThunderScan, NeXT, CCITT RLE, RLE/W, Group 3, Group 4, SGILog, SGILog24, Deflate (both
// tags), PixarLog, JPEG and old-style JPEG. A file of another compression is refused here,
// whatever the libtiff at hand could decode.
// Depends on libtiff, ZkBaseImageLoaderSupport, ZkMemory. Pure.
//
// A TIFF file is outside input: libtiff gets the image cap as its allocation limit, the
// sizes are checked in 64 bits first, and a strip that cannot be decoded whole (corrupt or
// cut data) fails the load. Failures give -1 and one log line with libtiff's message.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibTiff.cpp"

namespace {

constexpr ZkWChar kFormatName[] = ZK_W("ＴＩＦＦ");
constexpr ZkWChar kFunctionName[] = ZK_W("LoadTiffImage");

// libtiff's client handle for one decode.
struct TiffStreamClient {
  StreamRef* stream;
  int64_t end;  // the stream's end position, measured when the loader starts
  char message[256];
};

TiffStreamClient* ClientOf(thandle_t handle) { return static_cast<TiffStreamClient*>(handle); }

tmsize_t TiffStreamRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStreamClient* c = ClientOf(handle);
  const int64_t left = c->end - c->stream->funcs.Tell(c->stream->data);
  if (size > left) size = tmsize_t(left);
  if (size <= 0) return 0;
  return tmsize_t(c->stream->funcs.Read(buffer, 1, uint64_t(size), c->stream->data));
}

tmsize_t TiffStreamWriteNone(thandle_t, void*, tmsize_t size) { return size; }

toff_t TiffStreamSeek(thandle_t handle, toff_t offset, int whence) {
  TiffStreamClient* c = ClientOf(handle);
  c->stream->funcs.Seek(c->stream->data, int64_t(offset), whence == 1 ? 1 : whence == 2 ? 2 : 0);
  return toff_t(c->stream->funcs.Tell(c->stream->data));
}

int TiffStreamClose(thandle_t) { return 0; }
toff_t TiffStreamSize(thandle_t handle) { return toff_t(ClientOf(handle)->end); }
int TiffStreamMapNone(thandle_t, void**, toff_t*) { return 0; }
void TiffStreamUnmapNone(thandle_t, void*, toff_t) {}

// The first error is kept for the log line; warnings are not shown.
int TiffKeepError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  TiffStreamClient* c = static_cast<TiffStreamClient*>(userData);
  if (c->message[0] == 0) {
    char text[200];
    std::vsnprintf(text, sizeof(text), format, args);
    std::snprintf(c->message, sizeof(c->message), "%s: %s", module ? module : "libtiff", text);
  }
  return 1;
}
int TiffDropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool IsBuiltInCompression(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_NEXT:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return true;
    default:
      return false;
  }
}

// The kind of alpha the file declares in its first extra sample (EXTRASAMPLE_*), or -1.
int DeclaredAlpha(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count < 1 || !kinds) return -1;
  return kinds[0];
}

// Marks the file's unassociated alpha as associated, so that libtiff hands out the samples
// as stored instead of multiplying the alpha into them. False when libtiff refuses.
bool ReadAlphaAsStored(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count < 1 || !kinds) return false;
  uint16_t* copy = static_cast<uint16_t*>(ZK_ALLOC(size_t(count) * sizeof(uint16_t)));
  if (!copy) return false;
  std::memcpy(copy, kinds, size_t(count) * sizeof(uint16_t));
  copy[0] = EXTRASAMPLE_ASSOCALPHA;
  const int set = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, copy);
  MemFree(copy);
  return set == 1;
}

// Associated alpha divided out, as straight alpha: min(v x 255 / a, 255); 0 where a is 0.
void DivideAlphaOut(uint8_t* pixel) {
  const unsigned a = pixel[3];
  if (a == 255) return;
  for (int c = 0; c < 3; c++) {
    const unsigned v = a == 0 ? 0 : pixel[c] * 255u / a;
    pixel[c] = uint8_t(v > 255 ? 255 : v);
  }
}

int Fail(TIFF* tif, void* strip, void* pixels, const char* reason) {
  if (strip) MemFree(strip);
  if (pixels) MemFree(pixels);
  if (tif) TIFFClose(tif);
  ImageLoad_LogFailure(kFormatName, reason, kFunctionName);
  return -1;
}

}  // namespace

int LoadTiffImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  TiffStreamClient client;
  std::memset(&client, 0, sizeof(client));
  client.stream = stream;
  const int64_t start = stream->funcs.Tell(stream->data);
  client.end = start + ImageStream_BytesLeft(stream);
  uint8_t order[2];
  if (ImageStream_ReadExact(stream, order, 2) != 0) return -1;
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return -1;
  stream->funcs.Seek(stream->data, -2, 1);

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return Fail(nullptr, nullptr, nullptr, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffKeepError, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffDropWarning, &client);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kBaseImageMaxBytes));
  TIFF* tif = TIFFClientOpenExt("Read", "r", &client, TiffStreamRead, TiffStreamWriteNone, TiffStreamSeek,
                                TiffStreamClose, TiffStreamSize, TiffStreamMapNone, TiffStreamUnmapNone, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return Fail(nullptr, nullptr, nullptr, client.message[0] ? client.message : "cannot open");

  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // No rows-per-strip tag (or 0) means one strip for the whole image.
  if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0 || rowsPerStrip > height) {
    rowsPerStrip = height;
  }
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Fail(tif, nullptr, nullptr, "bad image size");
  if (!IsBuiltInCompression(compression)) return Fail(tif, nullptr, nullptr, "unsupported compression");
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(width) * 4, height);
  const uint64_t stripBytes = BaseImage_CheckedSize(int64_t(width) * 4, rowsPerStrip);
  if (bytes == 0 || stripBytes == 0) return Fail(tif, nullptr, nullptr, "image too large");

  SetARGB8ColorFormat(&image->format);
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(width * 4);
  image->pixels = nullptr;
  if (headerOnly) {
    TIFFClose(tif);
    return 0;
  }
  // libtiff would multiply unassociated alpha into the colour: read as associated, the
  // samples come as stored. Associated alpha is divided out below.
  const int alpha = DeclaredAlpha(tif);
  bool divide = alpha == EXTRASAMPLE_ASSOCALPHA;
  if (alpha == EXTRASAMPLE_UNASSALPHA && !ReadAlphaAsStored(tif)) divide = true;
  uint32_t* strip = static_cast<uint32_t*>(ZK_ALLOC(size_t(stripBytes)));
  uint8_t* pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
  if (!strip || !pixels) {
    std::memset(image, 0, sizeof(*image));
    return Fail(tif, strip, pixels, "out of memory");
  }
  for (uint32_t row = 0; row < height; row += rowsPerStrip) {
    // Stops at the first error, so a strip with corrupt or missing data fails the load.
    if (!TIFFReadRGBAStripExt(tif, row, strip, 1)) {
      std::memset(image, 0, sizeof(*image));
      return Fail(tif, strip, pixels, client.message[0] ? client.message : "cannot read a strip");
    }
    // The strip holds its rows bottom row first.
    const uint32_t n = height - row < rowsPerStrip ? height - row : rowsPerStrip;
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t* src = strip + size_t(i) * width;
      uint8_t* dst = pixels + size_t(row + n - 1 - i) * width * 4;
      for (uint32_t x = 0; x < width; x++, dst += 4) {
        const uint32_t v = src[x];
        dst[0] = uint8_t(TIFFGetB(v));
        dst[1] = uint8_t(TIFFGetG(v));
        dst[2] = uint8_t(TIFFGetR(v));
        dst[3] = uint8_t(TIFFGetA(v));
        if (divide) DivideAlphaOut(dst);
      }
    }
  }
  TIFFClose(tif);
  MemFree(strip);
  image->pixels = pixels;
  return 0;
}
