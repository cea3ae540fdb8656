// ZkSoundStream: keeps every playing stream Sound fed. The refill decodes into the ring
// ahead of the play cursor and never comes closer than the guard distance (a quarter of a
// second) behind it; the source-advance step decides what follows the end of a source
// (the same source again, its loop point, the next source, the first one again in loop
// play, or the tail: silence while the cursor plays out the last data). The played
// position follows the cursor's movement, with one pending loop jump at a time.
// Every amount is a whole number of frames and nothing is allocated while refilling: the
// decoder writes straight into the locked span of the ring.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundStream.cpp"

#include <cstring>

#include "ZkSound.h"
#include "ZkSystemClock.h"

namespace {

uint32_t RoundDown(uint64_t bytes, uint64_t block) { return uint32_t(block * (bytes / block)); }
uint32_t RoundUp(uint64_t bytes, uint64_t block) { return uint32_t(block * ((bytes + block - 1) / block)); }

// The ring position at which the next byte of the lock goes.
uint32_t LockPosition(const StreamWriteLock* lock, uint32_t ringSize) {
  if (lock->free1 > 0 || lock->region2 == nullptr) {
    const uint32_t position = lock->start + lock->written1;
    return ringSize != 0 && position >= ringSize ? position - ringSize : position;
  }
  return lock->written2;
}

// Locks `amount` bytes of the ring from `start` into two regions. 0, or -1 when the buffer
// is not valid or the platform refuses.
int LockSpan(SOUNDBUFFER* ring, uint32_t start, uint32_t amount, StreamWriteLock* lock) {
  std::memset(lock, 0, sizeof *lock);
  lock->start = start;
  if (!ring->valid) return -1;
  int answer = 2;
  if (!g_SoundSystem.selfMixing) {
    void* r1 = nullptr;
    void* r2 = nullptr;
    answer = SoundBufferPF_Lock(ring, start, amount, &r1, &lock->length1, &r2, &lock->length2);
    if (answer < 0) return -1;
    lock->region1 = static_cast<uint8_t*>(r1);
    lock->region2 = static_cast<uint8_t*>(r2);
  }
  if (answer == 2) {
    if (ring->wave == nullptr) return -1;
    const uint32_t block = ring->format.nBlockAlign;
    const uint32_t length = ring->length;
    const uint32_t startFrame = start / block;
    const uint32_t frames = amount / block;
    if (startFrame >= length) return -1;
    uint8_t* data = static_cast<uint8_t*>(ring->wave->data);
    lock->region1 = data + start;
    if (uint64_t(startFrame) + frames > length) {
      lock->length1 = (length - startFrame) * block;
      lock->region2 = data;
      lock->length2 = (frames + startFrame - length) * block;
    } else {
      lock->length1 = amount;
      lock->region2 = nullptr;
      lock->length2 = 0;
    }
  }
  lock->free1 = lock->length1;
  lock->free2 = lock->length2;
  return 0;
}

// The bytes written into the lock so far (its own linear count, region 1 then region 2).
uint32_t LockWritten(const StreamWriteLock* lock) { return lock->written1 + lock->written2; }

// The byte at linear place `at` of the lock.
uint8_t* LockByte(const StreamWriteLock* lock, uint32_t at) {
  return at < lock->length1 ? lock->region1 + at : lock->region2 + (at - lock->length1);
}

// Writes `count` bytes at the lock's current place, repeating what was written from its
// linear place `from` on: whole periods of a loop written earlier into the same lock, so that
// a loop shorter than a refill is not decoded again for every pass over it. The bytes from
// `from` up to the current place are a whole number of periods, and so are those copied.
void RepeatInLock(StreamWriteLock* lock, uint32_t from, uint32_t count) {
  while (count > 0) {
    const uint32_t at = LockWritten(lock);
    uint32_t n = at - from;  // what lies before the place: no overlap
    if (n > count) n = count;
    for (uint32_t done = 0; done < n;) {
      uint32_t piece = n - done;
      const uint32_t src = from + done;
      const uint32_t dst = at + done;
      if (src < lock->length1 && src + piece > lock->length1) piece = lock->length1 - src;
      if (dst < lock->length1 && dst + piece > lock->length1) piece = lock->length1 - dst;
      std::memcpy(LockByte(lock, dst), LockByte(lock, src), piece);
      done += piece;
    }
    const uint32_t in1 = n < lock->free1 ? n : lock->free1;
    lock->written1 += in1;
    lock->free1 -= in1;
    lock->written2 += n - in1;
    lock->free2 -= n - in1;
    count -= n;
  }
}

// Whether one more loop jump, landing at ring offset `landing` with the played position
// `base`, may join the jumps still ahead of the cursor: the same loop again, exactly one
// period after the last of them (the second one sets the period). The played position needs
// no more than that to follow the cursor past all of them.
bool WrapCanFollow(const SoundRecord* r, uint32_t landing, uint64_t base) {
  if (!r->wrapPending) return true;
  if (base != r->wrapBase || r->ringSize == 0) return false;
  const uint64_t ring = r->ringSize;
  const uint64_t last = (uint64_t(r->wrapOffset) + uint64_t(r->wrapCount - 1) * r->wrapPeriod) % ring;
  const uint64_t distance = (uint64_t(landing) + ring - last) % ring;
  if (distance == 0) return false;
  return r->wrapCount == 1 || distance == r->wrapPeriod;
}

// Records `count` loop jumps, the first landing at `landing` and the others a period apart
// (WrapCanFollow said yes to the first).
void AddWraps(SoundRecord* r, uint32_t landing, uint64_t base, int32_t count) {
  if (!r->wrapPending) {
    r->wrapPending = 1;
    r->wrapBase = base;
    r->wrapOffset = landing;
    r->wrapCount = 1;
    r->wrapPeriod = 0;
    r->endWrapAhead = 0;
    count--;
  }
  if (count <= 0) return;
  if (r->wrapCount == 1) {
    const uint64_t ring = r->ringSize;
    r->wrapPeriod = uint32_t((uint64_t(landing) + ring - r->wrapOffset) % ring);
  }
  r->wrapCount += count;
}

// Whether the cursor has played the last real data of a tail: it stands on the first frame of
// silence after it, or beyond. An end written where the cursor stood (a stream moved to its very
// end, or a ring played dry) left nothing to play.
bool TailPlayed(uint32_t cursor, uint32_t cursorAtEnd, uint32_t endOffset) {
  if (cursorAtEnd < endOffset) return cursor < cursorAtEnd || cursor >= endOffset;
  if (cursorAtEnd > endOffset) return endOffset <= cursor && cursor < cursorAtEnd;
  return true;
}

void RewindStream(SoundRecord* r) {
  r->sourceBytePosition = 0;
  r->landed = 0;
  r->playedPosition = 0;
  r->currentSource = 0;
  r->repeatCounter = 0;
  r->endPlayed = 0;
}

// The source goes on at `position` (bytes) by the source-advance step.
void LandSource(SoundRecord* r, int64_t position) {
  r->sourceBytePosition = position;
  r->landed = 1;
  r->landingByte = position;
}

}  // namespace

int SeekStreamDecoder(SoundConvertState* decoder, int64_t sample) {
  if (g_SoundDecoder->Seek(decoder, sample) < 0) return -1;
  const int64_t block = decoder->OutFormat.nBlockAlign;
  const int64_t target = sample * block;
  if (block <= 0 || decoder->Position == target) return 0;
  // The decoder front end leaves a seek within 16 bytes of where it stands alone (a loop
  // of a few frames jumps back by that little): the decoder goes there by way of a place far
  // enough from both, from before it by reading on, else from after it.
  const int64_t away = 2 * ((16 + block - 1) / block);
  uint8_t skipped[64 + 2 * 64];
  if (sample >= away && uint64_t(away * block) <= sizeof skipped) {
    if (g_SoundDecoder->Seek(decoder, sample - away) < 0) return -1;
    const int64_t got = g_SoundDecoder->Read(decoder, skipped, uint64_t(away * block));
    if (got == away * block && decoder->Position == target) return 0;
    return g_SoundDecoder->Seek(decoder, sample) == 0 && decoder->Position == target ? 0 : -1;
  }
  if (g_SoundDecoder->Seek(decoder, sample + away) == 0) {
    return g_SoundDecoder->Seek(decoder, sample) == 0 && decoder->Position == target ? 0 : -1;
  }
  // A sound too short to hold a place far enough from both (a few frames): the decoder reads on
  // to its end, from where a seek goes anywhere. Only so few bytes are read.
  for (int64_t left = 4 * away * block; left > 0 && !g_SoundDecoder->QueryEnd(decoder);) {
    const uint64_t ask = uint64_t(left < int64_t(sizeof skipped) ? left : int64_t(sizeof skipped));
    const int64_t got = g_SoundDecoder->Read(decoder, skipped, ask);
    if (got <= 0) break;
    left -= got;
  }
  return g_SoundDecoder->Seek(decoder, sample) == 0 && decoder->Position == target ? 0 : -1;
}

StreamAmounts ComputeStreamAmounts(const D_WAVEFORMATEX* format, int fileStream) {
  StreamAmounts amounts{};
  const uint64_t a = format->nAvgBytesPerSec;
  const uint64_t b = format->nBlockAlign;
  if (b == 0) return amounts;
  const uint64_t ahead = (fileStream ? 3264 : 192) * a / 256;
  const uint64_t ring = StreamRingBytes(format, fileStream);
  uint64_t chunk = RoundDown(a / 8, b);
  if (chunk < b) chunk = b;
  uint64_t lookAhead = RoundUp(ahead, b);
  if (lookAhead < 2 * b) lookAhead = 2 * b;
  if (lookAhead + chunk + b > ring) lookAhead = ring - chunk - b;
  uint64_t prime = RoundDown(ahead, b);
  if (prime < 2 * b) prime = 2 * b;
  if (prime > lookAhead) prime = lookAhead;
  amounts.prime = uint32_t(prime);
  amounts.lookAhead = uint32_t(lookAhead);
  amounts.target = fileStream ? 3072 : 96;
  amounts.chunk = uint32_t(chunk);
  return amounts;
}

uint32_t DecodeIntoStreamLock(StreamWriteLock* lock, SoundConvertState* decoder, uint32_t count) {
  uint32_t total = 0;
  while (count > 0) {
    uint8_t* target;
    uint32_t ask;
    bool first;
    if (lock->free1 > 0) {
      first = true;
      target = lock->region1 + lock->written1;
      ask = count < lock->free1 ? count : lock->free1;
    } else if (lock->free2 > 0) {
      first = false;
      target = lock->region2 + lock->written2;
      ask = count < lock->free2 ? count : lock->free2;
    } else {
      break;
    }
    int64_t got = g_SoundDecoder->Read(decoder, target, ask);
    // A decoder that delivers nothing ends the pass whether or not it reports its end: one
    // that does not (not open, a failing read) would otherwise be asked again forever.
    if (got <= 0) break;
    if (uint64_t(got) > ask) got = ask;
    if (first) {
      lock->written1 += uint32_t(got);
      lock->free1 -= uint32_t(got);
    } else {
      lock->written2 += uint32_t(got);
      lock->free2 -= uint32_t(got);
    }
    count -= uint32_t(got);
    total += uint32_t(got);
  }
  return total;
}

void FillStreamLockSilence(SoundRecord* r, StreamWriteLock* lock, uint32_t count) {
  const uint8_t silence = r->format.wBitsPerSample == 8 ? 0x80 : 0x00;
  while (count > 0) {
    uint32_t n;
    if (lock->free1 > 0) {
      n = count < lock->free1 ? count : lock->free1;
      std::memset(lock->region1 + lock->written1, silence, n);
      lock->written1 += n;
      lock->free1 -= n;
    } else if (lock->free2 > 0) {
      n = count < lock->free2 ? count : lock->free2;
      std::memset(lock->region2 + lock->written2, silence, n);
      lock->written2 += n;
      lock->free2 -= n;
    } else {
      break;
    }
    count -= n;
  }
}

int AdvanceStreamSource(SoundRecord* r, StreamWriteLock* lock, uint32_t cursor) {
  const uint64_t block = r->format.nBlockAlign;
  r->repeatCounter++;
  StreamSoundSource* src = &r->sources[r->currentSource];

  // Every seek below may be refused: the decoder then stays where it stands and so do the
  // positions. A source that cannot go back to its loop point or its start is done (what
  // follows is the next source, the first one in loop play, or the tail), so that the ring
  // never plays on with what it held.
  const uint32_t landing = LockPosition(lock, r->ringSize);
  if (src->repeatCount == -1) {
    // Jumps of another loop wait until the cursor has passed those ahead of it.
    const uint64_t base = block * uint64_t(src->loopPoint);
    if (!WrapCanFollow(r, landing, base)) return -1;
    if (SeekStreamDecoder(&src->decoder, src->loopPoint) == 0) {
      LandSource(r, int64_t(base));
      AddWraps(r, landing, base, 1);
      return 0;
    }
  } else {
    const int repeats = src->repeatCount < 0 ? 0 : src->repeatCount;
    if (r->repeatCounter <= repeats && SeekStreamDecoder(&src->decoder, 0) == 0) {
      LandSource(r, 0);
      return 0;
    }
  }

  const bool last = r->currentSource == r->sourceCount - 1;
  if (last && r->streamPlayType == SOUND_PLAY_LOOP && !WrapCanFollow(r, landing, 0)) return -1;
  r->repeatCounter = 0;
  while (++r->currentSource < r->sourceCount) {
    if (SeekStreamDecoder(&r->sources[r->currentSource].decoder, 0) == 0) {
      LandSource(r, 0);
      return 0;
    }
  }
  r->ended = 1;
  if (r->streamPlayType == SOUND_PLAY_LOOP && WrapCanFollow(r, landing, 0) &&
      SeekStreamDecoder(&r->sources[0].decoder, 0) == 0) {
    r->currentSource = 0;
    AddWraps(r, landing, 0, 1);
    // The first jump from the end ahead of the cursor: passing it, the cursor has played
    // through the end.
    if (r->endWrapAhead == 0) r->endWrapAhead = r->wrapCount;
    LandSource(r, 0);
    return 0;
  }
  r->currentSource = r->sourceCount - 1;
  r->tail = 1;
  r->endOffset = LockPosition(lock, r->ringSize);
  r->cursorAtEnd = cursor;
  // The rest of the pass is silence: what the cursor reaches before the next pass, also when
  // the ring plays many times faster than the sound's own rate.
  FillStreamLockSilence(r, lock, lock->free1 + lock->free2);
  return 0;
}

int UpdateStreamPlayPositionOf(int soundHandle, SoundRecord* r, int64_t cursor) {
  SOUNDBUFFER* ring = nullptr;
  if (r->kind != 1 || ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0 || !r->active) return 0;
  uint32_t c;
  if (cursor == -1) {
    if (SBuf_GetCursor(ring, &c, nullptr) < 0) return 0;
  } else {
    c = uint32_t(cursor);
  }
  const uint32_t l = r->lastCursor;
  if (c == l) return 0;
  const uint32_t ringSize = r->ringSize;
  bool jumped = false;
  if (r->wrapPending) {
    // A jump written where the cursor stood (at the start of a prime, or into a ring played
    // dry) is passed by the cursor's first move.
    const uint32_t o = r->wrapOffset;
    uint64_t past = 0;
    if (l < c) {
      if (l <= o && o <= c) {
        past = c - o;
        jumped = true;
      }
    } else if (o >= l) {
      past = uint64_t(ringSize) - o + c;
      jumped = true;
    } else if (o <= c) {
      past = c - o;
      jumped = true;
    }
    if (jumped) {
      // Past the first of several jumps of one loop: the last one passed counts, and those
      // still ahead stay pending.
      uint64_t passed = 1;
      if (r->wrapCount > 1 && r->wrapPeriod > 0) {
        uint64_t more = past / r->wrapPeriod;
        if (more > uint64_t(r->wrapCount - 1)) more = uint64_t(r->wrapCount - 1);
        past -= more * r->wrapPeriod;
        passed += more;
      }
      r->playedPosition = r->wrapBase + past;
      if (r->endWrapAhead > 0) {
        if (passed >= uint64_t(r->endWrapAhead)) {
          r->endPlayed = 1;
          r->endWrapAhead = 0;
        } else {
          r->endWrapAhead -= int32_t(passed);
        }
      }
      if (passed < uint64_t(r->wrapCount)) {
        r->wrapOffset = uint32_t((uint64_t(o) + passed * r->wrapPeriod) % ringSize);
        r->wrapCount -= int32_t(passed);
      } else {
        r->wrapPending = 0;
      }
    }
  }
  if (!jumped) r->playedPosition += c > l ? c - l : uint64_t(ringSize) - l + c;
  r->lastCursor = c;
  return 0;
}

int UpdateStreamPlayPosition(int soundHandle, int64_t cursor, int inWorker) {
  if (!SoundOut_IsReady()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr) return -1;
  return UpdateStreamPlayPositionOf(soundHandle, r, cursor);
}

bool EndStreamIfPlayedOut(SoundRecord* r, SOUNDBUFFER* ring) {
  uint32_t c = 0;
  if (!r->tail || SBuf_GetCursor(ring, &c, nullptr) < 0 || !TailPlayed(c, r->cursorAtEnd, r->endOffset)) return false;
  SBuf_Stop(ring, 0);
  r->tail = 0;
  r->wrapPending = 0;
  RewindStream(r);
  r->active = 0;
  // Played out while a deactivation held the ring (its end passed before the pause and the
  // step saw it only then): the sound has ended and the activation leaves it so.
  SoundRecord* owner = StreamRingRecord(r);
  if (owner != nullptr) {
    owner->pausedByDeactivation[0] = 0;
    owner->wasPlayingAtDeactivation[0] = 0;
  }
  return true;
}

int RefillStreamSoundLocked(int soundHandle, SoundRecord* r) {
  SOUNDBUFFER* ring = nullptr;
  if (r->kind != 1 || ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0 || !r->active) return 0;
  UpdateStreamPlayPositionOf(soundHandle, r, -1);

  const uint32_t ringSize = r->ringSize;
  const uint64_t a = r->format.nAvgBytesPerSec;
  const uint64_t block = r->format.nBlockAlign;
  if (ringSize == 0 || a == 0 || block == 0) return -1;
  const StreamAmounts amounts = ComputeStreamAmounts(&r->format, r->fileStream);
  const uint32_t chunk = amounts.chunk < ringSize ? amounts.chunk : ringSize;

  // The room test: none while the cursor is strictly inside the range from the write
  // offset forward to the guard boundary. Gives the bytes written ahead of the cursor.
  auto roomAhead = [&](uint32_t* cursorOut, uint64_t* aheadOut) -> bool {
    uint32_t c = 0;
    if (SBuf_GetCursor(ring, &c, nullptr) < 0) return false;
    const int64_t w = r->writeOffset;
    const int64_t g = r->guardBoundary;
    if ((w < g && w < c && c < g) || (w > g && (c > w || c < g))) return false;
    int64_t wc = w;
    int64_t cc = c;
    if (w < g) {
      wc += ringSize;
      if (cc < w) cc += ringSize;
    }
    int64_t ahead = wc - cc;
    if (ahead < 0) ahead = 0;
    if (ahead > int64_t(ringSize)) ahead = ringSize;
    *cursorOut = uint32_t(cc);
    *aheadOut = uint64_t(ahead);
    return true;
  };

  // The bytes a pass writes when `ahead` bytes lie written ahead of the cursor: what brings
  // them up to twice the target time, at least a frame, or a chunk when they reach it.
  auto passBytes = [&](uint64_t ahead) -> uint32_t {
    const uint64_t time = ahead * 512 / a;  // in 1/512 s
    const uint64_t twice = 2 * uint64_t(amounts.target);
    uint64_t bytes = chunk;
    if (time < twice) bytes = RoundDown((twice - time) * a / 512, block);
    // At a few frames a second the time short of the target can be less than a frame.
    if (bytes < block) bytes = block;
    return uint32_t(bytes < ringSize ? bytes : ringSize);
  };

  StreamWriteLock lock;
  if (r->tail) {
    if (EndStreamIfPlayedOut(r, ring)) return 0;
    uint32_t counted = 0;
    uint64_t ahead = 0;
    if (!roomAhead(&counted, &ahead)) return -1;
    const uint32_t amount = passBytes(ahead);
    if (LockSpan(ring, uint32_t(r->writeOffset), amount, &lock) < 0) return -1;
    FillStreamLockSilence(r, &lock, amount);
    SBuf_Unlock(ring, lock.region1, lock.length1, lock.region2, lock.length2);
    r->writeOffset += int32_t(amount);
    if (uint32_t(r->writeOffset) >= ringSize) r->writeOffset -= int32_t(ringSize);
  } else {
    const bool prime = r->writeOffset == STREAM_NOT_PRIMED;
    uint32_t start;
    uint32_t amount;
    uint32_t cursorValue;
    if (ring->valid && SBuf_IsPlaying(ring) == 0) {
      if (!prime) return 0;
      start = 0;
      amount = amounts.prime < ringSize ? amounts.prime : ringSize;
      cursorValue = 0;
    } else {
      if (prime) return -1;
      uint64_t ahead = 0;
      if (!roomAhead(&cursorValue, &ahead)) return -1;
      amount = passBytes(ahead);
      start = uint32_t(r->writeOffset);
    }
    if (LockSpan(ring, start, amount, &lock) < 0) return -1;

    // A pass goes on past loop jumps, as many as its amount holds: a loop shorter than a pass
    // (down to one frame) or a move to just before a loop's end must not leave the ring short
    // of what the cursor reaches before the next pass. The lock place where the last loop
    // jump of this pass landed, and its played position: a loop met again after a whole
    // period from there is repeated from the lock instead of decoded again.
    int64_t loopFrom = -1;
    uint64_t loopBase = 0;
    uint32_t remaining = amount;
    while (remaining > 0 && !r->tail) {
      const int index = r->currentSource;
      StreamSoundSource* src = &r->sources[index];
      const int64_t jump = src->loopJumpSample;
      const int64_t jumpByte = jump == -1 ? 0 : jump * int64_t(block);
      // A jump at or before where the source landed is passed over until its next landing.
      const bool cuts = jump != -1 && !(r->landed && r->landingByte >= jumpByte);
      uint32_t n = remaining;
      if (cuts && r->sourceBytePosition + int64_t(n) > jumpByte) {
        const int64_t left = jumpByte - r->sourceBytePosition;
        n = left > 0 ? uint32_t(left) : 0;
      }
      const uint32_t got = DecodeIntoStreamLock(&lock, &src->decoder, n);
      const bool atJump = cuts && r->sourceBytePosition >= jumpByte;
      if (got == 0 && (g_SoundDecoder->QueryEnd(&src->decoder) || atJump)) {
        // The same loop again: its whole period lies in this lock.
        uint64_t base = 0;
        const bool loops = r->sourceCount == 1 && (src->repeatCount == -1 || (r->streamPlayType == SOUND_PLAY_LOOP &&
                                                                               src->repeatCount <= 0));
        if (src->repeatCount == -1) base = block * uint64_t(src->loopPoint);
        if (loops && loopFrom >= 0 && base == loopBase) {
          const uint32_t period = LockWritten(&lock) - uint32_t(loopFrom);
          const uint32_t landing = LockPosition(&lock, ringSize);
          if (period == 0 || remaining < period || !WrapCanFollow(r, landing, base)) break;
          const uint32_t times = remaining / period;
          RepeatInLock(&lock, uint32_t(loopFrom), times * period);
          AddWraps(r, landing, base, int32_t(times));
          remaining -= times * period;
          continue;
        }
        const bool wasPending = r->wrapPending != 0;
        const int32_t wrapsBefore = r->wrapCount;
        if (AdvanceStreamSource(r, &lock, cursorValue) < 0) break;
        if (r->wrapPending && (!wasPending || r->wrapCount != wrapsBefore)) {
          loopFrom = LockWritten(&lock);
          loopBase = r->wrapBase;
        } else {
          loopFrom = -1;
        }
      } else {
        remaining -= got;
        r->sourceBytePosition += got;
        // Nothing delivered and no end reported (a decoder that is not open, a failing
        // read): the next pass asks again; asking now would spin under the Sound lock.
        if (got == 0) break;
      }
    }
    SBuf_Unlock(ring, lock.region1, lock.length1, lock.region2, lock.length2);
    const uint32_t written = amount - remaining;
    if (prime) {
      r->writeOffset = int32_t(written);
      r->guardBoundary = 0;
      return 0;
    }
    r->writeOffset += int32_t(written);
    if (uint32_t(r->writeOffset) >= ringSize) r->writeOffset -= int32_t(ringSize);
  }
  int64_t guard = int64_t(r->writeOffset) - int64_t(amounts.lookAhead);
  while (guard < 0) guard += ringSize;
  r->guardBoundary = int32_t(guard);
  return 0;
}

int RefillStreamSound(int soundHandle, int inWorker) {
  if (!g_SoundSystem.initialised || !SoundOut_IsReady()) return -1;
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  if (r == nullptr) return -1;
  SOUNDBUFFER* ring = nullptr;
  if (r->kind != 1 || ClaimStreamSoundBuffer(soundHandle, r, &ring) < 0 || !r->active) return 0;
  ZK_ENTER_LOCK(SoundTypeLock());
  int result = -1;
  r = CheckSoundHandle(soundHandle, inWorker);
  if (r != nullptr) result = RefillStreamSoundLocked(soundHandle, r);
  LeaveTracedLock(SoundTypeLock());
  return result;
}

int ProcessAllStreamSounds() {
  SoundSystemState& s = g_SoundSystem;
  if (!SoundOut_IsReady()) return -1;
  ZK_ENTER_LOCK(SoundTypeLock());
  ZK_ENTER_LOCK(&s.streamLock);
  for (HandleListNode* node = s.streamListHead.next; node != nullptr && node != &s.streamListTail;
       node = node->next) {
    SoundRecord* r = static_cast<SoundRecord*>(node->object);
    if (r->active) RefillStreamSound(node->handle, 0);
  }
  LeaveTracedLock(&s.streamLock);
  ServiceBeepBuffers(QueryNowMilliCount());
  LeaveTracedLock(SoundTypeLock());
  return 0;
}

bool StreamSeekAllowed(const SoundRecord* r, int64_t position) {
  return r->kind == 1 && r->format.nBlockAlign != 0 && position >= 0 && r->sourceCount <= 1 &&
         (r->totalSamples < 0 || position / r->format.nBlockAlign <= r->totalSamples);
}

void FollowRefusedStreamSeek(SoundRecord* r, const SoundConvertState* decoder) {
  const int64_t at = decoder->Position;
  const int64_t moved = at - r->sourceBytePosition;
  r->sourceBytePosition = at;
  r->landed = 0;
  if (moved >= 0) {
    r->playedPosition += uint64_t(moved);
  } else {
    r->playedPosition = uint64_t(-moved) > r->playedPosition ? 0 : r->playedPosition - uint64_t(-moved);
  }
  r->wrapPending = 0;
}

bool ReturnToPlaceBeforeMove(SoundRecord* r) {
  if (!r->moveHeld) return false;
  const StreamPlace& before = r->placeBeforeMove;
  r->playedPosition = before.playedPosition;
  r->sourceBytePosition = before.sourceBytePosition;
  r->currentSource = before.currentSource;
  r->repeatCounter = before.repeatCounter;
  r->active = before.active;
  r->wrapPending = before.wrapPending;
  r->ended = before.ended;
  r->endPlayed = before.endPlayed;
  r->landed = before.landed;
  r->landingByte = before.landingByte;
  r->moveHeld = 0;
  return true;
}

void MoveStreamLocked(SoundRecord* r, int64_t position) {
  // The first move since the last prime keeps where the stream stood, for a move the
  // decoder refuses at the prime.
  if (!r->moveHeld) {
    StreamPlace& before = r->placeBeforeMove;
    before.playedPosition = r->playedPosition;
    before.sourceBytePosition = r->sourceBytePosition;
    before.currentSource = r->currentSource;
    before.repeatCounter = r->repeatCounter;
    before.active = r->active;
    before.wrapPending = r->wrapPending;
    before.ended = r->ended;
    before.endPlayed = r->endPlayed;
    before.landed = r->landed;
    before.landingByte = r->landingByte;
    r->moveHeld = 1;
  }
  r->playedPosition = uint64_t(position);
  r->currentSource = 0;
  r->repeatCounter = 0;
  r->wrapPending = 0;
  r->active = 0;
  r->sourceBytePosition = position;
  r->landed = 0;
  // The next prime writes the ring again from here: the end it held goes with it.
  r->ended = 0;
}

int SetStreamSoundCurrentPosition(int64_t position, int soundHandle, int inWorker) {
  if (!g_SoundSystem.initialised || !SoundOut_IsReady()) return -1;
  ZK_ENTER_LOCK(SoundTypeLock());
  SoundRecord* r = CheckSoundHandle(soundHandle, inWorker);
  int result = -1;
  if (r != nullptr && StreamSeekAllowed(r, position)) {
    MoveStreamLocked(r, position);
    result = 0;
  }
  LeaveTracedLock(SoundTypeLock());
  return result;
}

int SetStreamSoundPlayTime(int64_t milliseconds, int soundHandle) {
  SoundRecord* r = GetLoadedSoundRecord(soundHandle);
  if (r == nullptr || milliseconds < 0) return -1;
  const int64_t samples = int64_t(ConvertMsToSamples(r->format.nSamplesPerSec, uint64_t(milliseconds)));
  return SetStreamSoundCurrentPosition(samples * r->format.nBlockAlign, soundHandle, 0);
}
