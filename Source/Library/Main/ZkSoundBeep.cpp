// ZkSoundBeep: the three beep buffers (short looping mono buffers that play a repeating
// pattern of 16-bit samples, refilled a quarter of the ring ahead of the cursor by the
// sound thread's stream step) and the end of a sound capture (the capture file's header).
// What starts a beep or a capture is not part of the library; the fill, the servicing, the
// pause and the release are what such a caller relies on.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundBeep.cpp"

#include <cstring>

#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

// Keeps the looping beep buffers filled with their pattern and finishes a sound capture by writing
// its header. Each beep record holds a write position in the ring and an index into its pattern; a
// fill advances both, so the next one carries on without a break. ServiceBeepBuffers has to be
// called repeatedly: it compares the play cursor with the write position, refills when little is
// left, and carries out volume restores and stops that have come due.
constexpr int kTimedActionMs = 15;

// The derived fields must agree, since CheckSoundFormat compares them: 1 channel of 16 bits is 2
// bytes per frame, and 44100 * 2 = 88200 bytes per second.
D_WAVEFORMATEX BeepFormat() {
  D_WAVEFORMATEX f{};
  f.wFormatTag = SOUND_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 88200;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

int FillFailed() {
  AppendLogTextUTF16LE(ZK_W("BEEP音用のサウンドバッファのロックに失敗しました\n"));
  return -1;
}

// Writes the pattern into one region of `frames` slots. Without a pattern the slots get
// silence.
void WritePattern(BeepBufferRecord& beep, uint8_t* region, uint32_t frames) {
  for (uint32_t i = 0; i < frames; i++) {
    const int16_t sample =
        beep.pattern != nullptr && beep.patternLength > 0 ? beep.pattern[beep.patternIndex] : int16_t(0);
    region[2 * i] = uint8_t(uint16_t(sample));
    region[2 * i + 1] = uint8_t(uint16_t(sample) >> 8);
    // Both counters wrap on their own, so the pattern length need not divide the ring length. They
    // are kept in the record, which lets a second region or a later fill continue at the exact
    // sample where this one ended.
    if (++beep.writeFrame >= BEEP_BUFFER_FRAMES) beep.writeFrame = 0;
    if (beep.patternLength > 0 && ++beep.patternIndex >= beep.patternLength) beep.patternIndex = 0;
  }
}

// True once more than 15 ms have passed since `stamp`, or when the clock went backwards.
bool Due(int now, int stamp) { return now < stamp || now - stamp > kTimedActionMs; }

}  // namespace

int CreateBeepBuffers() {
  SoundSystemState& s = g_SoundSystem;
  const D_WAVEFORMATEX format = BeepFormat();
  for (BeepBufferRecord& beep : s.beeps) {
    // A buffer that is already set up counts as a failure. Buffers set up before the failing one
    // stay so until ReleaseBeepBuffers.
    if (beep.buffer.valid || SBuf_Setup(&beep.buffer, BEEP_BUFFER_FRAMES * 2, &format, nullptr, 0) < 0) {
      AppendLogTextUTF16LE(ZK_W("BEEP音用のサウンドバッファの作成に失敗しました\n"));
      return -1;
    }
  }
  return 0;
}

int FillBeepBuffer(int index) {
  if (index < 0 || index >= BEEP_BUFFER_COUNT) return -1;
  BeepBufferRecord& beep = g_SoundSystem.beeps[index];
  SOUNDBUFFER* b = &beep.buffer;
  if (!b->valid) return FillFailed();
  const bool self = g_SoundSystem.selfMixing != 0;
  uint8_t* region1 = nullptr;
  uint8_t* region2 = nullptr;
  uint32_t length1 = 0;
  uint32_t length2 = 0;
  // 2 means that the samples are written straight into the wave data. Self-mixing takes this path
  // without locking, and the platform lock can also ask for it by returning 2.
  int lock = 2;
  if (!self) {
    void* r1 = nullptr;
    void* r2 = nullptr;
    lock = SoundBufferPF_Lock(b, beep.writeFrame * 2, BEEP_FILL_FRAMES * 2, &r1, &length1, &r2, &length2);
    if (lock < 0) return FillFailed();
    region1 = static_cast<uint8_t*>(r1);
    region2 = static_cast<uint8_t*>(r2);
  }
  if (lock == 2) {
    if (b->wave == nullptr) return FillFailed();
    uint8_t* data = static_cast<uint8_t*>(b->wave->data);
    const uint32_t d = beep.writeFrame;
    region1 = data + d * 2;
    region2 = nullptr;
    length2 = 0;
    // The fill crosses the end of the ring and is split. With a ring of 1000 frames, a fill of 250
    // and d = 900, the first region gets 100 frames (200 bytes) and the second 150 frames (300
    // bytes) from the start of the data.
    if (d + BEEP_FILL_FRAMES > BEEP_BUFFER_FRAMES) {
      length1 = (BEEP_BUFFER_FRAMES - d) * 2;
      region2 = data;
      length2 = (BEEP_FILL_FRAMES - (BEEP_BUFFER_FRAMES - d)) * 2;
    } else {
      length1 = BEEP_FILL_FRAMES * 2;
    }
  }
  WritePattern(beep, region1, length1 / 2);
  if (region2 != nullptr) WritePattern(beep, region2, length2 / 2);
  if (!self) SoundBufferPF_Unlock(b, region1, length1, region2, length2);
  return 0;
}

void ServiceBeepBuffers(int now) {
  for (int i = 0; i < BEEP_BUFFER_COUNT; i++) {
    BeepBufferRecord& beep = g_SoundSystem.beeps[i];
    SOUNDBUFFER* b = &beep.buffer;
    if (b->valid && SBuf_IsPlaying(b) == 1) {
      uint32_t play = 0;
      if (SBuf_GetCursor(b, &play, nullptr) == 0) {
        const uint32_t playFrame = (play / 2) % BEEP_BUFFER_FRAMES;
        // Equal positions could mean an empty or a full ring; they are taken as full, so no refill
        // happens then. Otherwise the distance is measured around the ring: with 1000 frames,
        // write 100 and play 900 give 200 frames ahead.
        const uint32_t ahead =
            beep.writeFrame == playFrame
                ? BEEP_BUFFER_FRAMES
                : (beep.writeFrame + BEEP_BUFFER_FRAMES - playFrame) % BEEP_BUFFER_FRAMES;
        if (ahead <= BEEP_FILL_FRAMES) FillBeepBuffer(i);
      }
    }
    // The pending flags are cleared even when the buffer is not valid, so an action does not
    // linger and hit a buffer set up later.
    if (beep.volumeRestorePending && Due(now, beep.volumeRestoreTime)) {
      if (b->valid) {
        // Level 0 is full volume: SoundLevelToFactor gives 1.0 for it.
        b->volume[0] = 0;
        SBuf_RefreshGain(b);
      }
      beep.volumeRestorePending = 0;
      beep.volumeRestoreTime = 0;
    }
    if (beep.stopPending && Due(now, beep.stopTime)) {
      if (b->valid) SBuf_Stop(b, 0);
      beep.stopPending = 0;
      beep.stopTime = 0;
    }
  }
}

int ReleaseBeepBuffers() {
  SoundSystemState& s = g_SoundSystem;
  for (BeepBufferRecord& beep : s.beeps) {
    if (beep.buffer.valid) SBuf_Release(&beep.buffer);
    MemFree(beep.pattern);
    beep.pattern = nullptr;
    beep.patternLength = 0;
    beep.patternIndex = 0;
    beep.writeFrame = 0;
    beep.volumeRestorePending = 0;
    beep.volumeRestoreTime = 0;
    beep.stopPending = 0;
    beep.stopTime = 0;
  }
  s.beepActive = 0;
  s.currentBeep = 0;
  s.beepExtra = 0;
  return 0;
}

void BuildCaptureHeader(uint8_t* h, int32_t frames) {
  auto put32 = [h](int offset, uint32_t v) {
    h[offset] = uint8_t(v);
    h[offset + 1] = uint8_t(v >> 8);
    h[offset + 2] = uint8_t(v >> 16);
    h[offset + 3] = uint8_t(v >> 24);
  };
  auto put16 = [h](int offset, uint32_t v) {
    h[offset] = uint8_t(v);
    h[offset + 1] = uint8_t(v >> 8);
  };
  const uint32_t dataBytes = 4u * uint32_t(frames);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk head: 46 header bytes less 8 is 38. For 100
  // frames the data is 400 bytes, this field 438 and the file 446 bytes.
  put32(4, 38 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 18);
  put16(20, 1);
  put16(22, 2);
  put32(24, 44100);
  put32(28, 176400);
  put16(32, 4);
  put16(34, 16);
  put16(36, 0);
  std::memcpy(h + 38, "data", 4);
  put32(42, dataBytes);
}

int FinishCaptureFile() {
  SoundSystemState& s = g_SoundSystem;
  if (!s.capturing) return -1;
  uint8_t header[CAPTURE_HEADER_BYTES];
  BuildCaptureHeader(header, s.capturedFrames);
  // The frame count is final only now, so the header goes over the start of the file, and this
  // must come before the close.
  OutFile_Seek(s.captureFile, 0, 0);
  OutFile_Write(s.captureFile, header, sizeof header, nullptr);
  OutFile_Close(s.captureFile);
  s.captureFile = nullptr;
  s.capturing = 0;
  return 0;
}
