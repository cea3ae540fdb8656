// The Opus move benchmark (a program, not a test): what the library's Opus decoder gives after
// a move, and what the move costs, beside opusfile's own seek (the library's reader runs over
// it) in the same process. For each file (opusdec's decode beside it as NAME.raw) and each of
// a set of places: the largest difference from opusdec's samples in the 5 ms that start 0,
// 20, 40 and 100 ms after the place, for the library's seek and for opusfile's op_pcm_seek;
// then the time of a move and a 10 ms read after it, both ways interleaved round by round,
// as the median and range over the rounds of each round's mean: the places in order (each
// move 58 ms forward, which opusfile takes as a short seek forward) and scattered (each a
// move of 0.17 s or more, back or forward).
// Usage: ZkSoundOpusMoveBench [folder of the files, default tests/fixtures/SoundDecoders]
//                             [rounds, default 9]
#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZkSoundConvert.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::chrono::steady_clock Clock;

constexpr int kChannels = 2;
constexpr int kWindows[] = {0, 20, 40, 100};  // ms after the place
constexpr int kWindowFrames = 240;            // 5 ms
constexpr int kHeardFrames = 105 * 48;        // to the end of the last window
constexpr int kReadFrames = 480;              // the read timed after a move

Bytes ReadFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}

// The library's decoder front end over a memory image.
struct LibraryDecoder {
  StreamRef ref{};
  SoundConvertState state{};
  bool open = false;
  explicit LibraryDecoder(const Bytes& file) {
    ref = MemoryStreamRef(file.data(), file.size());
    open = OpenSoundConvert(&state, &ref, SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF, 2, 0) == 0;
  }
  ~LibraryDecoder() {
    if (open) CloseSoundConvert(&state);
    ref.funcs.Close(ref.data);
  }
  bool MoveAndRead(int64_t place, int16_t* out, int frames) {
    if (SeekSoundConvert(&state, place) != 0) return false;
    const uint64_t bytes = uint64_t(frames) * kChannels * 2;
    return ReadSoundConvert(&state, out, bytes) == int64_t(bytes);
  }
};

// opusfile alone over the same image.
struct OpusfileDecoder {
  OggOpusFile* of = nullptr;
  explicit OpusfileDecoder(const Bytes& file) { of = op_open_memory(file.data(), file.size(), nullptr); }
  ~OpusfileDecoder() {
    if (of != nullptr) op_free(of);
  }
  // Read as the library reads, a whole packet at a time (opusfile's seek a little forward goes
  // wrong where its reader holds part of a packet).
  bool MoveAndRead(int64_t place, int16_t* out, int frames) {
    if (op_pcm_seek(of, place) != 0) return false;
    opus_int16 block[5760 * kChannels];
    for (int got = 0; got < frames;) {
      const int n = op_read(of, block, int(std::size(block)), nullptr);
      if (n <= 0) return false;
      const int used = std::min(n, frames - got);
      std::copy(block, block + used * kChannels, out + got * kChannels);
      got += used;
    }
    return true;
  }
};

template <typename Decoder>
bool Errors(Decoder& d, const std::vector<int16_t>& ref, const std::vector<int64_t>& places, int* worst) {
  std::vector<int16_t> heard(size_t(kHeardFrames) * kChannels);
  for (const int64_t place : places) {
    // From a reader that has read a little from its start, as a playing sound's has.
    if (!d.MoveAndRead(0, heard.data(), 4800) || !d.MoveAndRead(place, heard.data(), kHeardFrames)) return false;
    for (size_t w = 0; w < std::size(kWindows); w++) {
      const int64_t from = int64_t(kWindows[w]) * 48;
      for (int64_t i = from * kChannels; i < (from + kWindowFrames) * kChannels; i++) {
        worst[w] = std::max(worst[w], std::abs(int(heard[size_t(i)]) - int(ref[size_t(place * kChannels + i)])));
      }
    }
  }
  return true;
}

template <typename Decoder>
double MeanMoveMicroseconds(Decoder& d, const std::vector<int64_t>& places) {
  std::vector<int16_t> heard(size_t(kReadFrames) * kChannels);
  const Clock::time_point start = Clock::now();
  for (const int64_t place : places) d.MoveAndRead(place, heard.data(), kReadFrames);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(places.size());
}

void PrintSpread(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("    %-22s median %8.1f us  range %8.1f .. %8.1f us\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "tests/fixtures/SoundDecoders";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  for (const char* name : {"OpusNoise", "OpusTone"}) {
    const Bytes file = ReadFile(folder + "/" + name + ".opus");
    const Bytes raw = ReadFile(folder + "/" + name + ".raw");
    if (file.empty() || raw.size() < 4) {
      std::fprintf(stderr, "cannot read %s/%s.opus and .raw\n", folder.c_str(), name);
      return 1;
    }
    std::vector<int16_t> ref(raw.size() / 2);
    for (size_t i = 0; i < ref.size(); i++) ref[i] = int16_t(raw[i * 2] | raw[i * 2 + 1] << 8);
    const int64_t frames = int64_t(ref.size()) / kChannels;
    std::vector<int64_t> places;
    for (int64_t p = 3000; p + kHeardFrames <= frames; p += 2777) places.push_back(p);
    LibraryDecoder library(file);
    OpusfileDecoder opusfile(file);
    if (!library.open || opusfile.of == nullptr) {
      std::fprintf(stderr, "%s does not open\n", name);
      return 1;
    }
    int libraryWorst[std::size(kWindows)] = {};
    int opusfileWorst[std::size(kWindows)] = {};
    if (!Errors(library, ref, places, libraryWorst) || !Errors(opusfile, ref, places, opusfileWorst)) {
      std::fprintf(stderr, "%s: a move or a read failed\n", name);
      return 1;
    }
    std::printf("%s: %zu places; largest difference from opusdec after a move (steps of full scale 32768)\n", name,
                places.size());
    for (size_t w = 0; w < std::size(kWindows); w++) {
      std::printf("    %3d-%3d ms: library %5d  opusfile %5d\n", kWindows[w], kWindows[w] + 5, libraryWorst[w],
                  opusfileWorst[w]);
    }
    std::vector<int64_t> scattered;
    for (size_t i = 0; i < places.size(); i++) scattered.push_back(places[i * 7 % places.size()]);
    for (const auto& order : {std::make_pair("in order", &places), std::make_pair("scattered", &scattered)}) {
      std::vector<double> libraryTimes, opusfileTimes;
      for (int r = 0; r < rounds; r++) {
        libraryTimes.push_back(MeanMoveMicroseconds(library, *order.second));
        opusfileTimes.push_back(MeanMoveMicroseconds(opusfile, *order.second));
      }
      std::printf("  a move and a 10 ms read, places %s, mean per move over %d rounds:\n", order.first, rounds);
      PrintSpread("library", libraryTimes);
      PrintSpread("opusfile op_pcm_seek", opusfileTimes);
    }
  }
  return 0;
}
