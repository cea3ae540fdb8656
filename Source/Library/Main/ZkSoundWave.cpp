// ZkSoundWave: the in-memory WAVE file image around decoded PCM, so that PCM which must
// play through a decoder again (a decoded stream source, a Sound turned into a stream, the
// output of the pitch and speed change) is read by the WAVE reader like a file. RIFF when
// the image fits 32-bit sizes, else RF64 with a ds64 chunk. Images only live in memory.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundWave.cpp"

#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

constexpr uint64_t kRiffHeader = 28;  // "RIFF", size, "WAVE", "fmt ", size, "data", size
constexpr uint64_t kRf64Header = 64;  // the same with the 36-byte ds64 chunk
// The format block is a WAVEFORMATEX with its extra bytes; more than this is no format.
constexpr int kFormatLimit = 1024;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint64_t WaveFileImageSize(uint64_t pcmSize, int formatSize) {
  const uint64_t f = uint64_t(formatSize);
  if (pcmSize > UINT64_MAX - kRf64Header - f) return 0;
  const uint64_t riff = pcmSize + f + kRiffHeader;
  return riff <= 0xFFFFFFFFull ? riff : pcmSize + f + kRf64Header;
}

int CreateTempWaveFileImage(void** outImage, uint64_t* outSize, const void* format, int formatSize, const void* pcm,
                            uint64_t pcmSize) {
  // The format must describe sound PCM (its first 16 bytes; the extra-size field is
  // copied as it stands).
  if (format == nullptr || formatSize < 16 || formatSize > kFormatLimit) return -1;
  D_WAVEFORMATEX check{};
  std::memcpy(&check, format, 16);
  if (CheckSoundFormat(&check) < 0) return -1;
  if (pcm == nullptr && pcmSize != 0) return -1;
  const uint64_t size = WaveFileImageSize(pcmSize, formatSize);
  if (size == 0 || size > uint64_t(SIZE_MAX)) return -1;
  uint8_t* image = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
  if (image == nullptr) {
    AppendLogTextUTF16LE(ZK_W("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n"));
    return -1;
  }
  const uint32_t f = uint32_t(formatSize);
  uint8_t* p = image;
  if (size == pcmSize + f + kRiffHeader) {
    std::memcpy(p, "RIFF", 4);
    Put32(p + 4, uint32_t(size - 8));
    std::memcpy(p + 8, "WAVE", 4);
    p += 12;
  } else {
    std::memcpy(p, "RF64", 4);
    Put32(p + 4, 0xFFFFFFFFu);
    std::memcpy(p + 8, "WAVEds64", 8);
    Put32(p + 16, 28);
    Put64(p + 20, size - 8);
    Put64(p + 28, pcmSize);
    Put64(p + 36, pcmSize / check.nBlockAlign);
    Put32(p + 44, 0);
    p += 48;
  }
  std::memcpy(p, "fmt ", 4);
  Put32(p + 4, f);
  std::memcpy(p + 8, format, f);
  p += 8 + f;
  std::memcpy(p, "data", 4);
  Put32(p + 4, pcmSize + f + kRiffHeader <= 0xFFFFFFFFull ? uint32_t(pcmSize) : 0xFFFFFFFFu);
  if (pcmSize != 0) std::memcpy(p + 8, pcm, size_t(pcmSize));
  *outImage = image;
  *outSize = size;
  return 0;
}
