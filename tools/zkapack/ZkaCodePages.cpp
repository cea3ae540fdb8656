// ZkaCodePages: see ZkaCodePages.h.
#include "ZkaCodePages.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "ZkChar.h"

namespace {

const char* IconvName(uint32_t codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1252: return "CP1252";
    default: return nullptr;
  }
}

// One character (the zero-terminated text of one or two bytes) into UTF-16, refusing what
// the code page does not define, as the system's conversion does with its strict flag.
int32_t IconvMultiByteToWide(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits) {
  static iconv_t open[5] = {};
  static uint32_t openPage[5] = {};
  int slot = 0;
  while (slot < 5 && openPage[slot] != 0 && openPage[slot] != codePage) slot++;
  if (slot == 5) return 0;
  if (openPage[slot] == 0) {
    const char* name = IconvName(codePage);
    if (!name) return 0;
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    open[slot] = cd;
    openPage[slot] = codePage;
  }
  iconv_t cd = open[slot];
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(reinterpret_cast<const char*>(text));
  size_t srcLeft = std::strlen(src);
  char wide[32];
  char* dst = wide;
  size_t dstLeft = sizeof wide;
  if (srcLeft == 0) {
    if (outUnits < 1) return 0;
    out[0] = 0;
    return 1;
  }
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return 0;
  const int32_t units = int32_t((sizeof wide - dstLeft) / 2);
  if (units + 1 > outUnits) return 0;
  for (int32_t i = 0; i < units; i++) {
    out[i] = ZkWChar(uint8_t(wide[2 * i]) | uint8_t(wide[2 * i + 1]) << 8);
  }
  out[units] = 0;
  return units + 1;
}

uint32_t HostOemCodePage() { return 932; }

}  // namespace

void zka::UseHostCodePages() {
  static const CharCodePlatform platform = {IconvMultiByteToWide, HostOemCodePage};
  SetCharCodePlatform(&platform);
}
