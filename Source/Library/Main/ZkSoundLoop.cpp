// ZkSoundLoop: loop points and the loop text file. Loop positions belong to the first
// source of a stream Sound: the loop point, where an endless source goes on after its end,
// and the loop-jump position, which counts as the end. A normal Sound that gets either
// becomes a stream Sound over its own PCM for good (same handle). The loop text file sits
// beside a sound file ("bgm.ogg" has "bgm_loop.txt") and holds its loop as LOOPSTART=n
// and LOOPEND=n or LOOPLENGTH=n, in Shift-JIS or, after a byte-order mark, UTF-8 or UTF-16.
// The sample setters run under the Sound type lock, which the sound thread holds while it
// refills streams, so a refill never sees half-set positions.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundLoop.cpp"

#include <cstring>

#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

// Bytes of the converted loop text that count, and the buffer they are converted into.
constexpr size_t kLoopTextBytes = 480;
constexpr size_t kLoopTextBuffer = 512;

void EnterSoundLock() { ZK_ENTER_LOCK(SoundTypeLock()); }
void LeaveSoundLock() { LeaveTracedLock(SoundTypeLock()); }

enum class LoopKind { Point, Jump };

// What the ring holds ahead of the cursor is decoded again from where the cursor stands: the
// stream seek to its played position (a stream that plays goes on from there at once).
void DecodeAgainFromCursor(int handle, SoundRecord* r, int inWorker) {
  UpdateStreamPlayPositionOf(handle, r, -1);
  SeekStreamSound(int64_t(r->playedPosition), handle, inWorker);
}

// Both sample setters, under the Sound lock: -1 removes the position; any other sample must
// lie inside the Sound, which is turned into a stream Sound of one source when it is none.

int SetLoopPosition(int64_t sample, int handle, int inWorker, LoopKind kind) {
  if (!g_SoundSystem.initialised || !SoundOut_IsReady()) return -1;
  EnterSoundLock();
  int result = -1;
  SoundRecord* r = CheckSoundHandle(handle, inWorker);
  // Removing comes first: -1 is no sample position to check against the length.
  if (r != nullptr && sample == -1) {
    StreamSoundSource* src = &r->sources[0];
    const bool inForce = kind == LoopKind::Point ? src->repeatCount == -1 : src->loopJumpSample != -1;
    if (kind == LoopKind::Point) {
      src->loopPoint = 0;
      src->repeatCount = 0;
    } else {
      src->loopJumpSample = -1;
    }
    // The ring may hold what the position made follow it (a jump back to the loop point, or
    // the end or loop play's jump at the loop jump), ahead of the cursor: without the position
    // the stream goes on from there as its data does.
    if (r->kind == 1 && inForce && (r->tail || r->wrapPending)) DecodeAgainFromCursor(handle, r, inWorker);
    result = 0;
  } else if (r != nullptr && sample >= 0 && sample < GetSoundTotalSamples(handle, inWorker)) {
    bool stream = r->kind == 1;
    if (!stream && !inWorker && ConvertSoundToStream(handle) == 0) {
      r = GetLoadedSoundRecord(handle);
      stream = r != nullptr && r->kind == 1;
    }
    if (stream && r->sourceCount > 1) {
      AppendLogTextUTF16LE(
          kind == LoopKind::Point
              ? ZK_W("二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n")
              : ZK_W("二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n"));
    } else if (stream) {
      StreamSoundSource* src = &r->sources[0];
      if (kind == LoopKind::Point) {
        src->loopPoint = sample;
        g_SoundDecoder->SetPreroll(&src->decoder, sample);
        src->repeatCount = -1;
        // What follows the end may be in the ring already (its silence, or the jumps of the loop
        // it had, as in a sound shorter than what a stream writes ahead): decode again from the
        // position the cursor has reached.
        if (r->tail || r->wrapPending) DecodeAgainFromCursor(handle, r, inWorker);
      } else {
        src->loopJumpSample = sample;
        // Data beyond the new jump may be in the ring already, or what the jump it had made
        // follow (the end, or a jump back): decode again from the position the cursor has
        // reached.
        if (r->sourceBytePosition > sample * int64_t(r->format.nBlockAlign) || r->tail || r->wrapPending) {
          DecodeAgainFromCursor(handle, r, inWorker);
        }
      }
      result = 0;
    }
  }
  LeaveSoundLock();
  return result;
}

// Milliseconds to samples at the Sound's rate (-1 stays -1); false for a bad handle or a
// negative time.
bool TimeToSample(int64_t milliseconds, int handle, int inWorker, int64_t* sample) {
  if (!SoundOut_IsReady()) return false;
  SoundRecord* r = CheckSoundHandle(handle, inWorker);
  if (r == nullptr || milliseconds < -1) return false;
  if (milliseconds == -1) {
    *sample = -1;
    return true;
  }
  const uint64_t samples = ConvertMsToSamples(r->format.nSamplesPerSec, uint64_t(milliseconds));
  if (samples > uint64_t(INT64_MAX)) return false;
  *sample = int64_t(samples);
  return true;
}

// --- Loop text --------------------------------------------------------------------------------

// A cursor over the converted text, character by character in the wchar_t format.
struct TextCursor {
  const uint8_t* p;
  const uint8_t* end;
  int32_t format;

  uint32_t Peek(int32_t* bytes) const {
    if (p >= end) {
      *bytes = 0;
      return 0;
    }
    return ReadCodeChar(p, format, bytes);
  }
  uint32_t Next() {
    int32_t bytes = 0;
    const uint32_t c = Peek(&bytes);
    if (c != 0) p += bytes;
    return c;
  }
  bool AtEnd() const {
    int32_t bytes = 0;
    return Peek(&bytes) == 0;
  }
  // Moves past the next `code`; false when the text ends first.
  bool SkipPast(uint32_t code) {
    for (uint32_t c = Next(); c != 0; c = Next()) {
      if (c == code) return true;
    }
    return false;
  }
  // Moves onto the next `code` (not past it); false when the text ends first.
  bool SkipTo(uint32_t code) {
    for (;;) {
      int32_t bytes = 0;
      const uint32_t c = Peek(&bytes);
      if (c == 0) return false;
      if (c == code) return true;
      p += bytes;
    }
  }
  // Moves past `word` when the text continues with it.
  bool Take(const char* word) {
    TextCursor probe = *this;
    for (const char* w = word; *w != 0; w++) {
      if (probe.Next() != uint32_t(uint8_t(*w))) return false;
    }
    *this = probe;
    return true;
  }
  // After the next '=', the first run of decimal digits, saturating at the int32 maximum.
  bool Number(int64_t* value) {
    if (!SkipPast('=')) return false;
    for (;;) {
      int32_t bytes = 0;
      const uint32_t c = Peek(&bytes);
      if (c == 0) return false;
      if (c >= '0' && c <= '9') break;
      p += bytes;
    }
    int64_t v = 0;
    for (;;) {
      int32_t bytes = 0;
      const uint32_t c = Peek(&bytes);
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
      if (v > INT32_MAX) v = INT32_MAX;
      p += bytes;
    }
    *value = v;
    return true;
  }
};

int ParseLoopText(TextCursor text, int64_t* outStart, int64_t* outEnd) {
  int64_t start = 0;
  int64_t value = 0;
  if (!text.SkipTo('L') || !text.Take("LOOPSTART") || !text.Number(&start) || text.AtEnd()) return -1;
  if (!text.SkipTo('L')) return -1;
  bool length = false;
  if (text.Take("LOOPEND")) {
    length = false;
  } else if (text.Take("LOOPLENGTH")) {
    length = true;
  } else {
    return -1;
  }
  if (!text.Number(&value)) return -1;
  // Both are at most the int32 maximum: their sum cannot overflow.
  const int64_t end = length ? start + value : value;
  if (!(start < end)) return -1;
  if (outStart != nullptr) *outStart = start;
  if (outEnd != nullptr) *outEnd = end;
  return 0;
}

}  // namespace

int SetSoundLoopPointSample(int64_t sample, int soundHandle, int inWorker) {
  return SetLoopPosition(sample, soundHandle, inWorker, LoopKind::Point);
}

int SetSoundLoopJumpSample(int64_t sample, int soundHandle, int inWorker) {
  return SetLoopPosition(sample, soundHandle, inWorker, LoopKind::Jump);
}

int SetSoundLoopPointTime(int64_t milliseconds, int soundHandle, int inWorker) {
  int64_t sample = 0;
  if (!TimeToSample(milliseconds, soundHandle, inWorker, &sample)) return -1;
  return SetSoundLoopPointSample(sample, soundHandle, inWorker);
}

int SetSoundLoopJumpTime(int64_t milliseconds, int soundHandle, int inWorker) {
  int64_t sample = 0;
  if (!TimeToSample(milliseconds, soundHandle, inWorker, &sample)) return -1;
  return SetSoundLoopJumpSample(sample, soundHandle, inWorker);
}

int SetSoundLoopRangeSamples(int64_t start, int64_t end, int soundHandle, int inWorker) {
  if (!(start < end)) return -1;
  // An end past the Sound's end is refused before anything changes (the start alone would make
  // a Sound loaded whole a stream, stopped); an end at the Sound's end loops from the end
  // itself, with no jump before it (a file's loop over its whole tail).
  const int64_t total = GetSoundTotalSamples(soundHandle, inWorker);
  if (end > total) return -1;
  if (SetSoundLoopPointSample(start, soundHandle, inWorker) < 0) return -1;
  return SetSoundLoopJumpSample(end == total ? -1 : end, soundHandle, inWorker) < 0 ? -1 : 0;
}

int SetSoundLoopRangeTime(int64_t start, int64_t end, int soundHandle, int inWorker) {
  if (!(start < end)) return -1;
  int64_t startSample = 0;
  int64_t endSample = 0;
  if (!TimeToSample(start, soundHandle, inWorker, &startSample) ||
      !TimeToSample(end, soundHandle, inWorker, &endSample)) {
    return -1;
  }
  return SetSoundLoopRangeSamples(startSample, endSample, soundHandle, inWorker);
}

int SetSoundLoopRangeSamples(int64_t start, int64_t end, int soundHandle) {
  return SetSoundLoopRangeSamples(start, end, soundHandle, 0);
}

int SetSoundLoopRangeTime(int64_t start, int64_t end, int soundHandle) {
  return SetSoundLoopRangeTime(start, end, soundHandle, 0);
}

int MakeLoopTextFileName(const ZkWChar* soundFileName, ZkWChar* out, size_t outBytes) {
  const int32_t format = CharCode_WideFormat();
  const int32_t terminator = WriteCodeChar(0, format, nullptr, UINT64_MAX);
  if (out == nullptr || outBytes < size_t(terminator)) return 0;
  // The extension is the part after the last '.' of the file part: a '.' in a folder
  // name is no extension.
  const uint8_t* name = reinterpret_cast<const uint8_t*>(soundFileName);
  size_t stem = SIZE_MAX;
  size_t at = 0;
  for (;;) {
    int32_t bytes = 0;
    const uint32_t c = ReadCodeChar(name + at, format, &bytes);
    if (c == 0 || bytes <= 0) break;
    if (c == '.') stem = at;
    if (c == '\\' || c == '/') stem = SIZE_MAX;
    at += size_t(bytes);
  }
  if (stem == SIZE_MAX) stem = at;
  // The whole name or none: a name cut short would name another file.
  uint8_t* dest = reinterpret_cast<uint8_t*>(out);
  size_t used = 0;
  bool fits = true;
  auto put = [&](uint32_t code) {
    const int32_t n = WriteCodeChar(code, format, nullptr, UINT64_MAX);
    if (!fits || n <= 0 || used + size_t(n) + size_t(terminator) > outBytes) {
      fits = false;
      return;
    }
    WriteCodeChar(code, format, dest + used, outBytes - used);
    used += size_t(n);
  };
  for (size_t p = 0; p < stem;) {
    int32_t bytes = 0;
    const uint32_t c = ReadCodeChar(name + p, format, &bytes);
    put(c);
    p += size_t(bytes);
  }
  for (const char* s = "_loop.txt"; *s != 0; s++) put(uint8_t(*s));
  if (!fits) used = 0;
  WriteCodeChar(0, format, dest + used, outBytes - used);
  return 0;
}

int ParseLoopTextBytes(const void* bytes, size_t size, int64_t* outStart, int64_t* outEnd) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (p == nullptr || size < 3) return -1;
  int32_t from = TCF_SHIFTJIS;
  size_t skip = 0;
  if (p[0] == 0xFF && p[1] == 0xFE) {
    from = TCF_UTF16LE;
    skip = 2;
  } else if (p[0] == 0xFE && p[1] == 0xFF) {
    from = TCF_UTF16BE;
    skip = 2;
  } else if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    from = TCF_UTF8;
    skip = 3;
  }
  // Whole code units only: an odd byte at the end of UTF-16 text is no character.
  const size_t units = (size - skip) / size_t(GetCodeUnitSize(from));
  const int32_t sourceUnits = units > size_t(INT32_MAX) ? INT32_MAX : int32_t(units);
  uint8_t text[kLoopTextBuffer] = {};
  const int32_t format = CharCode_WideFormat();
  const int32_t terminator = WriteCodeChar(0, format, nullptr, UINT64_MAX);
  ConvertCodeString(p + skip, sourceUnits, from, text, kLoopTextBytes + size_t(terminator), format);
  TextCursor cursor{text, text + kLoopTextBytes, format};
  return ParseLoopText(cursor, outStart, outEnd);
}

int ReadLoopTextFile(const ZkWChar* fileName, int64_t* outStart, int64_t* outEnd) {
  const uintptr_t file = StreamFunc_Open(fileName, 0, 1, 0);
  if (file == 0) return -1;
  const int64_t size = StreamFunc_Seek(file, 0, 2) < 0 ? -1 : StreamFunc_Tell(file);
  if (size < 0 || uint64_t(size) > uint64_t(SIZE_MAX) - 1 || StreamFunc_Seek(file, 0, 0) < 0) {
    StreamFunc_Close(file);
    return -1;
  }
  uint8_t* text = static_cast<uint8_t*>(ZK_ALLOC(size_t(size) + 1));
  if (text == nullptr) {
    AppendLogFormatW(ZK_W("File Load : Memory Alloc Error : %s"), fileName);
    StreamFunc_Close(file);
    return -1;
  }
  const uint64_t got = StreamFunc_Read(text, 1, uint64_t(size), file);
  StreamFunc_Close(file);
  const int result = ParseLoopTextBytes(text, size_t(got), outStart, outEnd);
  MemFree(text);
  return result;
}
