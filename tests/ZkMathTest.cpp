// Matrices, vectors and transform builders: the worked cases, inverses checked by
// multiplication, and results written over their own inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ZkMath.h"

namespace {

// Fills a 4 x 4 matrix row by row from a flat list, so value 6 lands in m[1][2]. Elements without
// a value stay 0 through the brace initialisation. There is no length check, and a list of more
// than 16 values would write past the last row.
template <typename M, typename T>
M Make(std::initializer_list<T> v) {
  M m{};
  int i = 0;
  for (T e : v) {
    m.m[i / 4][i % 4] = e;
    i++;
  }
  return m;
}

Mat4D MakeD(std::initializer_list<double> v) { return Make<Mat4D>(v); }
Mat4F MakeF(std::initializer_list<float> v) { return Make<Mat4F>(v); }

// Compares element by element with EXPECT, so one failing matrix reports each wrong element with
// its row and column instead of stopping at the first.
template <typename M>
void ExpectNear(const M& a, const M& b, double tol) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "[" << r << "][" << c << "]";
  }
}

Mat4D Filled(double v) {
  Mat4D m;
  for (auto& row : m.m)
    for (auto& e : row) e = v;
  return m;
}

bool SameBits(const Mat4D& a, const Mat4D& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The stored screen size is shared state that outlives a test, and the projection builders read it
// when their aspect is -1. Clearing it on both sides keeps one test's size out of the next one's
// default.
class ZkMath : public ::testing::Test {
 protected:
  void SetUp() override { StoreMathScreenSize(0, 0); }
  void TearDown() override { StoreMathScreenSize(0, 0); }
};

// Builders that refuse: the result must stay exactly as it was.
TEST_F(ZkMath, RefusedBuildersLeaveTheResultUntouched) {
  // The lambdas capture nothing, so they convert to the plain function pointer, and builders with
  // different parameters fit one table.
  struct Case {
    const char* name;
    int (*build)(Mat4D*);
  };
  const Case cases[] = {
      {"perspective near == far", [](Mat4D* m) { return Mat4PerspectiveFovD(m, 1.0, 10.0, 10.0, 0.75); }},
      {"perspective far - near below 1e-4", [](Mat4D* m) { return Mat4PerspectiveFovD(m, 1.0, 1.0, 1.00005, 0.75); }},
      {"perspective field of view 0", [](Mat4D* m) { return Mat4PerspectiveFovD(m, 0.0, 1.0, 100.0, 0.75); }},
      {"ortho near == far", [](Mat4D* m) { return Mat4OrthoD(m, 480.0, 5.0, 5.0, 0.75); }},
      {"inverse, determinant 5e-8", [](Mat4D* m) {
         Mat4D in = MakeD({5e-8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
         return Mat4InverseD(m, &in);
       }},
      {"inverse, determinant -5e-8", [](Mat4D* m) {
         // The negative determinant shows that the guard looks at the magnitude: a bare "less
         // than" test would also turn away well-conditioned mirroring matrices.
         Mat4D in = MakeD({1, 0, 0, 0, 0, -5e-8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
         return Mat4InverseD(m, &in);
       }},
      {"inverse, singular", [](Mat4D* m) {
         // Row 1 is twice row 0, so the determinant is 0 although no row is empty.
         Mat4D in = MakeD({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 1});
         return Mat4InverseD(m, &in);
       }},
  };
  for (const auto& c : cases) {
    // The result starts with a recognisable value in each element, so even a partial write before
    // the refusal shows up in the byte comparison.
    Mat4D m = Filled(7.25);
    EXPECT_EQ(c.build(&m), -1) << c.name;
    EXPECT_TRUE(SameBits(m, Filled(7.25))) << c.name;
  }
}

TEST_F(ZkMath, InverseJustOutsideTheToleranceSucceeds) {
  // The determinant is 2e-7. With the 5e-8 refused above, this brackets the limit from both sides.
  // The inverse element is 1 / 2e-7 = 5e6, so the tolerance of 1e-3 is tight in relative terms.
  Mat4D in = MakeD({2e-7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  Mat4D inv;
  ASSERT_EQ(Mat4InverseD(&inv, &in), 0);
  EXPECT_NEAR(inv.m[0][0], 5e6, 1e-3);
}

TEST_F(ZkMath, InverseTimesMatrixIsIdentity) {
  // A rotation-scale-translation chain, a projection, and dense matrices with no
  // structure (sign patterns exercise every cofactor).
  Mat4D view, proj, vp;
  Vec3D eye{3, 4, -12}, target{1, -2, 5}, up{0, 1, 0};
  Mat4LookAtD(&view, &eye, &target, &up);
  ASSERT_EQ(Mat4PerspectiveFovD(&proj, 0.9, 1.0, 500.0, 0.75), 0);
  // Vectors are rows here, so the transform applied first stands on the left: view, then
  // projection.
  Mat4MultiplyD(&vp, &view, &proj);
  const Mat4D cases[] = {
      view,
      proj,
      vp,
      MakeD({4, -2, 7, 1, 3, 6, -1, 2, -5, 2, 3, 8, 1, -4, 2, 9}),
      MakeD({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}),  // permutation, zero diagonal
      MakeD({0.5, 0.25, -3, 12, 7, -0.125, 2, -1, 3.5, 9, 4, 0, -6, 1, 1, 2}),
  };
  Mat4D identity;
  Mat4IdentityD(&identity);
  for (const auto& m : cases) {
    Mat4D inv, p, q;
    ASSERT_EQ(Mat4InverseD(&inv, &m), 0);
    // Both orders are multiplied, so the result has to hold as a left and as a right inverse.
    Mat4MultiplyD(&p, &inv, &m);
    Mat4MultiplyD(&q, &m, &inv);
    ExpectNear(p, identity, 1e-9);
    ExpectNear(q, identity, 1e-9);
  }
}

TEST_F(ZkMath, ResultsMayOverwriteTheirInputs) {
  Mat4F a = MakeF({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Mat4F b = MakeF({2, 0, 1, 0, -1, 3, 0, 1, 0, 1, 1, 0, 4, 0, 0, 2});
  // The product written to a matrix of its own is the reference. The overlapping calls must match
  // it byte for byte, which fails if a routine stores an element before it has read all the inputs
  // that depend on it.
  Mat4F separate;
  ASSERT_EQ(Mat4Multiply(&separate, &a, &b), 0);
  Mat4F outIsA = a, outIsB = b;
  Mat4Multiply(&outIsA, &outIsA, &b);
  Mat4Multiply(&outIsB, &a, &outIsB);
  EXPECT_EQ(std::memcmp(&outIsA, &separate, sizeof separate), 0);
  EXPECT_EQ(std::memcmp(&outIsB, &separate, sizeof separate), 0);
  EXPECT_FLOAT_EQ(separate.m[0][0], 1 * 2 + 2 * -1 + 3 * 0 + 4 * 4);  // row 0 of a, column 0 of b
  EXPECT_EQ(Mat4Multiply(nullptr, &a, &b), -1);

  Mat4D ad, bd, sepD;
  Mat4FloatToDouble(&ad, &a);
  Mat4FloatToDouble(&bd, &b);
  Mat4MultiplyD(&sepD, &ad, &bd);
  // Has to come after sepD is computed, since it destroys the input ad.
  Mat4MultiplyD(&ad, &ad, &bd);
  EXPECT_TRUE(SameBits(ad, sepD));

  Mat4F t = a;
  Mat4Transpose(&t, &t);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(t.m[r][c], a.m[c][r]);

  Mat4D m = MakeD({4, -2, 7, 1, 3, 6, -1, 2, -5, 2, 3, 8, 1, -4, 2, 9}), inv;
  Mat4InverseD(&inv, &m);
  Mat4D inPlace = m;
  ASSERT_EQ(Mat4InverseD(&inPlace, &inPlace), 0);
  EXPECT_TRUE(SameBits(inPlace, inv));

  Vec3F v{1, 2, 3};
  Vec3F moved;
  Vec3Transform(&moved, &v, &b);
  // v times b is (4, 9, 4). Storing x = 4 too early would make z = 4 * 1 + 3 * 1 = 7, so this
  // input exposes a premature write.
  Vec3Transform(&v, &v, &b);
  EXPECT_EQ(std::memcmp(&v, &moved, sizeof v), 0);

  Vec3D x{1, 0, 0}, y{0, 1, 0};
  // z is x.x * y.y - x.y * y.x = 1. If the new x.x, which is 0, were stored first, z would come
  // out as 0.
  Vec3CrossD(&x, &x, &y);
  EXPECT_EQ(x.x, 0);
  EXPECT_EQ(x.y, 0);
  EXPECT_EQ(x.z, 1);
}

// The eye sits 10 units behind the origin and looks along +z, so the rotation is the identity and
// only the translation in row 3 remains, moving the eye's z from -10 to 0.
TEST_F(ZkMath, LookAtFromTheNegativeZAxisIsIdentityRotation) {
  Vec3D eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
  Mat4D m;
  ASSERT_EQ(Mat4LookAtD(&m, &eye, &target, &up), 0);
  ExpectNear(m, MakeD({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}), 1e-12);

  // Off-axis: the eye maps to the origin and the target onto the +z axis.
  Vec3D eye2{5, 3, -2}, target2{-1, 7, 4};
  Mat4LookAtD(&m, &eye2, &target2, &up);
  Vec3D p;
  double w;
  Vec3TransformD4(&p, &w, &eye2, 1.0, &m);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 0, 1e-12);
  EXPECT_NEAR(p.z, 0, 1e-12);
  EXPECT_EQ(w, 1.0);
  Vec3TransformD4(&p, &w, &target2, 1.0, &m);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 0, 1e-12);
  // The view direction is (-6, 4, 6), and a view matrix keeps lengths, so the target's depth is
  // the square root of 88.
  EXPECT_NEAR(p.z, std::sqrt(36.0 + 16.0 + 36.0), 1e-12);
}

TEST_F(ZkMath, ProjectionAspectDefaults) {
  struct Case {
    int32_t width, height;
    double aspect;
    double expectedAspect;
  };
  const Case cases[] = {
      {0, 0, -1, 0.75},        // before any screen size is stored
      {640, 480, -1, 0.75},    // the screen's height / width
      {640, 400, -1, 0.625},   // another screen shape
      {640, 0, -1, 0.75},      // one side 0: the fallback
      {640, 400, 0.5, 0.5},    // an explicit aspect wins
  };
  for (const auto& c : cases) {
    // Must precede the builders, which look up the size when they are called with aspect -1. The
    // 640 x 0 row follows 640 x 400, so it also shows that an unusable size gives 0.75 and not the
    // 0.625 of the round before.
    StoreMathScreenSize(c.width, c.height);
    Mat4D p, o;
    ASSERT_EQ(Mat4PerspectiveFovD(&p, 3.14159265358979323846 / 2, 1.0, 101.0, c.aspect), 0);
    // fov 90 degrees: cot = 1, q = 101 / 100.
    ExpectNear(p, MakeD({c.expectedAspect, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01, 1, 0, 0, -1.01, 0}), 1e-12);
    // At aspect 0.75 a height of 480 gives a width of 640, so x scales by 2 / 640. Depth 2 to 10
    // maps to 0 to 1: the scale is 1 / 8 = 0.125 and the offset -2 * 0.125 = -0.25.
    ASSERT_EQ(Mat4OrthoD(&o, 480.0, 2.0, 10.0, c.aspect), 0);
    ExpectNear(o, MakeD({2 / (480 / c.expectedAspect), 0, 0, 0, 0, 2.0 / 480, 0, 0, 0, 0, 0.125, 0, 0, 0, -0.25, 1}),
               1e-15);
  }
}

// The viewport is given by its centre and size, and y is flipped: clip y = 1 goes to 240 - 240 =
// 0, the top row, and y = -1 to 480. Depth passes through.
TEST_F(ZkMath, ViewportMapsClipSpaceOntoTheScreen) {
  Mat4D m;
  Mat4ViewportD(&m, 320, 240, 640, 480);
  struct Case {
    Vec3D in, out;
  };
  const Case cases[] = {{{-1, 1, 0.5}, {0, 0, 0.5}}, {{1, -1, 0}, {640, 480, 0}}, {{0, 0, 1}, {320, 240, 1}}};
  for (const auto& c : cases) {
    Vec3D p;
    double w;
    Vec3TransformD4(&p, &w, &c.in, 1.0, &m);
    EXPECT_DOUBLE_EQ(p.x, c.out.x);
    EXPECT_DOUBLE_EQ(p.y, c.out.y);
    EXPECT_DOUBLE_EQ(p.z, c.out.z);
    EXPECT_EQ(w, 1.0);
  }
}

TEST_F(ZkMath, VectorEdgeCases) {
  Vec3F zero{0, 0, 0}, tiny{1e-4f, 1e-4f, 1e-4f}, v{3, 0, 4}, out{9, 9, 9};
  // A vector too short to normalise yields (-1, -1, -1) rather than a division by zero, and the
  // call still returns its result pointer.
  EXPECT_EQ(Vec3Normalize(&out, &zero), &out);
  EXPECT_EQ(out.x, -1.0f);
  EXPECT_EQ(out.y, -1.0f);
  EXPECT_EQ(out.z, -1.0f);
  EXPECT_EQ(Vec3Length(&zero), 0.0f);
  EXPECT_EQ(Vec3Length(&tiny), 0.0f);  // squared length 3e-8, below the guard
  EXPECT_EQ(Vec3Length(&v), 5.0f);
  Vec3Normalize(&v, &v);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  Vec3F a{1, 2, 3}, b{-4, 5, 0.5f};
  EXPECT_FLOAT_EQ(Vec3Dot(&a, &b), -4 + 10 + 1.5f);

  Mat4F m = MakeF({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1});  // turn, scale z, move
  Vec3F p{1, 2, 3}, r;
  // x = 2 * -1 + 10 = 8, y = 1 * 1 + 20 = 21 and z = 3 * 2 + 30 = 36. The linear variant below
  // leaves out row 3, so its results are lower by exactly (10, 20, 30).
  Vec3Transform(&r, &p, &m);
  EXPECT_EQ(r.x, 8.0f);
  EXPECT_EQ(r.y, 21.0f);
  EXPECT_EQ(r.z, 36.0f);
  Vec3TransformLinear(&r, &p, &m);
  EXPECT_EQ(r.x, -2.0f);
  EXPECT_EQ(r.y, 1.0f);
  EXPECT_EQ(r.z, 6.0f);

  Vec3D s, da{1, 2, 3}, db{0.5, -1, 4};
  Vec3SubD(&s, &da, &db);
  EXPECT_EQ(s.x, 0.5);
  EXPECT_EQ(s.y, 3.0);
  EXPECT_EQ(s.z, -1.0);
}

TEST_F(ZkMath, PlaneThroughPoint) {
  Vec3D point{1, 2, 3}, normal{0, 0, -5};
  PlaneD pl;
  // The normal is scaled to unit length (0, 0, -1) first, and d is minus its dot product with the
  // point: -(3 * -1) = 3.
  PlaneFromPointNormalD(&pl, &point, &normal);
  EXPECT_DOUBLE_EQ(pl.a, 0);
  EXPECT_DOUBLE_EQ(pl.b, 0);
  EXPECT_DOUBLE_EQ(pl.c, -1);
  EXPECT_DOUBLE_EQ(pl.d, 3);
  Vec3D tiny{1e-5, 0, 0};  // squared length 1e-10, below the guard
  PlaneFromPointNormalD(&pl, &point, &tiny);
  EXPECT_EQ(pl.a, -1);
  EXPECT_EQ(pl.b, -1);
  EXPECT_EQ(pl.c, -1);
  EXPECT_EQ(pl.d, -1);
}

TEST_F(ZkMath, ConversionsAndIdentity) {
  // 1.0 / 3 has no exact float, so the first element checks the rounding, while the 12 at [2][3]
  // checks that rows and columns keep their places.
  Mat4D d = MakeD({1.0 / 3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Mat4F f;
  Mat4DoubleToFloat(&f, &d);
  EXPECT_EQ(f.m[0][0], static_cast<float>(1.0 / 3));
  EXPECT_EQ(f.m[2][3], 12.0f);
  Mat4F id;
  Mat4Identity(&id);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(id.m[r][c], r == c ? 1.0f : 0.0f);
}

}  // namespace
