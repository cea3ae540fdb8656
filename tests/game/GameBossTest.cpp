// Boss: the pattern rules, the first pattern timer, teleports, shots and thunder strikes,
// and balls against the shield and the boss (bounce, damage, cool-down).
#include <memory>

#include "Boss.h"
#include "Boss_Attack.h"
#include "GameTestSupport.h"
#include "Player.h"

namespace {

// Puts a robot and a boss into objects, in that order, and leaves the boss in its starting state,
// with its shield and hit cool-down in force. Tests then overwrite the boss's fields and either
// Step it through a whole frame or call one of its methods directly, which leaves the rest of the
// frame out. Queued draws are consumed by whichever code draws first, so effects that draw have to
// be kept quiet or counted in.
class BossTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    objects.push_back(std::make_unique<Player>());
    objects.push_back(std::make_unique<Boss>());
    robot = static_cast<Player *>(objects[0].get());
    boss = static_cast<Boss *>(objects[1].get());
    fake::ClearCalls();
  }

  // Puts the current pattern into its last frame, so the next update starts a new one.
  void EndPattern(int pattern) {
    boss->pattern = pattern;
    // A pattern ends in the frame that finds its timer at 0. previousPattern is left alone here,
    // since the update itself has to fill it in.
    boss->patternTimer = 0;
  }

  // The maxima of the draws that choose patterns or waypoints (r(4)).
  int PickerDraws() const {
    int n = 0;
    // emitChargeParticle also draws twice with a maximum of 4, so the count means picker draws
    // only in frames without charge particles.
    for (int max : fake::RandomMaxes()) n += max == 4 ? 1 : 0;
    return n;
  }

  Player_Attack &AddBall(double atX, double atY) {
    attacks.push_back(std::make_unique<Player_Attack>(atX, atY));
    // The list holds pointers, so this reference stays good when more attacks are added, but not
    // after the list is cleared.
    return static_cast<Player_Attack &>(*attacks.back());
  }

  Player *robot = nullptr;
  Boss *boss = nullptr;
};

TEST_F(BossTest, StartsIdleAfterATeleportAndChoosesItsFirstPatternAfter101Frames) {
  EXPECT_EQ(Boss::kFirstPatternTimer, 100);
  EXPECT_EQ(boss->pattern, Boss::kIdle);
  EXPECT_EQ(boss->previousPattern, Boss::kTeleport);
  EXPECT_EQ(boss->x, 540);
  EXPECT_EQ(boss->y, 100);
  EXPECT_EQ(boss->hitPoints, 3);
  EXPECT_EQ(boss->scale, 2.0);
  EXPECT_FALSE(boss->gravity);
  // The timer runs from 100 down to 0 in these frames, and the 101st finds it at 0 and chooses.
  for (int frame = 1; frame <= 100; frame++) Step(*boss);
  EXPECT_EQ(boss->pattern, Boss::kIdle);
  EXPECT_EQ(PickerDraws(), 0);
  Step(*boss);
  EXPECT_NE(boss->pattern, Boss::kIdle);
  // The generator answers here, so a rejected draw may be repeated and only a minimum is certain.
  EXPECT_GE(PickerDraws(), 1);
}

TEST_F(BossTest, ThunderIsFollowedByTeleportAndTeleportByIdle) {
  EndPattern(Boss::kThunder);
  Step(*boss);
  EXPECT_EQ(boss->pattern, Boss::kTeleport);
  EXPECT_EQ(boss->previousPattern, Boss::kThunder);
  EXPECT_EQ(boss->patternTimer, 49);
  EXPECT_EQ(boss->animTimer, 1);
  EXPECT_EQ(boss->animOffset, 0);

  EndPattern(Boss::kTeleport);
  Step(*boss);
  EXPECT_EQ(boss->pattern, Boss::kIdle);
  EXPECT_EQ(boss->previousPattern, Boss::kTeleport);
  EXPECT_EQ(boss->patternTimer, 100);
}

// A draw is the pattern's number and is repeated while it equals the pattern just ended. In the
// third case thunder (4) is still cooling down and is refused, 2 is the shot that just ended, 4 is
// refused again and 1 is taken: four draws.
TEST_F(BossTest, OtherPatternsRedrawUntilTheChoiceDiffersAndThunderWaitsForItsCoolDown) {
  const struct {
    int ending;
    int thunderCooldown;
    std::vector<int> draws;
    int chosen;
    int pickerDraws;
  } kCases[] = {
      {Boss::kIdle, 0, {0, 0, 3}, Boss::kWave, 3},
      {Boss::kShot, 0, {4}, Boss::kThunder, 1},
      {Boss::kShot, 500, {4, 2, 4, 1}, Boss::kTeleport, 4},  // 4 counts as the previous
      {Boss::kWave, 1, {4, 3, 0}, Boss::kIdle, 3},
  };
  for (const auto &c : kCases) {
    SetUp();
    boss->shieldCount = 0;
    boss->shieldBurst = 0;
    // The last case ends on idle although this is idle too: the choice is compared with the
    // pattern now ending, not with the one before it.
    boss->previousPattern = Boss::kIdle;
    EndPattern(c.ending);
    // A cool-down of 1 still refuses thunder, so the choice is made before this frame's countdown
    // could bring it to 0.
    boss->thunderCooldown = c.thunderCooldown;
    // No aura, no sparkle and no bullet in these last frames: only the picker draws.
    boss->frameCount = 1;
    fake::QueueRandom(c.draws);
    Step(*boss);
    EXPECT_EQ(boss->previousPattern, c.ending);
    EXPECT_EQ(boss->pattern, c.chosen) << "after pattern " << c.ending;
    // The new timer is still at its full duration, because it is not lowered in the frame that
    // chooses the pattern.
    EXPECT_EQ(boss->patternTimer, boss->durations[c.chosen]);
    EXPECT_EQ(PickerDraws(), c.pickerDraws);
  }
}

// Each thunder frame ends with 999 left, so the wait really begins when the pattern is over: one
// idle frame later it is 998.
TEST_F(BossTest, ThunderSetsItsCoolDownEveryFrameAndCountsItDownAfterwards) {
  boss->pattern = Boss::kThunder;
  boss->patternTimer = 400;
  Step(*boss);
  EXPECT_EQ(boss->x, 320);
  EXPECT_EQ(boss->y, 200);
  EXPECT_EQ(boss->thunderCooldown, 999);
  boss->pattern = Boss::kIdle;
  boss->patternTimer = 50;
  Step(*boss);
  EXPECT_EQ(boss->thunderCooldown, 998);
}

TEST_F(BossTest, TeleportNeverLandsOnTheWaypointItLastTeleportedTo) {
  boss->pattern = Boss::kTeleport;
  boss->patternTimer = 0;
  boss->waypointIndex = 4;
  boss->shieldCount = 0;
  boss->shieldBurst = 0;
  boss->previousPattern = Boss::kIdle;
  // Answers the effects' draws once the queue is empty. A default equal to the current waypoint
  // would make the redraw loop endless if it ever reached it; 0 differs from 4.
  fake::SetRandomDefault(0);
  // Both 4s repeat the current waypoint and are thrown away, and 2 is taken.
  fake::QueueRandom({4, 4, 2});
  boss->runPattern(particles, objects, attacks);
  EXPECT_EQ(boss->waypointIndex, 2);
  EXPECT_EQ(boss->x, 320);
  EXPECT_EQ(boss->y, 100);

  // Before its last frame a teleport only sparkles.
  boss->patternTimer = 10;
  particles.clear();
  boss->runPattern(particles, objects, attacks);
  EXPECT_EQ(boss->waypointIndex, 2);
  EXPECT_EQ(particles.size(), 2u);
}

TEST_F(BossTest, ThreeShotsAtElapsed60FromTheSideTheBossFaces) {
  boss->pattern = Boss::kShot;
  // The timer counts down, so elapsed time is the duration minus the timer: 80 - 60 leaves 20.
  boss->patternTimer = 80 - 60;
  boss->facing = 1;
  boss->x = 200;
  boss->y = 150;
  fake::QueueRandom({0, 1, 2, 0, 1, 2});
  boss->runPattern(particles, objects, attacks);
  ASSERT_EQ(attacks.size(), 3u);
  const double kVelocities[3][2] = {{1, 6}, {6, 2}, {5, 6}};
  for (int i = 0; i < 3; i++) {
    const auto &bullet = static_cast<const Boss_Attack &>(*attacks[i]);
    EXPECT_EQ(bullet.getType(), kTypeBullet);
    // The bullets start 35 pixels from the boss on the side it faces: 235 here, 165 when it faces
    // left.
    EXPECT_EQ(bullet.x, 235);
    EXPECT_EQ(bullet.y, 150);
    EXPECT_EQ(bullet.vx, kVelocities[i][0]);
    EXPECT_EQ(bullet.vy, kVelocities[i][1]);
    EXPECT_EQ(bullet.state, Boss_Attack::kFlying);
  }

  // Facing left they start on the left and fly left.
  attacks.clear();
  boss->facing = 0;
  fake::QueueRandom({0, 0, 0, 0, 0, 0});
  boss->runPattern(particles, objects, attacks);
  ASSERT_EQ(attacks.size(), 3u);
  EXPECT_EQ(attacks[0]->x, 165);
  EXPECT_EQ(attacks[0]->vx, -1);
}

TEST_F(BossTest, ThunderStrikesAimAtTheRobotAtElapsed220And250And280) {
  boss->pattern = Boss::kThunder;
  robot->x = 123;
  for (int e = 219; e <= 281; e++) {
    // runPattern is called without the rest of the frame, so the test sets the timer itself to
    // give elapsed time e out of 400.
    boss->patternTimer = 400 - e;
    const size_t before = attacks.size();
    boss->runPattern(particles, objects, attacks);
    const bool strikes = e == 220 || e == 250 || e == 280;
    ASSERT_EQ(attacks.size(), before + (strikes ? 1 : 0)) << "elapsed " << e;
    if (strikes) {
      const auto &strike = static_cast<const Boss_Attack_Thunder &>(*attacks.back());
      EXPECT_EQ(strike.x, robot->x);
      EXPECT_EQ(strike.y, -30);
      EXPECT_EQ(strike.top, -60);
      EXPECT_EQ(strike.tick, 0);
    }
    // The robot keeps moving so that a strike aimed at an old position would show: the three land
    // at x 130, 340 and 550.
    robot->x += 7;
  }
}

// Any shield left, even 1, turns the ball back and spares the boss. Without one, the ball flies on
// unchanged and takes a hit point only when the cool-down is 0, which then becomes 200; a running
// cool-down is not restarted.
TEST_F(BossTest, BallsBounceOffTheShieldAndHarmTheBossOnlyWithoutItAndOutsideTheCoolDown) {
  const struct {
    int shield;
    int cooldown;
    int hitPointsAfter;
    int cooldownAfter;
    bool bounced;
  } kCases[] = {
      {3, 0, 3, 0, true},
      {1, 0, 3, 0, true},
      {0, 0, 2, 200, false},
      {0, 1, 3, 1, false},
      {0, 200, 3, 200, false},
  };
  for (const auto &c : kCases) {
    SetUp();
    // The ball sits on the boss, so only the shield and the cool-down decide the outcome.
    Player_Attack &ball = AddBall(boss->x, boss->y);
    ball.state = Player_Attack::kThrown;
    ball.vx = 10;
    ball.vy = -10;
    boss->shieldCount = c.shield;
    boss->hitCooldown = c.cooldown;
    fake::QueueRandom({2});
    boss->checkShotHits(attacks);
    EXPECT_EQ(boss->hitPoints, c.hitPointsAfter) << "shield " << c.shield << " cool-down " << c.cooldown;
    EXPECT_EQ(boss->hitCooldown, c.cooldownAfter);
    EXPECT_EQ(ball.vx, c.bounced ? -8 : 10);
    EXPECT_EQ(ball.vy, c.bounced ? -15 : -10);
    EXPECT_EQ(ball.state, Player_Attack::kThrown);  // never used up here
  }
}

// The box reaches 34 pixels to either side, 42 below and 58 above, edges excluded: with the boss
// at y 100, a ball at 42.1 hits and one at 42 misses.
TEST_F(BossTest, BallBoxAgainstBossBoxIsStrictAtEveryEdge) {
  const struct {
    double dx, dy;
    bool hit;
  } kCases[] = {
      {33.9, 0, true},  {34, 0, false},  {-33.9, 0, true}, {-34, 0, false},
      {0, 41.9, true},  {0, 42, false},  {0, -57.9, true}, {0, -58, false},
  };
  for (const auto &c : kCases) {
    SetUp();
    boss->shieldCount = 0;
    // The boss starts with a cool-down running, which would block every hit here.
    boss->hitCooldown = 0;
    AddBall(boss->x + c.dx, boss->y + c.dy);
    boss->checkShotHits(attacks);
    EXPECT_EQ(boss->hitPoints, c.hit ? 2 : 3) << c.dx << ", " << c.dy;
  }
}

TEST_F(BossTest, TheStartCoolDownProtectsTheBossForItsFirst200Frames) {
  boss->patternTimer = 100000;  // idle in place throughout
  Player_Attack &ball = AddBall(0, 0);
  int hitFrame = 0;
  for (int frame = 1; frame <= 210 && hitFrame == 0; frame++) {
    boss->shieldCount = 0;  // the stage would write it every frame
    // The ball is put back on the boss before each step, so only the cool-down can delay the hit.
    ball.x = boss->x;
    ball.y = boss->y;
    Step(*boss);
    if (boss->hitPoints < 3) hitFrame = frame;
  }
  // The hit test runs before the cool-down is lowered: frame 1 sees 200, frame 200 sees 1 and
  // frame 201 is the first to see 0.
  EXPECT_EQ(hitFrame, 201);
  EXPECT_EQ(boss->hitCooldown, 199);  // set to 200 and lowered in the same frame
}

TEST_F(BossTest, FacesTheRobotAndDiesIntoAFade) {
  robot->x = boss->x + 1;
  Step(*boss);
  EXPECT_EQ(boss->facing, 1);
  // At equal x the boss faces left: only a robot strictly to its right gives 1.
  robot->x = boss->x;
  Step(*boss);
  EXPECT_EQ(boss->facing, 0);

  boss->hitPoints = 0;
  const double x = boss->x;
  const double y = boss->y;
  particles.clear();
  Step(*boss);
  EXPECT_EQ(boss->deathFade, 254);
  EXPECT_EQ(boss->x, x);
  EXPECT_EQ(boss->y, y);
  EXPECT_EQ(particles.size(), 1u);  // the burst only: no aura, no pattern effects
}

// The order matters because draws are handed out in sequence: with a queue or a fixed seed,
// swapping two of them changes what each particle gets and every later draw.
TEST_F(BossTest, EffectDrawsComeInTheirListedOrder) {
  boss->shieldCount = 2;
  boss->emitAura(particles);
  // Shared size, glow colour and alpha, ring colour and alpha, then the arrival sparkle:
  // two velocity sizes and the quadrant, then square colour, alpha, size, dot colour, alpha.
  EXPECT_EQ(fake::RandomMaxes(),
            (std::vector<int>{76, 100, 100, 100, 10, 100, 100, 100, 30, 1, 1, 3, 100, 50, 10, 100, 50}));
  ASSERT_EQ(particles.size(), 4u);
  // The glow and the ring share the single size draw, the first in the list.
  EXPECT_EQ(particles[0].size, particles[1].size);
  EXPECT_EQ(particles[1].shape, 4);

  fake::ClearRandomMaxes();
  boss->emitChargeParticle(particles, 1, 2);
  EXPECT_EQ(fake::RandomMaxes(), (std::vector<int>{2, 100, 100, 100, 80, 10, 4, 4}));
}

}  // namespace
