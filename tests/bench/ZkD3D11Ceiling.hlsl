// Shaders of the minimal Direct3D 11 sprite program: positions arrive in clip space.
Texture2D sprite : register(t0);
SamplerState nearest : register(s0);

struct Vertex {
  float2 position : POSITION;
  float4 colour : COLOR;
  float2 uv : TEXCOORD0;
};
struct Pixel {
  float4 position : SV_Position;
  float4 colour : COLOR;
  float2 uv : TEXCOORD0;
};

Pixel VSMain(Vertex v) {
  Pixel p;
  p.position = float4(v.position, 0.0, 1.0);
  p.colour = v.colour;
  p.uv = v.uv;
  return p;
}

float4 PSTexture(Pixel p) : SV_Target { return sprite.Sample(nearest, p.uv) * p.colour; }

float4 PSColour(Pixel p) : SV_Target { return p.colour; }

// The same with the library's alpha test: the alpha rounded to 0-255 must be above 0.
void AlphaTest(float alpha) {
  if ((int)(saturate(alpha) * 255.0f + 0.5f) <= 0) discard;
}

float4 PSTextureTest(Pixel p) : SV_Target {
  float4 c = sprite.Sample(nearest, p.uv) * p.colour;
  AlphaTest(c.a);
  return c;
}

float4 PSColourTest(Pixel p) : SV_Target {
  AlphaTest(p.colour.a);
  return p.colour;
}
