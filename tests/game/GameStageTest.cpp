// Stage and orbs: orb breaking and the shield count, tether density, wall tile opacity,
// star frames and the stage's construction.
#include <memory>

#include "Boss.h"
#include "GameTestSupport.h"
#include "Orb.h"
#include "Player.h"
#include "Stage.h"

namespace {

class StageTest : public GameTest {
 protected:
  Player_Attack &AddBall(double atX, double atY) {
    attacks.push_back(std::make_unique<Player_Attack>(atX, atY));
    return static_cast<Player_Attack &>(*attacks.back());
  }
};

TEST_F(StageTest, ABallWithin48PixelsBreaksAnIntactOrbAfterA30FrameBurst) {
  const struct {
    double distance;
    bool breaks;
  } kCases[] = {{47.9, true}, {48.0, true}, {48.01, false}};
  for (const auto &c : kCases) {
    SetUp();
    Orb orb(96, 176, 7);
    orb.frameCount = 1;  // no tether this frame
    Player_Attack &ball = AddBall(96 + c.distance, 176);
    ball.state = Player_Attack::kThrown;
    Step(orb);
    EXPECT_EQ(ball.state == Player_Attack::kDead, c.breaks) << "distance " << c.distance;
    // The burst starts in the hit frame.
    EXPECT_EQ(orb.burst, c.breaks ? 29 : 31);
  }
}

TEST_F(StageTest, AnOrbUsesUpOneBallAndLetsLaterOnesPass) {
  Orb orb(320, 80, 7);
  Player_Attack &lying = AddBall(300, 80);  // any state counts
  Player_Attack &second = AddBall(330, 80);
  Step(orb);
  EXPECT_EQ(lying.state, Player_Attack::kDead);
  EXPECT_EQ(second.state, Player_Attack::kLying);
  Player_Attack &third = AddBall(320, 80);
  Step(orb);
  EXPECT_EQ(second.state, Player_Attack::kLying);
  EXPECT_EQ(third.state, Player_Attack::kLying);
}

TEST_F(StageTest, TheShieldCountFollowsTheOrbsUntilTheirBurstEnds) {
  objects.push_back(std::make_unique<Player>());
  objects.push_back(std::make_unique<Boss>());
  auto &boss = static_cast<Boss &>(*objects[1]);
  Stage stage(orbs);
  ASSERT_EQ(orbs.size(), 3u);
  auto &orb = static_cast<Orb &>(*orbs[0]);
  AddBall(orb.x, orb.y);
  int framesIntact = 0;
  for (int frame = 1; frame <= 40; frame++) {
    stage.update(KeyHoldCounters(), particles, objects, attacks, orbs);
    if (boss.shieldCount == 3) framesIntact = frame;
  }
  // Hit in frame 1, bursting in frames 1 to 30, broken at the end of frame 30.
  EXPECT_EQ(framesIntact, 29);
  EXPECT_EQ(boss.shieldCount, 2);
  EXPECT_TRUE(orb.broken);
  EXPECT_EQ(orb.burst, 0);

  // A broken orb does nothing at all.
  fake::ClearCalls();
  const int frame = orb.frameCount;
  orb.update(KeyHoldCounters(), particles, objects, attacks, orbs);
  EXPECT_TRUE(fake::Calls().empty());
  EXPECT_EQ(orb.frameCount, frame);
}

TEST_F(StageTest, TetherDensityFollowsTheSignedGreaterDistance) {
  const struct {
    double orbX, orbY, bossX, bossY;
    int points;
  } kCases[] = {
      {544, 176, 100, 100, 5},   // m = -76
      {96, 176, 540, 100, 29},   // m = 444
      {320, 80, 320, 80, 0},     // no tether on top of the boss
  };
  for (const auto &c : kCases) {
    SetUp();
    objects.push_back(std::make_unique<Boss>());
    objects[0]->x = c.bossX;
    objects[0]->y = c.bossY;
    Orb orb(c.orbX, c.orbY, 7);
    fake::ClearRandomMaxes();
    // Every tether point draws its q = r(3) first; 3 makes no particle.
    fake::SetRandomDefault(3);
    Step(orb);
    int tetherDraws = 0;
    for (int max : fake::RandomMaxes()) tetherDraws += max == 3 ? 1 : 0;
    // The orb's own white spark draws one r(3) (its sinking speed) on this frame too.
    EXPECT_EQ(tetherDraws - 1, c.points) << c.orbX << ", " << c.orbY;
  }
}

TEST_F(StageTest, WallTileOpacityTruncatesAfterTheSubtraction) {
  const struct {
    double d;
    int alpha;
  } kCases[] = {{0, 150}, {100, 50}, {148.5, 1}, {149, 1}, {149.4, 0}, {150, 0}, {1000, 0}};
  for (const auto &c : kCases) EXPECT_EQ(Stage::TileAlpha(c.d), c.alpha) << "d " << c.d;
}

TEST_F(StageTest, TilesGlowNearTheRobotAndStarsTwinkleForFifteenFrames) {
  objects.push_back(std::make_unique<Player>());
  Object &robot = *objects[0];
  robot.x = 0;
  robot.y = 149;  // exactly 149 from the tile at (0, 0)
  robot.frameCount = 5;  // a star, no cloud
  Stage stage(orbs);
  fake::ClearCalls();
  stage.update(KeyHoldCounters(), particles, objects, attacks, orbs);
  ASSERT_EQ(stage.tiles.size(), 24u);
  EXPECT_EQ(stage.tiles[0].alpha, 1);
  EXPECT_EQ(stage.tiles[4].alpha, 150 - 21);  // (0, 128): 21 away
  EXPECT_EQ(stage.tiles[12].alpha, 0);        // the right column
  ASSERT_EQ(stage.stars.size(), 1u);
  EXPECT_TRUE(stage.clouds.empty());

  const Star star = stage.stars[0];
  std::vector<int> frames;
  std::vector<double> opacities;
  robot.frameCount = 1;  // no new stars
  for (int age = 0; age < 20 && !stage.stars.empty(); age++) {
    if (age > 0) {
      fake::ClearCalls();
      stage.update(KeyHoldCounters(), particles, objects, attacks, orbs);
    }
    // The star is the only mirrored Graph draw; its blend state comes right before it.
    const auto &calls = fake::Calls();
    for (size_t i = 1; i < calls.size(); i++) {
      if (calls[i].name != "DrawGraphRotated" || calls[i].args[6] != 1) continue;
      for (int f = 0; f < 5; f++) {
        if (calls[i].args[4] == star.graphs[f]) frames.push_back(f);
      }
      opacities.push_back(calls[i - 1].args[1]);
    }
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4}));
  ASSERT_EQ(opacities.size(), 15u);
  EXPECT_EQ(opacities.front(), 255);
  EXPECT_EQ(opacities.back(), 115);
  EXPECT_TRUE(stage.stars.empty());
}

TEST_F(StageTest, ConstructionLoadsTheChipsTilesAndThreeOrbsOnThePillars) {
  Stage stage(orbs);
  auto chips = fake::CallsNamed("LoadDividedGraph");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].text, "Pictures\\Stage\\Mapchip.png");
  EXPECT_EQ(chips[0].args, (std::vector<double>{8, 4, 2, 32, 32, 0}));
  int tiles = 0;
  int orbGraphs = 0;
  for (const LibraryCall &call : fake::CallsNamed("LoadGraphFile")) {
    tiles += call.text == "Pictures\\Systems\\Forbidden.png" ? 1 : 0;
    orbGraphs += call.text == "Pictures\\Stage\\Orb.png" ? 1 : 0;
  }
  EXPECT_EQ(tiles, 24);
  EXPECT_EQ(orbGraphs, 3);
  const double kOrbs[3][2] = {{96, 176}, {320, 80}, {544, 176}};
  ASSERT_EQ(orbs.size(), 3u);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(orbs[j]->x, kOrbs[j][0]);
    EXPECT_EQ(orbs[j]->y, kOrbs[j][1]);
    EXPECT_EQ(orbs[j]->getType(), kTypeOrb);
  }
  EXPECT_EQ(stage.tiles[11].y, 352);
  EXPECT_EQ(stage.tiles[23].x, 608);
  EXPECT_EQ(stage.chipMap[12][0], 1);
  EXPECT_EQ(stage.chipMap[13][0], 8);
  EXPECT_EQ(stage.chipMap[6][19], 3);
}

}  // namespace
