// A library program for the waiting-play test (ZkSoundWaitingPlayTest): it starts the library
// in window mode with the sound output as a program has it, loads a sound file loaded whole
// and the same file streamed (a loop range makes it stream), and runs rounds of a waiting play
// (play type 0) on a thread of its own while the main thread tests the Sound every half
// millisecond until it plays, then stops it, moves it, or runs frames until the play returns.
//   ZkSoundWaitingPlay <sound file> <rounds> [switch] [two=<rounds>] [hold]
// With "switch" another window of the program takes the activation in some rounds: before the
// play starts (the play from the other thread plays at once all the same) or while the Sound
// plays (paused, it counts as playing); the library's window is active again before the round
// waits for the play's end.
// With "two=N", N rounds follow in which two waiting plays run at once, each on a thread of its
// own, on two Sounds (the file loaded whole twice, or whole and streamed); with "switch" the
// window is switched away before the plays, between them (the first seen playing) or while
// both play, and made active again while both wait, by the main thread's own dispatch or by
// the library's frame pump, which holds the main thread until the activation is back.
// A watchdog ends the program with code 3 when a round makes no progress for 10 seconds
// (a play that does not start, or does not return), after printing where the round stood;
// with "hold" it prints that and then waits, so that the threads can be looked at.
// Exit codes: 0 every round passed; 1 a round went wrong (printed); 3 a round hung; 200 a bad
// argument; 201 the start failed; 203 the file did not load.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Morvane.h"

namespace {

std::atomic<int> g_round{0};
std::atomic<int> g_phase{0};
std::atomic<int> g_progress{0};
bool g_hold = false;

// A waiting play on a thread of its own: the Sound it plays and its result (-2 until it has
// returned).
struct Play {
  std::atomic<int> sound{-1};
  std::atomic<int> result{-2};
  HANDLE thread = nullptr;
};
Play g_plays[2];
std::atomic<int> g_playsInRound{1};
std::atomic<int>& g_result = g_plays[0].result;

const char* const kPhases[] = {"loading",
                               "waiting for the play to start",
                               "stopping",
                               "moving",
                               "running frames",
                               "waiting for the play to return",
                               "joining the play's thread",
                               "ending",
                               "deactivating the window",
                               "activating the window",
                               "waiting for the second play to start",
                               "activating the window through the frame pump"};

DWORD WINAPI Watchdog(LPVOID) {
  int seen = -1;
  int still = 0;
  for (;;) {
    Sleep(100);
    const int now = g_progress.load();
    if (now != seen) {
      seen = now;
      still = 0;
      continue;
    }
    if (++still < 100) continue;
    std::printf("hung: process %lu, round %d, %s", static_cast<unsigned long>(GetCurrentProcessId()), g_round.load(),
                kPhases[g_phase.load()]);
    for (int i = 0; i < g_playsInRound.load(); i++) {
      std::printf(", play %d (Sound %08x) %s", i + 1, unsigned(g_plays[i].sound.load()),
                  g_plays[i].result.load() == -2 ? "has not returned" : "has returned");
    }
    std::printf("\n");
    std::fflush(stdout);
    if (g_hold) {
      for (;;) Sleep(1000);
    }
    ExitProcess(3);
  }
}

DWORD WINAPI WaitingPlay(LPVOID parameter) {
  Play* play = static_cast<Play*>(parameter);
  play->result = PlaySoundHandle(play->sound.load(), 0, 1);
  return 0;
}

bool StartPlay(Play* play, int sound) {
  play->sound = sound;
  play->result = -2;
  play->thread = CreateThread(nullptr, 0, WaitingPlay, play, 0, nullptr);
  return play->thread != nullptr;
}

// Tests the Sound every half millisecond (below) until it plays or its play has returned:
// true when it was seen playing.
void HalfMs();
bool SeenPlaying(const Play& play) {
  while (play.result == -2) {
    if (CheckSoundPlaying(play.sound) == 1) return true;
    HalfMs();
  }
  return false;
}

// Another window of the program, on a thread of its own with its own message loop, that takes
// the activation from the library's window and gives it back when asked (as when a player
// switches to another program and back).
std::atomic<HWND> g_other{nullptr};
std::atomic<int> g_switchTo{0};  // 1 the other window, 2 the library's, 0 done

DWORD WINAPI OtherWindow(LPVOID) {
  HWND other = CreateWindowW(L"STATIC", L"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  g_other = other;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    const int to = g_switchTo.exchange(0);
    if (to == 1) SetForegroundWindow(other);
    if (to == 2) SetForegroundWindow(static_cast<HWND>(QueryMainWindow()));
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

// Dispatches the main thread's messages (the library's pump would hold while the window is
// inactive) until the library's window is `active` or two seconds have passed.
bool DispatchUntil(int active) {
  for (int i = 0; i < 2000 && IsWindowActive() != active; i++) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (IsWindowActive() != active) Sleep(1);
  }
  return IsWindowActive() == active;
}

bool SwitchTo(int to) {
  g_switchTo = to;
  return DispatchUntil(to == 1 ? 0 : 1);
}

// Half a millisecond without giving the thread up for long.
void HalfMs() {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    SwitchToThread();
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 2000 < frequency.QuadPart);
}

int Fail(int round, const char* what) {
  std::printf("round %d: %s\n", round, what);
  std::fflush(stdout);
  return 1;
}

// Waits, testing the Sounds and with frames when asked, until the plays of the round have
// returned; the streamed Sound, which loops until it is stopped, is stopped after a while.
// False when the library was asked to end.
bool WaitForPlays(int plays, int streamed, bool frames) {
  const DWORD waitStart = GetTickCount();
  for (;;) {
    bool all = true;
    for (int i = 0; i < plays; i++) {
      const Play& p = g_plays[i];
      if (p.result != -2) continue;
      all = false;
      if (p.sound == streamed && GetTickCount() - waitStart > 60) StopSoundHandle(p.sound);
      CheckSoundPlaying(p.sound);
    }
    if (all) return true;
    if (frames && PumpMessages() != 0) return false;
    Sleep(1);
  }
}

// Joins the round's play threads and checks what they returned: 0 when all is well.
int JoinPlays(int round, int plays) {
  int failed = 0;
  for (int i = 0; i < plays; i++) {
    Play& p = g_plays[i];
    WaitForSingleObject(p.thread, INFINITE);
    CloseHandle(p.thread);
    p.thread = nullptr;
    if (p.result != 0) failed = Fail(round, i == 0 ? "the play did not return 0" : "the second play did not return 0");
    if (CheckSoundPlaying(p.sound) != 0) failed = Fail(round, "the Sound still plays after its waiting play returned");
  }
  return failed;
}

// A round of two waiting plays at once on two Sounds, each on a thread of its own. With
// switching the window goes inactive before the plays (when 0), between them (1: the first
// seen playing) or while both play (2), and is made active again while both wait: in the
// rounds with frames through the library's frame pump, which holds the main thread until the
// activation is back, else by the main thread's own dispatch.
int TwoPlayRound(int round, int first, int second, int streamed, bool switching) {
  const int when = switching ? round % 3 : -1;
  const bool frames = (round / 6) % 2 == 0;
  g_playsInRound = 2;
  if (when == 0) {
    g_phase = 8;
    if (!SwitchTo(1)) return Fail(round, "the library's window did not become inactive");
  }
  if (!StartPlay(&g_plays[0], first)) return Fail(round, "no thread");
  g_phase = 1;
  // A play that ends before it is seen is no fault here: the plays are meant to overlap,
  // which the second play's start makes sure of while the first still waits or not.
  SeenPlaying(g_plays[0]);
  g_progress++;
  if (when == 1) {
    g_phase = 8;
    if (!SwitchTo(1)) return Fail(round, "the library's window did not become inactive");
  }
  if (!StartPlay(&g_plays[1], second)) return Fail(round, "no thread");
  g_phase = 10;
  SeenPlaying(g_plays[1]);
  g_progress++;
  if (when == 2) {
    g_phase = 8;
    if (!SwitchTo(1)) return Fail(round, "the library's window did not become inactive");
  }
  if (when >= 0) {
    if (frames) {
      g_phase = 11;
      g_switchTo = 2;
      if (PumpMessages() != 0) return Fail(round, "the library was asked to end");
      if (!DispatchUntil(1)) return Fail(round, "the library's window did not become active again");
    } else {
      g_phase = 9;
      if (!SwitchTo(2)) return Fail(round, "the library's window did not become active again");
    }
  }
  g_progress++;
  g_phase = 5;
  if (!WaitForPlays(2, streamed, frames)) return Fail(round, "the library was asked to end");
  g_phase = 6;
  return JoinPlays(round, 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 200;
  const int rounds = std::atoi(argv[2]);
  bool switching = false;
  int twoRounds = 0;
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "hold") == 0) g_hold = true;
    if (std::strcmp(argv[i], "switch") == 0) switching = true;
    if (std::strncmp(argv[i], "two=", 4) == 0) twoRounds = std::atoi(argv[i] + 4);
  }
  if (rounds < 0 || twoRounds < 0 || rounds + twoRounds <= 0) return 200;
  // The file device of the test machines appends what is played: each run starts it anew.
  if (const char* device = std::getenv("MORVANE_SOUND_FILE")) DeleteFileA(device);
  // A window and the sound output; no graphics, which the rounds do not use (a faster start).
  ChangeWindowMode(1);
  SetLibraryStartupSwitches(0, 1, 0, 0);
  if (InitLibrary() != 0) return 201;
  const int whole = LoadSoundFileToHandle(argv[1], 1);
  const int whole2 = LoadSoundFileToHandle(argv[1], 1);
  const int streamed = LoadSoundFileToHandle(argv[1], 1);
  if (whole < 0 || whole2 < 0 || streamed < 0) return 203;
  // A loop range over the first 50 ms: the Sound streams from then on, and loops there until stopped.
  if (SetSoundLoopRangeTime(0, 50, streamed) != 0) return 203;
  std::printf("the window is %s after the start\n", IsWindowActive() ? "active" : "inactive");
  if (switching) {
    if (CreateThread(nullptr, 0, OtherWindow, nullptr, 0, nullptr) == nullptr) return 200;
    while (g_other.load() == nullptr) Sleep(1);
    if (!SwitchTo(2)) return Fail(-1, "the library's window did not become active");
  }
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  if (watchdog == nullptr) return 200;
  int failed = 0;
  int unseen = 0;
  for (int round = 0; round < rounds && failed == 0; round++) {
    g_round = round;
    g_phase = 0;
    g_progress++;
    g_playsInRound = 1;
    const int h = (round / 4) % 2 == 0 ? whole : streamed;
    const int then = round % 4;
    const bool frames = (round / 8) % 2 == 0;
    // With switching, in a third of the rounds the window is inactive when the play starts, in
    // another third it is deactivated while the Sound plays; it is active again afterwards.
    const int inactive = switching ? (round / 16) % 3 : 0;
    if (inactive == 1) {
      g_phase = 8;
      if (!SwitchTo(1)) return Fail(round, "the library's window did not become inactive");
    }
    if (!StartPlay(&g_plays[0], h)) return Fail(round, "no thread");
    g_phase = 1;
    const bool started = SeenPlaying(g_plays[0]);
    g_progress++;
    // The main thread may not run at all while a short Sound plays on a loaded machine, so a
    // round whose play was not seen is counted, and only a play that is seen in few rounds
    // fails: a play that returns without playing is missed in every round.
    if (!started) {
      std::printf("round %d: the play returned before it was seen playing\n", round);
      if (++unseen > rounds / 8) failed = Fail(round, "the plays returned before they were seen playing in too many rounds");
    }
    if (inactive == 2) {
      g_phase = 8;
      if (!SwitchTo(1)) return Fail(round, "the library's window did not become inactive");
      if (CheckSoundPlaying(h) != 1 && g_result == -2) failed = Fail(round, "paused, the Sound does not count as playing");
    }
    if (then == 1) {
      g_phase = 2;
      if (StopSoundHandle(h) != 0) failed = Fail(round, "the stop failed");
    } else if (then == 2) {
      g_phase = 3;
      if (SetSoundCurrentPosition(0, h) != 0) failed = Fail(round, "the move failed");
    }
    if (inactive != 0) {
      g_phase = 9;
      if (!SwitchTo(2)) return Fail(round, "the library's window did not become active again");
    }
    if (then == 3) {
      g_phase = 4;
      for (int frame = 0; frame < 3; frame++) PumpMessages();
      StopSoundHandle(h);
    }
    g_progress++;
    // Tests until the play returns, with frames (PumpMessages) in half the rounds.
    g_phase = 5;
    if (!WaitForPlays(1, streamed, frames)) return Fail(round, "the library was asked to end");
    g_phase = 6;
    if (JoinPlays(round, 1) != 0) failed = 1;
  }
  for (int round = 0; round < twoRounds && failed == 0; round++) {
    g_round = rounds + round;
    g_phase = 0;
    g_progress++;
    const int second = (round / 3) % 2 == 0 ? whole2 : streamed;
    failed = TwoPlayRound(rounds + round, whole, second, streamed, switching);
  }
  g_phase = 7;
  g_progress++;
  DeleteHandle(whole);
  DeleteHandle(whole2);
  DeleteHandle(streamed);
  EndLibrary();
  if (failed == 0) std::printf("%d rounds of one play and %d of two passed\n", rounds, twoRounds);
  std::fflush(stdout);
  return failed;
}
