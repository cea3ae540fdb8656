// What the model device tests share: the screen read-back and the suite that starts the
// library once in a 640x480 window on the back end the executable was built for
// (ZK_MODEL_TEST_BACK_END).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"

namespace model_device_test {

// The screen's pixel as 0xRRGGBB.
inline uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFFu; }

inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Within a tolerance per channel (0xRRGGBB).
inline ::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 6) {
  for (int s : {0, 8, 16}) {
    if (std::abs(Channel(got, s) - Channel(want, s)) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof(text), "got 0x%06X, want 0x%06X", unsigned(got), unsigned(want));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

class ModelDeviceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ChangeWindowMode(1);
    started_ = SetScreenMode(640, 480, 32, 0) == 0 && InitLibrary() == 0;
  }
  static void TearDownTestSuite() { EndLibrary(); }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(g_GraphicsWinState.selector, ZK_MODEL_TEST_BACK_END);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
  }

  static inline bool started_ = false;
};

}  // namespace model_device_test
