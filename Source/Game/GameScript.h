// GameScript: the test-only scripted run of the game, compiled in only when
// MORVANE_GAME_SCRIPTED is defined (the MorvaneGameScripted program); the shipped game
// has no such mode.
// A scripted run fixes the library's random seed right after start-up, sends key
// presses and releases as real keyboard input at the start of the frames the script
// names, presses Escape at the script's end frame, and writes one trace line per frame
// next to the script ("<script>.trace.txt"), so that a battle replays the same way; at the
// end the trace gets the process's processor time as a comment line
// ("# process seconds <s>"), when the host tells it.
// At a shot frame the run holds still after the frame is shown until the driving test has
// taken its screenshot (GameScript_WaitForShot); the battle itself counts frames, not
// time, so the pause changes nothing in it.
//
// Script text, one command a line, "#" starts a comment:
//   seed <unsigned>          the generator's seed (optional; without it the clock seeds it)
//   end <frame>              Escape goes down at this frame (required)
//   shot <frame>             hold still for a screenshot once this frame is shown
//   <frame> <key> down|up    a key transition; keys: Up Down Left Right Z X Space Escape
// Frames count from 1. The run also stops on its own 60 frames after the end frame, so a
// lost Escape cannot keep a test waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Game;

struct ScriptedKeyEvent {
  int frame;
  int code;  // DirectInput key code
  bool down;
};

struct GameScriptData {
  bool hasSeed = false;
  uint32_t seed = 0;
  int endFrame = 0;
  std::vector<ScriptedKeyEvent> events;  // sorted by frame, in script order within a frame
  std::vector<int> shotFrames;           // ascending, without repeats
};

// Parses a script; false with a message naming the line on a bad command.
bool ParseGameScript(const std::string &text, GameScriptData &script, std::string &error);

// Loads the script whose path is the program's command line (surrounding blanks and
// quotes removed); 0, or -1 when it cannot be read or parsed.
int GameScript_Load(const char *commandLine);
// Makes the parsed script the one to run (tests); the trace goes to tracePath ("" none).
void GameScript_Use(const GameScriptData &script, const std::string &tracePath);

// Hooks of the frame loop.
void GameScript_Begin();
bool GameScript_BeforeFrame(int frameIndex);
void GameScript_AfterFrame(int frameIndex, const Game &game);
void GameScript_AfterFlip(int frameIndex);
void GameScript_End();

// Sends one key transition as keyboard input. Supplied by the scripted program.
void GameScript_SendKey(int code, bool down);
// Tells the driving test that the frame is on screen and waits until it has taken its
// screenshot; returns at once when no test is waiting. Supplied by the scripted program.
void GameScript_WaitForShot(int frameIndex);
// The processor time the whole process has used so far, in seconds, as the host system counts
// it (every thread, the graphics driver's own among them); below 0 when it cannot be read.
// Supplied by the scripted program.
double GameScript_ProcessSeconds();
