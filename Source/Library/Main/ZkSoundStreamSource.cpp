// ZkSoundStreamSource: the sources of a stream Sound and the creation of a Sound's buffers.
// A stream Sound owns one ring (copy 0, looped while it plays) that the refill keeps ahead
// of the cursor, or borrows the ring of another stream Sound of the same format; its up to
// three sources play one after the other and must decode to the same format. A source is
// a decoded WAVE image (kind 0), a copy of the file image (kind 2) or the caller's own
// stream, read while playing (kind 3).
// Set-up runs before the Sound is active, so the sound thread does not look at it; only
// the insertion into the stream-sound list takes the stream-list lock.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundStreamSource.cpp"

#include <cstring>

#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

void LogOpenFailed() { AppendLogFormatUTF16LE(ZK_W("音声データのオープンに失敗しました")); }
void LogReadFailed() { AppendLogFormatUTF16LE(ZK_W("音声データの読み込みに失敗しました")); }

// A memory stream over `data` as a StreamRef; false when the record cannot be made.
bool OpenMemoryRef(const void* data, uint64_t size, StreamRef* out) {
  MemStream* stream = MemStream_Open(data, size);
  if (stream == nullptr) return false;
  out->funcs = *GetMemStreamOps();
  out->data = stream;
  return true;
}

void CloseRef(StreamRef* ref) {
  if (ref->data != nullptr && ref->funcs.Close != nullptr) ref->funcs.Close(ref->data);
  ref->data = nullptr;
}

// Undoes a source slot that was being set up: decoder, data stream and data block.
void DiscardSource(StreamSoundSource* src) {
  g_SoundDecoder->Close(&src->decoder);
  CloseRef(&src->dataStream);
  MemFree(src->data);
  src->data = nullptr;
  src->dataSize = 0;
}

int OpenDecoder(StreamSoundSource* src, const StreamRef* stream, const LoadSoundParam* param) {
  return g_SoundDecoder->Open(&src->decoder, stream, param->decoderFlags, param->vorbisSampleBytes,
                              param->vorbisAltReader);
}

// Loop positions stored in the file go into the parameters when they carry no loop area.
void ApplyLoopTags(StreamSoundSource* src, LoadSoundParam* param) {
  if (param->loopStartTime != param->loopEndTime || param->loopStartSample != param->loopEndSample) return;
  if (param->ignoreFileLoopTags) return;
  int64_t start = -1;
  int64_t end = -1;
  if (g_SoundDecoder->QueryLoop(&src->decoder, &start, &end) == 0) {
    param->loopStartSample = start;
    param->loopEndSample = end;
  }
}

// Kind 0: the caller's data decoded as a whole and wrapped into a WAVE image that the
// source's decoder reads.
int SetupDecodedSource(StreamSoundSource* src, const StreamRef* stream, const LoadSoundParam* param) {
  void* file = nullptr;
  uint64_t fileSize = 0;
  if (ReadWholeStreamToMemory(stream, &file, &fileSize) < 0) {
    LogReadFailed();
    return -1;
  }
  StreamRef fileRef{};
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  D_WAVEFORMATEX format{};
  int decoded = -1;
  if (OpenMemoryRef(file, fileSize, &fileRef)) {
    SoundConvertState* temp = static_cast<SoundConvertState*>(ZK_CALLOC(sizeof(SoundConvertState)));
    if (temp != nullptr) {
      if (g_SoundDecoder->Open(temp, &fileRef, param->decoderFlags, param->vorbisSampleBytes,
                               param->vorbisAltReader) == 0) {
        decoded = g_SoundDecoder->DecodeWhole(temp, &format, &pcm, &pcmSize);
        g_SoundDecoder->Close(temp);
      }
      MemFree(temp);
    }
    CloseRef(&fileRef);
  }
  MemFree(file);
  if (decoded < 0) {
    AppendLogFormatUTF16LE(ZK_W("音声データの変換に失敗しました"));
    return -1;
  }
  void* image = nullptr;
  uint64_t imageSize = 0;
  const int built = CreateTempWaveFileImage(&image, &imageSize, &format, sizeof format, pcm, pcmSize);
  MemFree(pcm);
  if (built < 0) return -1;
  src->data = image;
  src->dataSize = imageSize;
  if (!OpenMemoryRef(image, imageSize, &src->dataStream) || OpenDecoder(src, &src->dataStream, param) < 0) {
    CloseRef(&src->dataStream);
    MemFree(image);
    src->data = nullptr;
    LogOpenFailed();
    return -1;
  }
  return 0;
}

// Kind 2: a copy of the caller's whole data, decoded while playing.
int SetupMemorySource(StreamSoundSource* src, const StreamRef* stream, LoadSoundParam* param) {
  if (ReadWholeStreamToMemory(stream, &src->data, &src->dataSize) < 0) {
    LogReadFailed();
    return -1;
  }
  if (!OpenMemoryRef(src->data, src->dataSize, &src->dataStream)) {
    MemFree(src->data);
    src->data = nullptr;
    LogReadFailed();
    return -1;
  }
  if (OpenDecoder(src, &src->dataStream, param) < 0) {
    CloseRef(&src->dataStream);
    MemFree(src->data);
    src->data = nullptr;
    LogOpenFailed();
    return -1;
  }
  ApplyLoopTags(src, param);
  return 0;
}

}  // namespace

uint32_t StreamRingBytes(const D_WAVEFORMATEX* format, int fileStream) {
  const uint64_t a = format->nAvgBytesPerSec;
  const uint64_t b = format->nBlockAlign;
  if (b == 0) return 0;
  const uint64_t seconds = (fileStream ? 3328 : 256) * a / 256;
  uint64_t bytes = b * ((seconds + b - 1) / b);
  // A rate of a few frames a second still gets a ring that can hold the frame under the
  // cursor, the one after it and a chunk ahead of them (ComputeStreamAmounts).
  if (bytes < kStreamRingMinFrames * b) bytes = kStreamRingMinFrames * b;
  return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

int ReadWholeStreamToMemory(const StreamRef* stream, void** outData, uint64_t* outSize) {
  const StreamFuncs& f = stream->funcs;
  if (f.Seek(stream->data, 0, 2) < 0) return -1;
  const int64_t size = f.Tell(stream->data);
  if (f.Seek(stream->data, 0, 0) < 0) return -1;
  if (size <= 0 || uint64_t(size) > uint64_t(SIZE_MAX)) return -1;
  void* block = ZK_ALLOC(size_t(size));
  if (block == nullptr) {
    AppendLogFormatUTF16LE(ZK_W("ストリームの読み込みに必要なメモリの確保に失敗しました"));
    return -1;
  }
  // A short read is a failed read: the rest of the block would be decoded as garbage.
  if (f.Read(block, uint64_t(size), 1, stream->data) != 1) {
    MemFree(block);
    return -1;
  }
  *outData = block;
  *outSize = uint64_t(size);
  return 0;
}

int ClaimStreamSoundBuffer(int handle, SoundRecord* r, SOUNDBUFFER** outBuffer) {
  SOUNDBUFFER* buffer = &r->copies[0];
  SoundRecord* holderOf = r;
  int result = 0;
  if (r->kind == 1 && r->streamBufferOwner != -1) {
    SoundRecord* owner = GetLoadedSoundRecord(r->streamBufferOwner);
    if (owner == nullptr) {
      result = -1;
      holderOf = nullptr;
    } else {
      buffer = &owner->copies[0];
      holderOf = owner;
    }
  }
  if (r->kind == 1 && holderOf != nullptr) {
    if (holderOf->streamBufferHolder == -1 || holderOf->streamBufferHolder == handle) {
      holderOf->streamBufferHolder = handle;
    } else {
      result = -1;
    }
  }
  if (outBuffer != nullptr) *outBuffer = buffer;
  return result;
}

SoundRecord* StreamRingRecord(SoundRecord* r) {
  if (r->kind != 1 || r->streamBufferOwner == -1) return r;
  return GetLoadedSoundRecord(r->streamBufferOwner);
}

int CreateSoundHandleBuffers(const D_WAVEFORMATEX* format, uint32_t bytes, int streamFlag, int copyCount,
                             int soundHandle, int duplicateOf, int inWorker) {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr) return -1;
  SoundRecord* model = nullptr;
  if (duplicateOf != -1) {
    model = GetLoadedSoundRecord(duplicateOf);
    if (model == nullptr || streamFlag != 0) return -1;
    bytes = model->pcmSize;
    format = &model->format;
  }
  if (streamFlag) {
    if (SBuf_Setup(&r->copies[0], bytes, format, nullptr, r->is3D) < 0) {
      AppendLogTextUTF16LE(ZK_W("ストリーム風サウンドバッファの作成に失敗しました\n"));
      return -1;
    }
    r->copyCount = 1;
  } else {
    if (copyCount > SOUND_COPY_LIMIT) copyCount = SOUND_COPY_LIMIT;
    int made = 0;
    for (int i = 0; i < copyCount; i++) {
      SOUNDBUFFER* copy = &r->copies[i];
      int result;
      if (i == 0 && model == nullptr) {
        result = SBuf_Setup(copy, bytes, format, nullptr, r->is3D);
      } else {
        SOUNDBUFFER* source = model != nullptr ? &model->copies[0] : &r->copies[0];
        result = SBuf_Setup(copy, 0, nullptr, source, r->is3D);
        if (result < 0 && i == 0) result = SBuf_Setup(copy, bytes, format, nullptr, r->is3D);
        if (result < 0 && i > 0) break;
      }
      if (result < 0) {
        for (int k = made - 1; k >= 0; k--) {
          if (r->copies[k].valid) SBuf_Release(&r->copies[k]);
        }
        AppendLogTextUTF16LE(ZK_W("DirectSoundBuffer の作成に失敗しました\n"));
        return -1;
      }
      r->duplicate[i] = 0;
      made++;
    }
    r->copyCount = made;
  }
  r->kind = streamFlag ? 1 : 0;
  if (streamFlag) {
    ZK_ENTER_LOCK(&s.streamLock);
    InsertHandleListNode(&s.streamListHead, &r->streamNode, soundHandle, r);
    LeaveTracedLock(&s.streamLock);
  }
  return 0;
}

int AddSreamSound(LoadSoundParam* param, const StreamRef* stream, int repeat, int soundHandle, int kind,
                  int* mayClose, int shareHandle, int inWorker) {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr) return -1;

  if (r->sourceCount > 0) {
    if (r->kind != 1) {
      AppendLogTextUTF16LE(ZK_W("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n"));
      return -1;
    }
    SOUNDBUFFER* ring = nullptr;
    if (ClaimStreamSoundBuffer(soundHandle, r, &ring) == 0 && (!ring->valid || SBuf_IsPlaying(ring) != 0)) {
      AppendLogTextUTF16LE(ZK_W("既に再生中のストリームサウンドデータにデータを追加しようとしました\n"));
      return -1;
    }
    if (r->sourceCount >= STREAM_SOURCE_LIMIT) {
      AppendLogTextUTF16LE(ZK_W("ストリーム風サウンドの制御データ領域がいっぱいです\n"));
      return -1;
    }
  }

  const int index = r->sourceCount;
  StreamSoundSource* src = &r->sources[index];
  std::memset(src, 0, sizeof *src);
  src->kind = kind;
  src->loopJumpSample = -1;
  stream->funcs.Seek(stream->data, 0, 0);

  int close = 1;
  switch (kind) {
    case STREAM_SOURCE_FILE:
      if (OpenDecoder(src, stream, param) < 0) {
        LogOpenFailed();
        return -1;
      }
      ApplyLoopTags(src, param);
      close = 0;
      break;
    case STREAM_SOURCE_MEMORY:
      if (SetupMemorySource(src, stream, param) < 0) return -1;
      break;
    case STREAM_SOURCE_DECODED:
      if (SetupDecodedSource(src, stream, param) < 0) return -1;
      break;
    default:
      // No other kind of source exists.
      LogOpenFailed();
      return -1;
  }

  // The decoder's format enters the sound system here, and is checked once.
  D_WAVEFORMATEX format{};
  g_SoundDecoder->QueryFormat(&src->decoder, &format);
  if (CheckSoundFormat(&format) < 0) {
    DiscardSource(src);
    LogOpenFailed();
    return -1;
  }
  if (index > 0 && std::memcmp(&format, &r->format, sizeof format) != 0) {
    DiscardSource(src);
    AppendLogFormatUTF16LE(ZK_W("フォーマットの違う音声データは同時に使うことは出来ません"));
    return -1;
  }

  if (index == 0) {
    r->format = format;
    SoundRecord* lender = shareHandle != -1 ? GetLoadedSoundRecord(shareHandle) : nullptr;
    if (lender != nullptr && (lender->kind != 1 || lender->streamBufferOwner != -1 ||
                              std::memcmp(&lender->format, &format, sizeof format) != 0)) {
      lender = nullptr;
    }
    if (lender != nullptr) {
      ZK_ENTER_LOCK(&s.streamLock);
      r->kind = 1;
      r->copyCount = 1;
      InsertHandleListNode(&s.streamListHead, &r->streamNode, soundHandle, r);
      LeaveTracedLock(&s.streamLock);
      r->streamBufferOwner = shareHandle;
      lender->streamBufferUsers++;
      // The ring arithmetic must work with the ring that actually plays.
      r->ringSize = lender->ringSize;
      r->fileStream = lender->fileStream;
    } else {
      const int fileStream = kind == STREAM_SOURCE_FILE ? 1 : 0;
      const uint32_t ringBytes = StreamRingBytes(&format, fileStream);
      if (CreateSoundHandleBuffers(&format, ringBytes, 1, 1, soundHandle, -1, inWorker) < 0) {
        DiscardSource(src);
        return -1;
      }
      r->streamBufferOwner = -1;
      r->ringSize = ringBytes;
      r->frequency = int32_t(format.nSamplesPerSec);
      // The file-stream constants follow the ring, which the first source sizes.
      r->fileStream = fileStream;
    }
    r->streamBufferUsers = 0;
    r->streamBufferHolder = -1;
    r->deletePending = 0;
  }

  src->repeatCount = int8_t(uint8_t(repeat & 0xFF));
  r->sourceCount++;

  // The total stays unknown while any source cannot tell its length.
  int64_t total = 0;
  for (int i = 0; i < r->sourceCount; i++) {
    const int64_t bytes = g_SoundDecoder->QueryBytes(&r->sources[i].decoder);
    if (bytes < 0) {
      total = -1;
      break;
    }
    total += bytes / r->format.nBlockAlign;
  }
  r->totalSamples = total;
  if (mayClose != nullptr) *mayClose = close;
  return 0;
}

int AddStreamSoundFromFile(LoadSoundParam* param, const ZkWChar* path, int repeat, int soundHandle, int kind,
                           int shareHandle, int inWorker) {
  if (!SoundOut_IsReady() || CheckSoundHandle(soundHandle, inWorker) == nullptr || path == nullptr) return -1;
  const uintptr_t file = StreamFunc_Open(path, 0, 1, 0);
  if (file == 0) {
    AppendLogFormatW(ZK_W("Sound File Open Error : %s"), path);
    return -1;
  }
  StreamRef ref{*GetFileStreamOps(), reinterpret_cast<void*>(file)};
  int mayClose = 0;
  if (AddSreamSound(param, &ref, repeat, soundHandle, kind, &mayClose, shareHandle, inWorker) < 0) {
    StreamFunc_Close(file);
    AppendLogFormatW(ZK_W("Sound File Setup Error : %s"), path);
    return -1;
  }
  if (mayClose) StreamFunc_Close(file);
  SoundRecord* r = GetSoundRecord(soundHandle);
  r->sourceOpenedBySystem[r->sourceCount - 1] = 1;
  return 0;
}

int AddStreamSoundFromMemImage(LoadSoundParam* param, const void* image, uint64_t size, int repeat, int soundHandle,
                               int kind, int shareHandle, int inWorker) {
  if (!SoundOut_IsReady() || CheckSoundHandle(soundHandle, inWorker) == nullptr) return -1;
  StreamRef ref{};
  if (image == nullptr || !OpenMemoryRef(image, size, &ref)) {
    AppendLogFormatUTF16LE(ZK_W("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n"));
    return -1;
  }
  int mayClose = 0;
  const int sourceKind = kind == STREAM_SOURCE_FILE ? STREAM_SOURCE_MEMORY : kind;
  if (AddSreamSound(param, &ref, repeat, soundHandle, sourceKind, &mayClose, shareHandle, inWorker) < 0) {
    MemStream_Release(ref.data);
    AppendLogFormatUTF16LE(ZK_W("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n"));
    return -1;
  }
  if (mayClose) MemStream_Release(ref.data);
  SoundRecord* r = GetSoundRecord(soundHandle);
  r->sourceOpenedBySystem[r->sourceCount - 1] = 1;
  return 0;
}
