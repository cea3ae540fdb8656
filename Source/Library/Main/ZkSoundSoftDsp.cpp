// ZkSoundSoftDsp: sample processing on SoftSounds (the arithmetic is ZkSoundDsp) and the
// pitch and speed change at load. The change decodes the whole sound into a SoftSound,
// works on a 32-bit float copy of it (the pitch: a time stretch followed by resampling back
// to the length before the stretch, one octave at a time above an octave; the speed: a
// time stretch alone), wraps the result in a float WAVE image and loads that image into
// the Sound as a normal sound.
// No locks: the callers own the SoftSounds for the whole call; working SoftSounds are
// private to the call.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundSoftDsp.cpp"

#include <cmath>
#include <cstring>

#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

// A SoftSound the processing takes: a valid handle (loading or not) of PCM data.
SoftSoundRecord* DataRecord(int handle) {
  SoftSoundRecord* r = GetSoftSoundRecord(handle);
  return r != nullptr && !r->player ? r : nullptr;
}

// Both records, of equal lengths and channel counts; false when either does not fit.
bool PairOf(int source, int dest, SoftSoundRecord** s, SoftSoundRecord** d) {
  *s = DataRecord(source);
  *d = DataRecord(dest);
  return *s != nullptr && *d != nullptr && (*s)->sampleCount == (*d)->sampleCount &&
         (*s)->format.nChannels == (*d)->format.nChannels;
}

// Two SoftSounds of one format and different lengths, as the stretch and the resampler take.
bool SameFormatOtherLength(int source, int dest, SoftSoundRecord** s, SoftSoundRecord** d) {
  *s = DataRecord(source);
  *d = DataRecord(dest);
  if (*s == nullptr || *d == nullptr || (*s)->sampleCount == (*d)->sampleCount) return false;
  const D_WAVEFORMATEX& a = (*s)->format;
  const D_WAVEFORMATEX& b = (*d)->format;
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

uint64_t ValueCount(const SoftSoundRecord* r) { return uint64_t(r->sampleCount) * r->format.nChannels; }

// A float working SoftSound of `frames` frames.
int FloatSoftSound(int channels, uint32_t rate, int64_t frames) {
  return CreateSoftSoundNow(0, channels, 32, int(rate), frames, 1, -1);
}

// trunc(n x rate) in single precision; -1 when that is no length.
int64_t ScaledLength(int64_t n, float rate) {
  const float product = float(n) * rate;
  if (!(product > -9.0e18f && product < 9.0e18f)) return -1;
  return int64_t(product);
}

// The highest pitch rate the change takes: beyond it every tone lies far above hearing and
// the octave passes would only cost time.
constexpr float kPitchRateLimit = 65536.0f;

// The working SoftSounds of one change, deleted whatever happens.
struct WorkingSet {
  int work = -1;
  int temp = -1;
  void* image = nullptr;
  ~WorkingSet() {
    if (temp >= 0) ReleaseSoftSound(temp);
    if (work >= 0) ReleaseSoftSound(work);
    MemFree(image);
  }
};

}  // namespace

int ConvertSoftSoundPcmToFloat(int source, int dest) {
  SoftSoundRecord* s;
  SoftSoundRecord* d;
  if (!PairOf(source, dest, &s, &d)) return -1;
  if (s->format.wFormatTag == SOUND_FORMAT_FLOAT || d->format.wFormatTag != SOUND_FORMAT_FLOAT) return -1;
  return SoundDsp_PcmToFloat(s->data, s->format.wBitsPerSample, static_cast<float*>(d->data), ValueCount(s));
}

int ConvertSoftSoundFloatToPcm(int source, int dest) {
  SoftSoundRecord* s;
  SoftSoundRecord* d;
  if (!PairOf(source, dest, &s, &d)) return -1;
  if (s->format.wFormatTag == SOUND_FORMAT_PCM || d->format.wFormatTag != SOUND_FORMAT_PCM) return -1;
  return SoundDsp_FloatToPcm(static_cast<const float*>(s->data), d->data, d->format.wBitsPerSample, ValueCount(s));
}

int CopySoftSoundSamples(int source, int dest) {
  SoftSoundRecord* s;
  SoftSoundRecord* d;
  if (!PairOf(source, dest, &s, &d)) return -1;
  if (s->format.wFormatTag != d->format.wFormatTag || s->format.wBitsPerSample != d->format.wBitsPerSample) return -1;
  std::memcpy(d->data, s->data, size_t(s->sampleCount) * s->format.nBlockAlign);
  return 0;
}

int TimeStretchSoftSound(int source, int dest) {
  SoftSoundRecord* s;
  SoftSoundRecord* d;
  if (!SameFormatOtherLength(source, dest, &s, &d)) return -1;
  const D_WAVEFORMATEX& f = s->format;
  SoundSampleKind kind;
  if (f.wFormatTag == SOUND_FORMAT_FLOAT) {
    kind = SSK_FLOAT;
  } else if (f.wFormatTag == SOUND_FORMAT_PCM && f.wBitsPerSample == 8) {
    kind = SSK_U8;
  } else if (f.wFormatTag == SOUND_FORMAT_PCM && f.wBitsPerSample == 16) {
    kind = SSK_S16;
  } else {
    return 0;
  }
  if (f.nChannels != 1 && f.nChannels != 2) return 0;
  return SoundDsp_TimeStretch(s->data, s->sampleCount, d->data, d->sampleCount, f.nChannels, kind, f.nSamplesPerSec);
}

int ResampleSoftSound(int source, int dest) {
  SoftSoundRecord* s;
  SoftSoundRecord* d;
  if (!SameFormatOtherLength(source, dest, &s, &d)) return -1;
  const D_WAVEFORMATEX& f = s->format;
  if (f.wFormatTag == SOUND_FORMAT_FLOAT) {
    SoundDsp_Resample(static_cast<const float*>(s->data), s->sampleCount, static_cast<float*>(d->data),
                      d->sampleCount, f.nChannels, g_SoundSystem.sineTable, g_SoundSystem.resampleWeights);
    return 0;
  }
  if (f.wFormatTag != SOUND_FORMAT_PCM) return 0;
  // Integer PCM goes through float and back.
  const int first = FloatSoftSound(f.nChannels, f.nSamplesPerSec, s->sampleCount);
  if (first < 0) return -1;
  const int second = FloatSoftSound(d->format.nChannels, d->format.nSamplesPerSec, d->sampleCount);
  if (second < 0) {
    ReleaseSoftSound(first);
    return -1;
  }
  ConvertSoftSoundPcmToFloat(source, first);
  ResampleSoftSound(first, second);
  ConvertSoftSoundFloatToPcm(second, dest);
  ReleaseSoftSound(first);
  ReleaseSoftSound(second);
  return 0;
}

int64_t GetSoftSoundSampleCount(int softSound) {
  const SoftSoundRecord* r =
      reinterpret_cast<const SoftSoundRecord*>(GetLoadedHandleObject(softSound, HANDLETYPE_SOFTSOUND));
  return r != nullptr && !r->player ? r->sampleCount : -1;
}

int LoadSoundWithPitchAndSpeed(int soundHandle, const LoadSoundParam* param, int softSound, int bufferCount,
                               int inWorker) {
  if (GetSoftSoundSampleCount(softSound) < 0) return -1;
  const SoftSoundRecord* source = GetSoftSoundRecord(softSound);
  const D_WAVEFORMATEX& f = source->format;
  // The stretch and the resampler work on mono and stereo sound of at least 200 Hz (a
  // shortest period of one frame); anything else would leave the working copy unwritten.
  if ((f.nChannels != 1 && f.nChannels != 2) || f.nSamplesPerSec < 200) return -1;
  // A rate that is no number, or a pitch rate no pass could reach, has no length to make.
  const float pitch = param->pitchRate;
  const float speed = param->speedRate;
  if (param->pitchFlag && !(std::isfinite(pitch) && pitch <= kPitchRateLimit)) return -3;
  if (param->speedFlag && !std::isfinite(speed)) return -4;

  WorkingSet set;
  set.work = FloatSoftSound(f.nChannels, f.nSamplesPerSec, source->sampleCount);
  if (set.work < 0) return -1;
  if (f.wFormatTag == SOUND_FORMAT_FLOAT) {
    CopySoftSoundSamples(softSound, set.work);
  } else {
    ConvertSoftSoundPcmToFloat(softSound, set.work);
  }

  if (param->pitchFlag) {
    float m = pitch;
    if (m > 2.0f) {
      const int64_t n = GetSoftSoundSampleCount(set.work);
      set.temp = CreateSoftSoundNow(0, 0, 0, 0, int64_t(double(n) * 2.0), 0, set.work);
      if (set.temp < 0) return -2;
      do {
        TimeStretchSoftSound(set.work, set.temp);
        ResampleSoftSound(set.temp, set.work);
        m *= 0.5f;
      } while (m > 2.0f);
      ReleaseSoftSound(set.temp);
      set.temp = -1;
    }
    const int64_t n = GetSoftSoundSampleCount(set.work);
    const int64_t length = ScaledLength(n, m);
    set.temp = length < 0 ? -1 : CreateSoftSoundNow(0, 0, 0, 0, length, 0, set.work);
    if (set.temp < 0) return -3;
    TimeStretchSoftSound(set.work, set.temp);
    ResampleSoftSound(set.temp, set.work);
    ReleaseSoftSound(set.temp);
    set.temp = -1;
  }

  if (param->speedFlag) {
    const int64_t n = GetSoftSoundSampleCount(set.work);
    const int64_t length = ScaledLength(n, speed);
    set.temp = length < 0 ? -1 : CreateSoftSoundNow(0, 0, 0, 0, length, 0, set.work);
    if (set.temp < 0) return -4;
    if (length != n) {
      TimeStretchSoftSound(set.work, set.temp);
      const int former = set.work;
      set.work = set.temp;
      set.temp = former;
    }
  }

  if (GetSoftSoundSampleCount(set.work) < 0) return -5;
  const SoftSoundRecord* work = GetSoftSoundRecord(set.work);
  uint64_t imageSize = 0;
  if (CreateTempWaveFileImage(&set.image, &imageSize, &work->format, int(sizeof work->format), work->data,
                              uint64_t(work->sampleCount) * work->format.nBlockAlign) < 0) {
    set.image = nullptr;
    return -6;
  }
  LoadSoundParam plain = *param;
  plain.createType = 0;
  plain.pitchFlag = 0;
  plain.pitchRate = 1.0f;
  plain.speedFlag = 0;
  plain.speedRate = 1.0f;
  if (LoadSoundFromMemImage(&plain, 0, soundHandle, set.image, imageSize, bufferCount, -1, 0, inWorker) < 0) return -7;
  return 0;
}
