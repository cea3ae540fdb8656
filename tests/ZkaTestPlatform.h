// For the ZKA tests of the native build, which has no system code pages: a code-page
// stand-in that knows ASCII, so that names and paths convert between code page 932 and
// UTF-16 (the product uses the system's tables). Does nothing in the Windows build.
#pragma once

#include "ZkChar.h"

inline void UseAsciiCodePagesInTheNativeBuild() {
#if defined(MORVANE_HOST_BUILD)
  struct AsciiPlatform {
    static int32_t ToWide(uint32_t, const uint8_t* text, ZkWChar* out, int32_t outUnits) {
      if (text[0] == 0 || text[0] >= 0x80 || text[1] != 0 || outUnits < 2) return 0;
      out[0] = text[0];
      out[1] = 0;
      return 2;
    }
    static uint32_t Oem() { return 932; }
  };
  static const CharCodePlatform kPlatform = {AsciiPlatform::ToWide, AsciiPlatform::Oem};
  SetCharCodePlatform(&kPlatform);
#endif
}
