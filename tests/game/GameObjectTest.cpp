// Object and Particle: landing and dust, gravity, frame mirroring, particle shapes, the
// default virtual operations and the Shift-JIS texts.
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "GameTestSupport.h"
#include "GameText.h"

namespace {

// A bare object: the base class's own behaviour without any update of its own.
class Dummy : public Object {
 public:
  void update(const KeyHoldCounters &, ParticleList &, ObjectList &, ObjectList &, ObjectList &) override {}
  int getType() const override { return 99; }
};

using ObjectTest = GameTest;

TEST_F(ObjectTest, LandingPutsTheObjectOnTheLineWithDustInTheFirstTwoFramesOnly) {
  Dummy d;
  d.x = 200;
  d.y = 350;
  d.vy = 3;
  // Blue of the right dust, its y draw, then the same for the left dust.
  fake::QueueRandom({7, 3, 8, 4});
  // 350 lies below the line at 336, so y is pulled back to it. The queued numbers are used in draw
  // order: 112 + 7 gives blue 119 for the right dust, then 3 raises its y; 8 and 4 do the same on
  // the left.
  d.applyGravity(particles);
  EXPECT_EQ(d.y, 336);
  EXPECT_EQ(d.vy, 4);  // still accelerating in the landing frame (the count was 0)
  EXPECT_EQ(d.groundCount, 1);
  ASSERT_EQ(particles.size(), 2u);
  EXPECT_EQ(particles[0].x, 220);
  EXPECT_EQ(particles[0].y, 336 + 52 - 5 - 3);
  EXPECT_EQ(particles[0].blue, 119);
  EXPECT_EQ(particles[1].x, 180);
  EXPECT_EQ(particles[1].y, 336 + 52 - 5 - 4);
  EXPECT_EQ(particles[1].blue, 120);
  for (const Particle &p : particles) {
    EXPECT_EQ(p.shape, 1);
    EXPECT_EQ(p.framesLeft, 10);
    EXPECT_EQ(p.size, 10);
    EXPECT_EQ(p.red, 194);
    EXPECT_EQ(p.green, 207);
  }
  // The limits are pinned in order because an added or swapped draw would shift the values that
  // later draws get.
  EXPECT_EQ(fake::RandomMaxes(), (std::vector<int>{50, 10, 50, 10}));

  // Landing leaves vy alone, so the object sinks and is put back next frame.
  d.y += d.vy;
  particles.clear();
  fake::QueueRandom({0, 0, 0, 0});
  // The object enters at 336 + 4 = 340 with a count of 1, so vy no longer grows. From the first
  // frame to the second the dust moves out by 20 pixels and up by 5.
  d.applyGravity(particles);
  EXPECT_EQ(d.groundCount, 2);
  EXPECT_EQ(d.vy, 4);
  ASSERT_EQ(particles.size(), 2u);
  EXPECT_EQ(particles[0].x, 240);  // 40 pixels out in the second frame
  EXPECT_EQ(particles[1].x, 160);
  EXPECT_EQ(particles[0].y, 336 + 52 - 10);

  d.y += d.vy;
  particles.clear();
  d.applyGravity(particles);
  EXPECT_EQ(d.groundCount, 3);
  EXPECT_TRUE(particles.empty());
}

TEST_F(ObjectTest, ExactlyOnTheLineCountsAsInTheAir) {
  Dummy d;
  d.y = 336;
  d.groundCount = 7;
  d.vy = 2;
  // Landing needs y greater than 336, so 336 itself clears the count. Whether vy grows depends on
  // the count at entry, 7 here, so the gain of 1 shows only in the second call.
  d.applyGravity(particles);
  EXPECT_EQ(d.groundCount, 0);
  EXPECT_EQ(d.vy, 2);  // the count was above 0 in this frame
  d.applyGravity(particles);
  EXPECT_EQ(d.vy, 3);
  EXPECT_TRUE(particles.empty());
}

TEST_F(ObjectTest, GravityStopsAtFivePixelsPerFrameAndNotAtAllWhenItsFlagIsClear) {
  Dummy d;
  d.y = 0;
  // Ten calls would take vy to 10 without the limit; y stays far above the line, so the count
  // remains 0 and gravity keeps acting.
  for (int i = 0; i < 10; i++) d.applyGravity(particles);
  EXPECT_EQ(d.vy, 5);

  Dummy still;
  still.gravity = false;
  still.y = 500;
  still.applyGravity(particles);
  EXPECT_EQ(still.y, 500);
  EXPECT_EQ(still.vy, 0);
  EXPECT_EQ(still.groundCount, 0);
  EXPECT_TRUE(particles.empty());
}

TEST_F(ObjectTest, FramesAreMirroredWhenFacingLeftOrUpLeft) {
  const struct {
    int facing;
    int mirror;
  } kCases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 0}, {6, 1}};
  const int graphs[3] = {11, 22, 33};
  for (const auto &c : kCases) {
    fake::ClearCalls();
    Dummy d;
    d.facing = c.facing;
    d.x = 10.9;
    d.y = 20.2;
    d.alpha = 50;
    // Frame 2 picks graphs[2], which is 33. The position is truncated, 10.9 to 10 and 20.2 to 20.
    d.drawFrame(2, graphs, 0, 0, 0);
    auto blends = fake::CallsNamed("SetBlendModeState");
    ASSERT_EQ(blends.size(), 1u);
    EXPECT_EQ(blends[0].args, (std::vector<double>{1, 50}));
    auto draws = fake::CallsNamed("DrawGraphRotated");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args, (std::vector<double>{10, 20, 1.5, 0, 33, 1, (double)c.mirror, 0}))
        << "facing " << c.facing;
  }
}

TEST_F(ObjectTest, ParticleShapes) {
  const unsigned int colour = FakeColour(10, 20, 30);
  // The expected corners show that the size is applied before truncation: 100.7 - 7.9 = 92.8 gives
  // 92, whereas truncating first would give 100 - 7 = 93.
  const struct {
    int shape;
    const char *call;
    std::vector<double> args;
  } kCases[] = {
      {0, "DrawCircleShape", {100, 50, 7, (double)colour, 1, 1}},
      {1, "DrawCircleShape", {100, 50, 7, (double)colour, 1, 1}},
      {2, "DrawRectangle", {92, 42, 108, 58, (double)colour, 1}},
      {3, "DrawTriangleShape", {100, 42, 92, 58, 108, 58, (double)colour, 1}},
      {4, "DrawCircleShape", {100, 50, 7, (double)colour, 0, 2}},
  };
  for (const auto &c : kCases) {
    fake::ClearCalls();
    Particle p;
    p.shape = c.shape;
    p.red = 10;
    p.green = 20;
    p.blue = 30;
    p.x = 100.7;
    p.y = 50.2;
    p.size = 7.9;
    p.alpha = 77;
    p.draw();
    auto blends = fake::CallsNamed("SetBlendModeState");
    ASSERT_EQ(blends.size(), 1u) << "shape " << c.shape;
    EXPECT_EQ(blends[0].args, (std::vector<double>{1, 77}));
    auto draws = fake::CallsNamed(c.call);
    ASSERT_EQ(draws.size(), 1u) << "shape " << c.shape;
    EXPECT_EQ(draws[0].args, c.args) << "shape " << c.shape;
    // Shape 1 shrinks by 3 with each draw, but only after drawing, so the radius above is still 7.
    EXPECT_EQ(p.size, c.shape == 1 ? 7.9 - 3 : 7.9) << "shape " << c.shape;
  }

  // A shape outside 0 to 4 draws nothing at all; a shrunk circle draws a negative radius.
  fake::ClearCalls();
  Particle odd;
  odd.shape = 5;
  odd.draw();
  EXPECT_TRUE(fake::Calls().empty());
  Particle shrunk;
  shrunk.shape = 1;
  shrunk.size = 1;
  shrunk.draw();
  // The first draw uses radius 1 and leaves 1 - 3 = -2 for this one; no lower limit is applied.
  shrunk.draw();
  EXPECT_EQ(fake::CallsNamed("DrawCircleShape").back().args[2], -2);
}

TEST_F(ObjectTest, DefaultOperationsAskToBeOverriddenOnTheScreen) {
  Dummy d;
  d.setGraph();
  d.changeGraphNum();
  auto texts = fake::CallsNamed("DrawFormatTextScaled");
  ASSERT_EQ(texts.size(), 2u);
  const double white = FakeColour(255, 255, 255);
  EXPECT_EQ(texts[0].args, (std::vector<double>{0, 0, 1.0, 1.0, white}));
  EXPECT_EQ(texts[0].text, kTextOverrideSetGraph);
  EXPECT_EQ(texts[1].text, kTextOverrideChangeGraphNum);
}

// Decodes Shift-JIS with the platform's own converter, into UTF-8.
std::string ShiftJisToUtf8(const char *text) {
#if defined(_WIN32)
  wchar_t wide[256];
  // The length of -1 converts the terminator too, so the second conversion can also use -1. The
  // flag makes an invalid byte sequence fail with 0, as does a text too long for the buffer.
  int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, wide, 256);
  if (n <= 0) return "<invalid>";
  char utf8[512];
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr);
  return m > 0 ? std::string(utf8) : "<invalid>";
#else
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return "<no converter>";
  // iconv takes a non-const input pointer and advances it, so it works on a copy. The terminator
  // is not converted, which is why the result ends at outPtr.
  std::string in(text);
  char out[512];
  char *inPtr = in.data();
  size_t inLeft = in.size();
  char *outPtr = out;
  size_t outLeft = sizeof out;
  size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == (size_t)-1 || inLeft != 0) return "<invalid>";
  return std::string(out, outPtr);
#endif
}

TEST_F(ObjectTest, TextsAreShiftJis) {
  // Both sides are compared byte for byte, so these literals must be compiled as UTF-8.
  EXPECT_EQ(ShiftJisToUtf8(kTextWon), "かち！");
  EXPECT_EQ(ShiftJisToUtf8(kTextLost), "まけ！");
  EXPECT_EQ(ShiftJisToUtf8(kTextOverrideSetGraph), "setGraphをオーバーライドしてください！");
  EXPECT_EQ(ShiftJisToUtf8(kTextOverrideChangeGraphNum), "changeGraphNumをオーバーライドしてください！");
}

}  // namespace
