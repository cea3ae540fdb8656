// A recording stand-in for the library's public calls (Morvane.h), linked into the game's
// rule tests in place of the library. Every call is recorded with its arguments; draws,
// keys, the clock and the life-cycle results are set by the test. Random draws come from a
// queue the test fills and, once it is empty, from the library's own generator (ZkRandom),
// so the pattern pickers, which redraw until a value differs, never spin forever.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

struct LibraryCall {
  std::string name;
  std::vector<double> args;  // numeric arguments in order (colour codes included)
  std::string text;          // the file name, or the formatted text
};

namespace fake {

// Forgets every call and setting: keys up, clock 0, generator seeded with 1, results 0.
void Reset();

const std::vector<LibraryCall> &Calls();
void ClearCalls();
std::vector<LibraryCall> CallsNamed(const std::string &name);
int CountCalls(const std::string &name);
// The names of the recorded calls, in order, leaving out those in `skip`.
std::vector<std::string> CallNames(std::initializer_list<const char *> skip = {});

// Answers for the next DrawRandomInt calls, in order (not clamped to their ranges).
void QueueRandom(const std::vector<int> &values);
// Makes every draw answer `value` once the queue is empty (-1: the generator again).
void SetRandomDefault(int value);
// The max argument of every DrawRandomInt call since the last reset or clear.
const std::vector<int> &RandomMaxes();
void ClearRandomMaxes();

void SetKey(int code, bool down);
bool KeyDown(int code);

// QueryNowMilliCount's value; PumpMessages advances it by the frame step.
void SetClock(int ms);
int Clock();
void SetFrameStep(int ms);

void SetInitResult(int result);
// PumpMessages answers -1 from its (n + 1)-th call on; a negative n never.
void EndAfterPumps(int n);

}  // namespace fake

// The colour code the stand-in gives, as the library does with hardware drawing.
unsigned int FakeColour(int red, int green, int blue);
