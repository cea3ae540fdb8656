// ZkArchive_Name: how the archive layer meets the character-code layer (ZkChar): ASCII
// tests on characters of an archive's code page, text conversion for names and paths, and
// file times as dates.
#include <cstring>

#include "ZkArchive.h"
#include "ZkChar.h"

int ZKA_AsciiOf(const uint8_t* p, uint64_t bytes, int codePage) {
  const int unit = ZKA_CodeUnitSize(codePage);
  if (bytes != static_cast<uint64_t>(unit)) return -1;
  uint32_t v = 0;
  const bool bigEndian = ZKA_IsBigEndianPage(codePage);
  for (int i = 0; i < unit; i++) v |= static_cast<uint32_t>(p[bigEndian ? unit - 1 - i : i]) << (8 * i);
  return v < 0x80 ? static_cast<int>(v) : -1;
}

int64_t ZKA_ConvertName(const void* text, int fromFormat, void* out, uint64_t outBytes, int toFormat) {
  // Measured first: a name that does not fit, or holds a character without a counterpart,
  // is refused rather than turned into another name.
  const int32_t needed = ConvertCodeStringExact(text, -1, fromFormat, nullptr, 0, toFormat);
  if (needed <= 0 || static_cast<uint64_t>(needed) > outBytes) return -1;
  const int32_t written = ConvertCodeStringExact(text, -1, fromFormat, out, outBytes, toFormat);
  return written > 0 ? written : -1;
}

void ZKA_FileTimeToDate(uint64_t fileTime, LibraryDateTime* out) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (ops && ops->FileTimeToLocalDate) {
    ops->FileTimeToLocalDate(fileTime, out);
    return;
  }
  // UTC, from the days since 1970-01-01 (1601 lies 134774 days before).
  const uint64_t seconds = fileTime / 10000000u;
  const int64_t days = static_cast<int64_t>(seconds / 86400) - 134774;
  const uint64_t rest = seconds % 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out->year = static_cast<int>(year);
  out->month = static_cast<int>(month);
  out->day = static_cast<int>(day);
  out->hour = static_cast<int>(rest / 3600);
  out->minute = static_cast<int>(rest / 60 % 60);
  out->second = static_cast<int>(rest % 60);
}
