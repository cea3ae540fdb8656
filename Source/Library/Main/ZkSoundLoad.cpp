// ZkSoundLoad: loading sound files and sound file images in memory into Sound handles. A
// load either decodes the whole sound into one PCM block that the Sound keeps and copies
// into each of its buffer copies (a normal Sound), or hands the data to the stream layer,
// which decodes while it plays (a stream Sound). A normal load becomes a stream load by
// itself when the sound carries loop positions (its loop text file or its own loop tags),
// lasts more than 180 seconds or cannot have buffers. With a pitch or speed change the
// sound is decoded into a SoftSound first, changed, and loaded again from a WAVE image.
// Loads run at once or as queued jobs on the load workers (`inWorker` 1 inside a job: the
// handle checks then accept a loading handle, and the loaders lower its load count).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundLoad.cpp"

#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"
#include "ZkSystemCore.h"

namespace {

// Bytes of a full path and of a loop text file name.
constexpr size_t kPathBytes = 2048;
constexpr size_t kLoopNameBytes = 3072;
// A decoded sound longer than this (whole seconds) is streamed.
constexpr uint64_t kWholeSecondsLimit = 180;

bool TimeRangeSet(const LoadSoundParam* p) { return p->loopStartTime != p->loopEndTime; }
bool SampleRangeSet(const LoadSoundParam* p) { return p->loopStartSample != p->loopEndSample; }
bool PitchOrSpeed(const LoadSoundParam* p) { return p->pitchFlag != 0 || p->speedFlag != 0; }

// The loop range of the parameters, when they carry one (the time range first); the result
// does not matter to the load.
void ApplyLoopRange(const LoadSoundParam* p, int handle, int inWorker) {
  if (TimeRangeSet(p)) {
    SetSoundLoopRangeTime(p->loopStartTime, p->loopEndTime, handle, inWorker);
  } else if (SampleRangeSet(p)) {
    SetSoundLoopRangeSamples(p->loopStartSample, p->loopEndSample, handle, inWorker);
  }
}

// The PCM of a normal Sound into every buffer copy.
int CopyPcmIntoCopies(SoundRecord* r) {
  const uint32_t size = r->pcmSize;
  const uint8_t* pcm = static_cast<const uint8_t*>(r->pcmData);
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
    SOUNDBUFFER* b = &r->copies[i];
    if (!b->valid) {
      AppendLogTextUTF16LE(ZK_W("サウンドデータの転送に失敗しました_1\n"));
      return -1;
    }
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t length1 = 0;
    uint32_t length2 = 0;
    int answer = 2;
    if (!g_SoundSystem.selfMixing) {
      answer = SoundBufferPF_Lock(b, 0, size, &region1, &length1, &region2, &length2);
      if (answer < 0) {
        AppendLogTextUTF16LE(ZK_W("サウンドデータの転送に失敗しました_1\n"));
        return -1;
      }
    }
    if (answer == 2) {
      // The buffer's own memory, locked like a ring from its start.
      if (b->wave == nullptr) return -1;
      const uint32_t align = b->format.nBlockAlign;
      const uint32_t frames = size / align;
      region1 = b->wave->data;
      if (frames > b->length) {
        length1 = b->length * align;
        region2 = b->wave->data;
        const uint32_t rest = frames - b->length;
        length2 = (rest < b->length ? rest : b->length) * align;
      } else {
        length1 = size;
        region2 = nullptr;
        length2 = 0;
      }
    }
    const uint32_t first = length1 < size ? length1 : size;
    if (first > 0) std::memcpy(region1, pcm, first);
    const uint32_t second = size - first < length2 ? size - first : length2;
    if (second > 0 && region2 != nullptr) std::memcpy(region2, pcm + first, second);
    if (SBuf_Unlock(b, region1, length1, region2, length2) != 0) {
      AppendLogTextUTF16LE(ZK_W("サウンドデータの転送に失敗しました_2\n"));
      return -1;
    }
  }
  return 0;
}

// The stream route of the memory loader: the image as a stream source with the loop range,
// primed. The loop comes first: a prime that reaches the end of a short sound decodes what
// follows the end by the loop (set afterwards, a loop point would find the ring filled with
// the silence after the end).
int LoadImageAsStream(LoadSoundParam* param, int handle, const void* image, uint64_t size, int shareHandle,
                      int inWorker) {
  if (AddStreamSoundFromMemImage(param, image, size, 0, handle, param->createType, shareHandle, inWorker) < 0) {
    return -1;
  }
  ApplyLoopRange(param, handle, inWorker);
  PrimeStreamSound(handle, inWorker);
  return 0;
}

enum class WholeLoad { Done, Failed, Stream };

// The whole-PCM route of the memory loader. Stream when the sound had better be streamed.
WholeLoad LoadImageWhole(LoadSoundParam* param, int handle, const void* image, uint64_t size, int bufferCount,
                         int inWorker) {
  MemStream* stream = MemStream_Open(image, size);
  if (stream == nullptr) return WholeLoad::Failed;
  const StreamRef ref{*GetMemStreamOps(), stream};
  SoundConvertState* decoder = static_cast<SoundConvertState*>(ZK_CALLOC(sizeof(SoundConvertState)));
  if (decoder == nullptr) {
    MemStream_Release(stream);
    return WholeLoad::Failed;
  }
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  D_WAVEFORMATEX format{};
  int64_t loopStart = -1;
  int64_t loopEnd = -1;
  bool decoded = false;
  if (g_SoundDecoder->Open(decoder, &ref, param->decoderFlags, param->vorbisSampleBytes, param->vorbisAltReader) <
      0) {
    AppendLogTextUTF16LE(ZK_W("音声ファイルのＰＣＭへの変換に失敗しました\n"));
  } else {
    if (g_SoundDecoder->DecodeWhole(decoder, &format, &pcm, &pcmSize) < 0) {
      AppendLogTextUTF16LE(ZK_W("音声ファイルを格納するメモリ領域の確保に失敗しました\n"));
      pcm = nullptr;
    } else {
      decoded = true;
      if (!TimeRangeSet(param) && !SampleRangeSet(param) && !param->ignoreFileLoopTags) {
        g_SoundDecoder->QueryLoop(decoder, &loopStart, &loopEnd);
      }
    }
    g_SoundDecoder->Close(decoder);
  }
  MemFree(decoder);
  MemStream_Release(stream);
  // The decoder's format enters the sound system here.
  if (!decoded || CheckSoundFormat(&format) < 0) {
    MemFree(pcm);
    return WholeLoad::Failed;
  }

  WholeLoad fallback = WholeLoad::Done;
  if (loopStart >= 0 && loopEnd >= 0) {
    param->loopStartSample = loopStart;
    param->loopEndSample = loopEnd;
    fallback = WholeLoad::Stream;
  } else if (pcmSize / format.nAvgBytesPerSec > kWholeSecondsLimit || pcmSize > UINT32_MAX) {
    fallback = WholeLoad::Stream;
  } else if (CreateSoundHandleBuffers(&format, uint32_t(pcmSize), 0, bufferCount, handle, -1, inWorker) < 0) {
    fallback = WholeLoad::Stream;
  }
  if (fallback == WholeLoad::Stream) {
    MemFree(pcm);
    param->createType = 2;
    return WholeLoad::Stream;
  }

  SoundRecord* r = CheckSoundHandle(handle, 1);
  int32_t* count = static_cast<int32_t*>(ZK_ALLOC(sizeof(int32_t)));
  if (r == nullptr || count == nullptr) {
    if (count == nullptr) {
      AppendLogTextUTF16LE(ZK_W("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました\n"));
    }
    MemFree(count);
    MemFree(pcm);
    return WholeLoad::Failed;
  }
  r->frequency = int32_t(format.nSamplesPerSec);
  *count = 1;
  r->format = format;
  r->pcmData = pcm;
  r->pcmSize = uint32_t(pcmSize);
  r->pcmRefCount = count;
  if (CopyPcmIntoCopies(r) < 0) return WholeLoad::Failed;
  ApplyLoopRange(param, handle, inWorker);
  return WholeLoad::Done;
}

// --- Queued jobs --------------------------------------------------------------------------------

struct FileJobArgs {
  const LoadSoundParam* param;
  int handle;
  const ZkWChar* fullName;
  int bufferCount;
  int shareHandle;
};

int PackFileJob(uint8_t* block, int32_t* offset, const void* args) {
  const FileJobArgs& a = *static_cast<const FileJobArgs*>(args);
  if (PackASyncParamStruct(block, offset, a.param, int32_t(sizeof *a.param)) < 0) return -1;
  PackASyncParamInt(block, offset, a.handle);
  if (PackASyncParamString(block, offset, a.fullName) < 0) return -1;
  PackASyncParamInt(block, offset, a.bufferCount);
  PackASyncParamInt(block, offset, a.shareHandle);
  return 0;
}

struct ImageJobArgs {
  const LoadSoundParam* param;
  int createNew;
  int handle;
  const void* image;
  uint64_t size;
  int bufferCount;
  int shareHandle;
};

int PackImageJob(uint8_t* block, int32_t* offset, const void* args) {
  const ImageJobArgs& a = *static_cast<const ImageJobArgs*>(args);
  if (PackASyncParamStruct(block, offset, a.param, int32_t(sizeof *a.param)) < 0) return -1;
  PackASyncParamInt(block, offset, a.createNew);
  PackASyncParamInt(block, offset, a.handle);
  PackASyncParamPointer(block, offset, int64_t(reinterpret_cast<uintptr_t>(a.image)));
  PackASyncParamPointer(block, offset, int64_t(a.size));
  PackASyncParamInt(block, offset, a.bufferCount);
  PackASyncParamInt(block, offset, a.shareHandle);
  return 0;
}

}  // namespace

int QueueSoundLoadJob(int handle, void (*job)(ASyncLoadRecord*), SoundJobPacker pack, const void* args) {
  int32_t size = 0;
  if (pack(nullptr, &size, args) < 0) return -1;
  ASyncLoadRecord* record = AllocASyncLoadRecord(size);
  if (record == nullptr) return -1;
  record->job = job;
  int32_t offset = 0;
  pack(ASyncLoadRecordBlock(record), &offset, args);
  // A worker may take the job at once; its end lowers the load count under the handle
  // type's lock, so the count is raised under that lock before the job can lower it.
  TracedCriticalSection* lock = &g_HandleTypeTable[(handle & HANDLE_TYPE_MASK) >> HANDLE_TYPE_SHIFT].lock;
  ZK_ENTER_LOCK(lock);
  if (EnqueueASyncLoad(record) != 0) {
    LeaveTracedLock(lock);
    MemFree(record);
    return -1;
  }
  IncreaseHandleLoadCount(handle, record->queueIndex);
  LeaveTracedLock(lock);
  return 0;
}

int WidenSoundFileName(const char* fileName, ZkWChar* out, size_t outBytes) {
  if (fileName == nullptr) return -1;
  const int32_t from = CharCode_CharFormat();
  const int32_t to = CharCode_WideFormat();
  const int32_t bytes = ConvertCodeStringExact(fileName, -1, from, nullptr, 0, to);
  if (bytes <= 0 || size_t(bytes) > outBytes) return -1;
  return ConvertCodeStringExact(fileName, -1, from, out, outBytes, to) > 0 ? 0 : -1;
}

int LoadSoundFileToHandle(LoadSoundParam* param, const ZkWChar* fileName, int bufferCount, int shareHandle,
                          int queued, int inWorker) {
  if (!SoundOut_IsReady() || fileName == nullptr) return -1;
  const int handle = CreateSoundHandle(param->is3D, param->keepOnDeleteAll, inWorker);
  if (handle < 0) return -1;
  ZkWChar full[kPathBytes / sizeof(ZkWChar)];
  if (BuildFullPathWide(fileName, full, sizeof full, nullptr) != 0) {
    AppendLogFormatW(ZK_W("Sound File Load Error : %s"), fileName);
    if (inWorker) DecreaseHandleLoadCount(handle);
    DeleteHandle(handle);
    return -1;
  }
  if (queued && !inWorker) {
    const FileJobArgs args{param, handle, full, bufferCount, shareHandle};
    if (QueueSoundLoadJob(handle, SoundFileLoadJob, PackFileJob, &args) < 0) {
      DeleteHandle(handle);
      return -1;
    }
    return handle;
  }
  const int result = SetupSoundHandleFromFile(param, handle, full, bufferCount, shareHandle, inWorker);
  if (inWorker) DecreaseHandleLoadCount(handle);
  if (result < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

void SoundFileLoadJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  LoadSoundParam param;
  std::memcpy(&param, UnpackASyncParamStruct(block, &offset), sizeof param);
  const int handle = UnpackASyncParamInt(block, &offset);
  const ZkWChar* name = UnpackASyncParamString(block, &offset);
  const int bufferCount = UnpackASyncParamInt(block, &offset);
  const int shareHandle = UnpackASyncParamInt(block, &offset);
  const int result = SetupSoundHandleFromFile(&param, handle, name, bufferCount, shareHandle, 1);
  DecreaseHandleLoadCount(handle);
  if (result < 0) DeleteHandle(handle);
}

int SetupSoundHandleFromFile(LoadSoundParam* param, int soundHandle, const ZkWChar* fullName, int bufferCount,
                             int shareHandle, int inWorker) {
  if (!SoundOut_IsReady() || fullName == nullptr) return -1;
  if (bufferCount > SOUND_COPY_LIMIT) bufferCount = SOUND_COPY_LIMIT;

  if (!TimeRangeSet(param) && !SampleRangeSet(param)) {
    ZkWChar loopName[kLoopNameBytes / sizeof(ZkWChar)];
    MakeLoopTextFileName(fullName, loopName, sizeof loopName);
    int64_t start = 0;
    int64_t end = 0;
    if (ReadLoopTextFile(loopName, &start, &end) == 0) {
      param->loopStartSample = start;
      param->loopEndSample = end;
      if (param->createType == 0) param->createType = 2;
    }
  }

  if (PitchOrSpeed(param)) {
    LoadSoundParam settings;
    InitLoadSoundParam(&settings);
    const int soft = LoadSoftSoundNow(&settings, fullName, nullptr, 0);
    if (soft < 0) {
      AppendLogFormatW(ZK_W("Sound File Load Error 2 : %s"), fullName);
      return -1;
    }
    const int n = LoadSoundWithPitchAndSpeed(soundHandle, param, soft, bufferCount, inWorker);
    ReleaseSoftSound(soft);
    if (n < 0) {
      AppendLogFormatW(ZK_W("Sound File Setup Error %d : %s"), -n, fullName);
      return -1;
    }
  } else if (param->createType != 0) {
    if (AddStreamSoundFromFile(param, fullName, 0, soundHandle, param->createType, shareHandle, inWorker) < 0) {
      return -1;
    }
    // The loop before the prime, as in the memory loader's stream route.
    ApplyLoopRange(param, soundHandle, inWorker);
    PrimeStreamSound(soundHandle, inWorker);
    return 0;
  } else {
    const uintptr_t file = StreamFunc_Open(fullName, 0, 1, 0);
    if (file == 0) {
      AppendLogFormatW(ZK_W("File Open Error : %s"), fullName);
      AppendLogFormatW(ZK_W("Sound File Load Error : %s"), fullName);
      return -1;
    }
    const int64_t size = StreamFunc_Seek(file, 0, 2) < 0 ? -1 : StreamFunc_Tell(file);
    void* image = nullptr;
    if (size > 0 && uint64_t(size) < uint64_t(SIZE_MAX) && StreamFunc_Seek(file, 0, 0) == 0) {
      image = ZK_ALLOC(size_t(size));
      if (image == nullptr) AppendLogFormatW(ZK_W("File Load : Memory Alloc Error : %s"), fullName);
    }
    // A short read is a failed read: the rest of the image would be decoded as garbage.
    const bool read = image != nullptr && StreamFunc_Read(image, uint64_t(size), 1, file) == 1;
    StreamFunc_Close(file);
    if (!read) {
      MemFree(image);
      AppendLogFormatW(ZK_W("Sound File Load Error : %s"), fullName);
      return -1;
    }
    const int result =
        LoadSoundFromMemImage(param, 0, soundHandle, image, uint64_t(size), bufferCount, -1, 0, inWorker);
    MemFree(image);
    if (result < 0) {
      AppendLogFormatW(ZK_W("Sound File Setup Error : %s"), fullName);
      return -1;
    }
    // The memory loader has applied the loop range.
    return 0;
  }
  ApplyLoopRange(param, soundHandle, inWorker);
  return 0;
}

int LoadSoundFromMemImage(LoadSoundParam* param, int createNew, int soundHandle, const void* image, uint64_t size,
                          int bufferCount, int shareHandle, int queued, int inWorker) {
  if (!SoundOut_IsReady()) return -1;
  int handle = soundHandle;
  if (createNew) {
    handle = CreateSoundHandle(param->is3D, param->keepOnDeleteAll, inWorker);
    if (handle < 0) return -1;
  } else if (inWorker) {
    IncreaseHandleLoadCount(handle, -1);
  }
  const int success = createNew ? handle : 0;
  if (queued && !inWorker) {
    const ImageJobArgs args{param, createNew, handle, image, size, bufferCount, shareHandle};
    if (QueueSoundLoadJob(handle, SoundImageLoadJob, PackImageJob, &args) < 0) {
      if (createNew) DeleteHandle(handle);
      return -1;
    }
    return success;
  }
  const int result = LoadSoundMemByMemImageBase(param, handle, image, size, bufferCount, shareHandle, inWorker);
  if (inWorker) DecreaseHandleLoadCount(handle);
  if (result < 0) {
    if (createNew) DeleteHandle(handle);
    return -1;
  }
  return success;
}

void SoundImageLoadJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  LoadSoundParam param;
  std::memcpy(&param, UnpackASyncParamStruct(block, &offset), sizeof param);
  const int createNew = UnpackASyncParamInt(block, &offset);
  const int handle = UnpackASyncParamInt(block, &offset);
  const void* image = reinterpret_cast<const void*>(uintptr_t(UnpackASyncParamInt64(block, &offset)));
  const uint64_t size = uint64_t(UnpackASyncParamInt64(block, &offset));
  const int bufferCount = UnpackASyncParamInt(block, &offset);
  const int shareHandle = UnpackASyncParamInt(block, &offset);
  const int result = LoadSoundMemByMemImageBase(&param, handle, image, size, bufferCount, shareHandle, 1);
  DecreaseHandleLoadCount(handle);
  if (result < 0 && createNew) DeleteHandle(handle);
}

int LoadSoundMemByMemImageBase(LoadSoundParam* param, int soundHandle, const void* image, uint64_t size,
                               int bufferCount, int shareHandle, int inWorker) {
  if (!SoundOut_IsReady() || bufferCount > SOUND_COPY_LIMIT || GetSoundRecord(soundHandle) == nullptr) return -1;
  if (image == nullptr) return -1;

  if (PitchOrSpeed(param)) {
    const int soft = LoadSoftSoundNow(param, nullptr, image, size);
    if (soft < 0) {
      AppendLogTextUTF16LE(ZK_W("LoadSoundMemByMemImageBase Error 1\n"));
      return -1;
    }
    const int n = LoadSoundWithPitchAndSpeed(soundHandle, param, soft, bufferCount, inWorker);
    ReleaseSoftSound(soft);
    if (n < 0) {
      AppendLogFormatW(ZK_W("LoadSoundMemByMemImageBase Error %d\n"), -n);
      return -1;
    }
    return 0;
  }
  if (param->createType == 0) {
    const WholeLoad whole = LoadImageWhole(param, soundHandle, image, size, bufferCount, inWorker);
    if (whole != WholeLoad::Stream) return whole == WholeLoad::Done ? 0 : -1;
  }
  return LoadImageAsStream(param, soundHandle, image, size, shareHandle, inWorker);
}

int LoadSoundFileToHandle(const char* fileName, int bufferCount) {
  ZkWChar name[kPathBytes / sizeof(ZkWChar)];
  if (WidenSoundFileName(fileName, name, sizeof name) < 0) return -1;
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  return LoadSoundFileToHandle(&param, name, bufferCount, -1, GetASyncLoadMode(), 0);
}

int LoadSoundFromMemImage(const void* image, int64_t size, int bufferCount) {
  if (image == nullptr || size <= 0) return -1;
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  return LoadSoundFromMemImage(&param, 1, -1, image, uint64_t(size), bufferCount, -1, GetASyncLoadMode(), 0);
}
