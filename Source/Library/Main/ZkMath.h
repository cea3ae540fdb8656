// ZkMath: the graphics core's small linear-algebra kit: 4 x 4 matrices in float and
// double, 3-component vectors, planes, and the builders of the standard left-handed
// transforms (look-at view, perspective and orthographic projection, viewport).
// Matrices are row-major (element [r][c]) and used with row vectors: a point is
// transformed as (x, y, z, 1) x M, the translation sits in the fourth row, and A x B
// applies A first. Pure code: no operating-system calls, no allocation, no locks.
// Depends on ZkBaseFn for square roots, sines and cosines.
#pragma once

#include <cstdint>

struct Mat4F {
  float m[4][4];
};

struct Mat4D {
  double m[4][4];
};

struct Vec3F {
  float x, y, z;
};

struct Vec3D {
  double x, y, z;
};

// a x + b y + c z + d = 0 for the points of the plane; (a, b, c) is its normal.
struct PlaneD {
  double a, b, c, d;
};

// The screen size that gives the projection builders their default aspect.
struct MathState {
  int32_t screenWidth;
  int32_t screenHeight;
};

extern MathState g_MathState;

// Builders write their whole result and return 0; where -1 is possible the result is
// left untouched.
int Mat4Identity(Mat4F* out);
int Mat4IdentityD(Mat4D* out);
int Mat4DoubleToFloat(Mat4F* out, const Mat4D* in);
int Mat4FloatToDouble(Mat4D* out, const Mat4F* in);
// out = a x b; out may be a or b. A null out does nothing and gives -1.
int Mat4Multiply(Mat4F* out, const Mat4F* a, const Mat4F* b);
int Mat4MultiplyD(Mat4D* out, const Mat4D* a, const Mat4D* b);
// out may be in.
int Mat4Transpose(Mat4F* out, const Mat4F* in);
// Adjugate over determinant; -1 when the determinant lies strictly inside
// (-1e-7, 1e-7). out may be in.
int Mat4InverseD(Mat4D* out, const Mat4D* in);
// Left-handed view matrix. No guard against a zero direction or an up vector
// parallel to it.
int Mat4LookAtD(Mat4D* out, const Vec3D* eye, const Vec3D* target, const Vec3D* up);
// Left-handed perspective projection. A negative aspect (height / width) takes the
// math screen's, or 0.75 without one. -1 when |far - near| < 1e-4 or |sin(fov/2)| < 1e-4.
int Mat4PerspectiveFovD(Mat4D* out, double fov, double zNear, double zFar, double aspect);
// Left-handed orthographic projection of the given height; aspect as above.
// -1 when |near - far| < 1e-4.
int Mat4OrthoD(Mat4D* out, double height, double zNear, double zFar, double aspect);
// Maps x and y from -1 .. 1 onto a screen rectangle of the given centre and size,
// y pointing down.
int Mat4ViewportD(Mat4D* out, double centreX, double centreY, double width, double height);
// The normalised plane through `point`; a normal shorter than sqrt(1e-9) gives
// (-1, -1, -1, -1).
int PlaneFromPointNormalD(PlaneD* out, const Vec3D* point, const Vec3D* normal);

// in / |in|; (-1, -1, -1) when the squared length is below 1e-7. out may be in.
Vec3F* Vec3Normalize(Vec3F* out, const Vec3F* in);
// 0 when the squared length is below 1e-7.
float Vec3Length(const Vec3F* v);
float Vec3Dot(const Vec3F* a, const Vec3F* b);
// in / |in| without a guard: a zero vector gives non-finite components.
Vec3D* Vec3NormalizeD(Vec3D* out, const Vec3D* in);
// a x b; out may be a or b.
Vec3D* Vec3CrossD(Vec3D* out, const Vec3D* a, const Vec3D* b);
Vec3D* Vec3SubD(Vec3D* out, const Vec3D* a, const Vec3D* b);
// (x, y, z, w) x m, all four components. outW may be null.
int Vec3TransformD4(Vec3D* outXyz, double* outW, const Vec3D* inXyz, double inW, const Mat4D* m);
// (x, y, z, 1) x m, without division by w. out may be in.
Vec3F* Vec3Transform(Vec3F* out, const Vec3F* in, const Mat4F* m);
// (x, y, z, 0) x m: rotation and scale only. out may be in.
Vec3F* Vec3TransformLinear(Vec3F* out, const Vec3F* in, const Mat4F* m);

// The graphics core calls it whenever the screen size changes.
int StoreMathScreenSize(int32_t width, int32_t height);
