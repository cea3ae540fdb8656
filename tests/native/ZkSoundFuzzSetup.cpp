// The set-up the sound fuzzers share (ZkSoundPublicFuzz, ZkSoundSequenceFuzz): the sound
// system on the virtual output, a stand-in for the Audio Compression Manager, and the
// sanitizers' options for the codecs' own leaks.
//
// There is no Audio Compression Manager natively: a stand-in codec takes its place, so that
// the compressed-WAVE and MP3 readers run their whole work (chunk and frame parsing, the
// format checks, pieces, seeks, the decode-ahead). It does what a real codec does with the
// format it is given: it divides by the block align and sizes its output from the samples
// per block (an unchecked field shows as a division by zero here), refuses a conversion
// whose output does not fit, and converts whole blocks. The real codecs run under Wine
// (ZkSoundMutantTest and its replay of a corpus).
#include "ZkSoundFuzzSetup.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "HostSupport.h"
#include "ZkSoundAcm.h"
#include "ZkSoundPublicPath.h"
#include "ZkThread.h"

// The sound core's waits need no real sleep here.
void SleepMs(int) {}

namespace {

constexpr uint32_t kNotPossible = 512;  // the codec's "not possible" answer

struct StandInStream {
  std::vector<uint8_t> format;  // the source format block as the reader handed it over
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

const D_WAVEFORMATEX& SourceOf(const StandInStream* s) {
  return *reinterpret_cast<const D_WAVEFORMATEX*>(s->format.data());
}

// Source bytes per block and output frames per block, as a codec reads them from the format.
uint32_t SourceBlock(const D_WAVEFORMATEX& f, const uint8_t* block) {
  if (f.wFormatTag == 0x55) return Le16(block + 18 + 6);  // MPEGLAYER3WAVEFORMAT's nBlockSize
  return f.nBlockAlign;
}
uint32_t FramesPerBlock(const D_WAVEFORMATEX& f, const uint8_t* block) {
  switch (f.wFormatTag) {
    case 0x02:
    case 0x11:
    case 0x31: return Le16(block + 18);  // wSamplesPerBlock
    case 0x55: return f.nSamplesPerSec >= 32000 ? 1152 : 576;
    case 6:
    case 7: return f.nBlockAlign / f.nChannels;
    default: return f.nBlockAlign / (f.nChannels * (f.wBitsPerSample / 8));
  }
}

bool Known(uint16_t tag) {
  return tag == 1 || tag == 2 || tag == 6 || tag == 7 || tag == 0x11 || tag == 0x31 || tag == 0x55;
}

uint32_t StandInSuggest(void*, D_WAVEFORMATEX* src, D_WAVEFORMATEX* dst, uint32_t, uint32_t) {
  if (!Known(src->wFormatTag) || src->nChannels < 1 || src->nChannels > 2 || src->nSamplesPerSec < 1000 ||
      src->nSamplesPerSec > 96000) {
    return kNotPossible;
  }
  *dst = D_WAVEFORMATEX{1, src->nChannels, src->nSamplesPerSec, src->nSamplesPerSec * src->nChannels * 2u,
                        uint16_t(src->nChannels * 2), 16, 0};
  return 0;
}
uint32_t StandInOpen(D_HACMSTREAM* out, void*, D_WAVEFORMATEX* src, D_WAVEFORMATEX*, void*, uintptr_t, uintptr_t,
                     uint32_t) {
  StandInStream* s = new StandInStream;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(src);
  // The codec reads the whole block the format describes.
  s->format.assign(bytes, bytes + 18 + (src->wFormatTag == 1 ? 0 : src->cbSize));
  *out = s;
  return 0;
}
uint32_t StandInClose(D_HACMSTREAM s, uint32_t) {
  delete static_cast<StandInStream*>(s);
  return 0;
}
uint32_t StandInMetrics(void*, uint32_t, void* out) {
  *static_cast<uint32_t*>(out) = 50;
  return 0;
}
uint32_t StandInPrepare(D_HACMSTREAM, D_ACMSTREAMHEADER* h, uint32_t) { return h->cbStruct == 128 ? 0 : 11; }
uint32_t StandInUnprepare(D_HACMSTREAM, D_ACMSTREAMHEADER*, uint32_t) { return 0; }
uint32_t StandInConvert(D_HACMSTREAM stream, D_ACMSTREAMHEADER* h, uint32_t) {
  const StandInStream* s = static_cast<StandInStream*>(stream);
  const D_WAVEFORMATEX& f = SourceOf(s);
  const uint32_t block = SourceBlock(f, s->format.data());
  const uint32_t blockOut = FramesPerBlock(f, s->format.data()) * f.nChannels * 2u;
  const uint32_t blocks = h->cbSrcLength / block;
  if (blocks > 0 && h->cbDstLength < blockOut) return kNotPossible;
  const uint32_t n = blockOut == 0 ? 0 : std::min(blocks, h->cbDstLength / blockOut);
  // Each block's output is made of that block's bytes alone, as a real codec's is: the same
  // block gives the same frames however many blocks one conversion holds.
  for (uint32_t k = 0; k < n; k++) {
    for (uint32_t i = 0; i < blockOut; i++) h->pbDst[k * blockOut + i] = h->pbSrc[k * block + (i / 2) % block];
  }
  h->cbSrcLengthUsed = n * block;
  h->cbDstLengthUsed = n * blockOut;
  return 0;
}
uint32_t StandInSize(D_HACMSTREAM stream, uint32_t in, uint32_t* out, uint32_t) {
  const StandInStream* s = static_cast<StandInStream*>(stream);
  const D_WAVEFORMATEX& f = SourceOf(s);
  const uint32_t block = SourceBlock(f, s->format.data());
  const uint64_t bytes = uint64_t((in + block - 1) / block) * FramesPerBlock(f, s->format.data()) * f.nChannels * 2u;
  if (bytes > UINT32_MAX) return kNotPossible;
  *out = uint32_t(bytes);
  return 0;
}

}  // namespace

// Two dependencies leak on their own while they refuse to open a damaged file, with nothing
// the caller could free: libvorbisfile 1.3.7 the serial-number list of a chained link whose
// headers it cannot read (the same inside ov_open_callbacks), and libopusfile 0.12 the tags
// of a link that op_open_callbacks gives up on (from opus_tags_parse; the open returns no
// reader). Those leaks are left to them. Blocks that libvorbis allocates for a reader the
// glue fails to clear, and any reader the glue fails to free, are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:opus_tags_parse\n"; }

// The suppressions name frames inside the libraries, which are built without frame
// pointers: only the slow unwinder sees them, so every run of this program uses it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int StartSoundFuzz(int outputRate) {
  if (StartSoundPublicPath(outputRate) < 0) return -1;
  g_AcmFunctions = AcmFunctionTable{nullptr,        StandInSuggest, StandInOpen,      StandInClose, StandInMetrics,
                                    StandInPrepare, StandInConvert, StandInUnprepare, StandInSize};
  return 0;
}
