// ZkGraphicsD3D11ShaderPacks: the five embedded shader packs of the Direct3D 11 back end.
// The build writes their definitions (ZkGraphicsD3D11ShaderPacks.cpp in the build folder,
// from Source/Library/Shaders); this header declares them with the slot layout they follow.
// Each pack is a zero-terminated packed text in writable memory: 6 base64 characters of the
// LZ block's size, then the block in base64. Its user decodes it in place once
// (Base64TextToBinary, ZkArchive_Coder.h) and unpacks it with LZ_Unpack. Four packs unpack to
// a table of N u16 little-endian sizes followed by the compiled shaders (DXBC, shader model
// 4.0) back to back, a size of 0 being an empty slot; the filter pack unpacks to a ZKA
// archive image (ZKA_OpenFromMemory).
#pragma once

// Base pack, unpacked at device start. Every slot is filled.
//   0-6      base vertex shader of vertex format 0-6 (VERTEX_NOTEX_2D .. VERTEX3DSHADER)
//   7-20     untextured 2D pixel shader, 7 + blend class x 2 + alpha-test variant
//   21-244   textured 2D pixel shader, 21 + blend block x 56
//            + ((blend class x 2 + colour multiply) x 2 + opaque) x 2 + alpha-test variant,
//            block 0 no blend texture, 1-3 blend kind 0-2
//   245 mask, 246 reversed mask; 247-250 channel mask (alpha, red, green, blue), 251-254 reversed
//   255 simple-transfer VS, 256 eight-coordinate simple-transfer VS, 257 simple-transfer PS
// Every 2D vertex shader (0-6) writes the structure every 2D pixel shader (7-244) reads:
// SV_Position, COLOR0, COLOR1, TEXCOORD0 (draw texture, view slot 0), TEXCOORD1 (blend
// texture, view slot 1). The mask, transfer and channel-mix pixel shaders read SV_Position,
// TEXCOORD0, TEXCOORD1 behind either transfer vertex shader.
#define ZK_D3D11_BASE_SHADER_SLOTS 258
#define ZK_D3D11_BASE_VS_FIRST 0
#define ZK_D3D11_UNTEXTURED_PS_FIRST 7
#define ZK_D3D11_TEXTURED_PS_FIRST 21
#define ZK_D3D11_MASK_PS 245
#define ZK_D3D11_MASK_REVERSE_PS 246
#define ZK_D3D11_CHANNEL_MASK_PS_FIRST 247
#define ZK_D3D11_CHANNEL_MASK_REVERSE_PS_FIRST 251
#define ZK_D3D11_SIMPLE_TRANSFER_VS 255
#define ZK_D3D11_SIMPLE_TRANSFER8_VS 256
#define ZK_D3D11_SIMPLE_TRANSFER_PS 257

// Channel-mix pack: index R x 128 + G x 32 + B x 8 + A x 2 + PMA (selectors 0-3). Full.
#define ZK_D3D11_CHANNEL_MIX_SHADER_SLOTS 512
// Standard 3D pack, unpacked at the first standard 3D draw. Every slot is filled; the slot
// layout is D3D11_STD3D_* (ZkGraphicsD3D11Pure.h). Every standard 3D vertex shader writes the
// structure every standard 3D pixel shader reads (Shaders/ZkStandard3D.hlsl).
#define ZK_D3D11_STANDARD3D_SHADER_SLOTS 2822
// Model pack: all slots empty for now.
#define ZK_D3D11_MODEL_SHADER_SLOTS 2474

extern char g_D3D11BaseShaderPackText[];
extern char g_D3D11ChannelMixShaderPackText[];
extern char g_D3D11FilterShaderArchiveText[];
extern char g_D3D11Standard3DShaderPackText[];
extern char g_D3D11ModelShaderPackText[];
