// The game's entry point. The program takes no options: WinMain ignores its arguments
// and runs the game (Game.cpp). It also supplies the frame loop's one platform call, the
// frame wait.
// In the test-only scripted build (MORVANE_GAME_SCRIPTED) the command line names the key
// script instead (GameScript.h).
#include <windows.h>

#include "Game.h"

#if defined(MORVANE_GAME_SCRIPTED)
#include "GameScript.h"
#endif

void GameSleep(int ms) {
  if (ms > 0) Sleep((DWORD)ms);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
#if defined(MORVANE_GAME_SCRIPTED)
  if (GameScript_Load(commandLine) != 0) return -1;
#else
  (void)commandLine;
#endif
  return RunGame();
}
