// A sound file image through the calls a program makes with it (see ZkSoundPublicPath.h).
#include "ZkSoundPublicPath.h"

#include <algorithm>
#include <vector>

#include "ZkHandle.h"
#include "ZkSound.h"
#include "ZkSoundConvert.h"
#include "ZkSoundTestSupport.h"

namespace {

// The virtual output's rate (StartSoundPublicPath).
int g_OutputRate = 48000;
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

int StartSoundPublicPath(int outputRate) {
  g_OutputRate = outputRate;
  UseVirtualSoundOutput(MixerFormat(g_OutputRate, 16, 16, false), 4096);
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

// At most this many output frames of each load are compared (three seconds): longer sounds
// are compared over their start only, so that a fuzz run stays quick.
constexpr int64_t kCompareSeconds = 3;

std::vector<int16_t> MixHeard(int64_t frames) {
  std::vector<int16_t> out;
  out.reserve(size_t(frames) * 2);
  for (int64_t done = 0; done < frames; done += kPiece) {
    const std::vector<int16_t> piece = MixInt16(int(std::min<int64_t>(kPiece, frames - done)));
    out.insert(out.end(), piece.begin(), piece.end());
    ProcessAllStreamSounds();
  }
  return out;
}

// A Sound of this image: loaded whole (create type 0) or as a stream of its memory image (2).
// The file's own loop is left out: it would turn the whole load into a stream.
int LoadToCompare(const uint8_t* data, size_t size, int createType) {
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.createType = createType;
  param.ignoreFileLoopTags = 1;
  return LoadSoundFromMemImage(&param, 1, -1, data, size, 1, -1, 0, 0);
}

// Plays the whole load and then the stream from their starts, each over the longer of the
// two lengths and a quarter of a second more, and compares what was heard. The two must not
// differ: the same decoder gives the same samples to the whole load and to the stream's ring,
// and past the last frame both are silent. One difference is meant: an 8-bit stream's tail
// is its silence (0x80 bytes, +128 through the 8-bit table), where the whole Sound ends in
// the mixer's zero. So 8-bit sounds are compared up to the output
// frames that reach their last frame (a resampled frame is made from the frame after it too).
void CompareWholeAndStream(const uint8_t* data, size_t size, SoundPublicPathResult* result) {
  const int whole = LoadToCompare(data, size, 0);
  const int stream = LoadToCompare(data, size, 2);
  result->wholeLoaded = whole >= 0;
  result->streamLoaded = stream >= 0;
  if (whole >= 0 && stream >= 0) {
    int64_t frames = 0;
    int64_t compared = INT64_MAX;
    for (const int sound : {whole, stream}) {
      const int64_t total = std::min<int64_t>(GetSoundTotalSamples(sound, 0), INT32_MAX);
      const int64_t rate = GetSoundFrequency(sound);
      if (total > 0 && rate > 0) {
        frames = std::max(frames, total * g_OutputRate / rate + 1);
        if (GetSoundRecord(sound)->format.wBitsPerSample == 8) {
          compared = std::min(compared, std::max<int64_t>(0, (total - 1) * g_OutputRate / rate - 1));
        }
      }
    }
    frames = std::min(frames + g_OutputRate / 4, kCompareSeconds * g_OutputRate);
    compared = std::min(compared, frames);
    std::vector<int16_t> heard[2];
    for (int i = 0; i < 2; i++) {
      const int sound = i == 0 ? whole : stream;
      PlaySoundHandle(sound, 1, 1);
      heard[i] = MixHeard(frames);
      StopSoundHandle(sound);
    }
    result->comparedFrames = compared;
    for (size_t at = 0; at < size_t(compared) * 2; at += 2) {
      if (heard[0][at] != heard[1][at] || heard[0][at + 1] != heard[1][at + 1]) {
        result->firstDifference = int64_t(at / 2);
        for (int c = 0; c < 2; c++) {
          result->wholeHeard[c] = heard[0][at + size_t(c)];
          result->streamHeard[c] = heard[1][at + size_t(c)];
        }
        break;
      }
    }
  }
  if (whole >= 0) DeleteHandle(whole);
  if (stream >= 0) DeleteHandle(stream);
}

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
  CompareWholeAndStream(data, size, &result);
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
