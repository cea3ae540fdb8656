// Shaders of the device proof test: a solid triangle whose pixel shader discards
// the pixels of a thin band, so that both the compiler's discard and the draw are checked.
struct VsIn {
  float2 pos : POSITION;
  float4 color : COLOR0;
};
struct PsIn {
  float4 pos : SV_POSITION;
  float4 color : COLOR0;
};

PsIn VsMain(VsIn v) {
  PsIn o;
  o.pos = float4(v.pos, 0.0f, 1.0f);
  o.color = v.color;
  return o;
}

cbuffer Band : register(b0) {
  float bandTop;
  float bandBottom;
};

float4 PsMain(PsIn p) : SV_TARGET {
  if (p.pos.y >= bandTop && p.pos.y < bandBottom) discard;
  return p.color;
}
