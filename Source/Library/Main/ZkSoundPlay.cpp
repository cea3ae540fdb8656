// ZkSoundPlay: playing, stopping and testing Sounds, the pause of every Sound while the
// window is inactive, the two per-frame lists (the 3D playing list, whose Sounds get a
// platform cycle step until their buffers fall quiet, and the finished-delete list), the
// creation of a Sound handle, and the preparation of a stream Sound's play (taking its
// ring over, rewinding as the play type asks, priming it).
// A normal Sound has up to ten buffer copies so that it can overlap itself: every play
// takes the next copy and gives it the Sound's per-play settings. Every call here holds the
// Sound type lock while it works on a record, so that the sound thread never refills a
// stream in the middle of it and a Sound deleted on another thread (the delete holds the
// same lock while it frees the record) is either whole or gone, never half freed. A
// waiting play (play type 0) holds it only for each test of its wait, never while it
// pumps messages or sleeps.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundPlay.cpp"

#include <cmath>

#include "ZkSound.h"
#include "ZkSystemWindow.h"

namespace {

void EnterSoundLock() { ZK_ENTER_LOCK(SoundTypeLock()); }
void LeaveSoundLock() { LeaveTracedLock(SoundTypeLock()); }

int32_t ClampPan(int32_t pan) { return pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan; }

// The Sound's per-play settings (the next-play overrides once, else the stored values)
// go to the buffer that is about to play.
void ApplyPlaySettings(SoundRecord* r, SOUNDBUFFER* b) {
  for (int i = 0; i < 8; i++) {
    int32_t volume = r->volume[i];
    if (r->nextVolumeSet[i]) {
      r->nextVolumeSet[i] = 0;
      volume = r->nextVolume[i];
    }
    if (b->valid) {
      b->volume[i] = volume;
      SBuf_RefreshGain(b);
    }
  }
  int32_t pan = r->pan;
  if (r->nextPanSet) {
    r->nextPanSet = 0;
    pan = r->nextPan;
  }
  if (b->valid) {
    b->pan = ClampPan(pan);
    SBuf_RefreshGain(b);
  }
  int32_t frequency = r->frequency;
  if (r->nextFrequencySet) {
    r->nextFrequencySet = 0;
    frequency = r->nextFrequency;
  }
  SBuf_SetFrequency(b, SoundPlayFrequency(r, frequency));
  if (!r->is3D) return;
  Vec3F position = r->position3D;
  if (r->nextPositionSet) {
    r->nextPositionSet = 0;
    position = r->nextPosition;
  }
  float radius = r->radius3D;
  if (r->nextRadiusSet) {
    r->nextRadiusSet = 0;
    radius = r->nextRadius;
  }
  Vec3F velocity = r->velocity3D;
  if (r->nextVelocitySet) {
    r->nextVelocitySet = 0;
    velocity = r->nextVelocity;
  }
  SBuf_SetPosition3D(b, &position);
  SBuf_SetRadius3D(b, radius);
  SBuf_SetVelocity3D(b, &velocity);
  if (b->is3D && b->valid && b->dirty3D) SBuf_Refresh3D(b);
}

void Link3DPlaying(int handle, SoundRecord* r) {
  if (!r->is3D || r->in3DPlayingList) return;
  r->in3DPlayingList = 1;
  ZK_ENTER_LOCK(&g_SoundSystem.playingLock);
  InsertHandleListNode(&g_SoundSystem.playing3DHead, &r->playingNode3D, handle, r);
  LeaveTracedLock(&g_SoundSystem.playingLock);
}

// Play type 0: pumps messages until the Sound has stopped, has been deleted (by another
// thread: its handle is then bad and the test answers -1) or the library is ending. Each
// test takes the Sound type lock itself.
void WaitForEnd(int handle) {
  while (Library_PumpMessages() == 0 && CheckSoundPlaying(handle) == 1) SleepMs(1);
}

int CheckSoundPlayingLocked(int soundHandle) {
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  if (r == nullptr) return -1;
  if (r->kind == 1) return CheckStreamSoundPlaying(soundHandle);
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
    if (r->pausedByDeactivation[i]) return r->wasPlayingAtDeactivation[i] ? 1 : 0;
    if (!r->copies[i].valid) return 1;
    if (SBuf_IsPlaying(&r->copies[i]) != 0) return 1;
  }
  return 0;
}

int StopSoundHandleLocked(int soundHandle) {
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  if (r == nullptr) return -1;
  if (r->kind == 1) return StopStreamSoundHandle(soundHandle);
  for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
    r->pausedByDeactivation[i] = 0;
    r->wasPlayingAtDeactivation[i] = 0;
    SOUNDBUFFER* copy = &r->copies[i];
    if (!copy->valid) return -1;
    const int playing = SBuf_IsPlaying(copy);
    if (playing < 0) return -1;
    if (playing) SBuf_Stop(copy, 1);
  }
  return 0;
}

// A normal Sound's play up to its wait: -1, 0 started (or left playing), 1 a stream Sound
// (played by the stream call, which takes the lock itself and waits outside it).
int StartNormalPlayLocked(int soundHandle, int playType, int topPosition, bool* started) {
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  if (r == nullptr) return -1;
  if (r->kind == 1) return 1;
  if (SelectSoundPlayBuffer(r, topPosition) == 1) return 0;
  if (SBuf_Play(&r->copies[r->currentCopy], playType == SOUND_PLAY_LOOP) != 0) return -1;
  // A copy played while a deactivation holds it paused (a play from another thread, or
  // while the window does not wait to be active) plays from now on: its tests answer from
  // the copy, and the activation leaves it alone, as a stream's play does.
  r->pausedByDeactivation[r->currentCopy] = 0;
  r->wasPlayingAtDeactivation[r->currentCopy] = 0;
  Link3DPlaying(soundHandle, r);
  *started = true;
  return 0;
}

// Starts the stream over: first source, its start, nothing played or written, not active.
void ResetStream(SoundRecord* r) {
  r->wrapPending = 0;
  r->sourceBytePosition = 0;
  r->landed = 0;
  r->playedPosition = 0;
  r->currentSource = 0;
  r->repeatCounter = 0;
  r->active = 0;
  r->ended = 0;
  r->endPlayed = 0;
}

bool SoundSystemRunning() { return g_SoundSystem.initialised && SoundOut_IsReady(); }

}  // namespace

namespace {

// The activation's restart of a stream ring that a deactivation stopped (under the Sound
// lock, the ring's pause already cleared). The stream that plays through it goes on as a
// play would: one moved while paused (not active) is primed from where it was moved to
// first, and one with nothing left to play (moved to its end) ends instead of starting;
// a move the decoder refuses leaves it going on as it stood. A ring that nobody holds any
// more is left stopped.
void ResumeStreamRing(SoundRecord* owner, SOUNDBUFFER* ring) {
  const int holder = owner->streamBufferHolder;
  if (holder == -1) return;
  SoundRecord* r = GetLoadedSoundRecord(holder);
  if (r == nullptr || r->kind != 1 || StreamRingRecord(r) != owner) return;
  if (!r->active) PrimeStreamSound(holder, 0);
  if (r->active) StartStreamRing(holder, r, ring);
}

}  // namespace

int32_t SoundPlayFrequency(const SoundRecord* r, int32_t frequency) {
  if (!r->speedFlag) return frequency;
  const float scaled = float(frequency) * r->speedFactor;
  if (!(scaled > -2147483648.0f)) return scaled != scaled ? 0 : INT32_MIN;
  if (!(scaled < 2147483648.0f)) return INT32_MAX;
  return int32_t(scaled);
}

int CreateSoundHandle(int is3D, int keepOnDeleteAll, int inWorker) {
  const int handle = CreateHandle(HANDLETYPE_SOUND, inWorker, -1);
  if (handle < 0) return -1;
  SoundRecord* r = GetSoundRecord(handle);
  r->is3D = is3D;
  r->keepOnDeleteAll = keepOnDeleteAll;
  if (is3D) {
    ZK_ENTER_LOCK(&g_SoundSystem.lock3D);
    InsertHandleListNode(&g_SoundSystem.list3DHead, &r->node3D, handle, r);
    LeaveTracedLock(&g_SoundSystem.lock3D);
  }
  return handle;
}

int SelectSoundPlayBuffer(SoundRecord* r, int topPosition) {
  uint32_t position = 0;
  if (r->currentCopy >= 0 && r->currentCopy < SOUND_COPY_LIMIT) {
    SBuf_GetCursor(&r->copies[r->currentCopy], &position, nullptr);
  }
  r->currentCopy = r->copyCount > 0 ? (r->currentCopy + 1) % r->copyCount : 0;
  SOUNDBUFFER* copy = &r->copies[r->currentCopy];
  if (!copy->valid) return -1;
  int playing = SBuf_IsPlaying(copy);
  if (playing < 0) return -1;
  // A copy that a deactivation holds paused while it played counts as playing, as its tests
  // say (a stream's play sees the same).
  const int index = r->currentCopy;
  if (!playing && r->pausedByDeactivation[index] && r->wasPlayingAtDeactivation[index]) playing = 1;
  if (playing) {
    if (topPosition == 0) return 1;
    SBuf_Stop(copy, 0);
  }
  SBuf_SetCursor(copy, topPosition == 1 ? 0 : position);
  ApplyPlaySettings(r, copy);
  return 0;
}

int PlaySoundHandle(int soundHandle, int playType, int topPosition) {
  if (!SoundOut_IsReady()) return -1;
  WaitWhileInactive();
  bool started = false;
  EnterSoundLock();
  const int result = StartNormalPlayLocked(soundHandle, playType, topPosition, &started);
  LeaveSoundLock();
  if (result == 1) return PlayStreamSoundHandle(soundHandle, playType, topPosition);
  if (result < 0) return -1;
  if (started && playType == SOUND_PLAY_WAIT) WaitForEnd(soundHandle);
  return 0;
}

int SelectStreamPlayBuffer(int soundHandle, SoundRecord* r, int playType, int topPosition, SOUNDBUFFER** outRing) {
  SOUNDBUFFER* ring = &r->copies[0];
  SoundRecord* holderOf = r;
  if (r->streamBufferOwner != -1) {
    holderOf = GetLoadedSoundRecord(r->streamBufferOwner);
    if (holderOf != nullptr) ring = &holderOf->copies[0];
  }
  if (holderOf != nullptr) {
    const int holder = holderOf->streamBufferHolder;
    if (holder != -1 && holder != soundHandle) StopStreamSoundHandle(holder);
    holderOf->streamBufferHolder = soundHandle;
  }
  if (outRing != nullptr) *outRing = ring;

  if (topPosition == 0 && CheckStreamSoundPlaying(soundHandle) == 1) return 1;
  StopStreamSoundHandle(soundHandle);
  const bool otherKind = (playType == SOUND_PLAY_LOOP) != (r->streamPlayType == SOUND_PLAY_LOOP);
  if (topPosition == 1) {
    // From the start: a ring that holds other than the start as this play would write it (played
    // from, or written through the end in the other kind of play) is written again. A ring kept
    // as it is keeps its end flag: what it holds was written through the end.
    if (r->playedPosition != 0 || (otherKind && r->ended)) ResetStream(r);
    r->endPlayed = 0;
  } else if (otherKind && r->endPlayed) {
    // Looped through its end, a stream starts from its beginning in the other kind of play.
    ResetStream(r);
  } else if (otherKind && r->ended) {
    // Its ring holds its end as the other kind of play wrote it, ahead of where the cursor
    // stands (also when the prime at its load wrote it, or a play stopped before that end):
    // written again from where it stands. A played position that is no place in one source
    // (several sources, a source repeated, the tail's silence past the end) starts it over.
    const int64_t stands = int64_t(r->playedPosition);
    if (StreamSeekAllowed(r, stands)) {
      MoveStreamLocked(r, stands);
    } else {
      ResetStream(r);
    }
  }
  const int32_t typeBefore = r->streamPlayType;
  r->streamPlayType = playType;
  // A position the decoder refuses to go to is not played, and the play changes nothing.
  const bool goesOn = r->active != 0;
  if (PrimeStreamSound(soundHandle, 0) < 0) {
    r->streamPlayType = typeBefore;
    return -1;
  }
  // A stream that goes on where it stands (its ring kept) starts at the beginning of the
  // frame it stands in, as a Sound loaded whole does: the resampler's place within the frame
  // is dropped.
  uint32_t cursor = 0;
  if (goesOn && r->active && ring->valid && SBuf_GetCursor(ring, &cursor, nullptr) == 0) SBuf_SetCursor(ring, cursor);
  ApplyPlaySettings(r, ring);
  return 0;
}

int StartStreamRing(int soundHandle, SoundRecord* r, SOUNDBUFFER* ring) {
  // A stream with nothing left to play (moved to its very end) has played to its end: it
  // ends at once instead of starting a ring of silence.
  if (EndStreamIfPlayedOut(r, ring)) return 0;
  if (SBuf_Play(ring, 1) < 0) return -1;
  Link3DPlaying(soundHandle, r);
  return 0;
}

int PlayStreamSoundHandle(int soundHandle, int playType, int topPosition) {
  if (!SoundSystemRunning()) return -1;
  EnterSoundLock();
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  SOUNDBUFFER* ring = nullptr;
  if (r == nullptr || SelectStreamPlayBuffer(soundHandle, r, playType, topPosition, &ring) != 0 ||
      StartStreamRing(soundHandle, r, ring) < 0) {
    LeaveSoundLock();
    return -1;
  }
  LeaveSoundLock();
  if (playType == SOUND_PLAY_WAIT) WaitForEnd(soundHandle);
  return 0;
}

int CheckStreamSoundPlaying(int soundHandle) {
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  if (r == nullptr) return -1;
  SOUNDBUFFER* ring = nullptr;
  if (ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0) return 0;
  const SoundRecord* owner = StreamRingRecord(r);
  if (owner != nullptr && owner->pausedByDeactivation[0]) return owner->wasPlayingAtDeactivation[0] ? 1 : 0;
  if (!ring->valid) return 1;
  return SBuf_IsPlaying(ring) != 0 ? 1 : 0;
}

int CheckSoundPlaying(int soundHandle) {
  if (!SoundOut_IsReady()) return -1;
  EnterSoundLock();
  const int result = CheckSoundPlayingLocked(soundHandle);
  LeaveSoundLock();
  return result;
}

int StopStreamSoundHandle(int soundHandle) {
  if (!SoundSystemRunning()) return -1;
  EnterSoundLock();
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  int result = -1;
  if (r != nullptr) {
    UpdateStreamPlayPositionOf(soundHandle, r, -1);
    SOUNDBUFFER* ring = nullptr;
    if (ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0) {
      result = 0;
    } else {
      if (r->streamBufferOwner != -1) {
        SoundRecord* owner = GetLoadedSoundRecord(r->streamBufferOwner);
        if (owner != nullptr) owner->streamBufferHolder = -1;
      }
      const int playing = ring->valid ? SBuf_IsPlaying(ring) : -1;
      if (playing >= 0) {
        if (playing) SBuf_Stop(ring, 1);
        // Also a stream paused by a deactivation: a stopped Sound must not start again
        // when the window is activated (the pause is the ring's, also a borrowed one's).
        for (SoundRecord* paused : {r, StreamRingRecord(r)}) {
          if (paused == nullptr) continue;
          paused->pausedByDeactivation[0] = 0;
          paused->wasPlayingAtDeactivation[0] = 0;
        }
        result = 0;
      }
    }
  }
  LeaveSoundLock();
  return result;
}

int StopSoundHandle(int soundHandle) {
  if (!SoundOut_IsReady()) return -1;
  EnterSoundLock();
  const int result = StopSoundHandleLocked(soundHandle);
  LeaveSoundLock();
  return result;
}

int PauseAllSounds(int deactivate) {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundSystemRunning()) return -1;
  EnterSoundLock();
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_SOUND];
  for (const HandleListNode* node = slot.listHead.next; node != nullptr && node != &slot.listTail;
       node = node->next) {
    SoundRecord* r = static_cast<SoundRecord*>(node->object);
    for (int i = 0; i < SOUND_COPY_LIMIT; i++) {
      SOUNDBUFFER* copy = &r->copies[i];
      if (!copy->valid || (!s.selfMixing && !SoundBufferPF_HasBuffer(copy))) continue;
      if (deactivate) {
        if (r->pausedByDeactivation[i]) continue;
        const int playing = SBuf_IsPlaying(copy);
        if (playing < 0) continue;
        r->pausedByDeactivation[i] = 1;
        r->wasPlayingAtDeactivation[i] = playing;
        if (playing) SBuf_Stop(copy, 1);
      } else {
        const bool resume = r->pausedByDeactivation[i] && r->wasPlayingAtDeactivation[i];
        r->pausedByDeactivation[i] = 0;
        if (!resume) continue;
        if (r->kind == 1 && i == 0) {
          ResumeStreamRing(r, copy);
        } else {
          SBuf_Play(copy, copy->loop);
        }
      }
    }
  }
  if (s.beepActive && s.currentBeep >= 0 && s.currentBeep < BEEP_BUFFER_COUNT) {
    SOUNDBUFFER* beep = &s.beeps[s.currentBeep].buffer;
    if (deactivate) {
      SBuf_Stop(beep, 0);
    } else {
      SBuf_Play(beep, 1);
    }
  }
  LeaveSoundLock();
  return 0;
}

int ProcessPlayingBufferCycles() {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  ZK_ENTER_LOCK(&s.playingLock);
  HandleListNode* node = s.playing3DHead.next;
  while (node != nullptr && node != &s.playing3DTail) {
    SoundRecord* r = static_cast<SoundRecord*>(node->object);
    bool active = false;
    // Every buffer gets its step, also after one answered that it still sounds.
    for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
      if (r->copies[i].valid && !s.selfMixing && SoundBufferPF_TickReverbTail(&r->copies[i]) == 0) active = true;
    }
    if (active) {
      node = node->next;
      continue;
    }
    r->in3DPlayingList = 0;
    RemoveHandleListNode(node);
    node = s.playing3DHead.next;
  }
  LeaveTracedLock(&s.playingLock);
  return 0;
}

int DeleteFinishedSounds() {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  HandleListNode* node = s.finishedListHead.next;
  while (node != nullptr && node != &s.finishedListTail) {
    const int handle = node->handle;
    SoundRecord* r = GetLoadedSoundRecord(handle);
    bool finished = false;
    if (r != nullptr) {
      if (r->kind == 1) {
        finished = CheckStreamSoundPlaying(handle) == 0;
      } else {
        int paused = -1;
        for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT && paused < 0; i++) {
          if (r->pausedByDeactivation[i]) paused = i;
        }
        if (paused >= 0) {
          finished = !r->wasPlayingAtDeactivation[paused];
        } else {
          finished = true;
          for (int i = 0; i < r->copyCount && i < SOUND_COPY_LIMIT; i++) {
            if (!r->copies[i].valid || SBuf_IsPlaying(&r->copies[i]) != 0) finished = false;
          }
        }
      }
    }
    if (!finished) {
      node = node->next;
      continue;
    }
    DeleteHandle(handle);
    node = s.finishedListHead.next;
  }
  return 0;
}

int PrimeStreamSound(int soundHandle, int inWorker) {
  if (!SoundSystemRunning()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr || r->kind != 1) return 0;
  if (!inWorker && CheckStreamSoundPlaying(soundHandle) == 1) return 0;
  SOUNDBUFFER* ring = nullptr;
  if (ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0 || r->active) return 0;
  if (r->currentSource >= 0 && r->currentSource < r->sourceCount && r->format.nBlockAlign != 0) {
    SoundConvertState* decoder = &r->sources[r->currentSource].decoder;
    const int64_t stood = decoder->Position;
    if (SeekStreamDecoder(decoder, r->sourceBytePosition / int64_t(r->format.nBlockAlign)) < 0) {
      // The decoder stays where it stands, and nothing is primed or played. A Sound moved
      // there goes back to where it stood before the move: where it would have been heard
      // from (its ring and decoder as they were). Otherwise, or when the decoder did not
      // stay, its positions become the decoder's.
      if (decoder->Position != stood || !ReturnToPlaceBeforeMove(r)) FollowRefusedStreamSeek(r, decoder);
      r->moveHeld = 0;
      return -1;
    }
  }
  r->moveHeld = 0;
  SBuf_SetCursor(ring, 0);
  r->writeOffset = STREAM_NOT_PRIMED;
  r->guardBoundary = -1;
  r->lastCursor = 0;
  r->tail = 0;
  EnterSoundLock();
  r->active = 1;
  LeaveSoundLock();
  RefillStreamSound(soundHandle, inWorker);
  return 0;
}
