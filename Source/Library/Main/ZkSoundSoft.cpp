// ZkSoundSoft: SoftSound handles and the music stop. A SoftSound holds either the whole PCM
// of a sound in memory (decoded from a file or a memory image, or blank with a given
// format) or is a soft-sound player: PCM handed to it piece by piece waits in a ring buffer
// and the sound step copies it into the player's own looping buffer, a little ahead of the
// play cursor, writing silence when the queue runs dry and remembering where the data
// ended. Players pause with the window's deactivation like Sounds.
// Players are refilled and paused under the SoftSound type lock, which the sound thread
// holds around the sound step; their list changes only under it.
// Music: the play test and stop of Music handles, the per-frame music step, and the stop of
// the current music at shut-down (nothing in the library starts one yet).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundSoft.cpp"

#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

namespace {

// The lock is taken again by a thread that already holds it (StartSoftSoundPlayer and
// ProcessAllSoftSoundPlayers both call ProcessSoftSoundPlayer inside it), so it has to stay a
// re-entrant lock.
void EnterSoftLock() { ZK_ENTER_LOCK(SoftSoundTypeLock()); }
void LeaveSoftLock() { LeaveTracedLock(SoftSoundTypeLock()); }

// Integer division drops the remainder, so 100 bytes at an align of 8 give 107 / 8 = 13 frames,
// 104 bytes. `align` must not be 0.
uint32_t RoundUpToFrames(uint64_t bytes, uint32_t align) { return uint32_t((bytes + align - 1) / align * align); }

// The player of a handle (any load state), or null.
SoftSoundRecord* PlayerRecord(int handle) {
  // The player flag is set as the last part of AddSoftSoundData's set-up, so a record returned
  // here has its ring and its buffer in place.
  SoftSoundRecord* r = GetSoftSoundRecord(handle);
  return r != nullptr && r->player ? r : nullptr;
}

// The regions of `bytes` bytes of a player's buffer from `offset`, wrapping at its end like
// a ring: through the platform unless the library mixes itself (or the platform answers
// that the buffer is memory of the library's). 0, or -1.
struct PlayerLock {
  // region2 is null and length2 is 0 when the range does not wrap. SBuf_Unlock needs the same four
  // values back.
  uint8_t* region1;
  uint32_t length1;
  uint8_t* region2;
  uint32_t length2;
};

// In the library's own memory the range is split by hand: with a buffer of 1000 bytes, offset 900
// and 300 bytes, region1 is the last 100 bytes and region2 the first 200. Each successful lock
// must be followed by SBuf_Unlock.
int LockPlayer(SoftSoundRecord* r, uint32_t offset, uint32_t bytes, PlayerLock* lock) {
  SOUNDBUFFER* b = &r->buffer;
  *lock = PlayerLock{};
  if (!b->valid) return -1;
  // 2 stands for "memory of the library's", so when the library mixes itself the platform call is
  // skipped and the split below runs directly.
  int answer = 2;
  if (!g_SoundSystem.selfMixing) {
    void* r1 = nullptr;
    void* r2 = nullptr;
    answer = SoundBufferPF_Lock(b, offset, bytes, &r1, &lock->length1, &r2, &lock->length2);
    if (answer < 0) return -1;
    lock->region1 = static_cast<uint8_t*>(r1);
    lock->region2 = static_cast<uint8_t*>(r2);
  }
  if (answer == 2) {
    // bufferBytes has to be set before the first lock; with 0 here each offset would be refused.
    const uint32_t size = uint32_t(r->bufferBytes);
    if (b->wave == nullptr || offset >= size) return -1;
    if (bytes > size) bytes = size;
    uint8_t* data = static_cast<uint8_t*>(b->wave->data);
    lock->region1 = data + offset;
    lock->length1 = bytes < size - offset ? bytes : size - offset;
    lock->region2 = bytes > lock->length1 ? data : nullptr;
    lock->length2 = bytes - lock->length1;
  }
  return 0;
}

// 8-bit PCM is unsigned and rests in the middle of its range, where zero bytes would be a full
// negative swing. Wider integer samples are signed, and a float zero is all zero bits, so zero
// bytes are silent for both.
uint8_t SilenceByte(const SoftSoundRecord* r) { return r->format.wBitsPerSample == 8 ? 0x7F : 0x00; }

// Writes `count` bytes of silence into the lock after the `written` bytes already in it.
void FillSilence(const PlayerLock& lock, uint32_t written, uint32_t count, uint8_t silence) {
  // With length1 100, length2 200, 60 bytes written and 100 to fill, 40 go to the end of region1;
  // `written` becomes 100 and the other 60 start at offset 0 of region2.
  if (written < lock.length1) {
    const uint32_t n = count < lock.length1 - written ? count : lock.length1 - written;
    std::memset(lock.region1 + written, silence, n);
    count -= n;
    written += n;
  }
  // When the silence ends inside region1 this subtraction wraps to a huge value; count is 0 by
  // then, and the test below keeps it from being used.
  const uint32_t at = written - lock.length1;
  if (count > 0 && lock.region2 != nullptr && at < lock.length2) {
    std::memset(lock.region2 + at, silence, count < lock.length2 - at ? count : lock.length2 - at);
  }
}

bool SoundRunning() { return g_SoundSystem.initialised && SoundOut_IsReady(); }

// --- Queued jobs --------------------------------------------------------------------------------

struct LoadJobArgs {
  const LoadSoundParam* param;
  int handle;
  const ZkWChar* fullName;
  const void* image;
  uint64_t size;
};

// The order and widths here must match the unpacking in SoftSoundLoadJob. Of a memory image only
// the address and size go into the block, so the caller has to keep the image alive until the job
// has run.
int PackLoadJob(uint8_t* block, int32_t* offset, const void* args) {
  const LoadJobArgs& a = *static_cast<const LoadJobArgs*>(args);
  if (PackASyncParamStruct(block, offset, a.param, int32_t(sizeof *a.param)) < 0) return -1;
  PackASyncParamInt(block, offset, a.handle);
  if (PackASyncParamString(block, offset, a.fullName) < 0) return -1;
  PackASyncParamPointer(block, offset, int64_t(reinterpret_cast<uintptr_t>(a.image)));
  PackASyncParamPointer(block, offset, int64_t(a.size));
  return 0;
}

struct CreateJobArgs {
  int handle;
  int player;
  int channels;
  int bits;
  int rate;
  int64_t sampleCount;
  int isFloat;
  // Negative means that the channels, bits, rate and isFloat above count; otherwise they are
  // ignored and the format comes from this SoftSound.
  int formatSoftSound;
};

// SoftSoundCreateJob reads these back in the same order. The sample count goes in as a 64-bit
// value and must be read as one.
int PackCreateJob(uint8_t* block, int32_t* offset, const void* args) {
  const CreateJobArgs& a = *static_cast<const CreateJobArgs*>(args);
  PackASyncParamInt(block, offset, a.handle);
  PackASyncParamInt(block, offset, a.player);
  PackASyncParamInt(block, offset, a.channels);
  PackASyncParamInt(block, offset, a.bits);
  PackASyncParamInt(block, offset, a.rate);
  PackASyncParamPointer(block, offset, a.sampleCount);
  PackASyncParamInt(block, offset, a.isFloat);
  PackASyncParamInt(block, offset, a.formatSoftSound);
  return 0;
}

// The full path of a file name, in `out` (2048 bytes); false when it cannot be built.
bool FullPathOf(const ZkWChar* name, ZkWChar* out, size_t outBytes) {
  return name != nullptr && BuildFullPathWide(name, out, outBytes, nullptr) == 0;
}

}  // namespace

// The load state is not tested, because the load and create jobs reach their own record through
// this while the handle still counts as loading.
SoftSoundRecord* GetSoftSoundRecord(int handle) {
  return reinterpret_cast<SoftSoundRecord*>(GetHandleObjectOfType(handle, HANDLETYPE_SOFTSOUND));
}

// Checks and stores the format, then either allocates the sample memory or builds a player: queue
// ring, looping buffer, refill state and, last, the entry in the player list. A failure returns -1
// and leaves the handle to the caller, who deletes it.
int AddSoftSoundData(int softSound, int player, int channels, int bits, int rate, int isFloat, int64_t sampleCount) {
  SoundSystemState& s = g_SoundSystem;
  if (!s.initialised) return -1;
  SoftSoundRecord* r = GetSoftSoundRecord(softSound);
  // A SoftSound is set up once, as data or as a player, for its whole life.
  if (r == nullptr || r->data != nullptr || r->buffer.valid) return -1;
  // The channel count must fit the 16-bit field of the format.
  if (channels <= 0 || channels > 0xFFFF || rate <= 0) return -1;
  D_WAVEFORMATEX f{};
  f.wFormatTag = isFloat ? SOUND_FORMAT_FLOAT : SOUND_FORMAT_PCM;
  // Float samples are 32 bits whatever the caller passed. A bit count outside the 16-bit range
  // becomes 0 rather than being cut down to a plausible one: 65552 would turn into 16.
  f.wBitsPerSample = uint16_t(isFloat ? 32 : bits < 0 || bits > 0xFFFF ? 0 : bits);
  f.nChannels = uint16_t(channels);
  f.nSamplesPerSec = uint32_t(rate);
  // Two channels of 16 bits give a block align of 4, and at 44100 Hz 176400 bytes per second.
  f.nBlockAlign = uint16_t(uint32_t(channels) * (f.wBitsPerSample / 8u));
  f.nAvgBytesPerSec = uint32_t(uint64_t(f.nBlockAlign) * f.nSamplesPerSec);
  f.cbSize = 0;
  // Every later step divides by the block align and reads whole samples of these widths.
  if (CheckSoundFormat(&f) < 0) return -1;
  r->format = f;

  if (!player) {
    // The limit keeps the product below from overflowing size_t.
    if (sampleCount < 0 || uint64_t(sampleCount) > (uint64_t(SIZE_MAX) - 1) / f.nBlockAlign) return -1;
    const size_t bytes = size_t(sampleCount) * f.nBlockAlign;
    // A sound of no samples still gets one byte: a non-null data pointer is what marks the
    // SoftSound as set up in the test at the top.
    void* data = ZK_ALLOC(bytes == 0 ? 1 : bytes);
    if (data == nullptr) {
      AppendLogTextUTF16LE(ZK_W("ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n"));
      return -1;
    }
    r->sampleCount = sampleCount;
    r->data = data;
    return 0;
  }

  SetupRingBuffer(&r->ring);
  r->queuedFrames = 0;
  const uint64_t avg = f.nAvgBytesPerSec;
  // The player's buffer holds one second of sound, 176400 bytes for 16-bit stereo at 44100 Hz. The
  // refill step treats it as a ring of this length.
  const uint32_t length = RoundUpToFrames(avg, f.nBlockAlign);
  if (SBuf_Setup(&r->buffer, length, &f, nullptr, 0) < 0) {
    AppendLogTextUTF16LE(ZK_W("ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n"));
    return -1;
  }
  r->bufferBytes = int32_t(length);
  r->writeOffset = 0;
  // -1 means that no end of data is marked; any other value is a byte offset in the buffer.
  r->endPosition = -1;
  r->lastPlayCursor = 0;
  r->endPassed = 0;
  r->playing = 0;
  // About 0.2 s and 47 ms of sound in whole frames: for 176400 bytes per second, 35144 and 8268
  // bytes. The refill step works with the second.
  r->leadBytes[0] = int32_t(RoundUpToFrames(avg * 51 / 256, f.nBlockAlign));
  r->leadBytes[1] = int32_t(RoundUpToFrames(avg * 12 / 256, f.nBlockAlign));
  // The buffer starts silent: nothing plays what its memory held before.
  PlayerLock lock;
  if (LockPlayer(r, 0, length, &lock) == 0) {
    FillSilence(lock, 0, length, SilenceByte(r));
    SBuf_Unlock(&r->buffer, lock.region1, lock.length1, lock.region2, lock.length2);
  }
  // A player only from here on: its delete unlinks it from the list.
  EnterSoftLock();
  // Flag and list entry change together under the lock, so the walk over the players cannot meet a
  // half-linked node.
  r->player = 1;
  InsertHandleListNode(&s.playerListHead, &r->playerNode, -1, r);
  LeaveSoftLock();
  return 0;
}

// Opens the file, or the memory image when there is no name, decodes all of it into a temporary
// block, then has AddSoftSoundData allocate the record's own memory and copies the samples there.
// The stream, the decoder and the temporary block are released here on success and failure alike.
int LoadSoftSoundData(const LoadSoundParam* param, int softSound, const ZkWChar* fileName, const void* image,
                      uint64_t size) {
  if (!SoundOut_IsReady() || GetSoftSoundRecord(softSound) == nullptr) return -1;
  StreamRef ref{};
  uintptr_t file = 0;
  if (fileName != nullptr) {
    file = StreamFunc_Open(fileName, 0, 1, 0);
    if (file == 0) return -1;
    ref = StreamRef{*GetFileStreamOps(), reinterpret_cast<void*>(file)};
  } else {
    MemStream* stream = image != nullptr ? MemStream_Open(image, size) : nullptr;
    if (stream == nullptr) return -1;
    ref = StreamRef{*GetMemStreamOps(), stream};
  }
  SoundConvertState* decoder = static_cast<SoundConvertState*>(ZK_CALLOC(sizeof(SoundConvertState)));
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  D_WAVEFORMATEX format{};
  int result = -1;
  if (decoder != nullptr) {
    if (g_SoundDecoder->Open(decoder, &ref, param->decoderFlags, param->vorbisSampleBytes, param->vorbisAltReader) <
        0) {
      AppendLogTextUTF16LE(ZK_W("ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n"));
    } else {
      if (g_SoundDecoder->DecodeWhole(decoder, &format, &pcm, &pcmSize) < 0) {
        AppendLogTextUTF16LE(ZK_W("ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n"));
        // The pointer of a failed decode is dropped so that the MemFree at the end is not given
        // it.
        pcm = nullptr;
      } else {
        result = 0;
      }
      g_SoundDecoder->Close(decoder);
    }
    MemFree(decoder);
  }
  // The stream is closed only after the decoder, which was opened on it.
  ref.funcs.Close(ref.data);
  if (result == 0) {
    // Decoding alone is not success: the result stays -1 until the samples are in the record.
    result = -1;
    if (CheckSoundFormat(&format) == 0) {
      // A last incomplete frame is dropped: 1003 bytes with a block align of 4 give 250 frames,
      // and 1000 bytes are copied. The format check comes first because this divides by the block
      // align.
      const int64_t frames = int64_t(pcmSize / format.nBlockAlign);
      if (AddSoftSoundData(softSound, 0, format.nChannels, format.wBitsPerSample, int(format.nSamplesPerSec),
                           format.wFormatTag == SOUND_FORMAT_FLOAT, frames) == 0) {
        SoftSoundRecord* r = GetSoftSoundRecord(softSound);
        std::memcpy(r->data, pcm, size_t(frames) * format.nBlockAlign);
        result = 0;
      }
    }
  }
  MemFree(pcm);
  return result;
}

int LoadSoftSoundNow(const LoadSoundParam* param, const ZkWChar* fileName, const void* image, uint64_t size) {
  const int handle = CreateHandle(HANDLETYPE_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  if (LoadSoftSoundData(param, handle, fileName, image, size) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// A queued call returns its handle before anything is loaded, so a bad file shows up later, when
// the job deletes the handle, and not in this return value.
int LoadSoftSoundToHandle(const LoadSoundParam* param, const ZkWChar* fileName, const void* image, uint64_t size,
                          int queued) {
  if (!SoundRunning()) return -1;
  WaitWhileInactive();
  if (!queued) return LoadSoftSoundNow(param, fileName, image, size);
  const int handle = CreateHandle(HANDLETYPE_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  // The path is completed before queuing, so the job does not depend on the current directory at
  // the time it runs.
  ZkWChar full[1024];
  const ZkWChar* name = nullptr;
  if (fileName != nullptr) {
    if (!FullPathOf(fileName, full, sizeof full)) {
      DeleteHandle(handle);
      return -1;
    }
    name = full;
  }
  // A file name takes precedence over an image, just as in LoadSoftSoundData.
  const LoadJobArgs args{param, handle, name, name != nullptr ? nullptr : image, size};
  if (QueueSoundLoadJob(handle, SoftSoundLoadJob, PackLoadJob, &args) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Unpacks in the order of PackLoadJob and loads into the handle that the queuing call already gave
// out.
void SoftSoundLoadJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  LoadSoundParam param;
  std::memcpy(&param, UnpackASyncParamStruct(block, &offset), sizeof param);
  const int handle = UnpackASyncParamInt(block, &offset);
  const ZkWChar* name = UnpackASyncParamString(block, &offset);
  const void* image = reinterpret_cast<const void*>(uintptr_t(UnpackASyncParamInt64(block, &offset)));
  const uint64_t size = uint64_t(UnpackASyncParamInt64(block, &offset));
  const int result = LoadSoftSoundData(&param, handle, name, image, size);
  // The load count is given back whether or not the load worked. After a failure the handle is
  // deleted, which is all the holder of that handle gets to see of it.
  DecreaseHandleLoadCount(handle);
  if (result < 0) DeleteHandle(handle);
}

int LoadSoftSoundFile(const ZkWChar* fileName) {
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  return LoadSoftSoundToHandle(&param, fileName, nullptr, 0, GetASyncLoadMode());
}

int LoadSoftSoundFile(const char* fileName) {
  ZkWChar name[1024];
  if (WidenSoundFileName(fileName, name, sizeof name) < 0) return -1;
  return LoadSoftSoundFile(name);
}

// The model's format is read when the set-up runs, so for a queued creation the model SoftSound
// must still exist and be loaded at that moment. A player cannot be a model.
int SetupSoftSoundHandle(int softSound, int player, int channels, int bits, int rate, int64_t sampleCount,
                         int isFloat, int formatSoftSound) {
  if (!SoundOut_IsReady() || GetSoftSoundRecord(softSound) == nullptr) return -1;
  if (formatSoftSound < 0) return AddSoftSoundData(softSound, player, channels, bits, rate, isFloat, sampleCount);
  const SoftSoundRecord* model = reinterpret_cast<const SoftSoundRecord*>(
      GetLoadedHandleObject(formatSoftSound, HANDLETYPE_SOFTSOUND));
  if (model == nullptr || model->player) return -1;
  const D_WAVEFORMATEX& f = model->format;
  return AddSoftSoundData(softSound, player, f.nChannels, f.wBitsPerSample, int(f.nSamplesPerSec),
                          f.wFormatTag == SOUND_FORMAT_FLOAT, sampleCount);
}

int CreateSoftSoundNow(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                       int formatSoftSound) {
  const int handle = CreateHandle(HANDLETYPE_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  if (SetupSoftSoundHandle(handle, player, channels, bits, rate, sampleCount, isFloat, formatSoftSound) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int CreateSoftSoundHandle(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                          int formatSoftSound, int queued) {
  if (!g_SoundSystem.initialised) return -1;
  WaitWhileInactive();
  if (!queued) return CreateSoftSoundNow(player, channels, bits, rate, sampleCount, isFloat, formatSoftSound);
  const int handle = CreateHandle(HANDLETYPE_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  const CreateJobArgs args{handle, player, channels, bits, rate, sampleCount, isFloat, formatSoftSound};
  if (QueueSoundLoadJob(handle, SoftSoundCreateJob, PackCreateJob, &args) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Reads the arguments in PackCreateJob's order and ends like SoftSoundLoadJob: count given back
// first, then the handle deleted if the set-up failed.
void SoftSoundCreateJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  CreateJobArgs a{};
  a.handle = UnpackASyncParamInt(block, &offset);
  a.player = UnpackASyncParamInt(block, &offset);
  a.channels = UnpackASyncParamInt(block, &offset);
  a.bits = UnpackASyncParamInt(block, &offset);
  a.rate = UnpackASyncParamInt(block, &offset);
  a.sampleCount = UnpackASyncParamInt64(block, &offset);
  a.isFloat = UnpackASyncParamInt(block, &offset);
  a.formatSoftSound = UnpackASyncParamInt(block, &offset);
  const int result = SetupSoftSoundHandle(a.handle, a.player, a.channels, a.bits, a.rate, a.sampleCount, a.isFloat,
                                          a.formatSoftSound);
  DecreaseHandleLoadCount(a.handle);
  if (result < 0) DeleteHandle(a.handle);
}

int CreateBlankSoftSound(int channels, int bits, int rate, int64_t sampleCount, int isFloat) {
  return CreateSoftSoundHandle(0, channels, bits, rate, sampleCount, isFloat, -1, GetASyncLoadMode());
}

int CreateBlankSoftSoundLike(int formatSoftSound, int64_t sampleCount) {
  // A negative model would be taken further down as "use the given numbers", which are all 0 here;
  // refusing it now also spares a queued call a handle that is bound to fail.
  if (formatSoftSound < 0) return -1;
  return CreateSoftSoundHandle(0, 0, 0, 0, sampleCount, 0, formatSoftSound, GetASyncLoadMode());
}

int ReleaseSoftSound(int softSound) {
  SoftSoundRecord* r = GetSoftSoundRecord(softSound);
  // Players are refused here; this releases only SoftSounds that hold data.
  if (r == nullptr || r->player) return -1;
  return DeleteHandle(softSound);
}

// --- Players ------------------------------------------------------------------------------------

int ProcessAllSoftSoundPlayers() {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  // The sound thread holds the lock around this step already; without a sound thread the
  // per-frame processing runs it, and the list must not change during the walk either.
  EnterSoftLock();
  // The tail is a sentinel without a player, so the walk stops before it.
  for (HandleListNode* node = s.playerListHead.next; node != nullptr && node != &s.playerListTail;
       node = node->next) {
    SoftSoundRecord* r = static_cast<SoftSoundRecord*>(node->object);
    if (r->playing) ProcessSoftSoundPlayer(r);
  }
  LeaveSoftLock();
  return 0;
}

// One refill pass: reads the play cursor, notes whether it has passed the marked end of data, and,
// once the cursor is within one lead of the write offset, writes queued frames or silence there.
// It must run more often than one lead of playing time, about 47 ms, to stay ahead of the cursor.
int ProcessSoftSoundPlayer(SoftSoundRecord* r) {
  if (!g_SoundSystem.initialised) return -1;
  if (!r->playing) return 0;
  EnterSoftLock();
  // The work sits in a lambda so that each early return still reaches the unlock below.
  const int result = [r]() -> int {
    uint32_t p = 0;
    if (SBuf_GetCursor(&r->buffer, &p, nullptr) < 0) return -1;
    const int64_t length = r->bufferBytes;
    const int64_t align = r->format.nBlockAlign;
    const int64_t lead = r->leadBytes[1];

    // Has the cursor passed the place where the data ran out?
    const uint32_t s = uint32_t(r->endPosition);
    const uint32_t p0 = uint32_t(r->lastPlayCursor);
    // The second half covers a cursor that wrapped since the last step: from 900 to 100 in a
    // buffer of 1000 it has passed an end at 950 or 50, but not one at 500. A cursor that has not
    // moved passes nothing.
    const bool passed = (p > p0 && p0 <= s && s <= p) || (p < p0 && (s >= p0 || s <= p));
    if (r->endPosition != -1 && !r->endPassed && passed) {
      r->endPassed = 1;
    } else {
      r->lastPlayCursor = int32_t(p);
    }

    // Refill when the cursor lies within the lead behind the write offset.
    const int64_t w = r->writeOffset;
    // With length 1000, lead 100 and write offset 50, the window starts at -50, that is 950, and
    // wraps: a cursor at 980 or 20 is due, one at 500 is not.
    int64_t t = w - lead;
    if (t < 0) t += length;
    const bool due = t <= w ? (t <= p && p <= w) : (p >= t || p <= w);
    if (!due) return 0;
    // n is how far the cursor is into the window, so a full refill puts the write offset two leads
    // ahead of it. In the example above a cursor at 980 gives n = 30; with 4-byte frames 130 bytes
    // become 32 frames, and the offset moves from 50 to 178.
    const int64_t n = p >= t ? p - t : length - t + p;
    const int64_t frames = (lead + n) / align;
    if (frames < 0) return 0;

    int64_t data = 0;
    int64_t silence = 0;
    // Data and silence are never mixed in one pass. A queue with too few frames is written out as
    // it is, and the write offset then moves less, so the next refill comes due sooner; silence
    // follows only once the queue is empty.
    if (r->queuedFrames >= frames) {
      data = frames;
    } else if (r->queuedFrames > 0) {
      data = r->queuedFrames;
    } else {
      silence = frames;
    }
    if (!r->buffer.valid) return -1;
    const uint32_t bytes = uint32_t((data + silence) * align);
    PlayerLock lock;
    if (LockPlayer(r, uint32_t(w), bytes, &lock) < 0) return -1;

    // Only the first silence after data sets the mark, at the place where that silence begins.
    // Later silent passes leave it, or the end would keep running ahead of the cursor.
    if (silence > 0 && r->endPosition == -1) {
      int64_t end = w + data * align;
      if (end > length) end -= length;
      r->endPosition = int32_t(end);
      r->lastPlayCursor = int32_t(p);
      r->endPassed = 0;
    }
    // New data clears the mark only after the cursor has gone past it; until then the old end
    // stays marked.
    if (r->endPassed && data > 0) {
      r->endPosition = -1;
      r->lastPlayCursor = 0;
      r->endPassed = 0;
    }
    // Must go down by exactly the frames taken from the ring below, since this count decides how
    // much the next pass reads.
    r->queuedFrames -= int32_t(data);

    const uint32_t dataBytes = uint32_t(data * align);
    // The queue is read in order across the wrap: first into region1, then the rest into region2.
    const uint32_t first = dataBytes < lock.length1 ? dataBytes : lock.length1;
    ReadRingBuffer(&r->ring, lock.region1, first, 0);
    if (dataBytes > first && lock.region2 != nullptr) {
      const uint32_t second = dataBytes - first < lock.length2 ? dataBytes - first : lock.length2;
      ReadRingBuffer(&r->ring, lock.region2, second, 0);
    }
    FillSilence(lock, dataBytes, uint32_t(silence * align), SilenceByte(r));

    SBuf_Unlock(&r->buffer, lock.region1, lock.length1, lock.region2, lock.length2);
    int64_t next = w + int64_t(bytes);
    // An offset equal to the length becomes 0, because LockPlayer refuses an offset at the end of
    // the buffer.
    if (next >= length) next -= length;
    r->writeOffset = uint32_t(next);
    return 0;
  }();
  LeaveSoftLock();
  return result;
}

// Queues a copy of the PCM, all or nothing: on -1 no frame has been added. Bytes after the last
// whole frame are ignored without an error, so 1003 bytes with a block align of 4 queue 250
// frames.
int AddSoftSoundPlayerData(int softSound, const void* data, int64_t bytes) {
  if (!g_SoundSystem.initialised || bytes < 0 || (data == nullptr && bytes > 0)) return -1;
  EnterSoftLock();
  SoftSoundRecord* r = PlayerRecord(softSound);
  int result = -1;
  if (r != nullptr) {
    const int64_t align = r->format.nBlockAlign;
    const int64_t frames = bytes / align;
    const int64_t whole = frames * align;
    RingBuffer& ring = r->ring;
    // The frame count is a 32-bit value and must not overflow. The copy below relies on the
    // reserve for its room and reads the ring's size and write position only after it.
    if (frames <= INT32_MAX - int64_t(r->queuedFrames) && ReserveRingBuffer(&ring, whole) == 0) {
      const uint8_t* from = static_cast<const uint8_t*>(data);
      int64_t left = whole;
      while (left > 0) {
        // With a ring of 1000 bytes and a write position of 900, 300 bytes go in as 100 up to the
        // end and 200 from the start, leaving the position at 200.
        const int64_t room = ring.size - ring.writePos;
        const int64_t n = left < room ? left : room;
        std::memcpy(ring.buffer + ring.writePos, from, size_t(n));
        from += n;
        left -= n;
        ring.writePos += n;
        if (ring.writePos >= ring.size) ring.writePos = 0;
      }
      ring.stored += whole;
      r->queuedFrames += int32_t(frames);
      result = 0;
    }
  }
  LeaveSoftLock();
  return result;
}

int StartSoftSoundPlayer(int softSound) {
  if (!SoundRunning()) return -1;
  EnterSoftLock();
  SoftSoundRecord* r = PlayerRecord(softSound);
  int result = -1;
  if (r != nullptr && r->buffer.valid) {
    result = 0;
    // Starting a player that already plays succeeds and changes nothing.
    if (!r->playing) {
      // Set before the refill, which does nothing for a player that is not playing, and taken back
      // below if the buffer does not start.
      r->playing = 1;
      // The data ahead of the cursor is in place before the buffer starts.
      ProcessSoftSoundPlayer(r);
      // The buffer is played as a loop, since the refills go round it like a ring.
      result = SBuf_Play(&r->buffer, 1) < 0 ? -1 : 0;
      if (result < 0) r->playing = 0;
    }
  }
  LeaveSoftLock();
  return result;
}

// A non-zero argument stops the players' buffers and remembers which were running; 0 starts those
// again. The playing flag is not touched, so it keeps telling what the program asked for.
int PauseSoftSoundPlayers(int deactivate) {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundRunning()) return -1;
  EnterSoftLock();
  for (HandleListNode* node = s.playerListHead.next; node != nullptr && node != &s.playerListTail;
       node = node->next) {
    SoftSoundRecord* r = static_cast<SoftSoundRecord*>(node->object);
    SOUNDBUFFER* b = &r->buffer;
    const bool usable = b->valid && (s.selfMixing || SoundBufferPF_HasBuffer(b));
    if (deactivate) {
      // A player already paused is skipped: asking again would record it as not playing, and it
      // would stay silent on reactivation.
      if (!usable || r->pausedByDeactivation) continue;
      const int playing = s.selfMixing ? (b->playing ? 1 : 0) : SoundBufferPF_IsPlaying(b);
      if (playing < 0) continue;
      r->pausedByDeactivation = 1;
      r->wasPlayingAtDeactivation = playing;
      if (playing) SBuf_Stop(b, 1);
    } else if (!r->playing) {
      r->pausedByDeactivation = 0;
    } else if (usable) {
      if (r->pausedByDeactivation && r->wasPlayingAtDeactivation) SBuf_Play(b, b->loop);
      r->pausedByDeactivation = 0;
    }
  }
  LeaveSoftLock();
  return 0;
}

// --- Music ----------------------------------------------------------------------------------------

namespace {
MusicRecord* LoadedMusic(int handle) {
  return reinterpret_cast<MusicRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_MUSIC));
}
// For kind 1 currentMusic holds a Sound handle, not a Music handle, and has to go to the Sound
// functions.
bool CurrentMusicIsSound() { return g_SoundSystem.currentMusic != 0 && g_SoundSystem.currentMusicKind == 1; }
}  // namespace

// While the current music is a Sound, the answer is about that Sound, whichever loaded Music
// handle was passed.
int CheckMusicPlaying(int musicHandle) {
  if (!SoundOut_IsReady()) return -1;
  MusicRecord* m = LoadedMusic(musicHandle);
  if (m == nullptr) return -1;
  if (CurrentMusicIsSound()) return CheckSoundPlaying(g_SoundSystem.currentMusic);
  return MusicPF_IsPlaying(m);
}

int StopMusicHandle(int musicHandle) {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  MusicRecord* m = LoadedMusic(musicHandle);
  if (m == nullptr) return -1;
  // This branch stops and deletes the current Sound; the Music handle passed in is only checked
  // and stays valid.
  if (CurrentMusicIsSound()) {
    StopSoundHandle(s.currentMusic);
    DeleteHandle(s.currentMusic);
    s.currentMusic = 0;
    return 0;
  }
  s.midiLoop = 0;
  if (MusicPF_Stop(m) < 0) return -1;
  // Reached only after a successful stop; otherwise the flag stays set and ProcessMusicHandles
  // goes on updating this Music.
  m->playing = 0;
  return 0;
}

int StopCurrentMusic() {
  SoundSystemState& s = g_SoundSystem;
  if (s.currentMusic == 0) return 0;
  // A Sound is stopped directly, as StopMusicHandle would refuse its handle. In the other case
  // StopMusicHandle leaves currentMusic set, so the delete below still has the handle, and it
  // happens even if the stop failed.
  if (s.currentMusicKind == 1) {
    StopSoundHandle(s.currentMusic);
  } else {
    StopMusicHandle(s.currentMusic);
  }
  DeleteHandle(s.currentMusic);
  s.currentMusic = 0;
  return 0;
}

int ProcessMusicHandles() {
  if (!SoundOut_IsReady()) return -1;
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_MUSIC];
  if (!slot.registered) return -1;
  // The highest index is included. The slot is a reference, so its bounds and registration are
  // read anew on each round.
  for (int32_t i = slot.lowestIndex; i <= slot.highestIndex && slot.registered; i++) {
    MusicRecord* m = reinterpret_cast<MusicRecord*>(slot.objects[i]);
    // The first failed update ends the walk, and the Music handles after it are not updated in
    // this call.
    if (m != nullptr && m->playing && MusicPF_UpdatePlaying(m) < 0) return -1;
  }
  return 0;
}
