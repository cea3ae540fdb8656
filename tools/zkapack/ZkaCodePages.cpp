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

// Whether the byte starts a two-byte character of the code page.
bool IsLeadByte(uint32_t codePage, uint32_t b) {
  if (codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (codePage == 1252) return false;
  return b >= 0x81 && b <= 0xFE;
}

// The system's code pages take a byte 0x80-0x9F that is neither a lead byte nor one of
// their characters as the C1 control of the same value (0x80 in 932 and 949; 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D in 1252), where iconv refuses it.
bool IsPassedControl(uint32_t codePage, const uint8_t* text) {
  return text[0] >= 0x80 && text[0] <= 0x9F && text[1] == 0 && !IsLeadByte(codePage, text[0]);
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
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) {
    if (!IsPassedControl(codePage, text) || outUnits < 2) return 0;
    out[0] = ZkWChar(text[0]);
    out[1] = 0;
    return 2;
  }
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
