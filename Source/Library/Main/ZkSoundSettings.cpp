// ZkSoundSettings: a Sound's playback settings (channel volumes, pan, frequency, play
// position) and the conversion of a normal Sound into a stream Sound under the same handle.
// The settings live twice: in the record, where the next play picks them up, and in the
// buffers that play (every copy of a normal Sound, the ring of a stream Sound); the setters
// write both and the getters read the buffer the Sound plays through.
// The getters and setters take no lock, except through the stream seek and the played
// position, which take the Sound type lock themselves.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundSettings.cpp"

#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

constexpr int32_t kLevelLow = -10000;
// A level above this would be a gain beyond 10^5: not a volume any more.
constexpr int32_t kLevelHigh = 10000;

// The Sound of a public setting call: output running, handle of a loaded Sound.
SoundRecord* SettingSound(int handle) {
  if (!SoundOut_IsReady()) return nullptr;
  return GetLoadedSoundRecord(handle);
}

// The buffer the Sound plays through: a stream's ring (none while another Sound holds
// it), else the copy the last play used; null when there is no valid one.
SOUNDBUFFER* PlayBuffer(int handle, SoundRecord* r) {
  SOUNDBUFFER* b = nullptr;
  if (r->kind == 1) {
    if (ClaimStreamSoundBuffer(handle, r, &b) < 0) return nullptr;
  } else if (r->currentCopy >= 0 && r->currentCopy < SOUND_COPY_LIMIT) {
    b = &r->copies[r->currentCopy];
  }
  return b != nullptr && b->valid ? b : nullptr;
}

// A program's move of a stream: the stream seek, after which the stream has not looped
// through its end (it plays from the place it was given, in either kind of play). The loop
// setters' seeks to where the cursor stands leave that as it is.
int MoveStreamByCall(int64_t position, int handle) {
  if (SeekStreamSound(position, handle, 0) < 0) return -1;
  if (SoundRecord* r = GetLoadedSoundRecord(handle)) r->endPlayed = 0;
  return 0;
}

// The getters' work, with success apart from the value: the conversion to a stream
// carries over only what could be read.
bool ReadChannelVolume(int handle, int channel, int32_t* out) {
  SoundRecord* r = SettingSound(handle);
  if (r == nullptr || channel < 0 || channel > 7) return false;
  SOUNDBUFFER* b = PlayBuffer(handle, r);
  if (b == nullptr) return false;
  *out = b->volume[channel] + 10000;
  return true;
}

bool ReadFrequency(int handle, int32_t* out) {
  SoundRecord* r = SettingSound(handle);
  if (r == nullptr) return false;
  SOUNDBUFFER* b = PlayBuffer(handle, r);
  if (b == nullptr) return false;
  if (!g_SoundSystem.selfMixing) {
    int32_t hz = 0;
    const int answer = SoundBufferPF_GetFrequency(b, &hz);
    if (answer < 0) return false;
    if (answer != 2) {
      *out = hz;
      return true;
    }
  }
  *out = b->frequency > 0 ? b->frequency : int32_t(b->format.nSamplesPerSec);
  return true;
}

bool ReadPan(int handle, int32_t* out) {
  SoundRecord* r = SettingSound(handle);
  if (r == nullptr) return false;
  SOUNDBUFFER* b = PlayBuffer(handle, r);
  if (b == nullptr) return false;
  *out = b->pan;
  return true;
}

bool ReadPosition(int handle, int64_t* out) {
  SoundRecord* r = SettingSound(handle);
  if (r == nullptr) return false;
  if (r->kind == 1) {
    *out = GetStreamSoundPlayedBytes(handle);
    return *out >= 0;
  }
  if (r->currentCopy < 0 || r->currentCopy >= SOUND_COPY_LIMIT) return false;
  uint32_t cursor = 0;
  if (SBuf_GetCursor(&r->copies[r->currentCopy], &cursor, nullptr) < 0) return false;
  *out = cursor;
  return true;
}

int32_t ClampLevel(int64_t level) {
  return int32_t(level < kLevelLow ? kLevelLow : level > kLevelHigh ? kLevelHigh : level);
}

}  // namespace

int GetSoundChannelVolume(int channel, int soundHandle) {
  int32_t v = 0;
  return ReadChannelVolume(soundHandle, channel, &v) ? v : -1;
}

int GetSoundFrequency(int soundHandle) {
  int32_t v = 0;
  return ReadFrequency(soundHandle, &v) ? v : -1;
}

int GetSoundPan(int soundHandle) {
  int32_t v = 0;
  return ReadPan(soundHandle, &v) ? v : -1;
}

int64_t GetSoundCurrentPosition(int soundHandle) {
  int64_t v = 0;
  return ReadPosition(soundHandle, &v) ? v : -1;
}

int64_t GetSoundTotalSamples(int soundHandle, int inWorker) {
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr) return -1;
  if (r->kind == 0) {
    if (r->format.nBlockAlign == 0) return -1;
    return int64_t(r->pcmSize / r->format.nBlockAlign);
  }
  if (r->kind == 1) return r->totalSamples;
  return -1;
}

int SetSoundVolume(int volume, int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  const int32_t level = ClampLevel(int64_t(volume) - 10000);
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
    SOUNDBUFFER* b = &r->copies[i];
    if (!b->valid) continue;
    for (int c = 0; c < 8; c++) b->volume[c] = level;
    SBuf_RefreshGain(b);
  }
  for (int c = 0; c < 8; c++) r->volume[c] = level;
  return 0;
}

int SetSoundPan(int pan, int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  const int32_t clamped = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
    if (r->copies[i].valid) SBuf_SetPan(&r->copies[i], clamped);
  }
  r->pan = clamped;
  return 0;
}

int SetSoundFrequency(int frequency, int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  const int32_t f = frequency == -1 ? 0 : frequency;
  const int32_t given = SoundPlayFrequency(r, f);
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) SBuf_SetFrequency(&r->copies[i], given);
  r->frequency = f;
  return 0;
}

int SeekStreamSound(int64_t position, int soundHandle, int inWorker) {
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr || r->kind != 1) return -1;
  SOUNDBUFFER* ring = nullptr;
  const bool playing = ClaimStreamSoundBuffer(soundHandle, r, &ring) == 0 && ring->valid && SBuf_IsPlaying(ring) == 1;
  if (!playing) return SetStreamSoundCurrentPosition(position, soundHandle, inWorker);
  // The seek leaves the ring alone and the refill stops: a playing stream would go on
  // repeating what the ring holds. It goes on from the new position instead. The decoder
  // is moved first: a position it refuses leaves the stream playing on as it was.
  ZK_ENTER_LOCK(SoundTypeLock());
  r = CheckSoundHandle(soundHandle, inWorker);
  int result = -1;
  if (r != nullptr && StreamSeekAllowed(r, position)) {
    SoundConvertState* decoder = &r->sources[0].decoder;
    const int64_t stood = decoder->Position;
    if (SeekStreamDecoder(decoder, position / r->format.nBlockAlign) == 0) {
      if (SetStreamSoundCurrentPosition(position, soundHandle, inWorker) == 0 &&
          SelectStreamPlayBuffer(soundHandle, r, r->streamPlayType, 2, &ring) == 0) {
        result = StartStreamRing(soundHandle, r, ring);
      }
    } else if (decoder->Position != stood) {
      // A decoder that could not stay where it stood: the positions follow it.
      UpdateStreamPlayPositionOf(soundHandle, r, -1);
      FollowRefusedStreamSeek(r, decoder);
    }
  }
  LeaveTracedLock(SoundTypeLock());
  return result;
}

int SetSoundCurrentPosition(int64_t position, int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  // A byte inside a frame stands for the frame it lies in, for a stream as for a Sound loaded
  // whole: a stream that took the odd bytes as its place would decode from the middle of a
  // frame and play its ring out of step with its frames from there on.
  const int64_t block = r->format.nBlockAlign;
  if (block <= 0) return -1;
  if (position > 0) position -= position % block;
  if (r->kind == 1) return MoveStreamByCall(position, soundHandle);
  if (r->currentCopy < 0 || r->currentCopy >= SOUND_COPY_LIMIT) return -1;
  if (position < 0 || position > int64_t(UINT32_MAX)) return -1;
  return SBuf_SetCursor(&r->copies[r->currentCopy], uint32_t(position));
}

int SetSoundPlayTime(int64_t milliseconds, int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  if (milliseconds < 0) return -1;
  const uint64_t samples = ConvertMsToSamples(r->format.nSamplesPerSec, uint64_t(milliseconds));
  if (samples > uint64_t(INT64_MAX) / 65536) return -1;
  const uint64_t bytes = samples * r->format.nBlockAlign;
  if (r->kind == 1) return MoveStreamByCall(int64_t(bytes), soundHandle);
  if (r->currentCopy < 0 || r->currentCopy >= SOUND_COPY_LIMIT || bytes > UINT32_MAX) return -1;
  return SBuf_SetCursor(&r->copies[r->currentCopy], uint32_t(bytes));
}

int ConvertSoundToStream(int soundHandle) {
  SoundRecord* r = SettingSound(soundHandle);
  if (r == nullptr) return -1;
  if (r->kind == 1) return 0;

  void* image = nullptr;
  uint64_t imageSize = 0;
  if (CreateTempWaveFileImage(&image, &imageSize, &r->format, int(sizeof r->format), r->pcmData, r->pcmSize) < 0) {
    return -1;
  }
  // Only the settings that could be read are carried over.
  int32_t volume = 0;
  int32_t frequency = 0;
  int32_t pan = 0;
  int64_t position = 0;
  const bool hasVolume = ReadChannelVolume(soundHandle, 0, &volume);
  const bool hasPosition = ReadPosition(soundHandle, &position);
  const bool hasFrequency = ReadFrequency(soundHandle, &frequency);
  const bool hasPan = ReadPan(soundHandle, &pan);
  const int32_t is3D = r->is3D;

  StopSoundHandle(soundHandle);
  DeleteHandle(soundHandle);

  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.is3D = is3D;
  StreamRef ref{*GetMemStreamOps(), MemStream_Open(image, imageSize)};

  bool made = false;
  const int handle = ref.data != nullptr ? CreateHandle(HANDLETYPE_SOUND, 0, soundHandle) : -1;
  SoundRecord* fresh = handle == soundHandle ? GetLoadedSoundRecord(handle) : nullptr;
  if (fresh != nullptr) {
    fresh->is3D = is3D;
    if (is3D) {
      ZK_ENTER_LOCK(&g_SoundSystem.lock3D);
      InsertHandleListNode(&g_SoundSystem.list3DHead, &fresh->node3D, handle, fresh);
      LeaveTracedLock(&g_SoundSystem.lock3D);
    }
    int mayClose = 0;
    made = AddSreamSound(&param, &ref, 0, handle, STREAM_SOURCE_DECODED, &mayClose, -1, 0) == 0;
  }
  if (ref.data != nullptr) ref.funcs.Close(ref.data);
  MemFree(image);
  if (!made) {
    // The old Sound is gone: the handle stays invalid.
    if (handle >= 0) DeleteHandle(handle);
    AppendLogTextUTF16LE(ZK_W("ストリームサウンドハンドルの作成に失敗しました\n"));
    return -1;
  }
  if (hasVolume) SetSoundVolume(volume, soundHandle);
  if (hasPosition) SetSoundCurrentPosition(position, soundHandle);
  if (hasFrequency) SetSoundFrequency(frequency, soundHandle);
  if (hasPan) SetSoundPan(pan, soundHandle);
  return 0;
}
