// ZkSound: the sound system's records, start and end (see ZkSound.h).
// Start-up order: handle types, locks, lists, tables, the device (through the output
// dispatchers), listener and load defaults, the started flag, the sound thread, the beep
// buffers. The end frees whatever exists, in any state of a partial start, and may run
// again: the device start may already have ended everything when it failed.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSound.cpp"

#include "ZkSound.h"

#include <cstring>

#include "ZkBaseFn.h"
#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

// Two bits because the locks go at different times: TerminateSoundSystem deletes the list locks
// before SoundOut_End and the mixer lock only after it has succeeded.
constexpr int32_t LOCKS_LISTS = 1;  // the 3D-list, playing-list and stream-list locks
constexpr int32_t LOCKS_MIXER = 2;

const ZkWChar kSoundTypeName[] = ZK_W("Sound");
const ZkWChar kSoftSoundTypeName[] = ZK_W("SoftSound");
const ZkWChar kMusicTypeName[] = ZK_W("Music");

int InitNothing(HandleHeader*) { return 0; }

// Selectors of DeleteHandlesOfType: 0 picks the record.
int SelectSoundNotKept(HandleHeader* record) { return reinterpret_cast<SoundRecord*>(record)->keepOnDeleteAll != 0; }
int SelectSoftSoundData(HandleHeader* record) { return reinterpret_cast<SoftSoundRecord*>(record)->player != 0; }
int SelectSoftSoundPlayer(HandleHeader* record) { return reinterpret_cast<SoftSoundRecord*>(record)->player == 0; }

// Kept Sounds survive this call. The SoftSound type is walked twice, so every PCM SoftSound is
// asked to go before the first player is.
void DeleteSoundsAndSoftSounds() {
  DeleteHandlesOfType(HANDLETYPE_SOUND, SelectSoundNotKept);
  DeleteHandlesOfType(HANDLETYPE_SOFTSOUND, SelectSoftSoundData);
  DeleteHandlesOfType(HANDLETYPE_SOFTSOUND, SelectSoftSoundPlayer);
}

void SetListenerDefaults(SoundListener* listener) {
  *listener = SoundListener{};
  listener->front = Vec3F{0.0f, 0.0f, 1.0f};
  listener->innerAngle = 2.617994f;  // 150 degrees
  listener->outerAngle = 5.759587f;  // 330 degrees
  listener->innerVolume = 1.0f;
  listener->outerVolume = 0.75f;
  listener->sideAxis = Vec3F{1.0f, 0.0f, 0.0f};
}

void SetLoadDefaults(LoadSoundParam* settings) {
  *settings = LoadSoundParam{};
  settings->pitchRate = 1.0f;
  settings->speedRate = 1.0f;
  settings->vorbisSampleBytes = 2;
}

// Relies on TerminateSoundSystem coping with a half-made state: locksMade tells it which locks
// exist, and initialised whether the start got as far as the handle clean-up.
int FailStart() {
  TerminateSoundSystem();
  return -1;
}

// Stops a playing Music through the platform (the music stop without its own flag work).
void StopMusicRecord(MusicRecord* music) {
  // If the platform refuses the stop, playing stays set, so the record still counts as playing.
  if (music->playing && MusicPF_Stop(music) == 0) music->playing = 0;
}

}  // namespace

TracedCriticalSection* SoundTypeLock() { return &g_HandleTypeTable[HANDLETYPE_SOUND].lock; }
TracedCriticalSection* SoftSoundTypeLock() { return &g_HandleTypeTable[HANDLETYPE_SOFTSOUND].lock; }

SoundRecord* GetSoundRecord(int handle) {
  return reinterpret_cast<SoundRecord*>(GetHandleObjectOfType(handle, HANDLETYPE_SOUND));
}

SoundRecord* GetLoadedSoundRecord(int handle) {
  return reinterpret_cast<SoundRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_SOUND));
}

SoundRecord* CheckSoundHandle(int handle, int inWorker) {
  return inWorker ? GetSoundRecord(handle) : GetLoadedSoundRecord(handle);
}

namespace {
// a x b / c, truncated, with the product in 128 bits.
uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t c) {
  uint32_t product[4];
  uint32_t quotient[2];
  BaseFn_Mul128(&a, &b, product);
  BaseFn_Div128(product, &c, quotient);
  return uint64_t(quotient[0]) | uint64_t(quotient[1]) << 32;
}
}  // namespace

// 22050 frames at 44100 Hz give 22050 x 1000 / 44100 = 500 ms. Truncation makes a single frame at
// that rate 0 ms, so a round trip through milliseconds can lose frames.
uint64_t ConvertSamplesToMs(uint64_t samples, uint64_t rate) { return rate == 0 ? 0 : MulDiv128(samples, 1000, rate); }
// 1 ms at 44100 Hz gives 44 frames, the 0.1 being dropped.
uint64_t ConvertMsToSamples(uint64_t rate, uint64_t milliseconds) {
  return rate == 0 ? 0 : MulDiv128(rate, milliseconds, 1000);
}

int InitializeSoundSystem() {
  SoundSystemState& s = g_SoundSystem;
  // A second start is refused without touching the running system. Every later failure goes
  // through FailStart, which ends whatever was built.
  if (s.initialised) return -1;
  if (s.outputRate == 0) s.outputRate = 44100;

  // The chain stops at the first type that fails. No lock exists yet at that point, so locksMade
  // must still be without its bits when FailStart runs.
  if (RegisterHandleType(HANDLETYPE_SOUND, sizeof(SoundRecord), SOUND_MAX_COUNT, InitSoundRecord, DeleteSoundRecord,
                         kSoundTypeName) < 0 ||
      RegisterHandleType(HANDLETYPE_SOFTSOUND, sizeof(SoftSoundRecord), SOFTSOUND_MAX_COUNT, InitNothing,
                         DeleteSoftSoundRecord, kSoftSoundTypeName) < 0 ||
      RegisterHandleType(HANDLETYPE_MUSIC, sizeof(MusicRecord), MUSIC_MAX_COUNT, InitMusicRecord, DeleteMusicRecord,
                         kMusicTypeName) < 0) {
    return FailStart();
  }

  CreateTracedLock(&s.lock3D);
  CreateTracedLock(&s.playingLock);
  CreateTracedLock(&s.mixerLock);
  CreateTracedLock(&s.streamLock);
  // Set only after all four locks have been created; the end deletes a lock only when its bit is
  // set here.
  s.locksMade = LOCKS_LISTS | LOCKS_MIXER;

  // Lists and tables are complete before SoundOut_Start, so whatever the output sets running finds
  // them usable.
  SetupHandleList(&s.list3DHead, &s.list3DTail);
  SetupHandleList(&s.streamListHead, &s.streamListTail);
  SetupHandleList(&s.playerListHead, &s.playerListTail);
  SetupHandleList(&s.finishedListHead, &s.finishedListTail);
  SetupHandleList(&s.playing3DHead, &s.playing3DTail);
  SetupPlainList(&s.mixListHead, &s.mixListTail);

  BuildSoundTables(&s);
  s.mixer.framesMixed = 0;

  if (SoundOut_Start() < 0) return FailStart();

  SetListenerDefaults(&s.listener);
  // The 3D setting may have been chosen before the start, and SetLoadDefaults clears the whole
  // block, so it is carried across the reset.
  const int32_t create3D = s.loadSettings.is3D;
  SetLoadDefaults(&s.loadSettings);
  s.loadSettings.is3D = create3D;

  // Set before the last steps: if one of them fails, TerminateSoundSystem then also runs the
  // selective handle clean-up, and clears the flag again once the output has ended.
  s.initialised = 1;
  DeleteSoundsAndSoftSounds();

  if (SoundOut_FinishStart() < 0) return FailStart();
  if (s.selfMixing) {
    // Half a second of frames, 22050 at 44100 Hz. The lower limit of 1 keeps the length from
    // becoming zero at rates below 2 Hz.
    const int32_t release = int32_t(s.outputFormat.format.nSamplesPerSec / 2);
    s.mixer.releaseLength = release > 0 ? release : 1;
  }
  if (CreateBeepBuffers() < 0) return FailStart();
  return 0;
}

int TerminateSoundSystem() {
  SoundSystemState& s = g_SoundSystem;
  AppendLogTextUTF16LE(ZK_W("サウンド関連の終了処理... "));
  // The threads stop first, since the steps below take away the handles, lists and locks that they
  // work with.
  SoundOut_StopThreads();

  ReleaseBeepBuffers();
  FinishCaptureFile();

  // After a start that failed early this pass is skipped; the unregistering below still removes
  // any handles.
  if (s.initialised) DeleteSoundsAndSoftSounds();
  DeleteHandlesOfType(HANDLETYPE_MUSIC, nullptr);
  // Unregistering deletes whatever is left of each type (kept Sounds included).
  UnregisterHandleType(HANDLETYPE_SOUND);
  UnregisterHandleType(HANDLETYPE_SOFTSOUND);
  UnregisterHandleType(HANDLETYPE_MUSIC);

  // This must come after the types are unregistered: DeleteSoundRecord takes these three locks to
  // unlink its nodes. Clearing the bit lets a repeated call pass over them.
  if (s.locksMade & LOCKS_LISTS) {
    DeleteTracedLock(&s.lock3D);
    DeleteTracedLock(&s.playingLock);
    DeleteTracedLock(&s.streamLock);
    s.locksMade &= ~LOCKS_LISTS;
  }

  // On failure the mixer lock, the mix buffer and the initialised flag stay as they are, so a
  // later call tries the output again and finishes the rest.
  if (SoundOut_End() < 0) return -1;

  // The render thread and the driver callback, the mixer lock's only other users, have
  // stopped by now.
  if (s.locksMade & LOCKS_MIXER) {
    DeleteTracedLock(&s.mixerLock);
    s.locksMade &= ~LOCKS_MIXER;
  }
  FreeMixBuffer();
  s.initialised = 0;
  AppendLogTextUTF16LE(ZK_W("完了\n"));
  return 0;
}

int InitSoundRecord(HandleHeader* header) {
  SoundRecord* r = reinterpret_cast<SoundRecord*>(header);
  r->reverbOn = 0;
  // The preset comes from the platform, so it is fetched only while an output is ready; without
  // one, reverb is left untouched.
  if (SoundOut_IsReady()) ReverbPresetPF_Get(&r->reverb, 0);
  for (int i = 0; i < 8; i++) {
    // The two scales both start at full level: 0 hundredths of a decibel means no attenuation, and
    // 255 is the top of the other range.
    r->volume[i] = 0;
    r->volume255[i] = 255;
  }
  r->pan = 0;
  r->frequency = 0;
  r->radius3D = 14.0f;
  r->position3D = Vec3F{};
  r->velocity3D = Vec3F{};
  r->speedFlag = 0;
  r->speedFactor = 0.0f;
  r->deleteWhenFinished = 0;
  r->fileStream = 0;
  r->sourceCount = 0;
  return 0;
}

int InitMusicRecord(HandleHeader* header) {
  reinterpret_cast<MusicRecord*>(header)->volume = 255;
  return 0;
}

// Works in this order: stop playback, unlink from the shared lists, then free by kind. A normal
// Sound drops its buffers and its share of the PCM; a stream Sound first settles who still uses
// its ring, and only then closes its sources.
int DeleteSoundRecord(HandleHeader* header) {
  SoundSystemState& s = g_SoundSystem;
  SoundRecord* r = reinterpret_cast<SoundRecord*>(header);
  const int handle = header->handle;

  if (r->kind == 1) {
    StopStreamSoundHandle(handle);
  } else if (r->copies[0].valid) {
    StopSoundHandle(handle);
  }

  // The node in the 3D list belongs to every 3D Sound, the one in the playing list only to those
  // flagged. The two locks are taken one after the other, not nested.
  if (r->is3D) {
    ZK_ENTER_LOCK(&s.lock3D);
    RemoveHandleListNode(&r->node3D);
    LeaveTracedLock(&s.lock3D);
    if (r->in3DPlayingList) {
      r->in3DPlayingList = 0;
      ZK_ENTER_LOCK(&s.playingLock);
      RemoveHandleListNode(&r->playingNode3D);
      LeaveTracedLock(&s.playingLock);
    }
  }
  if (r->deleteWhenFinished) RemoveHandleListNode(&r->finishedNode);

  if (r->kind != 1) {
    for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
      if (r->copies[i].valid) SBuf_Release(&r->copies[i]);
    }
    // Sounds that share PCM share this counter too. With two of them, the first delete brings it
    // from 2 to 1 and leaves the data, the second reaches 0 and frees both data and counter.
    if (r->pcmRefCount != nullptr && --*r->pcmRefCount == 0) {
      MemFree(r->pcmData);
      MemFree(r->pcmRefCount);
    }
    r->pcmData = nullptr;
    r->pcmRefCount = nullptr;
    return 0;
  }

  // Gives back a borrowed ring. Say B plays through A's ring and A was deleted first: A is waiting
  // with deletePending 1 and one user. Deleting B brings A's users to 0, and DeleteHandle then
  // removes A from within this call.
  if (r->streamBufferOwner != -1) {
    SoundRecord* owner = GetLoadedSoundRecord(r->streamBufferOwner);
    if (owner != nullptr) {
      owner->streamBufferUsers--;
      if (owner->streamBufferHolder == handle) owner->streamBufferHolder = -1;
      if (r->streamBufferOwner != handle && owner->deletePending == 1 && owner->streamBufferUsers <= 0) {
        DeleteHandle(r->streamBufferOwner);
      }
    }
  }
  // The ring and sources must outlive their borrowers, so the delete is only noted here and the
  // last borrower repeats it.
  if (r->streamBufferUsers > 0) {
    r->deletePending = 1;
    return 1;
  }

  ZK_ENTER_LOCK(&s.streamLock);
  RemoveHandleListNode(&r->streamNode);
  LeaveTracedLock(&s.streamLock);

  for (int i = 0; i < r->sourceCount && i < STREAM_SOURCE_SLOTS; i++) {
    StreamSoundSource& src = r->sources[i];
    // Copied before the decoder is closed, because the stream is still needed afterwards and Close
    // may change the decoder's state.
    const StreamRef decoderStream = src.decoder.Stream;
    g_SoundDecoder->Close(&src.decoder);
    MemFree(src.data);
    src.data = nullptr;
    // Only a file stream that the library opened itself is closed here; one handed in by the
    // caller remains the caller's to close.
    if (r->sourceOpenedBySystem[i] && src.kind == STREAM_SOURCE_FILE && decoderStream.data != nullptr &&
        decoderStream.funcs.Close != nullptr) {
      decoderStream.funcs.Close(decoderStream.data);
    }
    if (src.dataStream.data != nullptr && src.dataStream.funcs.Close != nullptr) {
      src.dataStream.funcs.Close(src.dataStream.data);
      src.dataStream.data = nullptr;
    }
  }
  // For a stream Sound, copy 0 is its ring. A Sound that borrowed another's ring may have no valid
  // buffer of its own.
  if (r->copies[0].valid) SBuf_Release(&r->copies[0]);
  return 0;
}

int DeleteSoftSoundRecord(HandleHeader* header) {
  SoftSoundRecord* r = reinterpret_cast<SoftSoundRecord*>(header);
  // The two forms own different things: a player has a ring, a buffer and a list node, while PCM
  // data has just its memory block.
  if (r->player) {
    FreeRingBuffer(&r->ring);
    if (r->buffer.valid) SBuf_Release(&r->buffer);
    RemoveHandleListNode(&r->playerNode);
  } else {
    MemFree(r->data);
    r->data = nullptr;
  }
  return 0;
}

int DeleteMusicRecord(HandleHeader* header) {
  MusicRecord* m = reinterpret_cast<MusicRecord*>(header);
  StopMusicRecord(m);
  // When the segment cannot be released, the delete reports -1 and leaves the MIDI data allocated.
  if (MusicPF_ReleaseSegment(m) < 0) return -1;
  if (m->midiData != nullptr) {
    std::memset(m->midiData, 0, size_t(m->midiSize));
    MemFree(m->midiData);
    m->midiData = nullptr;
  }
  return 0;
}

int InitLoadSoundParam(LoadSoundParam* param) {
  const LoadSoundParam& g = g_SoundSystem.loadSettings;
  *param = g;
  // Keeping a Sound through a delete-all is not inherited from the global settings; a caller that
  // wants it sets it after this call.
  param->keepOnDeleteAll = 0;
  // Loop points need a stream Sound, so a normal load with a loop becomes type 2: loopStartSample
  // 0 with loopEndSample 44100 does so, while an equal start and end counts as no loop. Types 2
  // and 3 stay as chosen.
  if (param->createType == 0 &&
      (param->loopEndTime != param->loopStartTime || param->loopEndSample != param->loopStartSample)) {
    param->createType = 2;
  }
  return 0;
}

int64_t GetSoundLengthTime(int soundHandle) {
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  // The block size divides below, so a record without a format is turned away here.
  if (r == nullptr || r->format.nBlockAlign == 0) return -1;
  int64_t total;
  if (r->kind == 1) {
    total = r->totalSamples;
    if (total < 0) return -1;
  } else {
    // 176400 bytes in blocks of 4 are 44100 frames, which at 44100 Hz come out as 1000 ms.
    total = int64_t(r->pcmSize / r->format.nBlockAlign);
  }
  return int64_t(ConvertSamplesToMs(uint64_t(total), r->format.nSamplesPerSec));
}

int64_t GetStreamSoundPlayedBytes(int soundHandle) {
  if (!g_SoundSystem.initialised || !SoundOut_IsReady()) return -1;
  if (GetLoadedSoundRecord(soundHandle) == nullptr) return -1;
  ZK_ENTER_LOCK(SoundTypeLock());
  // Looked up again under the lock, since the Sound may have been deleted after the first check;
  // the record is used only while the lock is held.
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  int64_t result = -1;
  if (r != nullptr) {
    UpdateStreamPlayPositionOf(soundHandle, r, -1);
    result = int64_t(r->playedPosition);
  }
  LeaveTracedLock(SoundTypeLock());
  return result;
}

// TODO: least forms until soft sounds, their players and music are built. Nothing can make
// a player or a Music handle yet, so there is nothing to step, pause or stop.
int StopCurrentMusic() { return 0; }
int ProcessAllSoftSoundPlayers() { return 0; }
int ProcessMusicHandles() { return 0; }
int PauseSoftSoundPlayers(int) { return 0; }
