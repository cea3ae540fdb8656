// FakeLibrary: the recording stand-in of Morvane.h (see FakeLibrary.h), plus the calls
// the game's programs supply: GameSleep (it advances the stand-in's clock),
// GameScript_SendKey (it presses the stand-in's keys at once) and GameScript_WaitForShot
// (it only records the frame).
#include "FakeLibrary.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>

#include "Game.h"
#include "GameScript.h"
#include "Morvane.h"
#include "ZkRandom.h"

namespace {

// Stands in for the drawing, input, timing and random calls with one shared state: a call appends
// its name and arguments to a log, then answers from values a test has set beforehand through the
// fake functions. Nothing is drawn and no real time passes; the clock moves only by SetClock, by
// pumping and by sleeping. Because the state is global, a test calls Reset first, then arranges
// answers, runs the game code and reads the log.
struct FakeState {
  std::vector<LibraryCall> calls;
  std::deque<int> randomQueue;
  // Negative means no default, so an empty queue falls through to the generator.
  int randomDefault = -1;
  std::vector<int> randomMaxes;
  std::map<int, bool> keys;
  int clock = 0;
  int frameStep = 0;
  int initResult = 0;
  // Negative means pumping never ends the program; 0 means the next pump already does.
  int pumpsLeft = -1;
  int nextHandle = 1000;
};

FakeState g_Fake;

void Record(const char *name, std::initializer_list<double> args, const std::string &text = "") {
  g_Fake.calls.push_back(LibraryCall{name, std::vector<double>(args), text});
}

std::string Format(const char *format, va_list args) {
  // Longer text is cut to 2047 characters, so the log holds the shortened form.
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

}  // namespace

namespace fake {

// Reseeding with a fixed seed makes generator draws repeat from test to test.
void Reset() {
  g_Fake = FakeState();
  Mt19937Seed(1);
}

// A live reference: later calls grow it and ClearCalls empties it, so copy it to compare two
// moments.
const std::vector<LibraryCall> &Calls() { return g_Fake.calls; }

// Clears only what was recorded; queued random values, keys, clock and the next handle carry on.
void ClearCalls() {
  g_Fake.calls.clear();
  g_Fake.randomMaxes.clear();
}

std::vector<LibraryCall> CallsNamed(const std::string &name) {
  std::vector<LibraryCall> out;
  for (const LibraryCall &call : g_Fake.calls) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

int CountCalls(const std::string &name) { return (int)CallsNamed(name).size(); }

std::vector<std::string> CallNames(std::initializer_list<const char *> skip) {
  std::vector<std::string> out;
  for (const LibraryCall &call : g_Fake.calls) {
    bool skipped = false;
    for (const char *s : skip) skipped = skipped || call.name == s;
    if (!skipped) out.push_back(call.name);
  }
  return out;
}

// Adds behind values still queued. They are returned as given, without being held to the caller's
// maximum.
void QueueRandom(const std::vector<int> &values) {
  for (int v : values) g_Fake.randomQueue.push_back(v);
}

void SetRandomDefault(int value) { g_Fake.randomDefault = value; }

const std::vector<int> &RandomMaxes() { return g_Fake.randomMaxes; }

void ClearRandomMaxes() { g_Fake.randomMaxes.clear(); }

void SetKey(int code, bool down) { g_Fake.keys[code] = down; }

bool KeyDown(int code) { return g_Fake.keys[code]; }

void SetClock(int ms) { g_Fake.clock = ms; }

int Clock() { return g_Fake.clock; }

void SetFrameStep(int ms) { g_Fake.frameStep = ms; }

void SetInitResult(int result) { g_Fake.initResult = result; }

// Lets n pumps succeed, then fails each one after: with n = 2 the results are 0, 0, -1, -1.
void EndAfterPumps(int n) { g_Fake.pumpsLeft = n; }

}  // namespace fake

// Opaque alpha, then red, green and blue: (255, 128, 0) gives 0xFFFF8000. Components must lie in 0
// to 255, since nothing masks them. Nothing is logged, so tests can build expected colours with
// it.
unsigned int FakeColour(int red, int green, int blue) {
  return 0xFF000000u | (unsigned int)red << 16 | (unsigned int)green << 8 | (unsigned int)blue;
}

// --- Morvane.h ------------------------------------------------------------------------------

int InitLibrary() {
  Record("InitLibrary", {});
  return g_Fake.initResult;
}

int EndLibrary() {
  Record("EndLibrary", {});
  return 0;
}

int PumpMessages() {
  Record("PumpMessages", {});
  // Adding as unsigned and masking the top bit wraps the clock to 0 without signed overflow:
  // 0x7FFFFFFF plus 16 becomes 15. The step is applied even on the pump that reports the end.
  g_Fake.clock = (int)(((unsigned int)g_Fake.clock + (unsigned int)g_Fake.frameStep) & 0x7FFFFFFFu);
  if (g_Fake.pumpsLeft == 0) return -1;
  if (g_Fake.pumpsLeft > 0) g_Fake.pumpsLeft--;
  return 0;
}

int ChangeWindowMode(int windowMode) {
  Record("ChangeWindowMode", {(double)windowMode});
  return 0;
}

// Reading the clock does not advance it, so a loop waiting for time must also pump or sleep.
int QueryNowMilliCount() {
  Record("QueryNowMilliCount", {});
  return g_Fake.clock;
}

int DrawRandomInt(int max) {
  g_Fake.randomMaxes.push_back(max);
  int value;
  // Queued values come first, then the default, then the generator. The first two draw nothing
  // from the generator, so its sequence stays where it was.
  if (!g_Fake.randomQueue.empty()) {
    value = g_Fake.randomQueue.front();
    g_Fake.randomQueue.pop_front();
  } else if (g_Fake.randomDefault >= 0) {
    value = g_Fake.randomDefault;
  } else {
    // The library's mapping of one generator output onto [0, max].
    const int64_t draw = (int64_t)Mt19937Next();
    // Scales a 32-bit output by max + 1 and keeps the upper half: for max 5, 0x80000000 * 6 >> 32
    // is 3, and the largest output gives 5. The 64-bit product is needed to hold this.
    value = (int)((draw * ((int64_t)max + 1)) >> 32);
  }
  // Logged after the choice because the entry carries the result as well as the maximum.
  Record("DrawRandomInt", {(double)max, (double)value});
  return value;
}

int TestKeyDown(int keyCode) {
  Record("TestKeyDown", {(double)keyCode});
  return g_Fake.keys[keyCode] ? 1 : 0;
}

int SelectDrawScreen(int screen) {
  Record("SelectDrawScreen", {(double)screen});
  return 0;
}

int ClearCurrentDrawScreen(const struct tagRECT *clearRect) {
  // Only whether a rectangle was passed is kept, not its coordinates.
  Record("ClearCurrentDrawScreen", {clearRect == nullptr ? 0.0 : 1.0});
  return 0;
}

int FlipScreen() {
  Record("FlipScreen", {});
  return 0;
}

int SetBlendModeState(int mode, int parameter) {
  Record("SetBlendModeState", {(double)mode, (double)parameter});
  return 0;
}

int DrawRectangle(int x1, int y1, int x2, int y2, unsigned int colour, int fill) {
  Record("DrawRectangle", {(double)x1, (double)y1, (double)x2, (double)y2, (double)colour, (double)fill});
  return 0;
}

int DrawCircleShape(int x, int y, int radius, unsigned int colour, int fill, int thickness) {
  Record("DrawCircleShape",
         {(double)x, (double)y, (double)radius, (double)colour, (double)fill, (double)thickness});
  return 0;
}

int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill) {
  Record("DrawTriangleShape", {(double)x1, (double)y1, (double)x2, (double)y2, (double)x3, (double)y3,
                               (double)colour, (double)fill});
  return 0;
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int flipX, int flipY) {
  Record("DrawGraphRotated", {(double)x, (double)y, scale, angle, (double)graph, (double)trans,
                              (double)flipX, (double)flipY});
  return 0;
}

int LoadGraphFile(const char *fileName, int flag) {
  Record("LoadGraphFile", {(double)flag}, fileName);
  // Handles are never reused before a Reset, so each loaded image can be told apart in later draw
  // entries.
  return g_Fake.nextHandle++;
}

int LoadDividedGraph(const char *fileName, int partCount, int columns, int rows, int partWidth,
                     int partHeight, int *handles, int flag) {
  Record("LoadDividedGraph", {(double)partCount, (double)columns, (double)rows, (double)partWidth,
                              (double)partHeight, (double)flag},
         fileName);
  // The caller's array must hold partCount entries. Parts get consecutive handles: after one
  // LoadGraphFile took 1000, four parts get 1001 to 1004.
  for (int i = 0; i < partCount; i++) handles[i] = g_Fake.nextHandle++;
  return 0;
}

unsigned int MakeScreenColorCode(int red, int green, int blue) {
  Record("MakeScreenColorCode", {(double)red, (double)green, (double)blue});
  return FakeColour(red, green, blue);
}

int DrawFormatText(int x, int y, unsigned int colour, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The finished text is logged rather than the format, so tests compare what a player would read.
  const std::string text = Format(format, args);
  va_end(args);
  Record("DrawFormatText", {(double)x, (double)y, (double)colour}, text);
  return 0;
}

int DrawFormatTextScaled(int x, int y, double scaleX, double scaleY, unsigned int colour,
                         const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  Record("DrawFormatTextScaled", {(double)x, (double)y, scaleX, scaleY, (double)colour}, text);
  return 0;
}

// --- Calls the game's programs supply ------------------------------------------------------------

void GameSleep(int ms) {
  Record("GameSleep", {(double)ms});
  g_Fake.clock = (int)(((unsigned int)g_Fake.clock + (unsigned int)ms) & 0x7FFFFFFFu);
}

void GameScript_SendKey(int code, bool down) {
  Record("SendKey", {(double)code, down ? 1.0 : 0.0});
  // Writes the same map TestKeyDown reads, so the game sees the key on its next check, without a
  // pump.
  g_Fake.keys[code] = down;
}

void GameScript_WaitForShot(int frameIndex) { Record("WaitForShot", {(double)frameIndex}); }

// A fixed answer that leaves no log entry.
double GameScript_ProcessSeconds() { return -1.0; }
