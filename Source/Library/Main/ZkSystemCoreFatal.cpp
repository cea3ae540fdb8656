// ZkSystemCoreFatal: the formatted fatal error of ZkSystemCore: formats the message with the
// library's printf engine and stops the program through the fatal error stop (ZkSystem).
#include <cstdarg>

#include "ZkChar.h"
#include "ZkPrint.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"

void RaiseErrorFormatUTF16LE(const ZkWChar* format, ...) {
  ZkWChar text[1024];
  va_list args;
  va_start(args, format);
  const int32_t units =
      CodeStr_FormatEngine(TCF_UTF16LE, 1, CharCode_CharFormat(), CharCode_WideFormat(), text, 1024, format, args);
  va_end(args);
  if (units < 0) text[0] = 0;
  // The text is UTF-16LE already, so it goes to the UTF-16 stop directly: handing it to
  // AbortWithError would convert it once more whenever wchar_t text is not UTF-16LE.
  AbortWithErrorUTF16(text);
}
