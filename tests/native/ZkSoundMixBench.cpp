// The mixer benchmark (a program, not a test): nanoseconds per output frame of the
// library's mixer for 1, 8 and 32 playing 16-bit stereo buffers into 16-bit and float
// stereo output, with resampling (44100 Hz buffers on a 48000 Hz output) and without
// (48000 Hz buffers), beside libsamplerate's linear converter doing the same work: each
// buffer converted to float, resampled (ratio 1 without resampling) and summed, the sum
// written as 16-bit (clipped) or float. Both run in this process, interleaved round by
// round; the figures are the best round of each.
// Usage: ZkSoundMixBench [output seconds per round, default 2] [rounds, default 7]
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ZkSound.h"

// The thread layer's sleep, which this program links without its platform half.
void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {

constexpr int kOutRate = 48000;
constexpr int kBlock = 1024;             // frames per device call
constexpr int kSourceFrames = 48000 * 4;  // four seconds of each buffer, looping

typedef std::chrono::steady_clock Clock;

std::vector<int16_t> Signal(int frames, int seed) {
  // Low enough that 32 buffers never clip: the limiter stays out of the figures.
  std::vector<int16_t> s(size_t(frames) * 2);
  uint32_t x = 12345u + uint32_t(seed) * 7919u;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    v = int16_t(int32_t(x >> 16) % 1000);
  }
  return s;
}

D_WAVEFORMATEX Stereo16(int rate) {
  D_WAVEFORMATEX f{};
  f.wFormatTag = SOUND_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = uint32_t(rate);
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = uint32_t(rate) * 4;
  return f;
}

struct Config {
  int buffers;
  bool floatOutput;
  bool resampling;
};

// --- The library's mixer --------------------------------------------------------------------

struct LibraryMix {
  std::vector<std::unique_ptr<SOUNDBUFFER>> buffers;
  std::vector<uint8_t> device;

  LibraryMix(const Config& c, const std::vector<std::vector<int16_t>>& signals) {
    SoundSystemState& s = g_SoundSystem;
    s.selfMixing = 1;
    s.outputFormat = MixerOutputFormat{};
    s.outputFormat.format = Stereo16(kOutRate);
    s.outputFormat.format.wBitsPerSample = c.floatOutput ? 32 : 16;
    s.outputFormat.validBits = c.floatOutput ? 32 : 16;
    s.outputFormat.floatOutput = c.floatOutput;
    s.mixer = SoundMixerState{};
    s.mixer.releaseLength = kOutRate / 2;
    CreateTracedLock(&s.mixerLock);
    SetupPlainList(&s.mixListHead, &s.mixListTail);
    BuildSoundTables(&s);
    AllocMixBuffer(c.floatOutput, kBlock);
    const D_WAVEFORMATEX f = Stereo16(c.resampling ? 44100 : kOutRate);
    for (int i = 0; i < c.buffers; i++) {
      buffers.push_back(std::make_unique<SOUNDBUFFER>());
      SOUNDBUFFER* b = buffers.back().get();
      SBuf_Setup(b, uint32_t(signals[i].size() * 2), &f, nullptr, 0);
      std::memcpy(b->wave->data, signals[i].data(), signals[i].size() * 2);
      SBuf_RefreshGain(b);
      SBuf_Play(b, 1);
    }
    device.resize(size_t(kBlock) * (c.floatOutput ? 8 : 4));
  }
  ~LibraryMix() {
    for (auto& b : buffers) SBuf_Release(b.get());
    FreeMixBuffer();
    DeleteTracedLock(&g_SoundSystem.mixerLock);
  }
  void Run(int blocks) {
    const int stride = int(device.size() / kBlock);
    for (int i = 0; i < blocks; i++) MixPlayingBuffers(device.data(), device.data() + stride / 2, stride, kBlock);
  }
};

// --- libsamplerate's linear converter and a plain sum -----------------------------------------

struct PeerMix {
  struct Stream {
    SRC_STATE* state;
    const std::vector<int16_t>* signal;
    long position = 0;  // input frames consumed
  };
  Config config;
  double ratio;
  std::vector<Stream> streams;
  std::vector<float> input;
  std::vector<float> converted;
  std::vector<float> sum;
  std::vector<uint8_t> device;

  PeerMix(const Config& c, const std::vector<std::vector<int16_t>>& signals) : config(c) {
    ratio = c.resampling ? double(kOutRate) / 44100.0 : 1.0;
    for (int i = 0; i < c.buffers; i++) {
      int error = 0;
      streams.push_back({src_new(SRC_LINEAR, 2, &error), &signals[i]});
    }
    input.resize(size_t(kBlock + 64) * 2);
    converted.resize(size_t(kBlock) * 2);
    sum.resize(size_t(kBlock) * 2);
    device.resize(size_t(kBlock) * (c.floatOutput ? 8 : 4));
  }
  ~PeerMix() {
    for (Stream& s : streams) src_delete(s.state);
  }
  void Run(int blocks) {
    const long want = long(std::ceil(kBlock / ratio)) + 2;
    for (int block = 0; block < blocks; block++) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (Stream& s : streams) {
        const long frames = long(s.signal->size() / 2);
        if (s.position + want > frames) s.position = 0;
        src_short_to_float_array(s.signal->data() + s.position * 2, input.data(), int(want * 2));
        SRC_DATA data{};
        data.data_in = input.data();
        data.data_out = converted.data();
        data.input_frames = want;
        data.output_frames = kBlock;
        data.src_ratio = ratio;
        src_process(s.state, &data);
        s.position += data.input_frames_used;
        const size_t n = size_t(data.output_frames_gen) * 2;
        for (size_t i = 0; i < n; i++) sum[i] += converted[i];
      }
      if (config.floatOutput) {
        std::memcpy(device.data(), sum.data(), device.size());
      } else {
        src_float_to_short_array(sum.data(), reinterpret_cast<short*>(device.data()), kBlock * 2);
      }
    }
  }
};

template <typename Mix>
double NsPerFrame(Mix& mix, int blocks) {
  const auto start = Clock::now();
  mix.Run(blocks);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / (double(blocks) * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const int blocks = std::max(1, int(seconds * kOutRate / kBlock));
  std::vector<std::vector<int16_t>> signals;
  for (int i = 0; i < 32; i++) signals.push_back(Signal(kSourceFrames, i));

  std::printf("Mixer: ns per output frame (best of %d interleaved rounds of %d frames), %d Hz stereo output\n",
              rounds, blocks * kBlock, kOutRate);
  std::printf("libsamplerate %s, SRC_LINEAR\n\n", src_get_version());
  std::printf("%-8s %-6s %-10s %12s %14s %8s\n", "buffers", "output", "resampling", "library", "libsamplerate",
              "ratio");
  for (bool resampling : {false, true}) {
    for (bool floatOutput : {false, true}) {
      for (int buffers : {1, 8, 32}) {
        const Config c{buffers, floatOutput, resampling};
        double best[2] = {1e30, 1e30};
        for (int round = 0; round < rounds; round++) {
          {
            LibraryMix mix(c, signals);
            best[0] = std::min(best[0], NsPerFrame(mix, blocks));
          }
          {
            PeerMix mix(c, signals);
            best[1] = std::min(best[1], NsPerFrame(mix, blocks));
          }
        }
        std::printf("%-8d %-6s %-10s %12.2f %14.2f %8.2f\n", buffers, floatOutput ? "float" : "16-bit",
                    resampling ? "44.1->48k" : "no", best[0], best[1], best[1] / best[0]);
      }
    }
  }
  std::printf("\nratio = libsamplerate / library (above 1: the library's mixer is faster)\n");
  return 0;
}
