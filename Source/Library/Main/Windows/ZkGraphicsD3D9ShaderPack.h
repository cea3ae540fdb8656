// ZkGraphicsD3D9ShaderPack: the three embedded packed texts of the Direct3D 9 back end's shader
// code. The build writes their definitions (Source/Library/Shaders/D3D9Shaders.cmake). Each
// is a zero-terminated packed text in writable memory: 6 base64 characters of the LZ block's
// size, then the block in base64; its user decodes it in place once (Base64TextToBinary) and
// unpacks it (LZ_Unpack).
//   g_D3D9BaseShaderArchiveText    a ZKA archive of the base shaders by file name (entries
//                                  stored, names in ASCII)
//   g_D3D9FilterShaderCodeText     512 u16 sizes, then the filters' codes back to back
//   g_D3D9FilterShaderArchiveText  the filters' ZKA archive
//   g_D3D9ModelShaderArchiveText   the model shaders' ZKA archive: "slots.bin" (one u16 per slot of
//                                  each family, 0 = no code, else 1 + n for "v<n>.bin") and
//                                  the compiled shaders
#pragma once

extern char g_D3D9BaseShaderArchiveText[];
extern char g_D3D9FilterShaderCodeText[];
extern char g_D3D9FilterShaderArchiveText[];
extern char g_D3D9ModelShaderArchiveText[];
