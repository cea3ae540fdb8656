// ZkMath: matrices, vectors, planes and the transform builders. See ZkMath.h.
#include "ZkMath.h"

#include <cmath>

#include "ZkBaseFn.h"

// Builds and combines 4 x 4 matrices, vectors and planes for a row-vector convention: a vector is
// multiplied from the left and translation sits in row 3. Multiplying a by b therefore gives a
// matrix that applies a first and b second, so view, projection and viewport are chained in that
// order. The builders look along positive z and map depth to 0 to 1. The only shared state is the
// screen size kept here, which StoreMathScreenSize must set before a projection is built with a
// negative aspect, or 0.75 is used.
MathState g_MathState = {0, 0};

namespace {

// A negative aspect asks for the math screen's height / width.
double DefaultAspect(double aspect) {
  if (aspect >= 0.0) return aspect;
  if (g_MathState.screenWidth != 0 && g_MathState.screenHeight != 0) {
    // A 1280 x 720 screen gives 0.5625. The casts come before the division, which would otherwise
    // be done in integers and give 0.
    return static_cast<double>(g_MathState.screenHeight) / static_cast<double>(g_MathState.screenWidth);
  }
  return 0.75;
}

template <typename M>
void Clear(M* out) {
  for (auto& row : out->m) {
    for (auto& e : row) e = 0;
  }
}

template <typename M>
void Multiply(M* out, const M* a, const M* b) {
  M r;  // out may be a or b
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
    }
  }
  *out = r;
}

double DotD(const Vec3D& a, const Vec3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

int Mat4Identity(Mat4F* out) {
  Clear(out);
  for (int i = 0; i < 4; i++) out->m[i][i] = 1.0f;
  return 0;
}

int Mat4IdentityD(Mat4D* out) {
  Clear(out);
  for (int i = 0; i < 4; i++) out->m[i][i] = 1.0;
  return 0;
}

int Mat4DoubleToFloat(Mat4F* out, const Mat4D* in) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[r][c]);
  }
  return 0;
}

int Mat4FloatToDouble(Mat4D* out, const Mat4F* in) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<double>(in->m[r][c]);
  }
  return 0;
}

int Mat4Multiply(Mat4F* out, const Mat4F* a, const Mat4F* b) {
  // Only the output pointer is checked; a and b must be valid. The double version checks none of
  // the three.
  if (out == nullptr) return -1;
  Multiply(out, a, b);
  return 0;
}

int Mat4MultiplyD(Mat4D* out, const Mat4D* a, const Mat4D* b) {
  Multiply(out, a, b);
  return 0;
}

int Mat4Transpose(Mat4F* out, const Mat4F* in) {
  // Built in a local, so out may be the same matrix as in.
  Mat4F r;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) r.m[i][j] = in->m[j][i];
  }
  *out = r;
  return 0;
}

// Inverts by cofactors divided by the determinant. On failure it returns -1 and leaves out
// unchanged.
int Mat4InverseD(Mat4D* out, const Mat4D* in) {
  const double(*a)[4] = in->m;
  // 2 x 2 minors of the upper two rows (s) and of the lower two rows (c); the
  // cofactors of the 4 x 4 matrix are sums of their products.
  double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The limit is absolute, so small scales count as singular too: a uniform scale of 0.01 has
  // determinant 1e-6 and passes, while 0.001 has 1e-9 and is refused.
  if (det > -1e-7 && det < 1e-7) return -1;
  double k = 1.0 / det;

  // The result is collected apart because the terms still read the input, which may be the same
  // matrix as out.
  Mat4D r;
  r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
  r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
  r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
  r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
  r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
  r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
  r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
  r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
  r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
  r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
  r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
  r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
  r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
  r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
  r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
  r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
  *out = r;
  return 0;
}

// Derives three perpendicular axes: z towards the target, x from up cross z, y from z cross x, so
// up need not be perpendicular to the view. Eye and target must differ and up must not be parallel
// to the view, because Vec3NormalizeD divides by the length unchecked. With eye (0, 0, -10),
// target at the origin and up (0, 1, 0), the axes are the plain x, y and z.
int Mat4LookAtD(Mat4D* out, const Vec3D* eye, const Vec3D* target, const Vec3D* up) {
  Vec3D dir, side, x, y, z, yRaw;
  Vec3SubD(&dir, target, eye);
  Vec3CrossD(&side, up, &dir);
  Vec3NormalizeD(&z, &dir);
  Vec3NormalizeD(&x, &side);
  Vec3CrossD(&yRaw, &dir, &side);
  Vec3NormalizeD(&y, &yRaw);

  out->m[0][0] = x.x;
  out->m[0][1] = y.x;
  out->m[0][2] = z.x;
  out->m[0][3] = 0.0;
  out->m[1][0] = x.y;
  out->m[1][1] = y.y;
  out->m[1][2] = z.y;
  out->m[1][3] = 0.0;
  out->m[2][0] = x.z;
  out->m[2][1] = y.z;
  out->m[2][2] = z.z;
  out->m[2][3] = 0.0;
  // Moves the eye to the origin, measured along the new axes. In the example above m[3][2] is 10,
  // so the target ends up at depth 10.
  out->m[3][0] = -DotD(x, *eye);
  out->m[3][1] = -DotD(y, *eye);
  out->m[3][2] = -DotD(z, *eye);
  out->m[3][3] = 1.0;
  return 0;
}

int Mat4PerspectiveFovD(Mat4D* out, double fov, double zNear, double zFar, double aspect) {
  aspect = DefaultAspect(aspect);
  double s, c;
  BaseFn_SinCosD(fov / 2.0, &s, &c);
  // Guards the two divisions below, by the sine of the half angle and by the depth range. Out is
  // not yet touched when this fails.
  if (std::fabs(zFar - zNear) < 1e-4 || std::fabs(s) < 1e-4) return -1;
  double cot = c / s;
  // With near 1 and far 101, q is 1.01 and m[3][2] is -1.01. Depth 1 then gives 0, and depth 101
  // gives 101, which is 1 after dividing by w.
  double q = zFar / (zFar - zNear);
  Clear(out);
  out->m[0][0] = cot * aspect;  // the aspect is height / width
  out->m[1][1] = cot;
  out->m[2][2] = q;
  // Copies the view depth into w, so that the later division by w makes distant things smaller.
  out->m[2][3] = 1.0;
  out->m[3][2] = -q * zNear;
  return 0;
}

int Mat4OrthoD(Mat4D* out, double height, double zNear, double zFar, double aspect) {
  aspect = DefaultAspect(aspect);
  if (std::fabs(zNear - zFar) < 1e-4) return -1;
  Clear(out);
  // Height divided by aspect is the visible width: 480 with 0.75 gives 640. Depth maps linearly,
  // near to 0 and far to 1, and w stays 1.
  out->m[0][0] = 2.0 / (height / aspect);
  out->m[1][1] = 2.0 / height;
  out->m[2][2] = 1.0 / (zFar - zNear);
  out->m[3][2] = zNear / (zNear - zFar);
  out->m[3][3] = 1.0;
  return 0;
}

// Turns the -1 to 1 range into pixels and flips y, since screen rows count downwards. With centre
// (320, 240) and size 640 x 480, the point (-1, 1) lands on (0, 0).
int Mat4ViewportD(Mat4D* out, double centreX, double centreY, double width, double height) {
  Clear(out);
  out->m[0][0] = width / 2.0;
  out->m[1][1] = -height / 2.0;
  out->m[2][2] = 1.0;
  out->m[3][0] = centreX;
  out->m[3][1] = centreY;
  out->m[3][3] = 1.0;
  return 0;
}

int PlaneFromPointNormalD(PlaneD* out, const Vec3D* point, const Vec3D* normal) {
  double sq = DotD(*normal, *normal);
  // A normal that is almost zero gives a plane of four -1 values, yet the result is still 0, so a
  // caller can tell only from the plane itself.
  if (sq < 1e-9) {
    *out = PlaneD{-1.0, -1.0, -1.0, -1.0};
    return 0;
  }
  Vec3D n;
  Vec3NormalizeD(&n, normal);
  out->a = n.x;
  out->b = n.y;
  out->c = n.z;
  // Chosen so that a*x + b*y + c*z + d is 0 at the point: normal (0, 2, 0) through (5, 3, 1) gives
  // (0, 1, 0, -3).
  out->d = -DotD(n, *point);
  return 0;
}

Vec3F* Vec3Normalize(Vec3F* out, const Vec3F* in) {
  float sq = in->x * in->x + in->y * in->y + in->z * in->z;
  // The test is on the squared length, so vectors shorter than about 0.0003 yield (-1, -1, -1),
  // which is not a unit vector.
  if (sq < 1e-7f) {
    *out = Vec3F{-1.0f, -1.0f, -1.0f};
    return out;
  }
  float len = BaseFn_SqrtF(sq);
  *out = Vec3F{in->x / len, in->y / len, in->z / len};
  return out;
}

float Vec3Length(const Vec3F* v) {
  float sq = v->x * v->x + v->y * v->y + v->z * v->z;
  // Uses the same cutoff as Vec3Normalize, so the vectors refused there have length 0 here.
  if (sq < 1e-7f) return 0.0f;
  return BaseFn_SqrtF(sq);
}

float Vec3Dot(const Vec3F* a, const Vec3F* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Unlike the float version it has no check for short input; a zero vector leads to a division by
// zero.
Vec3D* Vec3NormalizeD(Vec3D* out, const Vec3D* in) {
  double len = BaseFn_SqrtD(DotD(*in, *in));
  *out = Vec3D{in->x / len, in->y / len, in->z / len};
  return out;
}

Vec3D* Vec3CrossD(Vec3D* out, const Vec3D* a, const Vec3D* b) {
  // Computed in a local first, so out may be a or b.
  Vec3D r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
  return out;
}

Vec3D* Vec3SubD(Vec3D* out, const Vec3D* a, const Vec3D* b) {
  *out = Vec3D{a->x - b->x, a->y - b->y, a->z - b->z};
  return out;
}

// Multiplies by the full matrix and does not divide by w; that is left to the caller. An inW of 1
// treats the input as a point, 0 as a direction that ignores translation.
int Vec3TransformD4(Vec3D* outXyz, double* outW, const Vec3D* inXyz, double inW, const Mat4D* m) {
  const double x = inXyz->x, y = inXyz->y, z = inXyz->z;
  const double(*a)[4] = m->m;
  double w = x * a[0][3] + y * a[1][3] + z * a[2][3] + inW * a[3][3];
  *outXyz = Vec3D{x * a[0][0] + y * a[1][0] + z * a[2][0] + inW * a[3][0],
                  x * a[0][1] + y * a[1][1] + z * a[2][1] + inW * a[3][1],
                  x * a[0][2] + y * a[1][2] + z * a[2][2] + inW * a[3][2]};
  if (outW != nullptr) *outW = w;
  return 0;
}

// Treats the input as a point with w 1 and ignores the fourth column, so it suits matrices without
// perspective.
Vec3F* Vec3Transform(Vec3F* out, const Vec3F* in, const Mat4F* m) {
  const float x = in->x, y = in->y, z = in->z;
  const float(*a)[4] = m->m;
  *out = Vec3F{x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0], x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1],
               x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2]};
  return out;
}

// Leaves out row 3, so directions turn and scale but do not move: a pure translation returns the
// input unchanged.
Vec3F* Vec3TransformLinear(Vec3F* out, const Vec3F* in, const Mat4F* m) {
  const float x = in->x, y = in->y, z = in->z;
  const float(*a)[4] = m->m;
  *out = Vec3F{x * a[0][0] + y * a[1][0] + z * a[2][0], x * a[0][1] + y * a[1][1] + z * a[2][1],
               x * a[0][2] + y * a[1][2] + z * a[2][2]};
  return out;
}

// Values are stored unchecked; if either is 0, DefaultAspect falls back to 0.75.
int StoreMathScreenSize(int32_t width, int32_t height) {
  g_MathState.screenWidth = width;
  g_MathState.screenHeight = height;
  return 0;
}
