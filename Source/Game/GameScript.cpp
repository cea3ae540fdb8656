// GameScript: parsing and running the key script of the test-only scripted game.
// Reaches into the library's generator (ZkRandom.h) to fix the seed: the public interface
// has no seed call, and only this test build needs one.
#include "GameScript.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Boss.h"
#include "Game.h"
#include "Player.h"
#include "ZkRandom.h"

namespace {

// Turns a text script into timed key events and plays them into the game's own frame loop, writing
// a trace row for each completed frame. GameScript_Load parses the file and hands the result to
// GameScript_Use, which fills the one global run that the other hooks share. RunGame then calls
// Begin once the library has started, BeforeFrame, AfterFrame and AfterFlip around the frames, and
// End last. Parsing sorts the events and shots, which lets the hooks walk them with two forward
// cursors.
struct KeyName {
  const char *name;
  int code;
};

const KeyName kKeyNames[] = {
    {"Up", 200}, {"Down", 208}, {"Left", 203}, {"Right", 205},
    {"Z", 44},   {"X", 45},     {"Space", 57}, {"Escape", 1},
};

constexpr int kKeyEscape = 1;
// Frames after the end frame at which the run stops even without Escape.
constexpr int kEndGrace = 60;

// The trace file is open from Begin to End. A null trace, also left by a failed open, means the
// run goes on without one.
struct ScriptRun {
  GameScriptData script;
  std::string tracePath;
  std::FILE *trace = nullptr;
  size_t nextEvent = 0;
  size_t nextShot = 0;
};

ScriptRun g_ScriptRun;

// At most nine digits keep std::stoi within a 32-bit int (999999999), so it cannot throw. Frames
// count from 1: "0" is refused, though frame has been written by then.
bool ParseFrame(const std::string &word, int &frame) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  frame = std::stoi(word);
  return frame >= 1;
}

}  // namespace

// A repeated seed or end line replaces the earlier one. On failure script keeps what was read so
// far, so use it only after a true result.
bool ParseGameScript(const std::string &text, GameScriptData &script, std::string &error) {
  script = GameScriptData();
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    lineNumber++;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    // Splitting at white space also drops the carriage returns of a file read in binary mode.
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;

    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (w[0] == "seed") {
      // The order matters: digits and length are checked first, so std::stoull cannot throw, and a
      // ten-digit number such as 4294967296 is then refused by the range test.
      if (w.size() != 2 || w[1].find_first_not_of("0123456789") != std::string::npos ||
          w[1].size() > 10 || std::stoull(w[1]) > 0xFFFFFFFFull) {
        error = where + "seed needs one unsigned 32-bit number";
        return false;
      }
      script.hasSeed = true;
      script.seed = (uint32_t)std::stoull(w[1]);
    } else if (w[0] == "shot") {
      int frame = 0;
      if (w.size() != 2 || !ParseFrame(w[1], frame)) {
        error = where + "shot needs one frame number";
        return false;
      }
      script.shotFrames.push_back(frame);
    } else if (w[0] == "end") {
      if (w.size() != 2 || !ParseFrame(w[1], script.endFrame)) {
        error = where + "end needs one frame number";
        return false;
      }
    } else {
      ScriptedKeyEvent event{};
      if (w.size() != 3 || !ParseFrame(w[0], event.frame)) {
        error = where + "expected <frame> <key> down|up";
        return false;
      }
      const KeyName *key = nullptr;
      for (const KeyName &k : kKeyNames) {
        if (w[1] == k.name) key = &k;
      }
      if (key == nullptr || (w[2] != "down" && w[2] != "up")) {
        error = where + "unknown key or transition";
        return false;
      }
      event.code = key->code;
      event.down = w[2] == "down";
      script.events.push_back(event);
    }
  }
  // ParseFrame accepts nothing below 1, so 0 still means that no end line was read.
  if (script.endFrame == 0) {
    error = "the script has no end frame";
    return false;
  }
  // Stable, so events of one frame keep their order in the file, such as a key's down before its
  // up.
  std::stable_sort(script.events.begin(), script.events.end(),
                   [](const ScriptedKeyEvent &a, const ScriptedKeyEvent &b) { return a.frame < b.frame; });
  std::sort(script.shotFrames.begin(), script.shotFrames.end());
  // GameScript_AfterFlip takes one shot a frame: with 5, 5, 9 the cursor would stick on the second
  // 5 and frame 9 would be missed.
  script.shotFrames.erase(std::unique(script.shotFrames.begin(), script.shotFrames.end()),
                          script.shotFrames.end());
  return true;
}

int GameScript_Load(const char *commandLine) {
  std::string path = commandLine != nullptr ? commandLine : "";
  const char *blanks = " \t\r\n\"";
  const size_t first = path.find_first_not_of(blanks);
  if (first == std::string::npos) return -1;
  // Blanks and quotes are cut at the two ends only, so a quoted path with spaces inside stays
  // whole.
  path = path.substr(first, path.find_last_not_of(blanks) - first + 1);

  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  std::ostringstream text;
  text << file.rdbuf();
  GameScriptData script;
  std::string error;
  if (!ParseGameScript(text.str(), script, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return -1;
  }
  GameScript_Use(script, path + ".trace.txt");
  return 0;
}

// Call this before GameScript_Begin: the cursors and the trace handle are reset along with the
// script.
void GameScript_Use(const GameScriptData &script, const std::string &tracePath) {
  g_ScriptRun = ScriptRun();
  g_ScriptRun.script = script;
  g_ScriptRun.tracePath = tracePath;
}

void GameScript_Begin() {
  // The library seeded its generator from the clock during start-up; this replaces it.
  if (g_ScriptRun.script.hasSeed) Mt19937Seed(g_ScriptRun.script.seed);
  if (!g_ScriptRun.tracePath.empty()) {
    g_ScriptRun.trace = std::fopen(g_ScriptRun.tracePath.c_str(), "w");
    if (g_ScriptRun.trace != nullptr) {
      std::fprintf(g_ScriptRun.trace,
                   "# frame phase playerHp playerX playerY bossHp bossX bossY pattern shield attacks rate\n");
    }
  }
}

// Runs before the game reads its keys, so an event is sent ahead of its own frame's key test. With
// end 100, Escape goes out in frame 100 and the run stops at frame 161 at the latest.
bool GameScript_BeforeFrame(int frameIndex) {
  const GameScriptData &script = g_ScriptRun.script;
  if (frameIndex > script.endFrame + kEndGrace) return false;
  while (g_ScriptRun.nextEvent < script.events.size() &&
         script.events[g_ScriptRun.nextEvent].frame <= frameIndex) {
    const ScriptedKeyEvent &event = script.events[g_ScriptRun.nextEvent++];
    GameScript_SendKey(event.code, event.down);
  }
  if (frameIndex == script.endFrame) GameScript_SendKey(kKeyEscape, true);
  return true;
}

// RunGame leaves its loop before this call when runFrame returns false, so the frame that ends the
// game gets no row.
void GameScript_AfterFrame(int frameIndex, const Game &game) {
  if (g_ScriptRun.trace == nullptr) return;
  const Player *player = game.player();
  const Boss *boss = game.boss();
  // Positions truncated: the C libraries' sin and cos may differ in the last bit.
  std::fprintf(g_ScriptRun.trace, "%d %d %d %d %d %d %d %d %d %d %d %.1f\n", frameIndex, game.phase,
               player ? player->hitPoints : 0, player ? (int)player->x : 0,
               player ? (int)player->y : 0, boss ? boss->hitPoints : 0, boss ? (int)boss->x : 0,
               boss ? (int)boss->y : 0, boss ? boss->pattern : 0, boss ? boss->shieldCount : 0,
               (int)game.attacks.size(), (double)game.meter.rate);
}

void GameScript_AfterFlip(int frameIndex) {
  const std::vector<int> &shots = g_ScriptRun.script.shotFrames;
  if (g_ScriptRun.nextShot >= shots.size() || shots[g_ScriptRun.nextShot] != frameIndex) return;
  g_ScriptRun.nextShot++;
  // The test reads the trace up to this frame beside its screenshot.
  if (g_ScriptRun.trace != nullptr) std::fflush(g_ScriptRun.trace);
  GameScript_WaitForShot(frameIndex);
}

void GameScript_End() {
  // Key releases, so that a key held at the end does not stay down for the next program.
  for (const KeyName &key : kKeyNames) GameScript_SendKey(key.code, false);
  if (g_ScriptRun.trace != nullptr) {
    const double seconds = GameScript_ProcessSeconds();
    if (seconds >= 0) std::fprintf(g_ScriptRun.trace, "# process seconds %.2f\n", seconds);
    std::fclose(g_ScriptRun.trace);
    g_ScriptRun.trace = nullptr;
  }
}
