// libFuzzer target for the PNG load path: the input is handed to the loader table as a
// memory image (header-only and full loads); an accepted image is read whole and converted
// to ARGB8, so that the sanitizers see every byte the loader claims to have produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HostSupport.h"
#include "ZkBaseImageLoad.h"
#include "ZkStream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Exercise(BaseImage* image) {
  Check(image->width > 0 && image->height > 0 && image->pitch > 0);
  Check(image->pitch >= image->width * image->format.bytesPerPixel);
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels);
  unsigned sum = 0;
  for (size_t i = 0; i < size_t(image->pitch) * size_t(image->height); i++) sum += p[i];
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
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  for (int headerOnly = 1; headerOnly >= 0; headerOnly--) {
    settings.headerOnly = headerOnly;
    StreamRef stream;
    stream.funcs = *GetMemStreamOps();
    stream.data = MemStream_Open(data, size);
    Check(stream.data != nullptr);
    BaseImage image;
    if (DetectAndLoadImage(&settings, &stream, &image) == 0) {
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
  Check(HostLiveBlocks() == 0);
  HostLogClear();
  return 0;
}
