// Player and Player_Attack: jump, double-tap dash, pick-up distance, the aim table,
// losing the ball when hit, and the ball's life.
#include <cmath>
#include <memory>

#include "GameTestSupport.h"
#include "Player.h"

namespace {

class PlayerTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    player = std::make_unique<Player>();
    // The starting value of 100 is also what marks a fresh hit, which costs the robot its ball.
    player->invincible = 0;
    // Let it land and settle into the standing rhythm (on the line every other pixel).
    for (int i = 0; i < 6; i++) Step(*player);
    ASSERT_GT(player->groundCount, 0);
    particles.clear();
    fake::ClearCalls();
  }

  Player_Attack &AddBall(double atX, double atY, int state = Player_Attack::kLying) {
    attacks.push_back(std::make_unique<Player_Attack>(atX, atY));
    auto &ball = static_cast<Player_Attack &>(*attacks.back());
    ball.state = state;
    return ball;
  }

  // After a jump: steps until the robot has left the ground (the jump frame itself ends
  // on the line), then returns the frames spent in the air until it is back on the ground.
  int AirFramesAfterJump() {
    // Both loops are bounded, so a robot that never leaves the ground gives 0 and one that never
    // lands gives 200.
    for (int i = 0; i < 5 && player->groundCount > 0; i++) Step(*player);
    int frames = 0;
    while (player->groundCount == 0 && frames < 200) {
      Step(*player);
      frames++;
    }
    return frames;
  }

  std::unique_ptr<Player> player;
};

TEST_F(PlayerTest, StartsInvincibleBelowTheLineWithItsGraphsLoaded) {
  Player fresh;
  EXPECT_EQ(fresh.hitPoints, 3);
  EXPECT_EQ(fresh.invincible, 100);
  EXPECT_EQ(fresh.x, 100);
  EXPECT_EQ(fresh.y, 400);
  EXPECT_EQ(fresh.deathFade, 255);
  auto divided = fake::CallsNamed("LoadDividedGraph");
  ASSERT_EQ(divided.size(), 2u);
  EXPECT_EQ(divided[0].text, "Pictures\\Characters\\Robo.png");
  EXPECT_EQ(divided[0].args, (std::vector<double>{12, 4, 3, 64, 64, 0}));
  EXPECT_EQ(divided[1].text, "Pictures\\Systems\\Battery.png");
  EXPECT_EQ(divided[1].args, (std::vector<double>{4, 4, 1, 32, 32, 0}));
  auto single = fake::CallsNamed("LoadGraphFile");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, "Pictures\\Systems\\Arrow.png");
}

TEST_F(PlayerTest, SpaceGoingDownOnTheGroundJumpsOnceWithFallingThrust) {
  Step(*player, Keys(0, 0, 0, 0, 1));
  EXPECT_EQ(player->vy, -15);
  EXPECT_EQ(player->jumpTimer, 14);
  EXPECT_EQ(player->y, kGroundY - 15);
  // Held Space does not jump again. The robot still counted as on the ground in the
  // jump frame, so gravity joins the thrust only from the frame after.
  Step(*player, Keys(0, 0, 0, 0, 2));
  EXPECT_EQ(player->vy, -14);
  EXPECT_EQ(player->groundCount, 0);
  // Space going down in the air does nothing.
  Step(*player, Keys(0, 0, 0, 0, 1));
  EXPECT_EQ(player->jumpTimer, 12);
  // The thrust shrinks by 1 a frame, 15, 14, then 13, and gravity takes off 1 here for the first
  // time.
  EXPECT_EQ(player->vy, -12);

  AirFramesAfterJump();
  Step(*player, Keys(0, 0, 0, 0, 50));
  EXPECT_EQ(player->jumpTimer, 0);
  EXPECT_GE(player->vy, 0);
}

TEST_F(PlayerTest, DoubleTapWindowLastsTenGroundFrames) {
  const struct {
    int secondPressFrame;
    bool dashes;
  } kCases[] = {{3, true}, {11, true}, {12, false}};
  for (const auto &c : kCases) {
    SetUp();
    Step(*player, Keys(0, 1, 0));
    // The first press is frame 1, so case 11 has nine idle frames between the presses and still
    // dashes, while case 12 has ten and does not.
    for (int frame = 2; frame < c.secondPressFrame; frame++) Step(*player);
    particles.clear();
    const double y = player->y;
    Step(*player, Keys(0, 1, 0));
    EXPECT_EQ(player->dashing, c.dashes) << "second press in frame " << c.secondPressFrame;
    std::vector<double> dustY;
    for (const Particle &p : particles) {
      // Size 20 tells dash dust from landing dust, which has size 10.
      if (p.size == 20) dustY.push_back(p.y);
    }
    if (c.dashes) {
      // The dash gives 5 and the key itself adds its usual 0.1 in the same frame; the failed
      // double tap below has only the 0.1.
      EXPECT_DOUBLE_EQ(player->vx, -5.1);
      EXPECT_EQ(dustY, (std::vector<double>{y + 32, y + 37, y + 42}));
    } else {
      EXPECT_DOUBLE_EQ(player->vx, -0.1);
      EXPECT_TRUE(dustY.empty());
    }
  }
}

TEST_F(PlayerTest, DashSpeedLimitIsSevenAndReleasingBothKeysEndsTheDash) {
  Step(*player, Keys(0, 0, 1));
  Step(*player);
  Step(*player, Keys(0, 0, 1));
  ASSERT_TRUE(player->dashing);
  // From about 5 the speed grows by 0.1 a frame, so roughly 20 of these 38 frames reach 7 and the
  // rest test the limit.
  for (int held = 2; held < 40; held++) Step(*player, Keys(0, 0, held));
  EXPECT_EQ(player->vx, 7);
  EXPECT_EQ(player->facing, 0);
  // Both held: speed and facing stay.
  Step(*player, Keys(0, 1, 40));
  EXPECT_EQ(player->vx, 7);
  EXPECT_TRUE(player->dashing);
  Step(*player);
  EXPECT_FALSE(player->dashing);
  EXPECT_DOUBLE_EQ(player->vx, 6.9);
}

// The robot stays between the walls: x is limited to 32 ... 600 before each move, so after
// the move it lies at most its speed beyond the limit, whichever way it dashes.
TEST_F(PlayerTest, TheScreenLimitsHoldAtFullDashSpeed) {
  Step(*player, Keys(0, 0, 1));
  Step(*player);
  Step(*player, Keys(0, 0, 1));
  ASSERT_TRUE(player->dashing);
  for (int held = 2; held < 200; held++) {
    Step(*player, Keys(0, 0, held));
    ASSERT_LE(player->x, 600 + 7) << "frame " << held;
  }
  // At the wall each frame first sets x back to 600 and then adds 7, so it settles at 607; on the
  // left 32 - 7 gives 25.
  EXPECT_DOUBLE_EQ(player->x, 607);
  // Slowing by 0.1 a frame from 7 takes about 70 frames.
  for (int i = 0; i < 100; i++) Step(*player);  // stop
  Step(*player, Keys(0, 1, 0));
  Step(*player);
  Step(*player, Keys(0, 1, 0));
  ASSERT_TRUE(player->dashing);
  for (int held = 2; held < 200; held++) {
    Step(*player, Keys(0, held, 0));
    ASSERT_GE(player->x, 32 - 7) << "frame " << held;
  }
  EXPECT_DOUBLE_EQ(player->x, 25);
}

TEST_F(PlayerTest, TheWindowDoesNotCountDownInTheAir) {
  Step(*player, Keys(0, 1, 0));
  Step(*player, Keys(0, 0, 0, 0, 1));
  Step(*player);  // the last frame that still counts as on the ground
  ASSERT_EQ(player->groundCount, 0);
  const int window = player->tapWindow;
  ASSERT_GT(window, 0);
  const int airFrames = AirFramesAfterJump();
  // More than ten frames in the air would have used up the window if it ran there.
  ASSERT_GT(airFrames, 10);
  EXPECT_EQ(player->tapWindow, window);
  Step(*player, Keys(0, 1, 0));
  EXPECT_TRUE(player->dashing);
}

TEST_F(PlayerTest, LeftAndRightGoingDownTogetherMakeBothDustSetsAndDashRight) {
  Step(*player, Keys(0, 1, 0));
  Step(*player);
  particles.clear();
  fake::ClearRandomMaxes();
  // Right has not been tapped before, so the window opened by Left serves both keys. The final
  // speed is 5 because the dash to the right replaces the one to the left; a sum would give 0.
  Step(*player, Keys(0, 1, 1));
  EXPECT_TRUE(player->dashing);
  EXPECT_EQ(player->vx, 5);
  int dust = 0;
  for (const Particle &p : particles) dust += p.size == 20 ? 1 : 0;
  EXPECT_EQ(dust, 6);
  // Each puff: its blue, then its x spread.
  const std::vector<int> kPuffs = {50, 30, 50, 30, 50, 30, 50, 30, 50, 30, 50, 30};
  EXPECT_EQ(std::vector<int>(fake::RandomMaxes().begin(), fake::RandomMaxes().begin() + 12), kPuffs);
}

TEST_F(PlayerTest, PickUpNeedsABallCloserThanTwentyToThePointBelowTheCentre) {
  // The reach is round, not square: 14 and 14 give 196 + 196 = 392, below 20 * 20 = 400, while 15
  // and 14 give 421.
  const struct {
    double dx, dy;
    bool picked;
  } kCases[] = {
      {19, 0, true},   {20, 0, false},  {19.9, 0, true},  // differences are truncated
      {0, -19.9, true}, {-20, 0, false}, {14, 14, true},   {15, 14, false},
  };
  for (const auto &c : kCases) {
    SetUp();
    Player_Attack &ball = AddBall(player->x + c.dx, player->y + 20 + c.dy);
    // A moving robot shows two things: picking up stops it, and the distance is measured before
    // the move, since a ball 20 away would otherwise come within 18.5 and be taken.
    player->vx = 1.5;
    Step(*player, Keys(0, 0, 0, 1));
    EXPECT_EQ(player->holding, c.picked ? 1 : 0) << c.dx << ", " << c.dy;
    EXPECT_EQ(ball.state, c.picked ? Player_Attack::kHeld : Player_Attack::kLying);
    if (c.picked) {
      EXPECT_EQ(player->vx, 0);
      EXPECT_EQ(ball.x, player->x);
      EXPECT_EQ(ball.y, player->y + 16);
    }
  }
}

TEST_F(PlayerTest, PickUpNeedsZGoingDownOnTheGroundAndALyingBall) {
  AddBall(player->x, player->y + 20, Player_Attack::kThrown);
  Step(*player, Keys(0, 0, 0, 1));
  EXPECT_EQ(player->holding, 0);

  SetUp();
  AddBall(player->x, player->y + 20);
  Step(*player, Keys(0, 0, 0, 2));
  EXPECT_EQ(player->holding, 0);

  SetUp();
  AddBall(player->x, player->y + 20);
  player->groundCount = 0;
  // Called directly, because a whole Step() could change the count set above before the shot is
  // handled.
  player->handleShot(Keys(0, 0, 0, 1), attacks);
  EXPECT_EQ(player->holding, 0);
}

TEST_F(PlayerTest, AimTableArrowAndThrow) {
  // Drawing arguments are compared exactly, so these come from a pi of 3.1415926535; more digits
  // would make the comparison fail.
  const double kHalfPi = 1.57079632675;
  const double kQuarterPi = 0.785398163375;
  // Aim 0 is right, 1 left, 2 up, 5 up right and 6 up left. A diagonal throw has the full 10 on
  // both axes, and the facing afterwards falls back to plain right or left.
  const struct {
    int up, left, right;
    int aim;
    double arrowDx, arrowDy, angle;
    double throwVx, throwVy;
    int facingAfterThrow;
  } kCases[] = {
      {0, 0, 1, 0, 64, 0, kHalfPi, 10, 0, 0},
      {0, 1, 0, 1, -64, 0, -kHalfPi, -10, 0, 1},
      {0, 1, 1, 1, -64, 0, -kHalfPi, -10, 0, 1},  // Right, then Left
      {1, 0, 0, 2, 0, -64, 0, 0, -10, 2},
      {1, 0, 1, 5, 64, -64, kQuarterPi, 10, -10, 0},
      {2, 3, 0, 6, -64, -64, -kQuarterPi, -10, -10, 1},
      {2, 0, 0, 0, 64, 0, kHalfPi, 10, 0, 0},  // Up held alone keeps the aim
  };
  for (const auto &c : kCases) {
    SetUp();
    Player_Attack &ball = AddBall(player->x, player->y + 20);
    player->facing = 0;
    Step(*player, Keys(0, 0, 0, 1));
    ASSERT_EQ(player->holding, 1);
    const double x = player->x;
    const double y = player->y;
    fake::ClearCalls();
    // A second press of Z throws. The arrow is still drawn in this frame and is its first rotated
    // draw.
    Step(*player, Keys(c.up, c.left, c.right, 1));
    auto arrows = fake::CallsNamed("DrawGraphRotated");
    ASSERT_GE(arrows.size(), 1u);
    EXPECT_EQ(arrows[0].args, (std::vector<double>{std::trunc(x + c.arrowDx), std::trunc(y + c.arrowDy),
                                                   1.0, c.angle, (double)player->arrowGraph, 1, 0, 0}))
        << "aim " << c.aim;
    EXPECT_EQ(ball.state, Player_Attack::kThrown);
    EXPECT_EQ(ball.vx, c.throwVx) << "aim " << c.aim;
    EXPECT_EQ(ball.vy, c.throwVy) << "aim " << c.aim;
    EXPECT_EQ(player->facing, c.facingAfterThrow) << "aim " << c.aim;
    EXPECT_EQ(player->holding, 0);
    EXPECT_EQ(player->throwPose, 9);  // 10, lowered by the animation in the same frame
  }
}

TEST_F(PlayerTest, AHoldingRobotStaysPutAndLosesTheBallWhenHit) {
  Player_Attack &ball = AddBall(player->x, player->y + 20);
  Step(*player, Keys(0, 0, 0, 1));
  ASSERT_EQ(player->holding, 1);
  const double x = player->x;
  const double y = player->y;
  // Left held and Space going down would otherwise move the robot and make it jump; holding a ball
  // blocks both.
  Step(*player, Keys(0, 5, 0, 0, 1));
  EXPECT_EQ(player->x, x);
  EXPECT_EQ(player->y, y);
  player->invincible = 100;  // hit by a bullet in the previous frame
  Step(*player);
  EXPECT_EQ(ball.state, Player_Attack::kDead);
  EXPECT_EQ(player->holding, 0);
}

TEST_F(PlayerTest, KeysAreIgnoredAfterDeathWhileTheFadeCountsDown) {
  player->hitPoints = 0;
  const double x = player->x;
  // At 0 hit points neither Left nor Space acts, and the fade drops by 1 from 255.
  Step(*player, Keys(0, 1, 0, 0, 1));
  EXPECT_EQ(player->x, x);
  EXPECT_EQ(player->deathFade, 254);
  EXPECT_EQ(player->animBase + player->animOffset, 8);
}

TEST_F(PlayerTest, ALyingBallExpiresAfter360FramesAndAnyBallOutsideTheSides) {
  Player_Attack ball(300, 340);
  for (int i = 0; i < 359; i++) Step(ball);
  EXPECT_EQ(ball.state, Player_Attack::kLying);
  Step(ball);
  EXPECT_EQ(ball.state, Player_Attack::kDead);

  Player_Attack flying(689, 100);
  flying.state = Player_Attack::kThrown;
  flying.vx = 10;
  // From 689 the ball gets to 699 in this step and stays in flight; the step after ends it.
  Step(flying);
  EXPECT_EQ(flying.state, Player_Attack::kThrown);
  Step(flying);
  EXPECT_EQ(flying.state, Player_Attack::kDead);
}

TEST_F(PlayerTest, AThrownBallLeavesATrailInsteadOfBeingDrawn) {
  Player_Attack ball(300, 100);
  ball.state = Player_Attack::kThrown;
  // A flying ball shows only through its trail: one particle of shape 1, the circle that shrinks
  // each time it is drawn.
  Step(ball);
  EXPECT_EQ(fake::CountCalls("DrawCircleShape"), 0);
  ASSERT_EQ(particles.size(), 1u);
  EXPECT_EQ(particles[0].shape, 1);
  EXPECT_EQ(fake::RandomMaxes(), (std::vector<int>{100, 100, 100, 10, 20, 20}));
}

}  // namespace
