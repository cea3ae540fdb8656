// ZkGraphicsD3D11Types: the Direct3D 11 values and records that the back end's pure half
// (state cache, state objects, constant buffers, vertex batch) works with, so that half
// builds without the platform headers and runs natively under the sanitizers.
// The interfaces are only named here (opaque pointers); the records are laid out exactly as
// the platform's descriptions, and the Windows half (ZkGraphicsD3D11Call.cpp) checks every
// size and offset against d3d11.h before it copies one into the other.
// Pure: no Windows header.
#pragma once

#include <cstdint>

// Opaque interfaces, completed by d3d11.h in the Windows half.
struct ID3D11Buffer;
struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
struct ID3D11RenderTargetView;
struct ID3D11DepthStencilView;
struct ID3D11InputLayout;
struct ID3D11VertexShader;
struct ID3D11GeometryShader;
struct ID3D11PixelShader;
struct ID3D11BlendState;
struct ID3D11DepthStencilState;
struct ID3D11RasterizerState;
struct ID3D11SamplerState;

// DXGI formats the back end names.
constexpr int32_t ZK_DXGI_FORMAT_UNKNOWN = 0;
// A description's Format field is a bare int32_t here, so a wrong number in this list would still
// compile and would simply name another format.
constexpr int32_t ZK_DXGI_FORMAT_R32G32B32A32_FLOAT = 2;
constexpr int32_t ZK_DXGI_FORMAT_R32G32B32_FLOAT = 6;
constexpr int32_t ZK_DXGI_FORMAT_R16G16B16A16_FLOAT = 10;
constexpr int32_t ZK_DXGI_FORMAT_R16G16B16A16_UNORM = 11;
constexpr int32_t ZK_DXGI_FORMAT_R32G32_FLOAT = 16;
constexpr int32_t ZK_DXGI_FORMAT_R8G8B8A8_UNORM = 28;
constexpr int32_t ZK_DXGI_FORMAT_R8G8B8A8_UINT = 30;
constexpr int32_t ZK_DXGI_FORMAT_R16G16_FLOAT = 34;
constexpr int32_t ZK_DXGI_FORMAT_R16G16_UNORM = 35;
// A typeless format only reserves the bits. A view gives them meaning, for instance D32_FLOAT for
// depth writes and R32_FLOAT for shader reads of the same texture.
constexpr int32_t ZK_DXGI_FORMAT_R32_TYPELESS = 39;
constexpr int32_t ZK_DXGI_FORMAT_D32_FLOAT = 40;
constexpr int32_t ZK_DXGI_FORMAT_R32_FLOAT = 41;
constexpr int32_t ZK_DXGI_FORMAT_R32_UINT = 42;
constexpr int32_t ZK_DXGI_FORMAT_R24G8_TYPELESS = 44;
constexpr int32_t ZK_DXGI_FORMAT_D24_UNORM_S8_UINT = 45;
constexpr int32_t ZK_DXGI_FORMAT_R8G8_UNORM = 49;
constexpr int32_t ZK_DXGI_FORMAT_R16_FLOAT = 54;
constexpr int32_t ZK_DXGI_FORMAT_D16_UNORM = 55;
constexpr int32_t ZK_DXGI_FORMAT_R16_UNORM = 56;
constexpr int32_t ZK_DXGI_FORMAT_R16_UINT = 57;
constexpr int32_t ZK_DXGI_FORMAT_R8_UNORM = 61;
// BC formats store 4x4 pixel blocks, 8 bytes each for BC1 and 16 for BC2, BC3 and BC7, so pitches
// count blocks. A row of blocks 256 pixels wide is 64 * 8 = 512 bytes in BC1.
constexpr int32_t ZK_DXGI_FORMAT_BC1_UNORM = 71;
constexpr int32_t ZK_DXGI_FORMAT_BC2_UNORM = 74;
constexpr int32_t ZK_DXGI_FORMAT_BC3_UNORM = 77;
constexpr int32_t ZK_DXGI_FORMAT_B5G6R5_UNORM = 85;
constexpr int32_t ZK_DXGI_FORMAT_B5G5R5A1_UNORM = 86;
constexpr int32_t ZK_DXGI_FORMAT_B8G8R8A8_UNORM = 87;
constexpr int32_t ZK_DXGI_FORMAT_B8G8R8X8_UNORM = 88;
constexpr int32_t ZK_DXGI_FORMAT_BC7_UNORM = 98;
constexpr int32_t ZK_DXGI_FORMAT_BC7_UNORM_SRGB = 99;
constexpr int32_t ZK_DXGI_FORMAT_B4G4R4A4_UNORM = 115;

// Enumeration values of the descriptions (as the platform numbers them).
constexpr int32_t ZK_D3D11_BLEND_ZERO = 1;
constexpr int32_t ZK_D3D11_BLEND_ONE = 2;
// The _COLOR factors are valid for the colour channels only. SrcBlendAlpha and DestBlendAlpha need
// the matching _ALPHA factor, or the platform refuses the state.
constexpr int32_t ZK_D3D11_BLEND_SRC_COLOR = 3;
constexpr int32_t ZK_D3D11_BLEND_INV_SRC_COLOR = 4;
constexpr int32_t ZK_D3D11_BLEND_SRC_ALPHA = 5;
constexpr int32_t ZK_D3D11_BLEND_INV_SRC_ALPHA = 6;
constexpr int32_t ZK_D3D11_BLEND_DEST_ALPHA = 7;
constexpr int32_t ZK_D3D11_BLEND_INV_DEST_ALPHA = 8;
constexpr int32_t ZK_D3D11_BLEND_DEST_COLOR = 9;
constexpr int32_t ZK_D3D11_BLEND_INV_DEST_COLOR = 10;
constexpr int32_t ZK_D3D11_BLEND_OP_ADD = 1;
constexpr int32_t ZK_D3D11_BLEND_OP_SUBTRACT = 2;
constexpr int32_t ZK_D3D11_BLEND_OP_REV_SUBTRACT = 3;
constexpr int32_t ZK_D3D11_COMPARISON_NEVER = 1;
constexpr int32_t ZK_D3D11_COMPARISON_LESS_EQUAL = 4;
constexpr int32_t ZK_D3D11_COMPARISON_ALWAYS = 8;
constexpr int32_t ZK_D3D11_STENCIL_OP_KEEP = 1;
constexpr int32_t ZK_D3D11_DEPTH_WRITE_MASK_ZERO = 0;
constexpr int32_t ZK_D3D11_DEPTH_WRITE_MASK_ALL = 1;
// Fill modes start at 2 and cull modes at 1, so a zero-filled rasterizer description is not valid
// until both fields are set.
constexpr int32_t ZK_D3D11_FILL_WIREFRAME = 2;
constexpr int32_t ZK_D3D11_FILL_SOLID = 3;
constexpr int32_t ZK_D3D11_CULL_NONE = 1;
constexpr int32_t ZK_D3D11_CULL_FRONT = 2;
constexpr int32_t ZK_D3D11_CULL_BACK = 3;
constexpr int32_t ZK_D3D11_FILTER_MIN_MAG_MIP_POINT = 0;
constexpr int32_t ZK_D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x15;
constexpr int32_t ZK_D3D11_FILTER_ANISOTROPIC = 0x55;
constexpr int32_t ZK_D3D11_TEXTURE_ADDRESS_WRAP = 1;
constexpr int32_t ZK_D3D11_TEXTURE_ADDRESS_CLAMP = 3;
constexpr int32_t ZK_D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4;
constexpr int32_t ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5;
constexpr int32_t ZK_D3D11_USAGE_DEFAULT = 0;
// An immutable resource must get its contents at creation, since neither the CPU nor the GPU can
// write it afterwards.
constexpr int32_t ZK_D3D11_USAGE_IMMUTABLE = 1;
constexpr int32_t ZK_D3D11_USAGE_DYNAMIC = 2;
constexpr int32_t ZK_D3D11_USAGE_STAGING = 3;
constexpr int32_t ZK_D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr int32_t ZK_D3D11_BIND_INDEX_BUFFER = 0x2;
// Bind flags can be combined, except this one: a constant buffer may carry no other bind flag.
constexpr int32_t ZK_D3D11_BIND_CONSTANT_BUFFER = 0x4;
constexpr int32_t ZK_D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr int32_t ZK_D3D11_BIND_RENDER_TARGET = 0x20;
constexpr int32_t ZK_D3D11_BIND_DEPTH_STENCIL = 0x40;
constexpr int32_t ZK_D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr int32_t ZK_D3D11_CPU_ACCESS_READ = 0x20000;
constexpr int32_t ZK_D3D11_MAP_READ = 1;
// WRITE_DISCARD hands back memory whose old contents are lost. WRITE_NO_OVERWRITE keeps them, on
// the caller's promise not to touch ranges the GPU may still be reading.
constexpr int32_t ZK_D3D11_MAP_WRITE_DISCARD = 4;
constexpr int32_t ZK_D3D11_MAP_WRITE_NO_OVERWRITE = 5;
// These are bits of one support mask, so test them with & and not with ==.
constexpr int32_t ZK_D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20;
constexpr int32_t ZK_D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000;
constexpr int32_t ZK_D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000;

// Feature levels.
constexpr int32_t ZK_D3D_FEATURE_LEVEL_9_1 = 0x9100;
// Levels grow with the number, so a plain >= compares them. The top hex digits hold the version:
// 0xb100 reads as 11 and 1.
constexpr int32_t ZK_D3D_FEATURE_LEVEL_9_2 = 0x9200;
constexpr int32_t ZK_D3D_FEATURE_LEVEL_9_3 = 0x9300;
constexpr int32_t ZK_D3D_FEATURE_LEVEL_10_0 = 0xa000;
constexpr int32_t ZK_D3D_FEATURE_LEVEL_10_1 = 0xa100;
constexpr int32_t ZK_D3D_FEATURE_LEVEL_11_0 = 0xb000;
constexpr int32_t ZK_D3D_FEATURE_LEVEL_11_1 = 0xb100;

// Descriptions, field for field as the platform lays them out (its BOOL is a 32-bit int).
struct ZkD3D11RenderTargetBlend {
  int32_t BlendEnable;
  int32_t SrcBlend;
  int32_t DestBlend;
  int32_t BlendOp;
  int32_t SrcBlendAlpha;
  int32_t DestBlendAlpha;
  int32_t BlendOpAlpha;
  // Three padding bytes follow this one, making the record 32 bytes. Zero the whole record before
  // comparing or hashing it as raw bytes, or the padding may differ.
  uint8_t RenderTargetWriteMask;
};

struct ZkD3D11BlendDesc {
  int32_t AlphaToCoverageEnable;
  // While this is 0 the platform reads RenderTarget[0] alone and applies it to all eight targets.
  int32_t IndependentBlendEnable;
  ZkD3D11RenderTargetBlend RenderTarget[8];
};

struct ZkD3D11StencilOpDesc {
  int32_t StencilFailOp;
  int32_t StencilDepthFailOp;
  int32_t StencilPassOp;
  int32_t StencilFunc;
};

struct ZkD3D11DepthStencilDesc {
  int32_t DepthEnable;
  int32_t DepthWriteMask;
  int32_t DepthFunc;
  int32_t StencilEnable;
  // The two mask bytes are followed by two bytes of padding, so FrontFace starts at offset 20 and
  // the record is 52 bytes long.
  uint8_t StencilReadMask;
  uint8_t StencilWriteMask;
  ZkD3D11StencilOpDesc FrontFace;
  ZkD3D11StencilOpDesc BackFace;
};

struct ZkD3D11RasterizerDesc {
  int32_t FillMode;
  int32_t CullMode;
  int32_t FrontCounterClockwise;
  int32_t DepthBias;
  float DepthBiasClamp;
  float SlopeScaledDepthBias;
  int32_t DepthClipEnable;
  int32_t ScissorEnable;
  int32_t MultisampleEnable;
  int32_t AntialiasedLineEnable;
};

struct ZkD3D11SamplerDesc {
  int32_t Filter;
  int32_t AddressU;
  int32_t AddressV;
  int32_t AddressW;
  float MipLODBias;
  uint32_t MaxAnisotropy;
  int32_t ComparisonFunc;
  float BorderColor[4];
  float MinLOD;
  float MaxLOD;
};

struct ZkD3D11BufferDesc {
  uint32_t ByteWidth;
  int32_t Usage;
  uint32_t BindFlags;
  uint32_t CPUAccessFlags;
  uint32_t MiscFlags;
  uint32_t StructureByteStride;
};

struct ZkD3D11SubresourceData {
  // The two pitches matter for textures only. For a buffer the platform ignores them.
  const void* pSysMem;
  uint32_t SysMemPitch;
  uint32_t SysMemSlicePitch;
};

struct ZkD3D11Mapped {
  void* pData;
  // The driver may pad rows, so step from row to row by RowPitch and not by width times pixel
  // size.
  uint32_t RowPitch;
  uint32_t DepthPitch;
};

struct ZkD3D11Viewport {
  float TopLeftX;
  float TopLeftY;
  float Width;
  float Height;
  float MinDepth;
  float MaxDepth;
};

struct ZkD3D11Texture2DDesc {
  uint32_t Width;
  uint32_t Height;
  // In a creation description 0 asks for the full mip chain down to 1x1.
  uint32_t MipLevels;
  uint32_t ArraySize;
  int32_t Format;
  // The platform nests these two in a sample description; written flat they keep the same offsets.
  // A texture without multisampling has a SampleCount of 1, not 0.
  uint32_t SampleCount;
  uint32_t SampleQuality;
  int32_t Usage;
  uint32_t BindFlags;
  uint32_t CPUAccessFlags;
  uint32_t MiscFlags;
};
