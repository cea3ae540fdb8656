// The frame loop: start-up and shut-down, Escape, the fades and the end phases (a tie
// goes to "lost"), the frame-rate figure, the frame wait across a clock wrap, and the
// order in which lists are walked.
#include <memory>

#include "Boss.h"
#include "Boss_Attack.h"
#include "Game.h"
#include "GameTestSupport.h"
#include "GameText.h"
#include "Player.h"

namespace {

using LoopTest = GameTest;

TEST_F(LoopTest, ALibraryThatCannotStartEndsTheProgramWithMinusOne) {
  fake::SetInitResult(-1);
  EXPECT_EQ(RunGame(), -1);
  EXPECT_EQ(fake::CallNames(), (std::vector<std::string>{"InitLibrary"}));
}

TEST_F(LoopTest, StartsInAWindowOnTheBackScreenAndEndsOnEscapeBeforeDrawing) {
  fake::SetKey(kCodeEscape, true);
  EXPECT_EQ(RunGame(), 0);
  const auto names = fake::CallNames({"LoadGraphFile", "LoadDividedGraph"});
  EXPECT_EQ(names, (std::vector<std::string>{"InitLibrary", "ChangeWindowMode", "SelectDrawScreen",
                                             "ClearCurrentDrawScreen", "PumpMessages", "TestKeyDown",
                                             "EndLibrary"}));
  EXPECT_EQ(fake::CallsNamed("ChangeWindowMode")[0].args, (std::vector<double>{1}));
  EXPECT_EQ(fake::CallsNamed("SelectDrawScreen")[0].args, (std::vector<double>{-2}));
  EXPECT_EQ(fake::CallsNamed("TestKeyDown")[0].args, (std::vector<double>{kCodeEscape}));
  EXPECT_EQ(fake::CallsNamed("ClearCurrentDrawScreen")[0].args, (std::vector<double>{0}));  // whole screen
  // The battle was built between start-up and the loop: robot, boss, then the stage.
  auto loads = fake::CallsNamed("LoadDividedGraph");
  ASSERT_GE(loads.size(), 4u);
  EXPECT_EQ(loads[0].text, "Pictures\\Characters\\Robo.png");
  EXPECT_EQ(loads[2].text, "Pictures\\Characters\\Boss.png");
  EXPECT_EQ(loads[3].text, "Pictures\\Stage\\Mapchip.png");
}

TEST_F(LoopTest, AClosedWindowEndsTheLoopAfterEndLibraryIsCalledOnce) {
  fake::EndAfterPumps(3);
  EXPECT_EQ(RunGame(), 0);
  EXPECT_EQ(fake::CountCalls("FlipScreen"), 3);
  EXPECT_EQ(fake::CountCalls("EndLibrary"), 1);
  EXPECT_EQ(fake::CallNames().back(), "EndLibrary");
}

TEST_F(LoopTest, KeyCountersCountHeldFramesAndDropToZeroOnRelease) {
  Game game;
  fake::SetKey(kCodeLeft, true);
  fake::SetKey(kCodeSpace, true);
  game.runFrame();
  game.runFrame();
  EXPECT_EQ(game.keys.left, 2);
  EXPECT_EQ(game.keys.space, 2);
  EXPECT_EQ(game.keys.right, 0);
  fake::SetKey(kCodeLeft, false);
  fake::SetKey(kCodeRight, true);
  game.runFrame();
  EXPECT_EQ(game.keys.left, 0);
  EXPECT_EQ(game.keys.right, 1);
  EXPECT_EQ(game.keys.space, 3);
  // The seven keys are read in their record order after Escape.
  std::vector<double> codes;
  for (const LibraryCall &call : fake::CallsNamed("TestKeyDown")) codes.push_back(call.args[0]);
  EXPECT_EQ(std::vector<double>(codes.end() - 8, codes.end()),
            (std::vector<double>{1, 200, 208, 203, 205, 44, 45, 57}));
}

// Runs frames until the phase leaves play; returns the number of frames run.
int PlayUntilTheEnd(Game &game, int limit = 400) {
  int frames = 0;
  while (game.phase == kPhasePlay && frames < limit) {
    game.runFrame();
    frames++;
  }
  return frames;
}

TEST_F(LoopTest, FadesDecideTheEndAndATieGoesToLost) {
  const struct {
    bool robotDies, bossDies;
    int phase;
  } kCases[] = {{true, false, kPhaseLost}, {false, true, kPhaseWon}, {true, true, kPhaseLost}};
  for (const auto &c : kCases) {
    SetUp();
    Game game;
    game.player()->invincible = 100000;  // no stray bullet changes the outcome
    if (c.robotDies) game.player()->hitPoints = 0;
    if (c.bossDies) game.boss()->hitPoints = 0;
    // The fades start in the first frame and reach 0 in frame 255.
    EXPECT_EQ(PlayUntilTheEnd(game), 255);
    EXPECT_EQ(game.phase, c.phase);

    fake::ClearCalls();
    game.runFrame();
    const bool won = c.phase == kPhaseWon;
    auto texts = fake::CallsNamed("DrawFormatTextScaled");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, won ? kTextWon : kTextLost);
    const double ink = won ? FakeColour(0, 0, 0) : FakeColour(255, 255, 255);
    EXPECT_EQ(texts[0].args, (std::vector<double>{260, 200, 3.0, 3.0, ink}));
    auto boxes = fake::CallsNamed("DrawRectangle");
    ASSERT_EQ(boxes.size(), 1u);
    const double paper = won ? FakeColour(255, 255, 255) : FakeColour(0, 0, 0);
    EXPECT_EQ(boxes[0].args, (std::vector<double>{0, 0, 640, 480, paper, 1}));
    // Nothing of the battle is drawn any more.
    EXPECT_EQ(fake::CountCalls("DrawGraphRotated"), 0);
  }
}

TEST_F(LoopTest, TheCoverDarkensAsTheFadeRunsDown) {
  Game game;
  game.player()->invincible = 100000;
  game.player()->hitPoints = 0;
  game.runFrame();
  game.runFrame();
  // After the last particle of the frame: the black cover at 255 - 253.
  const auto &calls = fake::Calls();
  size_t last = calls.size();
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i].name == "DrawRectangle" && calls[i].args[2] == 640 && calls[i].args[4] == FakeColour(0, 0, 0))
      last = i;
  }
  ASSERT_LT(last, calls.size());
  size_t blend = last;
  while (blend > 0 && calls[blend].name != "SetBlendModeState") blend--;
  EXPECT_EQ(calls[blend].name, "SetBlendModeState");
  EXPECT_EQ(calls[blend].args, (std::vector<double>{1, 2}));
}

TEST_F(LoopTest, TheFrameRateReadsZeroForSixtyFramesThenTheRateOfTheLastGroup) {
  Game game;
  game.player()->invincible = 100000;
  fake::SetFrameStep(20);  // every frame takes 20 ms
  for (int frame = 1; frame <= 61; frame++) {
    fake::ClearCalls();
    game.runFrame();
    auto texts = fake::CallsNamed("DrawFormatText");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, frame <= 60 ? "0.0" : "50.0") << "frame " << frame;
    EXPECT_EQ(texts[0].args, (std::vector<double>{0, 0, (double)FakeColour(255, 255, 255)}));
  }
}

TEST_F(LoopTest, FrameWaitKeepsEachGroupToOneSecondAcrossAClockWrap) {
  const struct {
    int count, groupStart, now;
    int wait;
  } kCases[] = {
      {1, 0, 0, 16},
      {60, 0, 500, 500},
      {30, 0, 600, 0},  // late: no wait, later frames make it up
      {31, 0, 500, 16},
      {1, 0x7FFFFFF0, 0x7FFFFFF5, 11},
      {1, 0x7FFFFFF0, 3, 0},  // 19 ms since the start, across the wrap
      {60, 0x7FFFFFF0, 5, 979},
      {60, 100, 99, 0},  // a clock that went back counts as very late, never as days ahead
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(FrameWaitMs(c.count, c.groupStart, c.now), c.wait)
        << c.count << " frames, start " << c.groupStart << ", now " << c.now;
  }
}

TEST_F(LoopTest, ThePacedLoopSpendsOneSecondOnSixtyFramesAlsoAcrossTheWrap) {
  for (int start : {1000, 0x7FFFFFFF - 300}) {
    SetUp();
    fake::SetClock(start);
    fake::SetFrameStep(5);
    fake::EndAfterPumps(60);
    ASSERT_EQ(RunGame(), 0);
    // The group began after the first pump; 60 frames, each paced to its share.
    const int expected = (int)(((unsigned int)start + 5 + 1000 + 5) & 0x7FFFFFFFu);
    EXPECT_EQ(fake::Clock(), expected) << "start " << start;
    for (const LibraryCall &sleep : fake::CallsNamed("GameSleep")) {
      EXPECT_GT(sleep.args[0], 0);
      EXPECT_LE(sleep.args[0], 17);
    }
    // Sleep comes between the frame-rate text and the present.
    const auto names = fake::CallNames({"QueryNowMilliCount"});
    for (size_t i = 0; i < names.size(); i++) {
      if (names[i] != "GameSleep") continue;
      EXPECT_EQ(names[i - 1], "DrawFormatText");
      EXPECT_EQ(names[i + 1], "FlipScreen");
    }
  }
}

TEST_F(LoopTest, ABallDroppedDuringTheAttackPassIsUpdatedInTheSameFrame) {
  Game game;
  game.player()->invincible = 100000;
  // A bullet below the field: it dies and, with r(15) = 0, leaves a ball where it was.
  game.attacks.push_back(std::make_unique<Boss_Attack>(300, 400, 0, 0));
  fake::SetRandomDefault(0);
  game.runFrame();
  ASSERT_EQ(game.attacks.size(), 1u);
  const auto &ball = static_cast<const Player_Attack &>(*game.attacks[0]);
  EXPECT_EQ(ball.getType(), kTypeBall);
  EXPECT_EQ(ball.state, Player_Attack::kLying);
  EXPECT_EQ(ball.frameCount, 1);
  // Its glow was drawn in that frame (the bullet's trail is a radius-10 circle).
  int glows = 0;
  for (const LibraryCall &call : fake::CallsNamed("DrawCircleShape")) {
    glows += (call.args[0] == 300 && call.args[1] == 400 && call.args[2] == 15) ? 1 : 0;
  }
  EXPECT_EQ(glows, 1);
}

TEST_F(LoopTest, AParticleIsDrawnUntilItsFramesRunOutAndRemovedTheFrameAfter) {
  Game game;
  game.player()->invincible = 100000;
  Particle marker;
  marker.shape = 4;
  marker.framesLeft = 2;
  marker.x = 1234;
  marker.y = 5;
  marker.vx = 1;
  marker.size = 3;
  game.particles.push_back(marker);
  auto markerDraws = [] {
    int n = 0;
    for (const LibraryCall &call : fake::CallsNamed("DrawCircleShape")) n += call.args[0] >= 1234 ? 1 : 0;
    return n;
  };
  auto markerAlive = [&game] {
    for (const Particle &p : game.particles) {
      if (p.x >= 1234) return true;
    }
    return false;
  };
  for (int frame = 1; frame <= 3; frame++) {
    fake::ClearCalls();
    game.runFrame();
    EXPECT_EQ(markerDraws(), frame <= 2 ? 1 : 0) << "frame " << frame;
    EXPECT_EQ(markerAlive(), frame <= 2) << "frame " << frame;
  }
}

}  // namespace
