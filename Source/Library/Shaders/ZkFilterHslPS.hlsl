// ZkFilterHslPS: the lightness and hue filters of the Direct3D 11 filter archive, one
// template. They follow the software form's integer HSL model step by step in integer
// arithmetic, so the two agree. PMA 1 makes the premultiplied form. Constants: FilterParam.
//   FILTER 0  brightness scale: v0 (lo / 255, 255 / (hi - lo)); the lightness is stretched
//             from lo .. hi to the full range, the hue and saturation stay
//   FILTER 1  hue, saturation and brightness: v0 (hue in sixths of a turn, saturation
//             factor, brightness); HUE_LOCK 1 sets the hue, 0 shifts it
// ZK_D3D9 1 builds the Direct3D 9 form of the brightness scale (ps_2_0, sampler s0,
// constants from c0; the PMA 1 form compiles but is longer than a ps_2_0 device takes): the same whole-number steps in floats, without branches; a quotient
// of whole numbers is floor((a + 0.5) / b), which stays exact where a / b would round up.
#if ZK_D3D9
#ifndef PMA
#define PMA 0
#endif
float4 FilterParam[1] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
};
sampler Source : register(s0);

float Quot(float a, float b) { return floor((a + 0.5f) / b); }

float RebuildF(float hue, float s, float L) {
  const float h = hue + floor((128.0f - hue) * (256.0f - s) / 256.0f);
  const float dark = floor(2.0f * L * h / 256.0f);
  const float light = h + floor((255.0f - h) * (L - 128.0f) * 2.0f / 256.0f);
  return lerp(light, dark, step(L, 128.0f));
}

// 1 where a whole number is above zero, else 0.
float Positive(float v) { return step(0.5f, v); }

float4 main(ZkTransferVertexOut i) : COLOR0 {
  const float4 px = tex2D(Source, i.UV0);
  const float a = floor(saturate(px.a) * 255.0f + 0.5f);
  float3 c = floor(saturate(px.rgb) * 255.0f + 0.5f);
#if PMA
  c = Positive(a) * min(floor((255.0f * c + 0.5f) / max(a, 1.0f)), 255.0f);
#endif
  const float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  const float sum = mx + mn, d = mx - mn, L = floor(sum / 2.0f);
  const float grey = 1.0f - Positive(d), dd = max(d, 1.0f);
  const float dark = step(L, 128.0f);
  const float s = (1.0f - grey) * Quot(d * 256.0f, max(lerp(512.0f - sum, sum, dark), 1.0f));
  const float3 k = (1.0f - grey) * floor(((mx - c) * 256.0f + 0.5f) / dd);
  // The hue colour: the largest channel full (red first, then green), the others from the
  // differences of k; pure red for a grey.
  const float3 onR = float3(255.0f, max(k.b - k.g, 0.0f), max(k.g - k.b, 0.0f));
  const float3 onG = float3(max(k.b - k.r, 0.0f), 255.0f, max(k.r - k.b, 0.0f));
  const float3 onB = float3(max(k.g - k.r, 0.0f), max(k.r - k.g, 0.0f), 255.0f);
  const float isR = step(mx, c.r), isG = (1.0f - isR) * step(mx, c.g);
  float3 hue = isR * onR + isG * onG + (1.0f - isR - isG) * onB;
  hue = lerp(hue, float3(255.0f, 0.0f, 0.0f), grey);
  const float lo = floor(FilterParam[0].x * 255.0f + 0.5f);
  const float range = floor(255.0f / FilterParam[0].y + 0.5f);
  const float up = step(0.0f, range);
  const float scale = up * Quot(1044480.0f, max(range, 1.0f)) - (1.0f - up) * Quot(1044480.0f, max(-range, 1.0f));
  const float Lout = clamp(floor((L - lo) * scale / 4096.0f), 0.0f, 255.0f);
  float3 o = float3(RebuildF(hue.r, s, Lout), RebuildF(hue.g, s, Lout), RebuildF(hue.b, s, Lout));
#if PMA
  o = floor((o * a + 0.5f) / 255.0f);
#endif
  return float4(o / 255.0f, px.a);
}
#else
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"

#ifndef FILTER
#define FILTER 0
#endif
#ifndef PMA
#define PMA 0
#endif
#ifndef HUE_LOCK
#define HUE_LOCK 0
#endif

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);

int ToByte(float c) { return (int)floor(saturate(c) * 255.0f + 0.5f); }

// Unsigned division of non-negative values.
int Div(int a, int b) { return (int)((uint)a / (uint)b); }

// The grey-to-hue rebuild of one channel: hue channel value, saturation, lightness.
int Rebuild(int hue, int s, int L) {
  int h = hue + (((128 - hue) * (256 - s)) >> 8);
  if (L <= 128) return (2 * L * h) >> 8;
  return h + (((255 - h) * (L - 128) * 2) >> 8);
}

float4 main(ZkTransferVertexOut i) : SV_Target {
  float4 px = Source.Sample(SourceSampler, i.UV0);
  int a = ToByte(px.a);
  int r = ToByte(px.r), g = ToByte(px.g), b = ToByte(px.b);
#if PMA
  r = a == 0 ? 0 : min(Div(255 * r, a), 255);
  g = a == 0 ? 0 : min(Div(255 * g, a), 255);
  b = a == 0 ? 0 : min(Div(255 * b, a), 255);
#endif
#if FILTER == 1
  int M = (int)(clamp(FilterParam[0].z, -1.0f, 1.0f) * 256.0f);
  if (M > 0) {
    r = r + (((255 - r) * M) >> 8);
    g = g + (((255 - g) * M) >> 8);
    b = b + (((255 - b) * M) >> 8);
  } else {
    r = (r * (M + 256)) >> 8;
    g = (g * (M + 256)) >> 8;
    b = (b * (M + 256)) >> 8;
  }
#endif
  int mx = max(r, max(g, b)), mn = min(r, min(g, b));
  int sum = mx + mn, d = mx - mn, L = sum >> 1;
  int s = 0, kR = 0, kG = 0, kB = 0;
  if (d != 0) {
    s = Div(d * 256, L <= 128 ? sum : 512 - sum);
    kR = Div((mx - r) * 256, d);
    kG = Div((mx - g) * 256, d);
    kB = Div((mx - b) * 256, d);
  }
  int hR, hG, hB;
#if FILTER == 0
  hR = 255;
  hG = 0;
  hB = 0;
  if (d != 0) {
    if (mx == r) {
      hR = 255;
      if (kB > kG) { hB = 0; hG = kB - kG; } else { hB = kG - kB; hG = 0; }
    } else if (mx == g) {
      hG = 255;
      if (kR > kB) { hB = kR - kB; hR = 0; } else { hR = kB - kR; hB = 0; }
    } else {
      hB = 255;
      if (kG > kR) { hR = kG - kR; hG = 0; } else { hG = kR - kG; hR = 0; }
    }
  }
  int lo = (int)floor(FilterParam[0].x * 255.0f + 0.5f);
  int range = (int)floor(255.0f / FilterParam[0].y + 0.5f);
  int scale = range >= 0 ? Div(0xff000, max(range, 1)) : -Div(0xff000, -range);
  int Lout = clamp(((L - lo) * scale) >> 12, 0, 255);
  int sat = s;
#else
  int H = (int)(FilterParam[0].x * 256.0f);
  float satFactor = FilterParam[0].y;
  int S = (int)(satFactor * 256.0f) + 256;
  int P;
#if HUE_LOCK
  P = H >= 1536 ? H - 1536 : H;
#else
  int own = 0;
  if (d != 0) {
    if (mx == r) {
      own = kB - kG;
    } else if (mx == g) {
      own = kR - kB + 512;
    } else {
      own = kG - kR + 1024;
    }
    if (own < 0) own += 1536;
  }
  P = own + H;
  if (P < 0) P += 1536;
  if (P >= 1536) P -= 1536;
#endif
  int sat = min((S * s) >> 8, 256);
  int f = P & 255;
  if (P < 256) { hR = 255; hG = f; hB = 0; }
  else if (P < 512) { hR = 255 - f; hG = 255; hB = 0; }
  else if (P < 768) { hR = 0; hG = 255; hB = f; }
  else if (P < 1024) { hR = 0; hG = 255 - f; hB = 255; }
  else if (P < 1280) { hR = f; hG = 0; hB = 255; }
  else { hR = 255; hG = 0; hB = 255 - f; }
  int Lout = L;
#endif
  int3 c = int3(Rebuild(hR, sat, Lout), Rebuild(hG, sat, Lout), Rebuild(hB, sat, Lout)) & 255;
#if PMA
  c = int3(Div(c.x * a, 255), Div(c.y * a, 255), Div(c.z * a, 255));
#endif
  return float4((float3)c / 255.0f, px.a);
}
#endif
