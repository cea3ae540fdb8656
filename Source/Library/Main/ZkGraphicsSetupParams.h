// ZkGraphicsSetupParams: `GraphSetupParams`, the creation options of a Graph. Graph
// loading fills it (from fixed defaults or from the Graph creation settings of the
// graphics core's state); body set-up and the texture-format reduction read it.
// A plain record: no functions here.
#pragma once

#include <cstdint>

struct GraphSetupParams {
  uint32_t transColor;           // 0x00RRGGBB
  int32_t colorBits;             // 0: the screen's colour bits
  int32_t floatChannels;         // channel format with float channels
  int32_t channelCount;          // 0: a colour format with R, G, B (A)
  int32_t bitsPerChannel;
  int32_t alphaTest;             // the transparent colour becomes a 1-bit alpha test
  int32_t alpha;                 // the Graph has an alpha channel
  int32_t cubeMap;               // six faces
  int32_t blendImage;            // the Graph is a blend image
  int32_t managedTexture;        // the device may keep a system-memory copy
  int32_t requestFlag1;          // copied into the texture-format request
  int32_t requestFlag2;
  int32_t drawable;              // the Graph is a render target
  int32_t drawableAlpha;
  int32_t drawableFloat;
  int32_t depthBuffer;           // a drawable Graph gets its own depth buffer
  int32_t drawableMipCount;
  int32_t drawableChannelCount;
  int32_t depthBits;             // 16, 24 or 32
  int32_t multisampleCount;
  int32_t multisampleQuality;
  int32_t mipSetting;            // -1: the full chain down to 1 x 1; 0 is taken as 1
  int32_t maxTextureSize;        // 0: the device's maximum
  int32_t spareFlag;
  int32_t skipAlphaImage;        // do not look for a separate alpha image at load
  int32_t noPalette;             // palette textures are not used
  int32_t keep;                  // becomes the Graph's keep flag
  void* userTexture;             // a device texture that the Graph wraps
};
