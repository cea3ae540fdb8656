// The Opus move benchmark (a program, not a test): what a move costs the library's Opus
// decoder and what it gives after it, beside opusfile's own seek (the reader the library runs
// over) and beside the Opus readers of earlier commits, in the same process, on the same
// files and places. Built by g++ with the shipped library's flags (tests/native-gcc); the
// earlier commits' readers are compiled in by tools/opus-move-bench, which also runs this
// program under callgrind.
//
// A side makes a move and reads 10 ms after it: "library" through this checkout's decoding
// front end, each earlier commit through the same front end with that commit's Opus reader
// (reached through the front end's platform dispatch, below), "op_pcm_seek" by opusfile's seek
// and its reads of a whole packet at a time, as the library reads (opusfile asks for room for
// a whole packet). The places lie 58 ms apart from 3000 frames on (at most 64 of them, spread
// over a long file); "scattered" takes them in an order whose every move is one of 0.17 s or
// more back or forward, "in order" one after the other (in a one-second file 58 ms forward,
// where opusfile decodes on, and so does the library).
//
//   ZkSoundOpusMoveBench [rounds] FILE...     for each FILE.opus with opusdec's decode
//       (--no-dither) beside it as FILE.raw: the largest difference from opusdec in the 5 ms
//       that start 0, 20, 40 and 100 ms after each place, by side; then the time of a move and
//       its read, the sides interleaved round by round, median and range of each round's
//       mean (default 9 rounds).
//   ZkSoundOpusMoveBench --side NAME FILE...  one scattered pass of NAME's moves over each file
//       inside ZkOpusMoveMeasured (callgrind's --toggle-collect picks it out); prints the
//       number of moves.
//   ZkSoundOpusMoveBench --sides              the side names, one a line.
#define ZK_THIS_FILE "ZkSoundOpusMoveBench.cpp"

#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundConvert.h"
#include "ZkSoundConvertPF.h"
#include "ZkStream.h"

namespace {

// The Opus reader of an earlier commit: its open, step, size, seek and close.
struct Reader {
  int (*Open)(SoundConvertState*);
  int (*Step)(SoundConvertState*);
  int64_t (*Bytes)(SoundConvertState*);
  int (*Seek)(SoundConvertState*, int64_t);
  int (*Close)(SoundConvertState*);
};

}  // namespace

#if defined(MORVANE_OGG_BASELINES)
#define ZK_OGG_BASELINE(commit)                                    \
  int SoundConv_Opus_Open_##commit(SoundConvertState*);             \
  int SoundConv_Opus_Step_##commit(SoundConvertState*);             \
  int64_t SoundConv_Opus_Bytes_##commit(SoundConvertState*);        \
  int SoundConv_Opus_Seek_##commit(SoundConvertState*, int64_t);    \
  int SoundConv_Opus_Close_##commit(SoundConvertState*);
#include "OggBaselines.inc"
#undef ZK_OGG_BASELINE
#endif

namespace {

// A state whose Kind is this is an earlier commit's Opus reader: the front end hands its step,
// size, seek and close to the platform dispatch, which this program defines (below) in place
// of the native build's stand-ins.
constexpr int32_t kBaselineKind = 100;
const Reader* g_Baseline = nullptr;

}  // namespace

int SoundConvPF_Step(SoundConvertState* s) { return g_Baseline != nullptr ? g_Baseline->Step(s) : -1; }
int64_t SoundConvPF_Bytes(SoundConvertState* s) { return g_Baseline != nullptr ? g_Baseline->Bytes(s) : 0; }
int SoundConvPF_Seek(SoundConvertState* s, int64_t sample) {
  return g_Baseline != nullptr ? g_Baseline->Seek(s, sample) : -1;
}
void SoundConvPF_Close(SoundConvertState* s) {
  if (g_Baseline != nullptr) g_Baseline->Close(s);
}

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::chrono::steady_clock Clock;

constexpr int kWindows[] = {0, 20, 40, 100};  // ms after the place
constexpr int kWindowFrames = 240;            // 5 ms
constexpr int kHeardFrames = 105 * 48;        // to the end of the last window
constexpr int kReadFrames = 480;              // the read after a move
constexpr int kMostPlaces = 64;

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

struct Side {
  std::string name;
  const Reader* baseline;  // null: this checkout's library, or opusfile
  bool opusfile;
};

std::vector<Side> Sides() {
  std::vector<Side> sides = {{"library", nullptr, false}};
#if defined(MORVANE_OGG_BASELINES)
#define ZK_OGG_BASELINE(commit)                                                                           \
  static const Reader reader_##commit = {SoundConv_Opus_Open_##commit, SoundConv_Opus_Step_##commit,       \
                                         SoundConv_Opus_Bytes_##commit, SoundConv_Opus_Seek_##commit,      \
                                         SoundConv_Opus_Close_##commit};                                   \
  sides.push_back({#commit, &reader_##commit, false});
#include "OggBaselines.inc"
#undef ZK_OGG_BASELINE
#endif
  sides.push_back({"op_pcm_seek", nullptr, true});
  return sides;
}

// One side's decoder over a memory image of a file: moves and reads.
class Decoder {
 public:
  Decoder(const Side& side, const Bytes& file) : side_(side) {
    if (side.opusfile) {
      of_ = op_open_memory(file.data(), file.size(), nullptr);
      if (of_ != nullptr) channels_ = op_head(of_, -1)->channel_count;
      return;
    }
    ref_ = StreamRef{*GetMemStreamOps(), MemStream_Open(file.data(), file.size())};
    if (side.baseline == nullptr) {
      open_ = OpenSoundConvert(&state_, &ref_, SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF, 2, 0) == 0;
    } else {
      open_ = OpenBaseline(side.baseline);
    }
    if (open_) channels_ = state_.OutFormat.nChannels;
  }
  ~Decoder() {
    if (of_ != nullptr) op_free(of_);
    if (side_.opusfile) return;
    if (open_) {
      g_Baseline = side_.baseline;
      CloseSoundConvert(&state_);
    }
    ref_.funcs.Close(ref_.data);
  }
  bool open() const { return side_.opusfile ? of_ != nullptr : open_; }
  int channels() const { return channels_; }
  int64_t frames() const {
    if (side_.opusfile) return op_pcm_total(of_, -1);
    g_Baseline = side_.baseline;
    return QuerySoundConvertBytes(const_cast<SoundConvertState*>(&state_)) / (2 * channels_);
  }
  // A move to `place` and a read of `count` frames after it into `out`.
  bool MoveAndRead(int64_t place, int16_t* out, int count) {
    if (side_.opusfile) {
      if (op_pcm_seek(of_, place) != 0) return false;
      // A whole packet at a time, as the library reads (opusfile's short seek forward gives
      // other samples where its reader holds part of a packet).
      std::vector<opus_int16> block(size_t(5760) * channels_);
      for (int got = 0; got < count;) {
        const int n = op_read(of_, block.data(), int(block.size()), nullptr);
        if (n <= 0) return false;
        const int used = std::min(n, count - got);
        std::copy(block.begin(), block.begin() + used * channels_, out + got * channels_);
        got += used;
      }
      return true;
    }
    g_Baseline = side_.baseline;
    if (SeekSoundConvert(&state_, place) != 0) return false;
    const uint64_t bytes = uint64_t(count) * channels_ * 2;
    return ReadSoundConvert(&state_, out, bytes) == int64_t(bytes);
  }

 private:
  // The front end's open (OpenSoundConvert) with the earlier commit's Opus reader in place of
  // the chain.
  bool OpenBaseline(const Reader* reader) {
    g_Baseline = reader;
    state_.Stream = ref_;
    state_.VorbisSampleBytes = 2;
    ref_.funcs.Seek(ref_.data, 0, 0);
    if (reader->Open(&state_) != 0) return false;
    state_.Kind = kBaselineKind;
    state_.Buffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(state_.BufferSize)));
    if (state_.Buffer == nullptr) {
      reader->Close(&state_);
      return false;
    }
    state_.InitFlag = 1;
    // The library's own readers hand out no more than they told.
    state_.ToldBytes = reader->Bytes(&state_);
    return true;
  }

  const Side& side_;
  OggOpusFile* of_ = nullptr;
  StreamRef ref_{};
  SoundConvertState state_{};
  bool open_ = false;
  int channels_ = 0;
};

struct File {
  std::string name;
  Bytes opus;
  std::vector<int16_t> reference;  // empty without FILE.raw
  std::vector<int64_t> inOrder;
  std::vector<int64_t> scattered;
};

bool LoadFile(const std::string& stem, bool withReference, File* f) {
  f->name = stem.substr(stem.find_last_of('/') + 1);
  f->opus = ReadFile(stem + ".opus");
  if (f->opus.empty()) {
    std::fprintf(stderr, "cannot read %s.opus\n", stem.c_str());
    return false;
  }
  OggOpusFile* of = op_open_memory(f->opus.data(), f->opus.size(), nullptr);
  if (of == nullptr) {
    std::fprintf(stderr, "%s.opus does not open\n", stem.c_str());
    return false;
  }
  const int64_t frames = op_pcm_total(of, -1);
  const int channels = op_head(of, -1)->channel_count;
  op_free(of);
  if (withReference) {
    const Bytes raw = ReadFile(stem + ".raw");
    if (int64_t(raw.size()) != frames * channels * 2) {
      std::fprintf(stderr, "%s.raw does not hold the file's %lld frames\n", stem.c_str(), (long long)frames);
      return false;
    }
    f->reference.resize(raw.size() / 2);
    for (size_t i = 0; i < f->reference.size(); i++) f->reference[i] = int16_t(raw[i * 2] | raw[i * 2 + 1] << 8);
  }
  const int64_t last = frames - kHeardFrames;
  const int64_t step = std::max<int64_t>(2777, (last - 3000) / kMostPlaces + 1);
  for (int64_t p = 3000; p <= last; p += step) f->inOrder.push_back(p);
  if (f->inOrder.empty()) {
    std::fprintf(stderr, "%s.opus is too short for its places\n", stem.c_str());
    return false;
  }
  // 7 is prime to any count below 64 but 7, 14, ...: those take 5.
  const size_t n = f->inOrder.size();
  const size_t stride = n % 7 == 0 ? 5 : 7;
  for (size_t i = 0; i < n; i++) f->scattered.push_back(f->inOrder[i * stride % n]);
  return true;
}

// One pass of a side's moves over a file (counted by callgrind). 0, or -1 when a move fails.
extern "C" __attribute__((noinline)) int ZkOpusMoveMeasured(Decoder* d, const std::vector<int64_t>* places) {
  std::vector<int16_t> heard(size_t(kReadFrames) * d->channels());
  for (const int64_t place : *places) {
    if (!d->MoveAndRead(place, heard.data(), kReadFrames)) return -1;
  }
  return 0;
}

// The reader as a playing sound has it before a move: 0.1 s read from its start.
bool Prime(Decoder* d) {
  std::vector<int16_t> heard(size_t(4800) * d->channels());
  return d->MoveAndRead(0, heard.data(), 4800);
}

// Largest difference from the reference in each window after each place.
bool Errors(Decoder* d, const File& f, int* worst) {
  const int ch = d->channels();
  std::vector<int16_t> heard(size_t(kHeardFrames) * ch);
  for (const int64_t place : f.inOrder) {
    if (!Prime(d) || !d->MoveAndRead(place, heard.data(), kHeardFrames)) return false;
    for (size_t w = 0; w < std::size(kWindows); w++) {
      const int64_t from = int64_t(kWindows[w]) * 48;
      for (int64_t i = from * ch; i < (from + kWindowFrames) * ch; i++) {
        const int64_t r = place * ch + i;
        worst[w] = std::max(worst[w], std::abs(int(heard[size_t(i)]) - int(f.reference[size_t(r)])));
      }
    }
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Side> sides = Sides();
  if (argc == 2 && std::string(argv[1]) == "--sides") {
    for (const Side& s : sides) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  if (argc > 3 && std::string(argv[1]) == "--side") {
    const Side* side = nullptr;
    for (const Side& s : sides) {
      if (s.name == argv[2]) side = &s;
    }
    if (side == nullptr) {
      std::fprintf(stderr, "no side %s\n", argv[2]);
      return 2;
    }
    size_t moves = 0;
    for (int i = 3; i < argc; i++) {
      File f;
      if (!LoadFile(argv[i], false, &f)) return 1;
      Decoder d(*side, f.opus);
      if (!d.open() || !Prime(&d) || ZkOpusMoveMeasured(&d, &f.scattered) != 0) {
        std::fprintf(stderr, "%s: a move of %s failed\n", f.name.c_str(), side->name.c_str());
        return 1;
      }
      moves += f.scattered.size();
    }
    std::printf("%zu moves\n", moves);
    return 0;
  }
  int first = 1;
  int rounds = 9;
  if (argc > 1 && std::atoi(argv[1]) > 0) {
    rounds = std::atoi(argv[1]);
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: ZkSoundOpusMoveBench [rounds] FILE... | --side NAME FILE... | --sides\n");
    return 2;
  }
  for (int i = first; i < argc; i++) {
    File f;
    if (!LoadFile(argv[i], true, &f)) return 1;
    std::vector<std::unique_ptr<Decoder>> decoders;
    for (const Side& s : sides) {
      decoders.push_back(std::make_unique<Decoder>(s, f.opus));
      if (!decoders.back()->open()) {
        std::fprintf(stderr, "%s: side %s does not open it\n", f.name.c_str(), s.name.c_str());
        return 1;
      }
    }
    std::printf("%s: %lld frames, %zu places; largest difference from opusdec after a move, in steps of 32768:\n",
                f.name.c_str(), (long long)decoders[0]->frames(), f.inOrder.size());
    for (size_t s = 0; s < sides.size(); s++) {
      int worst[std::size(kWindows)] = {};
      if (!Errors(decoders[s].get(), f, worst)) {
        std::fprintf(stderr, "%s: a move or a read of %s failed\n", f.name.c_str(), sides[s].name.c_str());
        return 1;
      }
      std::printf("  %-12s", sides[s].name.c_str());
      for (size_t w = 0; w < std::size(kWindows); w++) {
        std::printf("  %3d-%3d ms %5d", kWindows[w], kWindows[w] + 5, worst[w]);
      }
      std::printf("\n");
    }
    for (const auto& order : {std::make_pair("scattered", &f.scattered), std::make_pair("in order", &f.inOrder)}) {
      std::vector<std::vector<double>> times(sides.size());
      for (int r = 0; r < rounds; r++) {
        for (size_t s = 0; s < sides.size(); s++) {
          if (!Prime(decoders[s].get())) return 1;
          const Clock::time_point start = Clock::now();
          if (ZkOpusMoveMeasured(decoders[s].get(), order.second) != 0) return 1;
          const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
          times[s].push_back(us / double(order.second->size()));
        }
      }
      std::printf("  a move and a 10 ms read, places %s, mean per move over %d rounds:\n", order.first, rounds);
      const double peer = Median(times.back());
      for (size_t s = 0; s < sides.size(); s++) {
        const auto [low, high] = std::minmax_element(times[s].begin(), times[s].end());
        std::printf("    %-12s median %8.1f us  range %8.1f .. %8.1f us  x%.2f\n", sides[s].name.c_str(),
                    Median(times[s]), *low, *high, Median(times[s]) / peer);
      }
    }
  }
  return 0;
}
