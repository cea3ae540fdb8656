// ZkSoftImage: the SoftImage handle type. See ZkSoftImage.h.
#include "ZkSoftImage.h"

namespace {

int32_t g_SoftImageRegistered = 0;

int32_t InitSoftImage(HandleHeader*) { return 0; }

}  // namespace

int RegisterSoftImageHandles() {
  if (g_SoftImageRegistered) return -1;
  // NOTE: a type the handle manager could not register is reported, not marked registered.
  if (RegisterHandleType(HANDLETYPE_SOFTIMAGE, static_cast<int32_t>(sizeof(SoftImageRecord)), SOFTIMAGE_MAX_HANDLES,
                         InitSoftImage, FreeSoftImageData, ZK_W("SoftImage")) < 0) {
    return -1;
  }
  g_SoftImageRegistered = 1;
  return 0;
}

int32_t FreeSoftImageData(HandleHeader* record) {
  FreeBaseImagePixels(&reinterpret_cast<SoftImageRecord*>(record)->image);
  return 0;
}

int DeleteAllSoftImages() { return DeleteHandlesOfType(HANDLETYPE_SOFTIMAGE, nullptr); }

int UnregisterSoftImageHandles() {
  if (!g_SoftImageRegistered) return -1;
  g_SoftImageRegistered = 0;
  UnregisterHandleType(HANDLETYPE_SOFTIMAGE);
  return 0;
}
