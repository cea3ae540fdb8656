// Boss bullets: the hit box at its edges, the knock-back side, dropped balls, the wave's
// fading swing and the thunder strike's timeline.
#include <cmath>
#include <memory>

#include "Boss_Attack.h"
#include "GameTestSupport.h"
#include "Player.h"

namespace {

// Gives each test one robot as objects[0], standing at (300, 336) and open to hits, with the calls
// made while building it forgotten. Tests that loop over cases call SetUp again for each one,
// because a hit costs a hit point and sets invincible to 100, which would block the hit in the
// next case.
class BossAttackTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    objects.push_back(std::make_unique<Player>());
    // The list owns the robot and this is only a view into it, so every SetUp has to point it at
    // the new Player.
    robot = static_cast<Player *>(objects[0].get());
    robot->x = 300;
    robot->y = 336;
    robot->invincible = 0;
    fake::ClearCalls();
  }

  Player *robot = nullptr;
};

// The box reaches 29 pixels to either side of the robot's position, 53 below it and 37 above, and
// touching an edge is a miss: with the robot at x 300, a bullet at 328.9 hits and one at 329 does
// not.
TEST_F(BossAttackTest, BulletBoxAgainstRobotBoxIsStrictAtEveryEdge) {
  const struct {
    double dx, dy;
    bool hit;
  } kCases[] = {
      {-28.9, 0, true}, {-29, 0, false}, {28.9, 0, true},  {29, 0, false},
      {0, 52.9, true},  {0, 53, false},  {0, -36.9, true}, {0, -37, false},
  };
  for (const auto &c : kCases) {
    SetUp();
    Boss_Attack bullet(robot->x + c.dx, robot->y + c.dy, 0, 0);
    bullet.hitPlayer(objects);
    EXPECT_EQ(robot->hitPoints, c.hit ? 2 : 3) << c.dx << ", " << c.dy;
    // hitPlayer writes the target on a miss as well, so this holds for every case.
    EXPECT_EQ(bullet.targetX, robot->x);
    EXPECT_EQ(bullet.targetY, robot->y);
  }
}

TEST_F(BossAttackTest, KnockBackPushesLeftOnlyWhenTheRobotFacesRight) {
  const struct {
    int facing;
    double vx;
  } kCases[] = {{0, -6}, {1, 6}, {2, 6}, {5, 6}, {6, 6}};
  // Of the codes tried, facing 0 alone pushes left. The bullet sits on the robot so that every
  // case hits, and its own velocity of (1, 2) has no part in the push.
  for (const auto &c : kCases) {
    SetUp();
    robot->facing = c.facing;
    Boss_Attack bullet(robot->x, robot->y, 1, 2);
    bullet.hitPlayer(objects);
    EXPECT_EQ(robot->vx, c.vx) << "facing " << c.facing;
    EXPECT_EQ(robot->vy, -6);
    EXPECT_EQ(robot->hitPoints, 2);
    EXPECT_EQ(robot->invincible, 100);
    EXPECT_EQ(bullet.state, Boss_Attack::kFlying);  // it flies on
  }
}

// A count of 1 is enough to block the hit, and a robot at 0 hit points must not fall to -1.
TEST_F(BossAttackTest, NoHitWhileInvincibleOrDeadOrWithoutARobot) {
  Boss_Attack bullet(robot->x, robot->y, 0, 0);
  robot->invincible = 1;
  bullet.hitPlayer(objects);
  EXPECT_EQ(robot->hitPoints, 3);

  robot->invincible = 0;
  robot->hitPoints = 0;
  bullet.hitPlayer(objects);
  EXPECT_EQ(robot->hitPoints, 0);

  ObjectList none;
  Boss_Attack lone(0, 0, 0, 0);
  lone.hitPlayer(none);  // the target stays at 0, 0 and nobody is hit
  EXPECT_EQ(lone.targetX, 0);
}

TEST_F(BossAttackTest, LeavingTheFieldKillsTheBulletAndMayDropABall) {
  const struct {
    double x, y;
    int chance;  // the r(15) draw
    bool dies;
    bool drops;
  } kCases[] = {
      {-50, 100, 0, false, false}, {-50.1, 100, 0, true, true}, {690.1, 100, 2, true, true},
      {300, 368, 0, false, false}, {300, 368.5, 3, true, false},
  };
  for (const auto &c : kCases) {
    SetUp();
    // With no velocity the step leaves the bullet exactly on the limit under test: x -50 and y 368
    // still count as inside.
    attacks.push_back(std::make_unique<Boss_Attack>(c.x, c.y, 0, 0));
    // The trail's eight draws, then the chance.
    fake::QueueRandom({0, 0, 0, 0, 0, 0, 0, 0, c.chance});
    Step(*attacks[0]);
    const auto &bullet = static_cast<const Boss_Attack &>(*attacks[0]);
    EXPECT_EQ(bullet.state == Boss_Attack::kDead, c.dies) << c.x << ", " << c.y;
    // The dead bullet stays in the list after the step, so a drop makes two entries, the bullet
    // and then the ball. Draws 0 and 2 drop one, 3 does not.
    ASSERT_EQ(attacks.size(), c.drops ? 2u : 1u) << c.x << ", " << c.y;
    if (c.drops) {
      const auto &ball = static_cast<const Player_Attack &>(*attacks[1]);
      EXPECT_EQ(ball.getType(), kTypeBall);
      EXPECT_EQ(ball.state, Player_Attack::kLying);
      EXPECT_EQ(ball.x, c.x);
      EXPECT_EQ(ball.y, c.y);
      EXPECT_EQ(ball.vx, 0);
    }
  }
}

TEST_F(BossAttackTest, WaveBulletDropsWithFiveChancesInElevenAndItsSwingFades) {
  for (int chance : {4, 5}) {
    SetUp();
    // At x 700 the wave is already past the right limit of 690, so its first step takes the chance
    // draw. That draw comes after the trail's, which makes it the last recorded maximum.
    attacks.push_back(std::make_unique<Boss_Attack_Wave>(700, 100, 0, 2, 30, 0));
    fake::QueueRandom({0, 0, 0, 0, 0, 0, 0, 0, chance});
    Step(*attacks[0]);
    EXPECT_EQ(attacks.size(), chance < 5 ? 2u : 1u);
    EXPECT_EQ(fake::RandomMaxes().back(), 10);
  }

  // This wave falls 2 pixels a frame from y 100 to 220, so it stays inside the field and well
  // above the robot for all 60 frames. With no sideways velocity, any change in x is the swing.
  Boss_Attack_Wave wave(300, 100, 0, 2, 30, 0);
  double lastX = wave.x;
  for (int frame = 1; frame <= 60; frame++) {
    Step(wave);
    const double stepX = wave.x - lastX;
    lastX = wave.x;
    if (frame >= 45) {
      EXPECT_LT(std::abs(stepX), 1e-6) << "frame " << frame;
    }
  }
  EXPECT_EQ(wave.swingY, 0);
  EXPECT_EQ(wave.y, 100 + 2 * 60);
}

TEST_F(BossAttackTest, ThunderTimeline) {
  robot->x = 600;  // out of reach
  Boss_Attack_Thunder strike(100, -30, -60);
  const double caution = strike.cautionGraph;
  // Stays -1 if the strike outlives the loop's 70 ticks, which then fails the check on the death
  // tick.
  int deathTick = -1;
  for (int tick = 0; tick < 70 && deathTick < 0; tick++) {
    fake::ClearCalls();
    Step(strike);
    // The warning sign blinks at (x, 300) for 30 ticks.
    auto signs = fake::CallsNamed("DrawGraphRotated");
    if (tick < 30 && tick % 2 == 0) {
      ASSERT_EQ(signs.size(), 1u) << "tick " << tick;
      EXPECT_EQ(signs[0].args, (std::vector<double>{100, 300, 1.5, 0, caution, 1, 0, 0}));
    } else {
      EXPECT_TRUE(signs.empty()) << "tick " << tick;
    }
    // One white flash over the whole screen, at tick 30.
    int flashes = 0;
    for (const LibraryCall &call : fake::CallsNamed("DrawRectangle")) {
      // Only the flash spans x 0 to 640, so the other rectangles of the tick are counted as the
      // bolt. Tick 30 is even and has both.
      if (call.args[0] == 0 && call.args[2] == 640) flashes++;
    }
    EXPECT_EQ(flashes, tick == 30 ? 1 : 0) << "tick " << tick;
    // The bolt on even ticks only.
    EXPECT_EQ(fake::CountCalls("DrawRectangle") - flashes, tick % 2 == 0 ? 1 : 0) << "tick " << tick;
    if (tick == 41) {
      EXPECT_EQ(strike.y, 330);
    }
    if (tick >= 42) {
      EXPECT_EQ(strike.y, 360) << "tick " << tick;
    }
    if (strike.state == Boss_Attack::kDead) deathTick = tick;
  }
  EXPECT_EQ(deathTick, 57);  // 58 frames in all
  EXPECT_EQ(strike.top, 390);
}

TEST_F(BossAttackTest, ThunderHitsARobotStandingWithin29PixelsOnceTheHeadIsDown) {
  for (double dx : {28.9, 29.0}) {
    SetUp();
    // One pixel lower than the fixture's 336. If the head is at y 300 one tick before it reaches
    // 330, it is then exactly 37 above the robot, on the strict upper edge, and misses; at 336 it
    // would hit a tick early.
    robot->y = 337;
    Boss_Attack_Thunder strike(robot->x + dx, -30, -60);
    int hitTick = -1;
    for (int tick = 0; tick < 58; tick++) {
      Step(strike);
      if (hitTick < 0 && robot->hitPoints < 3) hitTick = tick;
    }
    // The head reaches y 330 in tick 41; the next tick's test finds it.
    EXPECT_EQ(hitTick, dx < 29 ? 42 : -1) << "dx " << dx;
  }
}

TEST_F(BossAttackTest, StrikesShareOneWarningGraph) {
  Boss_Attack_Thunder first(10, -30, -60);
  Boss_Attack_Thunder second(20, -30, -60);
  EXPECT_EQ(first.cautionGraph, second.cautionGraph);
  // Loaded by the first strike of the run, which may have been made by an earlier test.
  int loads = 0;
  for (const LibraryCall &call : fake::CallsNamed("LoadGraphFile")) {
    loads += call.text == "Pictures\\Systems\\Caution.png" ? 1 : 0;
  }
  // The handle outlives the fixture, so the count is 1 when this test runs alone and 0 when an
  // earlier strike has loaded the graph.
  EXPECT_LE(loads, 1);
}

}  // namespace
