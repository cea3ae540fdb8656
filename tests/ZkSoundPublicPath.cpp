// A sound file image through the calls a program makes with it (see ZkSoundPublicPath.h).
#include "ZkSoundPublicPath.h"

#include <algorithm>

#include "ZkHandle.h"
#include "ZkSound.h"
#include "ZkSoundConvert.h"
#include "ZkSoundTestSupport.h"

namespace {

constexpr int kOutputRate = 48000;
// Output frames per mixing call (10 ms), with the sound steps run after each.
constexpr int kPiece = 480;

int64_t Mix(int frames) {
  int64_t done = 0;
  while (done < frames) {
    const int n = std::min(kPiece, int(frames - done));
    MixInt16(n);
    ProcessAllStreamSounds();
    done += n;
  }
  return done;
}

}  // namespace

int StartSoundPublicPath() {
  UseVirtualSoundOutput(MixerFormat(kOutputRate, 16, 16, false), 4096);
  if (InitializeSoundSystem() < 0) return -1;
  StartupSoundConvert();
  return 0;
}

void EndSoundPublicPath() {
  TerminateSoundSystem();
  ShutdownSoundConvert();
  ReleaseVirtualSoundOutput();
}

namespace {

// Plays, moves and loops a loaded Sound, then deletes it.
void PlayThrough(int sound, SoundPublicPathResult* result) {
  const int64_t total = GetSoundTotalSamples(sound, 0);
  const int rate = GetSoundFrequency(sound);
  if (result->totalSamples == 0) result->totalSamples = total;
  const auto ms = [&](int64_t frame) { return rate > 0 ? int64_t(ConvertSamplesToMs(uint64_t(frame), uint64_t(rate))) : 0; };

  // Played from the start, then moved into the middle and past the end.
  PlaySoundHandle(sound, 1, 1);
  result->mixedFrames += Mix(2400);
  SetSoundPlayTime(ms(total / 2), sound);
  result->mixedFrames += Mix(1920);
  SetSoundPlayTime(ms(total) + 1000, sound);
  result->mixedFrames += Mix(960);

  // A loop over the middle third (the Sound streams from then on), played looping from a
  // little before its end so that it wraps, then moved back to the start.
  if (total >= 3 && SetSoundLoopRangeSamples(total / 3, total * 2 / 3, sound) == 0) {
    PlaySoundHandle(sound, 3, 1);
    result->mixedFrames += Mix(960);
    SetSoundPlayTime(ms(std::max<int64_t>(total / 3, total * 2 / 3 - 100)), sound);
    result->mixedFrames += Mix(2880);
    SetSoundPlayTime(0, sound);
    result->mixedFrames += Mix(960);
  }
  StopSoundHandle(sound);
  DeleteHandle(sound);
}

}  // namespace

SoundPublicPathResult RunSoundPublicPath(const uint8_t* data, size_t size) {
  SoundPublicPathResult result;
  // Loaded whole (or streamed, when the file asks for it) from memory.
  const int sound = LoadSoundFromMemImage(data, int64_t(size), 1);
  if (sound < 0) return result;
  result.loaded = 1;
  PlayThrough(sound, &result);

  // Loaded as a program's sound file with a loop text beside it is (LoadSoundFileToHandle):
  // streamed from the start with its loop, so that the decoder itself is sought, primed
  // and asked to decode ahead towards the loop start.
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.loopStartSample = 441;
  param.loopEndSample = 441 + 4410;
  param.createType = 2;
  const int streamed = LoadSoundFromMemImage(&param, 1, -1, data, size, 1, -1, 0, 0);
  if (streamed >= 0) PlayThrough(streamed, &result);
  return result;
}
