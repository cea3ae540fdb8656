// ZkSoundBuffer: the buffer layer (see ZkSoundBuffer.h).
// Self-mixing mode: Play, Stop, SetCursor and SetFrequency change the mixer's list and the
// positions under the mixer lock, so the mixer sees a buffer either before or after a whole
// pass; the gain setters write single fields that the mixer reads once per pass.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundBuffer.cpp"

#include "ZkSoundBuffer.h"

#include <cmath>
#include <cstring>

#include "ZkMemory.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"

namespace {

// Sets up, plays, positions and releases sound buffers, and computes their gain and 3D placement.
// Each operation takes one of two paths: with self-mixing on, it works on the buffer's own fields
// and the mixer's list; otherwise it hands over to the SoundBufferPF functions. SBuf_Setup must
// succeed first, as most calls refuse a buffer whose valid flag is not set. Volume, pan and 3D
// changes all end in SBuf_RefreshGain, which turns the stored levels into the volume and pan
// factors. Sample data is reference-counted, so buffers set up from one another share it.
constexpr uintptr_t kAlign = 16;

// Rounds up to the next multiple of 16: 0x1005 becomes 0x1010, and 0x1010 stays. The pointer moves
// by at most 15 bytes, which the extra kAlign in AllocWaveData's total covers.
uint8_t* AlignUp(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kAlign - 1) & ~(kAlign - 1));
}

bool SelfMixing() { return g_SoundSystem.selfMixing != 0; }

void EnterMixer() { ZK_ENTER_LOCK(&g_SoundSystem.mixerLock); }
void LeaveMixer() { LeaveTracedLock(&g_SoundSystem.mixerLock); }

// Takes the buffer out of the mixer's list (the mixer lock is held).
void UnlinkFromMixer(SOUNDBUFFER* b) {
  if (b->inMixerList) RemovePlainListNode(&b->listNode);
  b->inMixerList = 0;
  b->playing = 0;
}

// The 3D setters drop a change smaller than this without storing it. Later values are still
// compared with the last stored one, so a slow drift takes effect once it adds up to 0.001.
bool Near(float a, float b) { return std::fabs(a - b) < 0.001f; }
bool Near(const Vec3F& a, const Vec3F& b) { return Near(a.x, b.x) && Near(a.y, b.y) && Near(a.z, b.z); }

// After a 3D setter stored its value: a playing buffer recomputes its 3D output now, a
// quiet one when the next play refreshes dirty buffers.
int After3DChange(SOUNDBUFFER* b) {
  b->dirty3D = 1;
  if (!b->valid) return 0;
  if (SBuf_IsPlaying(b) == 0) return 0;
  SBuf_Refresh3D(b);
  return 0;
}

// Gain of a level for the 3D path: a gain of 0 gives the lowest level.
int32_t GainToLevel(double gain) {
  // Written as a negated test so that NaN also ends here, and log10 sees positive values only. A
  // gain of 0.5 gives 2000 * log10(0.5) = -602 after truncation.
  if (!(gain > 0.0)) return -10000;
  double level = 2000.0 * std::log10(gain);
  if (level < -10000.0) level = -10000.0;
  if (level > 0.0) level = 0.0;
  return int32_t(level);
}

}  // namespace

int CheckSoundFormat(const D_WAVEFORMATEX* f) {
  if (f == nullptr) return -1;
  const uint32_t bits = f->wBitsPerSample;
  if (f->wFormatTag == SOUND_FORMAT_PCM) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
  } else if (f->wFormatTag == SOUND_FORMAT_FLOAT) {
    if (bits != 32) return -1;
  } else {
    return -1;
  }
  if (f->nChannels == 0 || f->nChannels > SOUND_CHANNEL_LIMIT) return -1;
  // 16-bit stereo must have 2 * 16 / 8 = 4 bytes per frame. As channels and bits are nonzero by
  // now, an accepted format has a nonzero block size, and callers can divide by it.
  if (uint32_t(f->nBlockAlign) != uint32_t(f->nChannels) * bits / 8) return -1;
  if (f->nSamplesPerSec == 0 || f->nSamplesPerSec > SOUND_RATE_LIMIT) return -1;
  if (uint64_t(f->nAvgBytesPerSec) != uint64_t(f->nBlockAlign) * f->nSamplesPerSec) return -1;
  return 0;
}

WaveData* AllocWaveData(int32_t size, int32_t secondBuffer) {
  if (size < 0) return nullptr;
  const size_t second = secondBuffer ? size_t(size) * 2 + 32 : 0;
  // Record, samples and the optional second buffer share one block, each part with room for its
  // alignment. A single MemFree therefore frees everything, and the data pointers must not be
  // freed on their own.
  const size_t total = sizeof(WaveData) + kAlign + size_t(size) + (secondBuffer ? kAlign + second : 0);
  uint8_t* block = static_cast<uint8_t*>(ZK_ALLOC(total));
  if (block == nullptr) return nullptr;
  WaveData* wave = reinterpret_cast<WaveData*>(block);
  wave->data = AlignUp(block + sizeof(WaveData));
  wave->secondBuffer = secondBuffer ? AlignUp(static_cast<uint8_t*>(wave->data) + size) : nullptr;
  wave->size = size;
  // The caller owns this first reference and gives it back through ReleaseWaveData.
  wave->refCount = 1;
  return wave;
}

WaveData* AddWaveDataRef(WaveData* wave) {
  wave->refCount++;
  return wave;
}

void ReleaseWaveData(WaveData* wave) {
  if (wave == nullptr) return;
  if (--wave->refCount <= 0) MemFree(wave);
}

// Levels are hundredths of a decibel: 0 gives 1.0, -2000 gives 0.1 and -600 about 0.5. From -10000
// down the factor is exactly 0, not the 0.00001 of the formula.
float SoundLevelToFactor(int32_t level) {
  if (level <= -10000) return 0.0f;
  return float(std::pow(10.0, double(level) / 2000.0));
}

// The result runs from -1 to 1 and says how much one side is lowered: a pan of 602 gives 1 -
// 10^-0.301, about 0.5, and -602 gives about -0.5.
float SoundPanToFactor(int32_t pan) {
  if (pan == 0) return 0.0f;
  if (pan <= -10000) return -1.0f;
  if (pan >= 10000) return 1.0f;
  const double f = 1.0 - std::pow(10.0, -std::fabs(double(pan)) / 2000.0);
  return float(pan < 0 ? -f : f);
}

int SBuf_Setup(SOUNDBUFFER* b, uint32_t size, const D_WAVEFORMATEX* format, SOUNDBUFFER* source, int is3D) {
  if (b->valid) return -1;
  // Without a source the format and the size must make at least one whole frame: a
  // buffer of no frames would have nothing to play, and looping it would read past its
  // data.
  if (source == nullptr) {
    if (CheckSoundFormat(format) < 0) return -1;
    // The upper limit keeps the size within WaveData's signed 32-bit field. The division relies on
    // the format check before it, which rules out a block size of 0.
    if (size > uint32_t(INT32_MAX) || size / format->nBlockAlign == 0) return -1;
  } else if (!source->valid) {
    return -1;
  }
  b->wave = nullptr;
  b->platformCycle[0] = 0;
  b->platformCycle[1] = 0;
  b->is3D = is3D;

  if (SelfMixing()) {
    if (source != nullptr) {
      if (source->wave == nullptr) return -1;
      // Only the samples are shared; position, volume, pan and frequency are the new buffer's own.
      // With a source, the size and format arguments are not used on this path.
      b->wave = AddWaveDataRef(source->wave);
    } else {
      b->wave = AllocWaveData(int32_t(size), 0);
      if (b->wave == nullptr) return -1;
    }
  } else if (SoundBufferPF_Create(b, size, format, source, is3D) < 0) {
    return -1;
  }

  b->playing = 0;
  b->reportedPosition = 0;
  b->position = 0;
  b->fraction = 0.0;
  b->resampling = 0;
  b->loop = 0;
  b->panFactor = 0.0f;
  b->volumeFactor = 1.0f;
  b->startStamp = 0;
  b->startStampValid = 0;
  b->frequencySet = 0;
  b->inMixerList = 0;

  if (source != nullptr) {
    b->pan = source->pan;
    std::memcpy(b->volume, source->volume, sizeof b->volume);
    b->frequency = source->frequency;
    b->length = source->length;
    b->format = source->format;
  } else {
    b->pan = 0;
    std::memset(b->volume, 0, sizeof b->volume);
    b->frequency = -1;
    b->length = size / format->nBlockAlign;
    b->format = *format;
  }

  if (is3D) {
    b->dirty3D = 1;
    // The valid flag is still 0 here, so SBuf_Release would refuse this buffer; what was taken
    // above has to be given back by hand.
    if (!SelfMixing() && SoundBufferPF_Init3D(b, source, is3D) < 0) {
      SoundBufferPF_Release(b);
      ReleaseWaveData(b->wave);
      b->wave = nullptr;
      return -1;
    }
    if (source != nullptr) {
      b->emitterPosition = source->emitterPosition;
      b->emitterFront = source->emitterFront;
      b->emitterTop = source->emitterTop;
      b->emitterVelocity = source->emitterVelocity;
      std::memcpy(b->emitterPlatform, source->emitterPlatform, sizeof b->emitterPlatform);
      b->radius3D = source->radius3D;
      b->emitterPlatformLast = source->emitterPlatformLast;
    } else {
      b->emitterPosition = Vec3F{0.0f, 0.0f, 0.0f};
      b->emitterFront = Vec3F{0.0f, 0.0f, 1.0f};
      b->emitterTop = Vec3F{0.0f, 1.0f, 0.0f};
      b->emitterVelocity = Vec3F{0.0f, 0.0f, 0.0f};
    }
  }
  b->valid = 1;
  return 0;
}

int SBuf_Play(SOUNDBUFFER* b, int loop) {
  if (!b->valid) return -1;
  b->loop = loop;
  if (!SelfMixing()) return SoundBufferPF_Play(b, loop);
  SoundSystemState& s = g_SoundSystem;
  EnterMixer();
  // Playing a buffer that is already in the list changes its loop setting but neither restarts it
  // nor takes a new stamp.
  if (!b->inMixerList) {
    InsertPlainListNode(&s.mixListHead, &b->listNode, b);
    b->inMixerList = 1;
    const uint32_t outRate = s.outputFormat.format.nSamplesPerSec;
    const double mixed = double(s.mixer.framesMixed) * double(b->format.nSamplesPerSec);
    double at = outRate != 0 ? std::trunc(mixed / double(outRate)) : 0.0;
    if (at > 4.0e18) at = 4.0e18;
    // The stamp is the buffer's frame 0 on the output's time line, counted at the buffer's rate.
    // With 96000 frames mixed at 48000 Hz, a 44100 Hz buffer at position 100 gets 88200 - 100 =
    // 88100. When the device clock later reaches 88300, SBuf_GetCursor reports frame 200.
    b->startStamp = int64_t(at) - b->position;
    b->startStampValid = 1;
  }
  b->playing = 1;
  LeaveMixer();
  return 0;
}

int SBuf_Stop(SOUNDBUFFER* b, int companion) {
  if (!b->valid) return -1;
  if (!SelfMixing()) return SoundBufferPF_Stop(b, companion);
  EnterMixer();
  // The position is kept, so a later SBuf_Play goes on from here unless SBuf_SetCursor moves it.
  UnlinkFromMixer(b);
  LeaveMixer();
  return 0;
}

int SBuf_Release(SOUNDBUFFER* b) {
  if (!b->valid) return -1;
  // A self-mixed buffer in the mixer's list leaves it even when the flags disagree: the
  // list must never hold a released buffer.
  if (b->playing == 1 || (SelfMixing() && b->inMixerList)) SBuf_Stop(b, 0);
  if (!SelfMixing()) SoundBufferPF_Release(b);
  ReleaseWaveData(b->wave);
  b->wave = nullptr;
  b->valid = 0;
  return 0;
}

int SBuf_IsPlaying(SOUNDBUFFER* b) {
  if (SelfMixing()) return b->playing ? 1 : 0;
  return SoundBufferPF_IsPlaying(b);
}

int SBuf_GetCursor(SOUNDBUFFER* b, uint32_t* playPosition, uint32_t* writePosition) {
  if (!b->valid) return -1;
  const uint32_t align = b->format.nBlockAlign;
  if (!SelfMixing()) {
    uint32_t play = 0;
    uint32_t write = 0;
    const int result = SoundBufferPF_GetCursor(b, &play, &write);
    if (result < 0) return -1;
    // Result 2 means the cursor is taken from the buffer's own reported position, which counts
    // frames and so is scaled to bytes.
    if (result == 2) play = write = uint32_t(b->reportedPosition) * align;
    if (playPosition != nullptr) *playPosition = play;
    if (writePosition != nullptr) *writePosition = write;
    return 0;
  }
  uint32_t play = uint32_t(b->reportedPosition) * align;
  uint64_t devicePosition = 0;
  uint64_t deviceFrequency = 0;
  const uint32_t rate = b->format.nSamplesPerSec;
  // The device clock gives a finer play position than the mixer's reports, but it matches the
  // buffer's frames only while it plays at its own rate from a valid stamp. After a cursor or
  // frequency change the reported position is used. The clock is queried last, and its frequency
  // is tested before anything is divided by it.
  if (playPosition != nullptr && b->playing && b->startStampValid && !b->frequencySet &&
      (b->frequency == -1 || b->frequency == int32_t(rate)) &&
      SoundOut_QueryDeviceClock(&devicePosition, &deviceFrequency) == 0 && deviceFrequency != 0) {
    const double elapsedFrames = std::trunc(double(rate) * double(devicePosition) / double(deviceFrequency));
    const int64_t elapsed = elapsedFrames < 9.0e18 ? int64_t(elapsedFrames) : INT64_MAX;
    // The mixer runs ahead of the device, so the clock may not have reached the buffer's start
    // yet. After that, with a length of 1000 frames and d = 2300, a looping buffer is at frame 300
    // and any other at its end, 1000.
    if (elapsed < b->startStamp) {
      play = 0;
    } else {
      const uint64_t d = uint64_t(elapsed - b->startStamp);
      if (d < b->length) {
        play = uint32_t(d) * align;
      } else if (b->loop && b->length != 0) {
        play = uint32_t(d % b->length) * align;
      } else {
        play = b->length * align;
      }
    }
  }
  if (playPosition != nullptr) *playPosition = play;
  if (writePosition != nullptr) *writePosition = uint32_t(b->reportedPosition) * align;
  return 0;
}

int SBuf_SetCursor(SOUNDBUFFER* b, uint32_t bytes) {
  if (!b->valid) return -1;
  // A byte offset inside a frame is rounded down to the frame's start. The end of the buffer
  // itself is refused.
  const uint32_t frames = bytes / b->format.nBlockAlign;
  if (frames >= b->length) return -1;
  if (!SelfMixing()) return SoundBufferPF_SetPosition(b, bytes);
  EnterMixer();
  b->reportedPosition = int32_t(frames);
  b->position = int32_t(frames);
  b->fraction = 0.0;
  if (b->frequency == -1 || b->frequency == int32_t(b->format.nSamplesPerSec)) b->resampling = 0;
  // The stamp was taken for the old position. The next one is taken when SBuf_Play puts the buffer
  // into the list again.
  b->startStampValid = 0;
  LeaveMixer();
  return 0;
}

int SBuf_SetFrequency(SOUNDBUFFER* b, int32_t hz) {
  if (!b->valid) return -1;
  // The resampling flag and the fraction are also written by the mixer: both
  // change under its lock, or a pass would overwrite them half-done.
  const bool self = SelfMixing();
  if (self) EnterMixer();
  b->frequency = hz == 0 ? -1 : hz;
  if (b->frequency > 0 && b->frequency != int32_t(b->format.nSamplesPerSec)) {
    b->resampling = 1;
    b->fraction = 0.0;
  } else if (std::fabs(b->fraction) < 0.0001) {
    b->resampling = 0;
  }
  b->frequencySet = 1;
  if (self) {
    LeaveMixer();
    return 0;
  }
  return SoundBufferPF_SetFrequency(b, hz);
}

int SBuf_SetPan(SOUNDBUFFER* b, int32_t pan) {
  if (!b->valid) return -1;
  b->pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
  return SBuf_RefreshGain(b);
}

int SBuf_SetChannelVolume(SOUNDBUFFER* b, int channel, int32_t level) {
  // Levels are stored for eight channels, but self-mixing reads only channel 0, or channels 0 and
  // 1 for a 3D buffer.
  if (!b->valid || channel < 0 || channel > 7) return -1;
  b->volume[channel] = level;
  return SBuf_RefreshGain(b);
}

int SBuf_RefreshGain(SOUNDBUFFER* b) {
  if (!b->valid) return -1;
  if (!SelfMixing()) return SoundBufferPF_ApplyVolume(b);
  if (!b->is3D) {
    b->volumeFactor = SoundLevelToFactor(b->volume[0]);
    b->panFactor = SoundPanToFactor(b->pan);
    return 0;
  }
  double gain1 = std::pow(10.0, double(b->volume[0]) / 2000.0);
  double gain2 = std::pow(10.0, double(b->volume[1]) / 2000.0);
  const double side = b->side3D;
  // A negative side lowers the first gain and a positive one the second. ComputeSound3DFactors
  // limits the side to 0.8, so at least a fifth of either gain remains.
  if (side < 0.0) gain1 *= 1.0 + side;
  if (side > 0.0) gain2 *= 1.0 - side;
  gain1 *= b->volume3D;
  gain2 *= b->volume3D;
  const int32_t level1 = GainToLevel(gain1);
  const int32_t level2 = GainToLevel(gain2);
  const int32_t p = b->pan < -10000 ? -10000 : b->pan > 10000 ? 10000 : b->pan;
  const int32_t w1 = p >= 0 ? 10000 - p : 10000;
  const int32_t w2 = p >= 0 ? 10000 : 10000 + p;
  const int32_t l1 = (level1 + 10000) * w1 / 10000;
  const int32_t l2 = (level2 + 10000) * w2 / 10000;
  int32_t combinedPan = 0;
  int32_t combinedLevel = l1 - 10000;
  // Folds the two levels into one level and one pan: the louder side sets the level, the ratio
  // sets the pan. With both volumes 0, side 0.5, volume3D 1 and pan 0, l1 is 10000 and l2 is 9398,
  // which gives level 0 and pan -602, so the second side is about half as loud. Neither value is
  // negative, so the larger one used as divisor is above 0.
  if (l1 > l2) {
    combinedPan = -10000 - int32_t(std::trunc(-10000.0f / float(l1) * float(l2)));
  } else if (l1 < l2) {
    combinedPan = 10000 - int32_t(std::trunc(10000.0f / float(l2) * float(l1)));
    combinedLevel = l2 - 10000;
  }
  b->volumeFactor = SoundLevelToFactor(combinedLevel);
  b->panFactor = SoundPanToFactor(combinedPan);
  return 0;
}

int SBuf_SetPosition3D(SOUNDBUFFER* b, const Vec3F* position) {
  if (!b->is3D) return -1;
  if (Near(*position, b->emitterPosition)) return 0;
  b->emitterPosition = *position;
  if (!SelfMixing() && SoundBufferPF_PlaceEmitter(b, position) < 0) return -1;
  return After3DChange(b);
}

int SBuf_SetRadius3D(SOUNDBUFFER* b, float radius) {
  if (!b->is3D) return -1;
  if (Near(radius, b->radius3D)) return 0;
  b->radius3D = radius;
  if (!SelfMixing() && SoundBufferPF_SetEmitterScale(b, radius) < 0) return -1;
  return After3DChange(b);
}

int SBuf_SetVelocity3D(SOUNDBUFFER* b, const Vec3F* velocity) {
  if (!b->is3D) return -1;
  if (Near(*velocity, b->emitterVelocity)) return 0;
  b->emitterVelocity = *velocity;
  if (!SelfMixing() && SoundBufferPF_SetEmitterVelocity(b, velocity) < 0) return -1;
  return After3DChange(b);
}

void ComputeSound3DFactors(const Vec3F* position, float radius, float* volumeFactor, float* sideFactor) {
  const SoundListener& l = g_SoundSystem.listener;
  const Vec3F d{position->x - l.position.x, position->y - l.position.y, position->z - l.position.z};
  float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Avoids a division by zero when the emitter is at the listener. The direction then comes out as
  // zero, which gives side 0 and a dot product of 0.
  if (distance < 1e-13f) distance = 1e-13f;
  const Vec3F n{d.x / distance, d.y / distance, d.z / distance};
  float dot = l.front.x * n.x + l.front.y * n.y + l.front.z * n.z;
  // Rounding can push the product just past 1, where acos would return NaN.
  dot = dot < -1.0f ? -1.0f : dot > 1.0f ? 1.0f : dot;
  // Doubled because the cone angles are compared as full opening angles: an emitter 45 degrees off
  // the front counts as 90. The volume then falls off linearly with distance: 4 away with a radius
  // of 10 leaves 0.6.
  const float angle = 2.0f * std::acos(dot);
  const float attenuation = distance <= radius && radius > 0.0f ? 1.0f - distance / radius : 0.0f;
  float cone;
  if (angle < l.innerAngle) {
    // Between the two angles the volume is interpolated. An outer angle not larger than the inner
    // one takes the outer volume instead, which keeps the difference used as divisor above 0.
    cone = l.innerVolume;
  } else if (angle > l.outerAngle || !(l.outerAngle > l.innerAngle)) {
    cone = l.outerVolume;
  } else {
    cone = l.innerVolume + (l.outerVolume - l.innerVolume) * (angle - l.innerAngle) / (l.outerAngle - l.innerAngle);
  }
  float side = l.sideAxis.x * n.x + l.sideAxis.y * n.y + l.sideAxis.z * n.z;
  side = side < -0.8f ? -0.8f : side > 0.8f ? 0.8f : side;
  *volumeFactor = cone * attenuation;
  *sideFactor = side;
}

int SBuf_Refresh3D(SOUNDBUFFER* b) {
  if (!b->valid || !b->is3D) return -1;
  if (!SelfMixing()) {
    if (SoundBufferPF_Apply3D(b) < 0) return -1;
  } else {
    // Must come before SBuf_RefreshGain, which reads the volume3D and side3D written here. The
    // dirty flag is cleared last, so a platform failure leaves the buffer marked for another try.
    ComputeSound3DFactors(&b->emitterPosition, b->radius3D, &b->volume3D, &b->side3D);
    SBuf_RefreshGain(b);
  }
  b->dirty3D = 0;
  return 0;
}

int SBuf_Unlock(SOUNDBUFFER* b, void* region1, uint32_t length1, void* region2, uint32_t length2) {
  if (!b->valid) return -1;
  if (SelfMixing()) return 0;
  return SoundBufferPF_Unlock(b, region1, length1, region2, length2);
}
