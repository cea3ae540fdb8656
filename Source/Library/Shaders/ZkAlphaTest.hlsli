// ZkAlphaTest: the alpha test of the fixed-function pipeline, done in the pixel shader.
// The test compares 8-bit values as the fixed-function test did: the pixel's alpha rounded
// to 0-255 against the reference (PSBaseConstants.AlphaTestRef = reference / 255; the back
// end writes -1 / 255 while the test is off, which every alpha passes).
#ifndef ZK_ALPHA_TEST_HLSLI
#define ZK_ALPHA_TEST_HLSLI

int ZkAlpha8(float alpha) { return (int)(saturate(alpha) * 255.0f + 0.5f); }
int ZkAlphaTestReference8() { return (int)floor(AlphaTestRef * 255.0f + 0.5f); }

// Variant 0: the test "greater" (mode 5), the only one the draw set-up uses without variant 1.
void ZkAlphaTestGreater(float alpha) {
  if (ZkAlpha8(alpha) <= ZkAlphaTestReference8()) discard;
}

// Variant 1: the compare of PSBaseConstants.AlphaTestMode (D3D11_COMPARISON_FUNC values
// 1 never .. 8 always); other values pass.
void ZkAlphaTestCompare(float alpha) {
  int a = ZkAlpha8(alpha);
  int r = ZkAlphaTestReference8();
  int mode = AlphaTestMode;
  bool passes = true;
  if (mode == 1) passes = false;
  else if (mode == 2) passes = a < r;
  else if (mode == 3) passes = a == r;
  else if (mode == 4) passes = a <= r;
  else if (mode == 5) passes = a > r;
  else if (mode == 6) passes = a != r;
  else if (mode == 7) passes = a >= r;
  if (!passes) discard;
}

#endif
