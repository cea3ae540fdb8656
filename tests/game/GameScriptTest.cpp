// The test-only scripted game (MORVANE_GAME_SCRIPTED): script parsing, the fixed seed, the
// key transitions sent at the start of their frames, Escape at the end frame, the trace.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Game.h"
#include "GameScript.h"
#include "GameTestSupport.h"
#include "ZkRandom.h"

namespace {

using ScriptTest = GameTest;

TEST_F(ScriptTest, ParsesSeedEndAndKeyEventsInFrameOrder) {
  GameScriptData script;
  std::string error;
  ASSERT_TRUE(ParseGameScript("# a battle\n"
                              "seed 4294967295\n"
                              "30 Right down   # walk\n"
                              "12 Z down\n"
                              "30 Space down\n"
                              "shot 90\n"
                              "shot 45\n"
                              "shot 90\n"
                              "\n"
                              "end 400\n",
                              script, error))
      << error;
  EXPECT_TRUE(script.hasSeed);
  EXPECT_EQ(script.seed, 4294967295u);
  EXPECT_EQ(script.endFrame, 400);
  ASSERT_EQ(script.events.size(), 3u);
  EXPECT_EQ(script.events[0].frame, 12);
  EXPECT_EQ(script.events[0].code, kCodeZ);
  EXPECT_EQ(script.events[1].code, kCodeRight);  // same frame: script order
  EXPECT_EQ(script.events[2].code, kCodeSpace);
  EXPECT_TRUE(script.events[2].down);
  EXPECT_EQ(script.shotFrames, (std::vector<int>{45, 90}));  // in order, once each
}

TEST_F(ScriptTest, RefusesBadLinesAndNamesThem) {
  const struct {
    const char *text;
    const char *message;
  } kCases[] = {
      {"end 10\nseed -1\n", "line 2"},
      {"end 10\nseed 4294967296\n", "line 2"},
      {"end\n", "line 1"},
      {"end 10\n5 Enter down\n", "line 2"},
      {"end 10\n0 Up down\n", "line 2"},
      {"end 10\n5 Up pressed\n", "line 2"},
      {"end 10\n5 Up\n", "line 2"},
      {"5 Up down\n", "no end frame"},
      {"end 10\nshot\n", "line 2"},
      {"end 10\nshot 0\n", "line 2"},
  };
  for (const auto &c : kCases) {
    GameScriptData script;
    std::string error;
    EXPECT_FALSE(ParseGameScript(c.text, script, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
}

TEST_F(ScriptTest, RunsWithTheFixedSeedSendsKeysAtTheirFramesAndEndsWithEscape) {
  GameScriptData script;
  std::string error;
  ASSERT_TRUE(ParseGameScript("seed 42\n2 Right down\n4 Right up\nshot 3\nend 5\n", script, error)) << error;
  const std::filesystem::path trace =
      std::filesystem::temp_directory_path() / "MorvaneGameScriptTest.trace.txt";
  GameScript_Use(script, trace.string());

  // The same seed replays the same draws.
  Mt19937Seed(42);
  const int64_t first = (int64_t)Mt19937Next();
  const int expectedFirstDraw = (int)((first * (int64_t)(60 + 1)) >> 32);
  Mt19937Seed(7);

  ASSERT_EQ(RunGame(), 0);

  auto draws = fake::CallsNamed("DrawRandomInt");
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws[0].args[0], 60);  // the first cloud's height comes first
  EXPECT_EQ(draws[0].args[1], expectedFirstDraw);

  // Each transition goes out before the message pump of its frame; Escape at frame 5 ends
  // the loop there, and every key is released at the end.
  std::vector<std::string> events;
  int frame = 0;
  for (const LibraryCall &call : fake::Calls()) {
    if (call.name == "PumpMessages") frame++;
    if (call.name != "SendKey") continue;
    events.push_back(std::to_string(frame + 1) + ":" + std::to_string((int)call.args[0]) +
                     (call.args[1] != 0 ? " down" : " up"));
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"2:205 down", "4:205 up", "5:1 down"}));
  EXPECT_EQ(events.size(), 3u + 8u);
  EXPECT_EQ(fake::CountCalls("FlipScreen"), 4);
  EXPECT_FALSE(fake::KeyDown(kCodeEscape));

  // The shot waits once, right after the third frame is shown.
  const std::vector<std::string> names = fake::CallNames({"DrawRandomInt"});
  const auto wait = std::find(names.begin(), names.end(), "WaitForShot");
  ASSERT_NE(wait, names.end());
  EXPECT_EQ(*(wait - 1), "FlipScreen");
  EXPECT_EQ(std::count(names.begin(), wait, std::string("FlipScreen")), 3);
  EXPECT_EQ(std::count(wait + 1, names.end(), std::string("WaitForShot")), 0);
  EXPECT_EQ(fake::CallsNamed("WaitForShot")[0].args[0], 3);

  std::ifstream file(trace);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(file, line)) lines.push_back(line);
  file.close();
  std::filesystem::remove(trace);
  ASSERT_EQ(lines.size(), 1u + 4u);  // the heading and frames 1 to 4
  std::istringstream firstFrame(lines[1]);
  std::vector<std::string> fields;
  for (std::string field; firstFrame >> field;) fields.push_back(field);
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[1], std::to_string(kPhasePlay));
  EXPECT_EQ(fields[2], "3");      // the robot's hit points
  EXPECT_EQ(fields[11], "0.0");  // no frame rate measured yet
}

TEST_F(ScriptTest, StopsOnItsOwnWhenEscapeNeverArrives) {
  GameScriptData script;
  std::string error;
  ASSERT_TRUE(ParseGameScript("end 3\n", script, error)) << error;
  GameScript_Use(script, "");
  // The stand-in forgets Escape as soon as it is pressed, like a lost key event.
  int frames = 0;
  for (int frame = 1; frame <= 100; frame++) {
    if (!GameScript_BeforeFrame(frame)) break;
    fake::SetKey(kCodeEscape, false);
    frames = frame;
  }
  EXPECT_EQ(frames, 3 + 60);
}

}  // namespace
