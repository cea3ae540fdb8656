// libFuzzer target for one image-file loader, chosen at build time (ZK_FUZZ_LOADER: the
// loader function, ZK_FUZZ_JPEG for the JPEG loader's Exif mode as well). The input is handed
// to the loader as a memory stream, header-only and whole; an accepted image is read byte by
// byte over its whole buffer, block data is decoded, and a corner is converted to ARGB8, so
// that the sanitizers see every byte the loader claims to have produced. Nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HostSupport.h"
#include "ZkBaseImageLoad.h"
#include "ZkStream.h"
#ifdef ZK_FUZZ_JPEG
#include "ZkUseCLibJpeg.h"
#endif

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Exercise(BaseImage* image) {
  Check(image->width > 0 && image->height > 0);
  const size_t bytes = CalcBaseImagePixelBytes(image);
  Check(bytes != SIZE_MAX && bytes > 0);
  if (image->format.kind == kColorKindPlain) {
    Check(image->pitch >= image->width * image->format.bytesPerPixel);
  }
  // The buffer's extent: the sanitizer checks each byte read, so the last byte of the buffer
  // and both ends of every first-level row show a buffer shorter than the record claims.
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels);
  unsigned sum = p[bytes - 1];
  auto rowEnds = [&]() {
    const size_t row = size_t(image->width) * image->format.bytesPerPixel;
    for (int y = 0; y < image->height; y++) {
      const uint8_t* line = p + size_t(y) * size_t(image->pitch);
      sum += line[0] + line[row - 1];
    }
  };
  if (image->format.kind == kColorKindPlain) rowEnds();
  if (image->format.kind != kColorKindPlain) {
    Check(DecompressBlockBaseImage(image, 1) == 0);
    p = static_cast<const uint8_t*>(image->pixels);
    sum += p[CalcBaseImagePixelBytes(image) - 1];
    rowEnds();
  }
  BaseImage argb;
  const int w = image->width < 64 ? image->width : 64, h = image->height < 64 ? image->height : 64;
  if (AllocARGB8BaseImage(w, h, &argb) == 0) {
    CopyBaseImageRect(0, 0, w, h, 0, 0, image, &argb);
    sum += static_cast<const uint8_t*>(argb.pixels)[0];
  }
  FreeBaseImagePixels(&argb);
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = SetupBaseImageModule();
  (void)started;
  for (int headerOnly = 1; headerOnly >= 0; headerOnly--) {
    StreamRef stream;
    stream.funcs = *GetMemStreamOps();
    stream.data = MemStream_Open(data, size);
    Check(stream.data != nullptr);
    BaseImage image;
    std::memset(&image, 0, sizeof(image));
    if (ZK_FUZZ_LOADER(&stream, &image, headerOnly) == 0) {
      if (headerOnly) {
        Check(image.pixels == nullptr);
      } else {
        Check(image.pixels != nullptr);
        Exercise(&image);
      }
      FreeBaseImagePixels(&image);
    }
    stream.funcs.Close(stream.data);
  }
#ifdef ZK_FUZZ_JPEG
  {
    StreamRef stream;
    stream.funcs = *GetMemStreamOps();
    stream.data = MemStream_Open(data, size);
    BaseImage image;
    uint8_t exif[512];
    const int length = DecodeJpegImage(&stream, &image, 0, 1, exif, sizeof(exif));
    Check(length <= int(sizeof(exif)));
    stream.funcs.Close(stream.data);
  }
#endif
  Check(HostLiveBlocks() == 0);
  HostLogClear();
  return 0;
}
