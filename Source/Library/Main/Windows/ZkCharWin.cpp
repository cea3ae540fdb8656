// ZkCharWin: the Windows half of the character-code layer: the system's code-page
// conversion that fills the code-page tables, and the OEM code page behind the default
// formats.
// Depends on: the system API table (MultiByteToWideChar, GetOEMCP).
#include "ZkChar.h"
#include "ZkSystemApi.h"

int32_t CharCodePF_MultiByteToWide(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits) {
  EnsureSystemApi();
  return g_SystemApi.MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(text), -1, out,
                                         outUnits);
}

uint32_t CharCodePF_GetOEMCodePage() {
  EnsureSystemApi();
  return g_SystemApi.GetOEMCP();
}
