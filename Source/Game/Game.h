// Game: the battle's lists and the frame loop. RunGame is the whole program after the
// entry point: start the library, build the battle, run paced frames until Escape or the
// window closes, end the library. Everything runs on the main thread.
// The only platform call of the loop, the frame wait, goes through GameSleep, which the
// program (WinMain.cpp) supplies; the game itself reaches the library only through
// Morvane.h.
#pragma once

#include <memory>

#include "Object.h"
#include "Stage.h"

class Player;
class Boss;

enum GamePhase { kPhasePlay = 1, kPhaseWon = 2, kPhaseLost = 3 };

// The frame-rate meter: frames counted in the current group of 60, the millisecond time
// the group started, and the rate measured over the previous group.
struct FrameRateMeter {
  int count = 0;
  int groupStart = 0;
  float rate = 0.0f;
};

// Milliseconds from `from` to `to` on the library's clock, whose top bit is always clear,
// so a wrap past 0x7FFFFFFF still gives the short forward distance.
int ClockElapsed(int from, int to);
// How long to sleep after the count-th frame of a group so that each group of 60 frames
// takes a second: the frames' share of the second less the time spent since the group
// began, never below 0 and never above the share, whatever the clock did.
int FrameWaitMs(int count, int groupStart, int now);

class Game {
 public:
  // Builds the battle: the player and the boss, then the stage with its three orbs.
  Game();
  // Destroys the stage, the orb list, the attack list, the object list and the particle
  // list in that order (the reverse of the declarations below).
  ~Game() = default;
  Game(const Game &) = delete;
  Game &operator=(const Game &) = delete;

  // Steps 1 to 7 of a frame: messages and Escape, the frame-rate meter, the keys, the
  // phase's work and the frame-rate text. False when the program is to end.
  bool runFrame();
  // The sleep that paces the frame just run; 0 when it is late.
  int frameWait() const;

  Player *player() const;
  Boss *boss() const;

  ParticleList particles;
  ObjectList objects;  // the player, then the boss; never changes
  ObjectList attacks;  // balls and bullets
  ObjectList orbs;     // the three orbs the stage made
  Stage stage;
  KeyHoldCounters keys;
  int phase = kPhasePlay;
  // The death fades as copied after the object pass of the last play frame.
  int playerFade = 0;
  int bossFade = 0;
  FrameRateMeter meter;

 private:
  void readKeys();
  void playFrame();
  void drawEndScreen(int red, int green, int blue, int textRed, int textGreen, int textBlue,
                     const char *text);
};

// The program: returns -1 when the library cannot start, else 0.
int RunGame();

// Sleeps the calling thread for ms milliseconds (ms > 0). Supplied by the program.
void GameSleep(int ms);
