// The SoftImage handle type: registration and removal once each, and deleting a handle
// frees its image's pixels once, whether deleted alone, with all others of its type or
// with the type.
#include <gtest/gtest.h>

#include "ZkMemory.h"
#include "ZkSoftImage.h"

namespace {

// A SoftImage handle whose record owns a decoded image with pixels.
int32_t NewSoftImage() {
  const int32_t handle = CreateHandle(HANDLETYPE_SOFTIMAGE, 0, -1);
  if (handle < 0) return -1;
  auto* record = reinterpret_cast<SoftImageRecord*>(GetHandleObject(handle));
  if (AllocARGB8BaseImage(16, 8, &record->image) != 0) return -1;
  return handle;
}

TEST(ZkSoftImage, RegistersAndUnregistersOnce) {
  EXPECT_EQ(DeleteAllSoftImages(), -1);  // not registered: the handle manager's refusal
  EXPECT_EQ(UnregisterSoftImageHandles(), -1);
  ASSERT_EQ(RegisterSoftImageHandles(), 0);
  EXPECT_EQ(RegisterSoftImageHandles(), -1);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_SOFTIMAGE].maxCount, SOFTIMAGE_MAX_HANDLES);
  EXPECT_EQ(DeleteAllSoftImages(), 0);
  EXPECT_EQ(UnregisterSoftImageHandles(), 0);
  EXPECT_EQ(UnregisterSoftImageHandles(), -1);
  EXPECT_EQ(RegisterSoftImageHandles(), 0);  // again after the removal
  EXPECT_EQ(UnregisterSoftImageHandles(), 0);
}

TEST(ZkSoftImage, DeletingAHandleFreesItsPixelsOnce) {
  ASSERT_EQ(RegisterSoftImageHandles(), 0);
  const int before = GetMemAllocCount();
  const int32_t alone = NewSoftImage();
  ASSERT_GE(alone, 0);
  const int32_t first = NewSoftImage(), second = NewSoftImage();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(DeleteHandle(alone), 0);
  EXPECT_EQ(GetHandleObject(alone), nullptr);
  EXPECT_EQ(DeleteAllSoftImages(), 0);  // the other two, pixels and records
  EXPECT_EQ(GetHandleObject(first), nullptr);
  EXPECT_EQ(GetMemAllocCount(), before);

  // Handles still present when the type goes are freed with it.
  ASSERT_GE(NewSoftImage(), 0);
  EXPECT_EQ(UnregisterSoftImageHandles(), 0);
  EXPECT_LE(GetMemAllocCount(), before);
}

}  // namespace
