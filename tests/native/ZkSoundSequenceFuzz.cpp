// libFuzzer target for sequences of Sound calls: the input chooses a sound file's bytes and a
// sequence of the calls a program makes with a Sound (plays of every play type and top flag,
// stops, the pause of all Sounds and its resume, moves by position and by time to anywhere
// including the ends and around the loop points, loops set by call and by the file, the
// frequency, volume and pan, and the frames mixed between the calls, with or without the
// stream step after every 10 ms), runs it on the file loaded whole and on the file loaded as
// a stream, and stops on the first output frame, position, playing state or result that
// differs. Both take their samples from one decoder, so the whole Sound is the stream's
// oracle. The differences Morvane.h states are allowed (Compare names each).
//
// Input: byte 0 is the length L of the script, bytes 1 .. L the script, the rest the file.
// Script byte 0 holds the options:
//   bit 0  the output runs at the file's rate (else at 48000 Hz);
//   bit 1  the stream keeps the file's own loop (a smpl chunk), which the whole Sound is
//          then given by call before anything else;
//   bit 2  a loop text beside the file: the next two bytes place its start and end in 256ths
//          of the length (the stream is loaded with them as LoadSoundFileToHandle does, the
//          whole Sound is given them by call);
//   bit 3  a second thread plays a second Sound of the file (loaded the same way, silent) with
//          play type 0 and the other types, tests and stops it, while the calls run;
//   bit 4  the second thread does so with the Sound of the calls itself: what is heard then
//          depends on the two threads' timing, and only that every call returns (the waiting
//          plays on both threads among them) and that nothing else goes wrong is checked.
// Then calls, one byte each (its value modulo kOps) with the bytes they take:
//   0 play (byte: bits 0-1 the play type 0, 1, 3 or 2, the rest modulo 3 the top flag)
//   1 stop   2 pause all   3 resume all
//   4 SetSoundCurrentPosition (target)   5 SetSoundPlayTime (target)
//   6 SetSoundLoopRangeSamples (two targets; the start's kind 9 is -1)
//   7 frequency (byte: a table)   8 volume (byte: a table)   9 pan (byte: a table)
//   10 mix with the stream step every 10 ms, 11 mix without it, at most 10 ms (two bytes,
//      low first: frames / 8)
//   12 one stream step   13 delete
//   14 SetSoundCurrentPosition at any byte (target, a byte: the bytes past the frame's first,
//      up to a frame and a half)   15 SetSoundPlayTime (two bytes, high first: milliseconds)
//   16 SetSoundLoopPointSample (target; kind 9 removes)   17 SetSoundLoopJumpSample (the same)
//   18 SetSoundLoopPointTime   19 SetSoundLoopJumpTime (two bytes each: milliseconds, 0xFFFF
//      removes)   20 SetSoundLoopRangeTime (two times; a start of 0xFFFF is -1)
//   21 frequency in Hz (two bytes, high first, times 4)   22 play with any play type (a byte,
//      signed) and top flag (a byte, signed)
// A target is a frame: a kind byte and an offset byte (kinds 6 and 7 take a second one): the
// start, the end, before the end, around the loop start or end, a fraction of the length, a
// frame given outright, or past the end (see Target); the loop setters' kind 9 is -1.
// The output of one input is bounded (kMaxFrames frames per Sound); a waiting play mixes
// through the message pump until its Sound ends or the bound is reached, where the pump
// reports the library's end.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostSupport.h"
#include "ZkOggTestSupport.h"
#include "ZkSound.h"
#include "ZkSoundFuzzSetup.h"
#include "ZkSoundOgg.h"
#include "ZkSoundPublicPath.h"
#include "ZkSoundTestSupport.h"

namespace {

constexpr int kOps = 23;
// At most 12 s of output per Sound.
constexpr int64_t kMaxFrames = 12 * 48000;

int g_OutputRate = 0;

// Whether the file loaded whole is a Sound of its samples in memory: a file of more than 180 s
// (such as a few seconds of sound whose header claims a rate below 8 Hz) streams loaded whole
// too (Morvane.h), and a loop position set by call then leaves it playing as a stream.
bool g_WholeNormal = true;

// Where mixed frames go while a side runs, and how many more it may mix.
struct Recorder {
  std::vector<int16_t>* heard = nullptr;
  int64_t budget = 0;
};
Recorder g_Recorder;

struct Loop {
  int64_t start = -1;
  int64_t end = -1;
};

// Whether the stream side may have looped through its end (Morvane.h: a stream that has looped
// through its end, since it was last played from the top or moved, starts from its beginning
// when it is played where it stands without looping), as seen from here: in looping play
// without a loop start, the frames its ring plays in a piece of the mix (at the ring's rate)
// reach the end (the loop's end, else the Sound's) from where it stands. At most two frames
// early; the library's own flag plays no part.
struct EndWatch {
  int sound = -1;  // the stream side's Sound; -1 none
  const Loop* loop = nullptr;
  int64_t total = 0;
  bool looping = false;  // its last play that was taken looped
  bool reached = false;
};
EndWatch g_EndWatch;

// Before a piece of `frames` output frames is mixed.
void WatchForTheEnd(int64_t frames) {
  EndWatch& w = g_EndWatch;
  if (w.sound < 0 || !w.looping || w.reached || w.loop->start >= 0) return;
  const SoundRecord* r = GetLoadedSoundRecord(w.sound);
  if (r == nullptr || r->kind != 1 || r->format.nBlockAlign == 0) return;
  const SOUNDBUFFER& ring = r->copies[0];
  if (!ring.valid || !ring.playing) return;
  const int64_t at = GetSoundCurrentPosition(w.sound) / r->format.nBlockAlign;
  const int64_t end = w.loop->end >= 0 ? w.loop->end : w.total;
  const double rate = ring.frequency > 0 ? double(ring.frequency) : double(r->format.nSamplesPerSec);
  if (double(frames) * rate / g_OutputRate + 2 >= double(end - at)) w.reached = true;
}

// The second thread (options bits 3 and 4): set on that thread; told to end.
thread_local bool t_SecondThread = false;
std::atomic<bool> g_SecondEnd{false};

void Mix(int64_t frames, bool step) {
  frames = std::min(frames, g_Recorder.budget);
  g_Recorder.budget -= frames;
  const int piece = g_OutputRate / 100;
  for (int64_t done = 0; done < frames; done += piece) {
    WatchForTheEnd(std::min<int64_t>(piece, frames - done));
    const std::vector<int16_t> out = MixInt16(int(std::min<int64_t>(piece, frames - done)));
    g_Recorder.heard->insert(g_Recorder.heard->end(), out.begin(), out.end());
    if (step) ProcessAllStreamSounds();
  }
}

}  // namespace

// The message pump of a waiting play: 10 ms of output with the stream step, until the bound
// of the input is reached (then the library "ends" and the wait returns).
int Library_PumpMessages() {
  // A waiting play on the second thread only waits (the calls' thread mixes); the end of the
  // sequence ends its wait as the library's end would.
  if (t_SecondThread) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return g_SecondEnd ? 1 : 0;
  }
  if (g_Recorder.heard == nullptr || g_Recorder.budget <= 0) return 1;
  Mix(g_OutputRate / 100, true);
  return 0;
}

namespace {

struct Script {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool more() const { return at < n; }
  uint8_t next() { return at < n ? p[at++] : 0; }
};

// What each call left behind, to be compared.
struct Step {
  int op = 0;
  int64_t result = 0;
  int64_t position = 0;
  int playing = 0;
  size_t heardEnd = 0;  // samples heard up to the end of this call
  // For the allowed differences: the play's top flag, whether the Sound played before the
  // call, and whether a move went to the very end of a Sound loaded whole.
  int top = 0;
  int playingBefore = 0;
  bool moveToEnd = false;
  bool movePending = false;  // a stream moved while it did not play, not played since
  bool tail = false;         // a stream that has played its last frame, not yet stopped
  bool startsOver = false;   // a stream that may have looped through its end, played once
  bool resumeRefused = false;  // a stream moved while paused whose decoder refuses the place
  bool loopStartRefused = false;  // a stream with a loop whose decoder refuses the loop start
  bool tooFast = false;  // a stream whose ring plays faster than its refill can follow
};

struct Trace {
  int sound = -1;
  int64_t total = 0;
  int rate = 0;
  int bits = 0;
  bool ended = false;  // the sequence stopped at a difference the header states
  std::vector<Step> steps;
  std::vector<int16_t> heard;
};

const int kFrequencies[] = {-1, 0, 1, 7, 8000, 22050, 44100, 48000, 96000, 11025, 0x7FFFFFFF, 100};
const int kVolumes[] = {10000, 9000, 7000, 0, 5000, 9999};
const int kPans[] = {0, -10000, 10000, 3000, -2500, 20000};

// A frame chosen by the script: a kind byte (modulo 9) and an offset byte d; `loop` is the
// loop in force (none: the middle third). 0 the start, 1 the end, 2 d + 1 frames before the
// end, 3 and 4 within 128 frames of the loop start and end, 5 d 256ths of the length, 6 the
// frame given by d and the next byte (high byte first), 7 the same in steps of 16 frames,
// 8 d + 1 frames past the end.
int64_t Target(Script& s, int64_t total, const Loop& loop) {
  const int kind = s.next() % 9;
  const int d = s.next();
  const int64_t loopStart = loop.start >= 0 ? loop.start : total / 3;
  const int64_t loopEnd = loop.end >= 0 ? loop.end : total * 2 / 3;
  switch (kind) {
    case 0: return 0;
    case 1: return total;
    case 2: return total - 1 - d;
    case 3: return loopStart + d - 128;
    case 4: return loopEnd + d - 128;
    case 5: return total * d / 256;
    case 6: return int64_t(d << 8 | s.next());
    case 7: return int64_t(d << 8 | s.next()) * 16;
    default: return total + 1 + d;
  }
}

// A loop setter's sample: a target, or -1 (kind 9, which removes the position).
int64_t LoopSample(Script& s, int64_t total, const Loop& loop) {
  if (s.more() && s.p[s.at] % 10 == 9) {
    s.next();
    s.next();
    return -1;
  }
  return Target(s, total, loop);
}

// Two bytes, high first.
int Word(Script& s) {
  const int high = s.next();
  return high << 8 | s.next();
}

bool IsMove(int op) { return op == 4 || op == 5 || op == 14 || op == 15; }

int LoadSide(const uint8_t* file, size_t size, int createType, bool fileLoop, const Loop& text) {
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.createType = createType;
  param.ignoreFileLoopTags = fileLoop ? 0 : 1;
  if (text.start >= 0) {
    param.loopStartSample = text.start;
    param.loopEndSample = text.end;
  }
  return LoadSoundFromMemImage(&param, 1, -1, file, size, 1, -1, 0, 0);
}

// The fastest a stream is followed by its refill: its ring played at most this many times its
// own rate (Morvane.h).
constexpr int64_t kStreamSpeedLimit = 16;

// Whether a stream's ring plays faster than that.
bool RingTooFast(int sound) {
  const SoundRecord* r = GetLoadedSoundRecord(sound);
  if (r == nullptr || r->kind != 1) return false;
  const SOUNDBUFFER& ring = r->copies[0];
  return ring.valid && ring.frequency > 0 && int64_t(ring.frequency) > kStreamSpeedLimit * r->format.nSamplesPerSec;
}

int BlockAlign(int sound) {
  const SoundRecord* r = GetLoadedSoundRecord(sound);
  return r != nullptr ? r->format.nBlockAlign : 0;
}

// Runs the script on one Sound. `stream` is the side loaded as a stream; `whole` is given the
// loop the stream took from the file (or its loop text) by call.
// Whether the file's decoder refuses to move a stream to this place (bytes), asked of a stream
// of its own moved while it plays, outside the sequence (nothing is mixed).
bool DecoderRefuses(const uint8_t* file, size_t fileSize, int64_t position) {
  const int probe = LoadSide(file, fileSize, 2, false, Loop{});
  if (probe < 0) return false;
  const bool refused =
      PlaySoundHandle(probe, SOUND_PLAY_BACK, 1) == 0 && SetSoundCurrentPosition(position, probe) == -1;
  DeleteHandle(probe);
  return refused;
}

// The second thread: plays the Sound (with play type 0 most often, which waits until it has
// ended), tests and stops it, until the sequence ends.
void SecondThread(int sound, uint32_t seed, std::atomic<bool>* done) {
  t_SecondThread = true;
  uint32_t x = seed;
  while (!g_SecondEnd) {
    x = x * 1103515245u + 12345u;
    const uint32_t what = (x >> 16) % 8;
    const int top = int((x >> 24) % 3);
    if (what < 3) {
      PlaySoundHandle(sound, SOUND_PLAY_WAIT, top);
    } else if (what == 3) {
      PlaySoundHandle(sound, SOUND_PLAY_BACK, top);
    } else if (what == 4) {
      PlaySoundHandle(sound, SOUND_PLAY_LOOP, top);
    } else if (what < 7) {
      CheckSoundPlaying(sound);
    } else {
      StopSoundHandle(sound);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  *done = true;
}

// Ends the second thread: its waiting play returns at its next test of the library's end (or
// when its Sound stops). A play that does not return within seconds is a fault.
void EndSecondThread(std::thread* second, std::atomic<bool>* done, int sound) {
  g_SecondEnd = true;
  for (int i = 0; i < 10000 && !*done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!*done) {
    std::fprintf(stderr, "a call on the second thread has not returned after 10 s (Sound %d)\n", sound);
    std::abort();
  }
  second->join();
  g_SecondEnd = false;
}

void RunSide(const uint8_t* script, size_t scriptSize, const uint8_t* file, size_t fileSize, int sound, bool stream,
             const Loop& fileLoop, int secondSound, Trace* t) {
  t->sound = sound;
  t->total = GetSoundTotalSamples(sound, 0);
  t->rate = GetSoundFrequency(sound);
  t->bits = GetLoadedSoundRecord(sound)->format.wBitsPerSample;
  g_Recorder = Recorder{&t->heard, kMaxFrames};
  Loop loop = fileLoop;
  // The stream side's end is watched (not while a second thread plays the same Sound: the
  // comparison is left out then).
  g_EndWatch = EndWatch{};
  if (stream && secondSound != -2) g_EndWatch = EndWatch{sound, &loop, t->total};
  if (!stream && fileLoop.start >= 0) {
    SetSoundLoopPointSample(fileLoop.start, sound, 0);
    if (fileLoop.end >= 0) SetSoundLoopJumpSample(fileLoop.end, sound, 0);
  }
  Script s{script, scriptSize};
  s.next();  // the options
  if (script[0] & 4) {
    s.next();
    s.next();
  }
  bool deleted = false;
  bool wholeIsNormal = g_WholeNormal && fileLoop.start < 0;
  bool movePending = false;
  int64_t pendingPosition = 0;
  bool paused = false;
  // Whether the stream's decoder refuses to go to the start of the loop in force (asked once
  // for each loop).
  auto loopRefused = [&](const Loop& l) {
    return stream && l.start > 0 && DecoderRefuses(file, fileSize, l.start * BlockAlign(sound));
  };
  bool loopStartRefused = loopRefused(loop);
  // A loop position set by call: a Sound loaded whole is made a stream by the first one, stopped
  // where it stood, before the position is set (Morvane.h): the stream is stopped first when the
  // call is one that the Sound loaded whole takes (a sample inside the Sound; a range whose start
  // lies below its end and inside the Sound, its end at most the Sound's end; a range from -1,
  // no loop and its end where the Sound ends, with its end inside the Sound).
  auto stopAsConverted = [&](bool taken) {
    if (stream && wholeIsNormal && taken && !deleted) StopSoundHandle(sound);
  };
  auto inside = [&](int64_t sample) { return sample >= 0 && sample < t->total; };
  auto rangeTaken = [&](int64_t start, int64_t end) {
    return start == -1 ? inside(end) : start < end && inside(start) && end <= t->total;
  };
  auto loopTaken = [&](const Loop& now) {
    wholeIsNormal = false;
    loop = now;
    loopStartRefused = loopRefused(loop);
  };
  // A range set (its end as the loop keeps it): one from -1 to the Sound's length takes the loop
  // away and changes nothing else (a Sound loaded whole stays as it is).
  auto rangeSet = [&](int64_t start, int64_t end, int64_t kept) {
    if (start == -1 && end == t->total) {
      loop = Loop{};
    } else {
      loopTaken(Loop{start, kept});
    }
  };
  // A loop point (point) or jump set to sample; -1 takes it away, which leaves the Sound as it is.
  auto loopEdgeTaken = [&](bool point, int64_t sample) {
    Loop now = loop;
    (point ? now.start : now.end) = sample;
    if (sample != -1) {
      loopTaken(now);
    } else {
      loop = now;
    }
  };
  auto msToSample = [&](int64_t ms) { return t->rate > 0 ? ms * t->rate / 1000 : 0; };
  std::atomic<bool> secondDone{false};
  std::thread second;
  const int secondTarget = secondSound == -2 ? sound : secondSound;
  if (secondSound != -1) {
    second = std::thread(SecondThread, secondTarget, uint32_t(scriptSize * 2654435761u), &secondDone);
  }
  while (s.more()) {
    Step step;
    step.op = s.next() % kOps;
    step.playingBefore = deleted ? -1 : CheckSoundPlaying(sound);
    const bool fastBefore = stream && !deleted && RingTooFast(sound);
    const int align = deleted ? 0 : BlockAlign(sound);
    const bool normal = !deleted && GetLoadedSoundRecord(sound)->kind == 0;
    switch (step.op) {
      case 0:
      case 22: {
        int type = 0;
        if (step.op == 0) {
          const int b = s.next();
          static const int kTypes[] = {SOUND_PLAY_WAIT, SOUND_PLAY_BACK, SOUND_PLAY_LOOP, 2};
          type = kTypes[b & 3];
          step.top = (b >> 2) % 3;
        } else {
          type = int8_t(s.next());
          step.top = int8_t(s.next());
        }
        step.result = PlaySoundHandle(sound, type, step.top);
        if (stream && !deleted && step.result == 0) {
          EndWatch& w = g_EndWatch;
          step.startsOver = w.reached && w.looping && type != SOUND_PLAY_LOOP && step.top != 1;
          if (step.top == 1 || step.startsOver) w.reached = false;
          w.looping = type == SOUND_PLAY_LOOP;
        }
        break;
      }
      case 1: step.result = StopSoundHandle(sound); break;
      case 2: step.result = PauseAllSounds(1); break;
      case 3: step.result = PauseAllSounds(0); break;
      case 4:
      case 5: {
        const int64_t frame = Target(s, t->total, loop);
        // The frame a time lands on: its milliseconds, rounded down, at the Sound's rate.
        const int64_t ms = t->rate > 0 ? frame * 1000 / t->rate : 0;
        const int64_t landing = step.op == 4 ? frame : ms * t->rate / 1000;
        // A Sound loaded whole refuses a move to its very end, where a stream ends at once.
        step.moveToEnd = normal && landing == t->total;
        if (step.op == 4) {
          step.result = SetSoundCurrentPosition(frame * align, sound);
        } else {
          step.result = t->rate > 0 ? SetSoundPlayTime(ms, sound) : -2;
        }
        break;
      }
      case 6: {
        const int64_t start = LoopSample(s, t->total, loop);
        const int64_t end = Target(s, t->total, loop);
        stopAsConverted(rangeTaken(start, end));
        step.result = SetSoundLoopRangeSamples(start, end, sound);
        if (step.result == 0) rangeSet(start, end, end);
        break;
      }
      case 7: step.result = SetSoundFrequency(kFrequencies[s.next() % std::size(kFrequencies)], sound); break;
      case 8: step.result = SetSoundVolume(kVolumes[s.next() % std::size(kVolumes)], sound); break;
      case 9: step.result = SetSoundPan(kPans[s.next() % std::size(kPans)], sound); break;
      case 10:
      case 11: {
        const int lo = s.next();
        const int hi = s.next();
        int64_t frames = int64_t(hi << 8 | lo) * 8 + 1;
        // Without the step a stream plays what its ring held at the last one: its end comes
        // to light, and its tail's silence is written, only at a step. In a program the
        // sound thread runs it every 10 ms: at most that much is mixed so.
        if (step.op == 11) frames = std::min<int64_t>(frames, g_OutputRate / 100);
        Mix(frames, step.op == 10);
        break;
      }
      case 12: step.result = ProcessAllStreamSounds(); break;
      case 14: {
        const int64_t frame = Target(s, t->total, loop);
        const int64_t inside = align > 0 ? s.next() % (align + align / 2) : 0;
        const int64_t position = frame * align + inside;
        step.moveToEnd = normal && align > 0 && position / align == t->total;
        step.result = SetSoundCurrentPosition(position, sound);
        break;
      }
      case 15: {
        const int64_t ms = Word(s);
        step.moveToEnd = normal && msToSample(ms) == t->total;
        step.result = SetSoundPlayTime(ms, sound);
        break;
      }
      case 16:
      case 17: {
        const int64_t sample = LoopSample(s, t->total, loop);
        stopAsConverted(inside(sample));
        step.result = step.op == 16 ? SetSoundLoopPointSample(sample, sound, 0) : SetSoundLoopJumpSample(sample, sound, 0);
        if (step.result == 0) loopEdgeTaken(step.op == 16, sample);
        break;
      }
      case 18:
      case 19: {
        const int word = Word(s);
        const int64_t ms = word == 0xFFFF ? -1 : word;
        stopAsConverted(ms != -1 && inside(msToSample(ms)));
        step.result = step.op == 18 ? SetSoundLoopPointTime(ms, sound, 0) : SetSoundLoopJumpTime(ms, sound, 0);
        if (step.result == 0) loopEdgeTaken(step.op == 18, ms == -1 ? -1 : msToSample(ms));
        break;
      }
      case 20: {
        const int word = Word(s);
        const int64_t start = word == 0xFFFF ? -1 : word;
        const int64_t end = Word(s);
        const int64_t startSample = start == -1 ? -1 : msToSample(start);
        stopAsConverted(start < end && rangeTaken(startSample, msToSample(end)));
        step.result = SetSoundLoopRangeTime(start, end, sound);
        const int64_t endSample = msToSample(end);
        if (step.result == 0) rangeSet(startSample, endSample, endSample == t->total ? -1 : endSample);
        break;
      }
      case 21: step.result = SetSoundFrequency(Word(s) * 4, sound); break;
      default:
        step.result = DeleteHandle(sound);
        deleted = true;
        g_EndWatch.sound = -1;
        break;
    }
    step.playing = CheckSoundPlaying(sound);
    // A Sound loaded whole that has played to its end stands at its end, where a stream goes
    // back to its start (Morvane.h): it is moved back to its start as the stream is.
    if (!stream && !deleted && step.playing == 0 && GetLoadedSoundRecord(sound)->kind == 0 &&
        GetSoundCurrentPosition(sound) == t->total * BlockAlign(sound)) {
      SetSoundCurrentPosition(0, sound);
    }
    step.position = GetSoundCurrentPosition(sound);
    step.heardEnd = t->heard.size();
    if (stream && !deleted) {
      const SoundRecord* r = GetLoadedSoundRecord(sound);
      step.tail = r != nullptr && r->kind == 1 && r->tail;
      step.loopStartRefused = loopStartRefused;
      step.tooFast = fastBefore || RingTooFast(sound);
      if (step.op == 2) paused = true;
      // A move: what it plays from there has not looped through its end.
      if (IsMove(step.op) && step.result == 0) g_EndWatch.reached = false;
      if (IsMove(step.op) && step.result == 0 && (step.playingBefore == 0 || paused)) {
        movePending = true;
        pendingPosition = GetSoundCurrentPosition(sound);
      }
      step.movePending = movePending;
      // The resume of a stream moved while paused starts it from where it was moved to,
      // unless its decoder refuses that place: then it goes on as it stood (Morvane.h).
      if (step.op == 3 && movePending && step.position != pendingPosition) {
        step.resumeRefused = DecoderRefuses(file, fileSize, pendingPosition);
      }
      if ((step.op == 0 || step.op == 22 || step.op == 3) && step.result == 0) movePending = false;
      if (step.op == 3) paused = false;
    }
    t->steps.push_back(step);
  }
  if (secondSound != -1) EndSecondThread(&second, &secondDone, secondTarget);
  g_EndWatch = EndWatch{};
  if (!deleted) DeleteHandle(sound);
  g_Recorder = Recorder{};
}

// What an Opus stream may be off from the same file loaded whole (Morvane.h's figures): CELT
// packets within the dither, SILK and hybrid packets by the echo their decoder keeps, a
// damaged file by what its first 80 ms may be off.
constexpr int kOpusDitherTolerance = 20;
constexpr int kOpusEchoTolerance = 32768 * 15 / 100;
constexpr int kOpusDamagedTolerance = 32768 * 21 / 100;

// MORVANE_SEQUENCE_KEEP_GOING set: a difference is printed and the run goes on (for a look
// over many inputs at once).
bool g_KeepGoing = false;

void Differ(const Trace& whole, const Trace& stream, size_t i, const char* what) {
  std::fprintf(stderr,
               "length %lld frames at %d Hz, %d bits (loaded whole), %lld frames at %d Hz, %d bits (streamed)\n",
               (long long)whole.total, whole.rate, whole.bits, (long long)stream.total, stream.rate, stream.bits);
  std::fprintf(stderr, "call %zu (op %d): %s differs: loaded whole result %lld position %lld playing %d, "
               "streamed result %lld position %lld playing %d\n", i, whole.steps[i].op, what,
               (long long)whole.steps[i].result, (long long)whole.steps[i].position, whole.steps[i].playing,
               (long long)stream.steps[i].result, (long long)stream.steps[i].position, stream.steps[i].playing);
  // MORVANE_SEQUENCE_DUMP=PREFIX: what the two sounded like goes to PREFIX-whole.raw and
  // PREFIX-stream.raw (16-bit stereo at the output's rate).
  if (const char* prefix = std::getenv("MORVANE_SEQUENCE_DUMP")) {
    for (const Trace* t : {&whole, &stream}) {
      const std::string name = std::string(prefix) + (t == &whole ? "-whole.raw" : "-stream.raw");
      if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(t->heard.data(), 2, t->heard.size(), f);
        std::fclose(f);
      }
    }
  }
  if (!g_KeepGoing) std::abort();
}

void Compare(const Trace& whole, const Trace& stream, bool opus, bool opusDamaged, bool opusEcho) {
  // MORVANE_SEQUENCE_STEPS set: every call's result, position and playing state on both
  // sides are printed first.
  if (std::getenv("MORVANE_SEQUENCE_STEPS") != nullptr) {
    for (size_t i = 0; i < whole.steps.size() && i < stream.steps.size(); i++) {
      const Step& a = whole.steps[i];
      const Step& b = stream.steps[i];
      std::fprintf(stderr, "%zu op %d: whole %lld %lld %d (%zu frames heard), stream %lld %lld %d (%zu)\n", i, a.op,
                   (long long)a.result, (long long)a.position, a.playing, a.heardEnd / 2, (long long)b.result,
                   (long long)b.position, b.playing, b.heardEnd / 2);
    }
  }
  // Opus output is dithered: a stream's decoder decodes its way to the place of every move
  // and loop jump from 0.19 s before it, and from there CELT packets are within the dither of
  // the 16-bit output of a decode from the start, SILK and hybrid packets within the echo of
  // the sound before the place (Morvane.h: under 30 steps, some 15 %). In a damaged Opus file it
  // starts again only 80 ms before the place, off by up to 21 % of full scale at first
  // (Morvane.h). A frame of another place (a stale ring, a late seek) is off by about the
  // signal's level. An 8-bit stream's tail is its silence (0x80), which the 8-bit table makes
  // +128, where the whole Sound ends in the mixer's zero: one step further (0x7F, -129) is a
  // fault.
  int tolerance = opus ? (opusDamaged ? kOpusDamagedTolerance : opusEcho ? kOpusEchoTolerance : kOpusDitherTolerance) : 0;
  if (whole.bits == 8) tolerance = 128;
  // A stream's length is what its file claims (an Ogg file's last granule position, the
  // frame count of an MP3 or compressed WAVE file's headers); a damaged file may decode to
  // fewer frames, which is all a Sound loaded whole holds (Morvane.h). The two go their own
  // ways from the start then.
  if (stream.total > whole.total && whole.rate == stream.rate) return;
  if (whole.total != stream.total || whole.rate != stream.rate) {
    std::fprintf(stderr, "the length or the rate differs\n");
    if (!whole.steps.empty()) return Differ(whole, stream, 0, "the Sound");
  }
  size_t from = 0;
  for (size_t i = 0; i < whole.steps.size() && i < stream.steps.size(); i++) {
    const Step& a = whole.steps[i];
    const Step& b = stream.steps[i];
    // The differences Morvane.h states after which the two go their own ways: a Sound
    // loaded whole refuses a move to its very end, where a stream ends at once; a stream
    // whose decoder refuses a position plays on as it was (-1), and a play from a position
    // its decoder refuses fails (-1) and leaves the stream where it stood.
    if (a.moveToEnd && a.result != b.result) return;
    if (IsMove(a.op) && a.result == 0 && b.result == -1) return;
    if ((a.op == 0 || a.op == 22) && a.result == 0 && b.result == -1 && b.movePending) {
      if (g_KeepGoing) std::fprintf(stderr, "call %zu: the stream refused the play from where it was moved\n", i);
      return;
    }
    // A stream that has looped through its end starts from its beginning when it is played
    // where it stands without looping, where a Sound loaded whole goes on (Morvane.h).
    if (b.startsOver) {
      if (g_KeepGoing) std::fprintf(stderr, "call %zu: the stream looped through its end starts over\n", i);
      return;
    }
    if (b.resumeRefused) return;
    // A stream whose decoder refuses to go back to its loop start (a damaged file) goes on
    // from there as at its end (Morvane.h), where a Sound loaded whole loops.
    // A stream played faster than its refill follows runs out of what it wrote (Morvane.h).
    if (b.tooFast) {
      if (g_KeepGoing) std::fprintf(stderr, "call %zu: the stream plays faster than its refill follows\n", i);
      return;
    }
    if (b.loopStartRefused) {
      if (g_KeepGoing) std::fprintf(stderr, "call %zu: the stream's decoder refuses its loop start\n", i);
      return;
    }
    // A waiting play on a stream whose decoder's end comes to light only at the refill after
    // its last data may wait one refill (10 ms) longer, in silence: the two go their own ways
    // from there.
    if ((a.op == 0 || a.op == 22) && a.heardEnd != b.heardEnd &&
        b.heardEnd == a.heardEnd + size_t(g_OutputRate / 100) * 2) {
      bool silent = true;
      for (size_t at = from; at < a.heardEnd && silent; at++) {
        silent = std::abs(int(whole.heard[at]) - int(stream.heard[at])) <= tolerance;
      }
      for (size_t at = a.heardEnd; at < b.heardEnd && silent; at++) {
        silent = std::abs(int(stream.heard[at])) <= tolerance;
      }
      if (silent) return;
    }
    if (a.heardEnd != b.heardEnd) return Differ(whole, stream, i, "the number of frames mixed");
    for (size_t at = from; at < a.heardEnd; at++) {
      if (std::abs(int(whole.heard[at]) - int(stream.heard[at])) > tolerance) {
        std::fprintf(stderr, "output frame %zu (channel %zu): %d loaded whole, %d streamed\n", at / 2, at % 2,
                     whole.heard[at], stream.heard[at]);
        return Differ(whole, stream, i, "the output");
      }
    }
    from = a.heardEnd;
    // A stream ends at the first stream step after its last frame was heard (in a program
    // the sound thread runs it every 10 ms): mixed without the step, it still plays silence
    // where the Sound loaded whole has ended. The two go their own ways from there.
    if (a.playing == 0 && b.playing == 1 && b.tail) return;
    // A playing stream played again with top flag 0 gives -1 where a Sound loaded whole
    // gives 0 (both play on).
    const bool replayed = (a.op == 0 || a.op == 22) && a.top == 0 && a.playingBefore == 1 && b.playingBefore == 1 &&
                          a.result == 0 && b.result == -1;
    if (a.result != b.result && !replayed) return Differ(whole, stream, i, "the result");
    if (a.position != b.position) return Differ(whole, stream, i, "the position");
    if (a.playing != b.playing) return Differ(whole, stream, i, "the playing state");
  }
}

void EnsureOutputRate(int rate) {
  if (rate == g_OutputRate) return;
  EndSoundPublicPath();
  if (StartSoundFuzz(rate) < 0) std::abort();
  g_OutputRate = rate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (StartSoundFuzz(48000) < 0) std::abort();
  g_OutputRate = 48000;
  g_KeepGoing = std::getenv("MORVANE_SEQUENCE_KEEP_GOING") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t scriptSize = std::min<size_t>(data[0], size - 1);
  if (scriptSize == 0) return 0;
  const uint8_t* script = data + 1;
  const uint8_t* file = script + scriptSize;
  const size_t fileSize = size - 1 - scriptSize;
  const uint8_t options = script[0];

  // The file's length and rate, from a whole load without its loop.
  const int probe = LoadSide(file, fileSize, 0, false, Loop{});
  if (probe < 0) {
    HostLogClear();
    return 0;
  }
  const int64_t total = GetSoundTotalSamples(probe, 0);
  const int rate = GetSoundFrequency(probe);
  g_WholeNormal = GetLoadedSoundRecord(probe)->kind == 0;
  DeleteHandle(probe);
  const int outputRate = (options & 1) && rate >= 8000 && rate <= 192000 ? rate : 48000;
  EnsureOutputRate(outputRate);

  Loop text;
  if (options & 4) {
    const int64_t a = total * (scriptSize > 1 ? script[1] : 0) / 256;
    const int64_t b = total * (scriptSize > 2 ? script[2] : 0) / 256;
    if (a < b) text = Loop{a, b};
  }
  const int streamed = LoadSide(file, fileSize, 2, (options & 2) != 0, text);
  if (streamed < 0) {
    HostLogClear();
    return 0;
  }
  // The loop the stream took from its file or its loop text, for the whole Sound.
  Loop fileLoop;
  const SoundRecord* r = GetLoadedSoundRecord(streamed);
  if (r->kind == 1 && r->sourceCount > 0 && r->sources[0].repeatCount == -1) {
    fileLoop = Loop{r->sources[0].loopPoint, r->sources[0].loopJumpSample};
  }
  // Whether its Opus decoder found the file damaged (its moves then settle less).
  const bool opusDamaged = r->kind == 1 && r->sourceCount > 0 && SoundConv_Opus_Damaged(&r->sources[0].decoder) == 1;
  if (std::getenv("MORVANE_SEQUENCE_STEPS") != nullptr) {
    std::fprintf(stderr, "loop of the file or its loop text: %lld to %lld (-1: none)\n", (long long)fileLoop.start,
                 (long long)fileLoop.end);
  }
  // The second thread's Sound: -1 none, -2 the Sound of the calls, else a second Sound of the
  // file loaded the same way, silent.
  const auto secondOf = [&](int createType) {
    if (options & 16) return -2;
    if (!(options & 8)) return -1;
    const int second = LoadSide(file, fileSize, createType, createType == 2 && (options & 2) != 0, text);
    if (second >= 0) SetSoundVolume(0, second);
    return second < 0 ? -1 : second;
  };
  Trace streamTrace;
  const int secondStreamed = secondOf(2);
  RunSide(script, scriptSize, file, fileSize, streamed, true, fileLoop, secondStreamed, &streamTrace);
  if (secondStreamed >= 0) DeleteHandle(secondStreamed);

  const int whole = LoadSide(file, fileSize, 0, false, Loop{});
  if (whole < 0) {
    std::fprintf(stderr, "the file loads as a stream but not whole\n");
    std::abort();
  }
  Trace wholeTrace;
  const int secondWhole = secondOf(0);
  RunSide(script, scriptSize, file, fileSize, whole, false, fileLoop, secondWhole, &wholeTrace);
  if (secondWhole >= 0) DeleteHandle(secondWhole);
  const uint8_t kOpusHead[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
  const bool opus = std::search(file, file + fileSize, kOpusHead, kOpusHead + 8) != file + fileSize;
  // With the second thread on the Sound of the calls, what each side did depends on the timing
  // of the two threads: that every call returned is what was checked.
  const bool opusEcho = opus && (OpusAudioModes(file, fileSize) & (kOpusSilkPackets | kOpusHybridPackets)) != 0;
  if (!(options & 16)) Compare(wholeTrace, streamTrace, opus, opusDamaged, opusEcho);
  HostLogClear();
  return 0;
}
