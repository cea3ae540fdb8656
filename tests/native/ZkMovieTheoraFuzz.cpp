// libFuzzer target for the Ogg Theora open: the input is handed to the decoder as a memory
// stream; a movie that opens is walked through (frames prepared after forward moves, once
// round the end, and after seeks), so that the sanitizers see every table, plane and
// conversion the stream leads to. The decode thread runs over std::thread
// (ZkMovieHostThreads.cpp). Nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZkBaseImageModule.h"
#include "ZkMovieTheora.h"
#include "ZkStream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = SetupBaseImageModule();
  (void)ready;
  MemStream* stream = MemStream_Open(data, size);
  if (stream == nullptr) return 0;
  OggTheoraStream* movie = OggTheora_OpenStream(GetMemStreamOps(), stream, 4, 1, 0);
  if (movie != nullptr) {
    OggTheoraInfo info{};
    OggTheora_GetMovieInfo(movie, &info);
    Check(info.FrameCount > 0 && info.FrameCount <= kTheoraMaxFrames && info.Width > 0 && info.Height > 0);
    for (int i = 0; i < 6; i++) {
      OggTheora_AdvanceFrames(movie, 1 + i * 3);
      const int frame = OggTheora_GetFrameNumber(movie);
      Check(frame >= 0 && frame < info.FrameCount);
      Check(OggTheora_GetBaseImage(movie) != nullptr);
    }
    OggTheora_SeekToFrame(movie, info.FrameCount / 2);
    OggTheora_GetBaseImage(movie);
    OggTheora_SeekToFrame(movie, 0);
    OggTheora_GetBaseImage(movie);
    OggTheora_Close(movie);
  }
  MemStream_Release(stream);
  return 0;
}
