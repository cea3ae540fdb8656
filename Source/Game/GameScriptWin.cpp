// GameScriptWin: the scripted game's key transitions sent as real keyboard input
// (SendInput with scan codes), so that they travel the library's own keyboard path.
// Belongs to the test-only MorvaneGameScripted program.
#include <windows.h>

#include "GameScript.h"

void GameScript_SendKey(int code, bool down) {
  // DirectInput codes are scan codes; 0x80 and above are the extended keys (the arrows).
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = (WORD)(code & 0x7F);
  input.ki.dwFlags = KEYEVENTF_SCANCODE;
  if (code & 0x80) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}
