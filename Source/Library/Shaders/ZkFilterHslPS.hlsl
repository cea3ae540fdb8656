// ZkFilterHslPS: the lightness and hue filters of the Direct3D 11 filter archive, one
// template. They follow the software form's integer HSL model step by step in integer
// arithmetic, so the two agree. PMA 1 makes the premultiplied form. Constants: FilterParam.
//   FILTER 0  brightness scale: v0 (lo / 255, 255 / (hi - lo)); the lightness is stretched
//             from lo .. hi to the full range, the hue and saturation stay
//   FILTER 1  hue, saturation and brightness: v0 (hue in sixths of a turn, saturation
//             factor, brightness); HUE_LOCK 1 sets the hue, 0 shifts it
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
