// libFuzzer target for one sound decoder of the decoding front end, chosen at build time
// (ZK_FUZZ_DECODER_FLAGS: the skip flags that leave only that decoder). The input is handed to
// the front end as a memory stream; an accepted sound is read to its end in pieces, read again
// after a seek into its middle, and decoded whole, so that the sanitizers see every byte the
// decoder claims to have produced. Nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundConvert.h"
#include "ZkStream.h"
#include "ZkThread.h"

// The sound core's waits (never reached by the decoders) need no real sleep here.
void SleepMs(int) {}

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads to the end (or a bound); the bytes read.
int64_t Drain(SoundConvertState* s, std::vector<uint8_t>& block) {
  int64_t total = 0;
  for (int i = 0; i < 4096; i++) {
    const int64_t n = ReadSoundConvert(s, block.data(), block.size());
    Check(n >= 0 && uint64_t(n) <= block.size());
    if (n == 0) break;
    total += n;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemStream* stream = MemStream_Open(data, size);
  if (stream == nullptr) return 0;
  StreamRef ref{*GetMemStreamOps(), stream};
  SoundConvertState state{};
  if (OpenSoundConvert(&state, &ref, ZK_FUZZ_DECODER_FLAGS, 2, 0) == 0) {
    D_WAVEFORMATEX format{};
    QuerySoundConvertFormat(&state, &format);
    Check(format.nBlockAlign > 0 && format.nChannels > 0);
    std::vector<uint8_t> block(3001);
    const int64_t claimed = QuerySoundConvertBytes(&state);
    Drain(&state, block);
    int64_t start = 0, end = 0;
    QuerySoundConvertLoop(&state, &start, &end);
    if (claimed > 0) SeekSoundConvert(&state, claimed / format.nBlockAlign / 2);
    Drain(&state, block);
    // Whole decoding allocates what the decoder claims: only for sizes a test can afford.
    if (claimed >= 0 && claimed < (int64_t(64) << 20)) {
      D_WAVEFORMATEX wholeFormat{};
      void* whole = nullptr;
      uint64_t wholeSize = 0;
      if (DecodeWholeSoundConvert(&state, &wholeFormat, &whole, &wholeSize) == 0) {
        Check(wholeSize <= uint64_t(claimed));
        // The last byte claimed is read, so a block shorter than its size shows.
        const volatile uint8_t* p = static_cast<const uint8_t*>(whole);
        if (wholeSize > 0) (void)p[wholeSize - 1];
        MemFree(whole);
      }
    }
    CloseSoundConvert(&state);
  }
  MemStream_Release(stream);
  return 0;
}
