// ZkFilterHslPS: the lightness and hue filters of the filter archives, one
// template. They follow the software form's integer HSL model step by step in integer
// arithmetic, so the two agree. PMA 1 makes the premultiplied form. Constants: FilterParam.
//   FILTER 0  brightness scale: v0 (lo / 255, 255 / (hi - lo)); the lightness is stretched
//             from lo .. hi to the full range, the hue and saturation stay
//   FILTER 1  hue, saturation and brightness: v0 (hue in sixths of a turn, saturation
//             factor, brightness); HUE_LOCK 1 sets the hue, 0 shifts it
// ZK_D3D9 1 builds the Direct3D 9 forms (ps_2_0, sampler s0, constants from c0): the same
// whole-number steps in floats, without branches (comparisons through step / lerp); a
// quotient of whole numbers is floor((a + 0.5) / b), which stays exact where a / b would
// round up. ps_2_0 has 32 constant registers, the compiler's literals included: the three
// channels go through each step together, which keeps the premultiplied forms within them.
// The hue filter takes two passes there, STEP 0 and 1, through a float work
// target, or one pass when it sets the hue (STEP 2):
//   STEP 0  the colour as whole numbers (own hue 0-1535, saturation 0-256, lightness, alpha),
//           after the brightness change, each divided by a power of two
//   STEP 1  that image turned back to colour with the hue shifted and the saturation scaled
//   STEP 2  the hue set: colour to colour in one pass
#if ZK_D3D9
#ifndef FILTER
#define FILTER 0
#endif
#ifndef PMA
#define PMA 0
#endif
#ifndef STEP
#define STEP 0
#endif
float4 FilterParam[1] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
};
sampler Source : register(s0);

float Quot(float a, float b) { return floor((a + 0.5f) / b); }

// 1 where a whole number is above zero, else 0.
float Positive(float v) { return step(0.5f, v); }

// Toward zero, as a float becomes an int in the software form.
float Trunc(float v) { return lerp(ceil(v), floor(v), step(0.0f, v)); }

// The grey-to-hue rebuild of the three channels: hue colour, saturation, lightness.
float3 Rebuild(float3 hue, float s, float L) {
  const float3 h = hue + floor((128.0f - hue) * (256.0f - s) / 256.0f);
  const float3 dark = floor(2.0f * L * h / 256.0f);
  const float3 light = h + floor((255.0f - h) * (L - 128.0f) / 128.0f);
  return lerp(light, dark, step(L, 128.0f));
}

// The pixel as whole bytes, the colour unpremultiplied in the PMA forms: (r, g, b, a).
float4 ReadBytes(float2 uv) {
  const float4 px = tex2D(Source, uv);
  const float a = floor(saturate(px.a) * 255.0f + 0.5f);
  float3 c = floor(saturate(px.rgb) * 255.0f + 0.5f);
#if PMA
  c = Positive(a) * min(floor((255.0f * c + 0.5f) / max(a, 1.0f)), 255.0f);
#endif
  return float4(c, a);
}

// Whole-byte colour and alpha out, premultiplied again in the PMA forms.
float4 WriteBytes(float3 c, float a) {
#if PMA
  c = floor((c * a + 0.5f) / 255.0f);
#endif
  return float4(c, a) / 255.0f;
}

#if FILTER == 1
// The whole numbers between the two hue passes, scaled into 0 ... 1 (a float target may
// clamp); powers of two, so that 16-bit floats keep them exact.
static const float4 kHslScale = float4(2048.0f, 512.0f, 256.0f, 256.0f);

// The brightness change before the conversion: towards white or towards black.
float3 Brighten(float3 c) {
  const float M = Trunc(clamp(FilterParam[0].z, -1.0f, 1.0f) * 256.0f);
  const float3 up = c + floor((255.0f - c) * M / 256.0f);
  const float3 down = floor(c * (M + 256.0f) / 256.0f);
  return lerp(down, up, Positive(M));
}

// The hue colour of a hue position 0-1535 (six sixths of 256).
float3 HueColour(float P) {
  return clamp(float3(max(511.0f - P, P - 1024.0f), min(P, 1023.0f - P), min(P - 512.0f, 1535.0f - P)), 0.0f,
               255.0f);
}

// The saturation scaled by the factor of c0.y.
float Saturate(float s) {
  const float S = Trunc(FilterParam[0].y * 256.0f) + 256.0f;
  return min(floor(S * s / 256.0f), 256.0f);
}
#endif

float4 main(ZkTransferVertexOut i) : COLOR0 {
#if FILTER == 1 && STEP == 1
  const float4 hsl = floor(tex2D(Source, i.UV0) * kHslScale + 0.5f);
  float P = hsl.r + Trunc(FilterParam[0].x * 256.0f);
  P = P + 1536.0f * step(P, -0.5f) - 1536.0f * step(1535.5f, P);
  return WriteBytes(Rebuild(HueColour(P), Saturate(hsl.g), hsl.b), hsl.a);
#else
  const float4 px = ReadBytes(i.UV0);
#if FILTER == 1
  const float3 c = Brighten(px.rgb);
#else
  const float3 c = px.rgb;
#endif
  const float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  const float sum = mx + mn, d = mx - mn, L = floor(sum / 2.0f);
  const float grey = 1.0f - Positive(d);
  const float s = (1.0f - grey) * Quot(d * 256.0f, max(lerp(512.0f - sum, sum, step(L, 128.0f)), 1.0f));
#if FILTER == 1 && STEP == 2
  float P = Trunc(FilterParam[0].x * 256.0f);
  P = P - 1536.0f * step(1535.5f, P);
  return WriteBytes(Rebuild(HueColour(P), Saturate(s), L), px.a);
#else
  const float3 k = (1.0f - grey) * floor(((mx - c) * 256.0f + 0.5f) / max(d, 1.0f));
  const float isR = step(mx, c.r), isG = (1.0f - isR) * step(mx, c.g);
#if FILTER == 1
  // The pixel's own hue position; 0 for a grey (k is 0 and red counts as the largest).
  float own = lerp(lerp(k.g - k.r + 1024.0f, k.r - k.b + 512.0f, isG), k.b - k.g, isR);
  own = own + 1536.0f * step(own, -0.5f);
  return float4(own, s, L, px.a) / kHslScale;
#else
  // The hue colour: the largest channel full (red first, then green), the others from the
  // differences of k; pure red for a grey.
  const float3 onR = float3(255.0f, max(k.b - k.g, 0.0f), max(k.g - k.b, 0.0f));
  const float3 onG = float3(max(k.b - k.r, 0.0f), 255.0f, max(k.r - k.b, 0.0f));
  const float3 onB = float3(max(k.g - k.r, 0.0f), max(k.r - k.g, 0.0f), 255.0f);
  float3 hue = isR * onR + isG * onG + (1.0f - isR - isG) * onB;
  hue = lerp(hue, float3(255.0f, 0.0f, 0.0f), grey);
  const float lo = floor(FilterParam[0].x * 255.0f + 0.5f);
  const float range = floor(255.0f / FilterParam[0].y + 0.5f);
  const float up = step(0.0f, range);
  const float scale = up * Quot(1044480.0f, max(range, 1.0f)) - (1.0f - up) * Quot(1044480.0f, max(-range, 1.0f));
  const float Lout = clamp(floor((L - lo) * scale / 4096.0f), 0.0f, 255.0f);
  return WriteBytes(Rebuild(hue, s, Lout), px.a);
#endif
#endif
#endif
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
