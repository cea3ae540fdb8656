// The soft-sound DSP benchmark (a program, not a test), with its peers in this process on the
// same work, interleaved round by round (the order of the contestants turns every round); the
// figures are medians over the rounds, and each peer row gives the library's speed against
// that peer as the median and the range of the per-round ratios (peer time / library time:
// above 1 the library is faster). Every side is timed twice: by this thread's processor time
// (CLOCK_THREAD_CPUTIME_ID), which a wait in the run queue of a loaded machine does not
// lengthen, and by the clock. A side whose work takes less than 10 ms of processor time does
// it several times within each round (the "runs" column), so that each round holds at least
// that much: a single interruption then weighs little even on the clock. A side that made
// other threads of the process work (processor time of the process beyond the thread's) is
// marked, as its thread's time would leave that work out. The load average is printed at the
// start and the end. It is built with the compiler and flags of the shipped library (g++,
// -O2; tests/native-gcc); the peers are Debian's builds.
//  - Resampler: a stereo float logarithmic sweep (amplitude 0.5) resampled by the library's
//    resampler, libsamplerate (SRC_SINC_FASTEST and SRC_LINEAR) and soxr (LQ and HQ, one
//    thread), at 48000 -> 44100 Hz and 44100 -> 48000 Hz and at the two ratios that a pitch
//    change of 2 and 0.5 at load uses (twice the frames to the original count: 96000 ->
//    48000 Hz; half: 22050 -> 44100 Hz). Figures: source frames per second, and the SNR of the
//    result against the sweep computed at the output rate (the first and last 512 output
//    frames left out), for a sweep to 20 kHz and one to 16 kHz (at most 0.45 and 0.36 of the
//    lower rate), the second inside every peer's pass band (their filters cut the top of the
//    first, which the library's resampler, without a low-pass, keeps). The library's resampler
//    gives destination frame j the source position (j + 1) x ratio, one output frame ahead of
//    the peers' j x ratio: its SNR is given at its own position ("aligned") and at the peers'
//    ("as-is").
//  - Time stretch: a stereo float signal at 44100 Hz lengthened and shortened by the factors
//    of 1.25 and 0.8 and by 2 and 0.5 (a speed change of 2 and 0.5 at load, and the stretch
//    of a pitch change of 2 and 0.5), by the library's stretch and by SoundTouch (tempo
//    1 / factor) in three settings: its rate transposer's anti-alias filter off (the
//    like-for-like peer: with only the tempo changed the filter costs SoundTouch a quarter of
//    its time and moves its output by less than -70 dB; the library has no such filter), its
//    default settings (the filter on), and its quick seek (a coarser period search whose
//    output differs a lot: a peer of lower quality). Two signals: three tones and a little
//    noise (a clear period), and white noise (no period). Figure: real-time factor, seconds of
//    source sound processed per second.
// The library runs at each vector level the processor has (1: SSE2, the x86-64 floor, what a
// processor without AVX2 runs; 2: AVX2), as contestants of their own in the same rounds; a
// third argument runs one level only (0: scalar).
// Usage: ZkSoundDspBench [seconds of sound, default 4] [rounds, default 9] [vector level]
#include <SoundTouch.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "ZkSoundDsp.h"

namespace {

typedef std::chrono::steady_clock Clock;
constexpr double kPi = 3.14159265358979323846;
constexpr int kMargin = 512;
// The least processor time a side's work fills in one round.
constexpr double kRoundSeconds = 0.010;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// "median [lowest-highest]" of per-round ratios.
std::string RatioCell(const std::vector<double>& r) {
  char cell[64];
  std::snprintf(cell, sizeof cell, "%.2fx [%.2f-%.2f]", Median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
  return cell;
}

// One side's work in one round: seconds per run by the clock and by this thread's processor
// time, and the processor time other threads of the process spent meanwhile (per run).
struct RunTimes {
  double clock = 0.0;
  double cpu = 0.0;
  double others = 0.0;
};

RunTimes TimeRuns(const std::function<void()>& work, int runs) {
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; i++) work();
  const auto t1 = Clock::now();
  const double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  RunTimes t;
  t.clock = Seconds(t0, t1) / runs;
  t.cpu = thread / runs;
  t.others = std::max(0.0, process - thread) / runs;
  return t;
}

// The runs a round of `work` takes to fill kRoundSeconds of processor time: from the
// quickest of three single runs (after one that warms the caches), at most 1000.
int RunsPerRound(const std::function<void()>& work) {
  work();
  double quickest = 1e30;
  for (int i = 0; i < 3; i++) quickest = std::min(quickest, TimeRuns(work, 1).cpu);
  if (!(quickest > 0.0)) return 1000;
  return int(std::clamp(std::ceil(kRoundSeconds / quickest), 1.0, 1000.0));
}

// The timings of one side over the rounds, and its ratios against the library's levels.
struct SideTimes {
  int runs = 1;
  std::vector<double> clock, cpu;
  double others = 0.0, mine = 0.0;  // processor time of other threads and of this one, summed
  void Add(const RunTimes& t) {
    clock.push_back(t.clock);
    cpu.push_back(t.cpu);
    others += t.others;
    mine += t.cpu;
  }
  // Whether other threads of the process did more than 2 % of the side's work.
  bool UsedOtherThreads() const { return others > 0.02 * mine; }
};

void PrintLoad(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("Load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The sweep's value at time t (seconds) of a sweep from 20 Hz to `top` lasting `length` seconds.
double SweepAt(double t, double length, double top) {
  const double f0 = 20.0;
  const double k = std::log(top / f0);
  return 0.5 * std::sin(2.0 * kPi * f0 * length / k * (std::exp(t / length * k) - 1.0));
}

std::vector<float> Sweep(int rate, int64_t frames, double length, double top) {
  std::vector<float> s(size_t(frames) * 2);
  for (int64_t i = 0; i < frames; i++) {
    const float v = float(SweepAt(double(i) / rate, length, top));
    s[size_t(2 * i)] = v;
    s[size_t(2 * i + 1)] = -v;
  }
  return s;
}

// SNR in dB of `out` (stereo) against the sweep, output frame j standing at time
// (j + shift) / rate; frames near either end are left out.
double SweepSnr(const std::vector<float>& out, int64_t frames, int rate, double length, double top, int shift) {
  double signal = 0.0;
  double noise = 0.0;
  for (int64_t j = kMargin; j < frames - kMargin; j++) {
    if (double(j + shift) / rate >= length) break;
    const double want = SweepAt(double(j + shift) / rate, length, top);
    for (int c = 0; c < 2; c++) {
      const double w = c == 0 ? want : -want;
      const double e = double(out[size_t(2 * j + c)]) - w;
      signal += w * w;
      noise += e * e;
    }
  }
  return noise == 0.0 ? 999.0 : 10.0 * std::log10(signal / noise);
}

typedef std::function<int64_t(const std::vector<float>& in, int64_t inFrames, int inRate, int outRate,
                              std::vector<float>& out, int64_t outFrames)>
    ResampleFn;

struct Resampler {
  Resampler(const char* name_, ResampleFn run_) : name(name_), run(std::move(run_)) {}
  std::string name;
  ResampleFn run;
  SideTimes times;
  // Per round: this one's time over each library level's (index: level's contestant).
  std::vector<std::vector<double>> cpuRatios, clockRatios;
  double snr = 0.0;
  double snr16 = 0.0;
  double snrAsIs = 0.0;
};

int64_t RunLibrary(const std::vector<float>& in, int64_t inFrames, int, int, std::vector<float>& out,
                   int64_t outFrames) {
  static std::vector<int16_t> sine(SOUND_SINE_TABLE_SIZE);
  static std::vector<int32_t> weights(SOUND_RESAMPLE_WEIGHT_COUNT);
  static bool built = false;
  if (!built) {
    BuildSoundSineTable(sine.data());
    BuildSoundResampleWeights(sine.data(), weights.data());
    built = true;
  }
  SoundDsp_Resample(in.data(), inFrames, out.data(), outFrames, 2, sine.data(), weights.data());
  return outFrames;
}

int64_t RunSrc(int type, const std::vector<float>& in, int64_t inFrames, int inRate, int outRate,
               std::vector<float>& out, int64_t outFrames) {
  SRC_DATA d = {};
  d.data_in = in.data();
  d.input_frames = long(inFrames);
  d.data_out = out.data();
  d.output_frames = long(outFrames);
  d.src_ratio = double(outRate) / inRate;
  if (src_simple(&d, type, 2) != 0) return -1;
  return d.output_frames_gen;
}

int64_t RunSoxr(unsigned long quality, const std::vector<float>& in, int64_t inFrames, int inRate, int outRate,
                std::vector<float>& out, int64_t outFrames) {
  const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  const soxr_runtime_spec_t threads = soxr_runtime_spec(1);
  size_t done = 0;
  if (soxr_oneshot(inRate, outRate, 2, in.data(), size_t(inFrames), nullptr, out.data(), size_t(outFrames), &done,
                   nullptr, &q, &threads) != nullptr) {
    return -1;
  }
  return int64_t(done);
}

const char* const kLevelNames[] = {"scalar", "SSE2", "AVX2"};

void BenchResampler(double length, int rounds, const std::vector<int>& levels) {
  std::vector<Resampler> rs;
  for (int level : levels) {
    rs.emplace_back((std::string("library ") + kLevelNames[level]).c_str(),
                    [level](const std::vector<float>& in, int64_t n, int a, int b, std::vector<float>& out, int64_t m) {
                      g_SoundDspVectorLevel = level;
                      return RunLibrary(in, n, a, b, out, m);
                    });
  }
  const size_t libraries = rs.size();
  const std::vector<Resampler> peers = {
      {"libsamplerate SINC_FASTEST",
       [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSrc(SRC_SINC_FASTEST, in, n, a, b, out, m); }},
      {"libsamplerate LINEAR",
       [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSrc(SRC_LINEAR, in, n, a, b, out, m); }},
      {"soxr LQ", [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSoxr(SOXR_LQ, in, n, a, b, out, m); }},
      {"soxr HQ", [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSoxr(SOXR_HQ, in, n, a, b, out, m); }},
  };
  rs.insert(rs.end(), peers.begin(), peers.end());
  std::printf("Resampler: %.1f s stereo float sweep, medians of %d interleaved rounds\n", length, rounds);
  std::printf("libsamplerate %s, soxr %s\n", src_get_version(), soxr_version());
  struct Pair {
    int in, out;
    const char* use;
  };
  const Pair pairs[] = {{48000, 44100, ""},
                        {44100, 48000, ""},
                        {96000, 48000, " (pitch 2: twice the frames to the original count)"},
                        {22050, 44100, " (pitch 0.5: half the frames to the original count)"}};
  bool othersMarked = false;
  for (const Pair& pair : pairs) {
    const int inRate = pair.in;
    const int outRate = pair.out;
    const int lower = std::min(inRate, outRate);
    const double top = std::min(20000.0, 0.45 * lower);
    const double top16 = std::min(16000.0, 0.36 * lower);
    const int64_t inFrames = int64_t(length * inRate);
    const int64_t outFrames = inFrames * outRate / inRate;
    const std::vector<float> in = Sweep(inRate, inFrames, length, top);
    std::vector<std::vector<float>> outs(rs.size(), std::vector<float>(size_t(outFrames + 64) * 2));
    std::vector<std::function<void()>> works;
    for (size_t k = 0; k < rs.size(); k++) {
      Resampler& r = rs[k];
      r.times = SideTimes();
      r.cpuRatios.assign(libraries, {});
      r.clockRatios.assign(libraries, {});
      const int64_t got = r.run(in, inFrames, inRate, outRate, outs[k], outFrames);
      if (got < outFrames - 2 * kMargin) {
        std::fprintf(stderr, "%s gave %lld frames of %lld\n", r.name.c_str(), (long long)got, (long long)outFrames);
        std::exit(1);
      }
      r.snr = SweepSnr(outs[k], got, outRate, length, top, k < libraries ? 1 : 0);
      r.snrAsIs = SweepSnr(outs[k], got, outRate, length, top, 0);
      const std::vector<float> in16 = Sweep(inRate, inFrames, length, top16);
      std::vector<float> out16(outs[k].size());
      const int64_t got16 = r.run(in16, inFrames, inRate, outRate, out16, outFrames);
      r.snr16 = SweepSnr(out16, got16, outRate, length, top16, k < libraries ? 1 : 0);
      works.push_back([&r, &in, &outs, k, inFrames, inRate, outRate, outFrames]() {
        r.run(in, inFrames, inRate, outRate, outs[k], outFrames);
      });
      r.times.runs = RunsPerRound(works.back());
    }
    for (int round = 0; round < rounds; round++) {
      std::vector<RunTimes> t(rs.size());
      for (size_t step = 0; step < rs.size(); step++) {
        const size_t k = (step + size_t(round)) % rs.size();
        t[k] = TimeRuns(works[k], rs[k].times.runs);
        rs[k].times.Add(t[k]);
      }
      for (size_t k = libraries; k < rs.size(); k++) {
        for (size_t l = 0; l < libraries; l++) {
          rs[k].cpuRatios[l].push_back(t[k].cpu / t[l].cpu);
          rs[k].clockRatios[l].push_back(t[k].clock / t[l].clock);
        }
      }
    }
    std::printf("\n%d -> %d Hz%s; sweeps to %.0f and %.0f Hz\n%-28s %-5s %5s %16s %10s %10s", inRate, outRate,
                pair.use, top, top16, "resampler", "time", "runs", "Mframes/s (src)", "SNR dB", "SNR in dB");
    for (size_t l = 0; l < libraries; l++) std::printf("  %-22s", (rs[l].name + " / peer").c_str() + 8);
    std::printf("\n");
    for (size_t k = 0; k < rs.size(); k++) {
      const Resampler& r = rs[k];
      const bool others = r.times.UsedOtherThreads();
      othersMarked = othersMarked || others;
      std::printf("%-28s %-5s %5d %16.2f %10.1f %10.1f", (r.name + (others ? " *" : "")).c_str(), "cpu", r.times.runs,
                  double(inFrames) / Median(r.times.cpu) / 1e6, r.snr, r.snr16);
      if (k < libraries) {
        std::printf("  (as-is SNR %.1f dB)\n", r.snrAsIs);
      } else {
        for (size_t l = 0; l < libraries; l++) std::printf("  %-22s", RatioCell(r.cpuRatios[l]).c_str());
        std::printf("\n");
      }
      std::printf("%-28s %-5s %5s %16.2f %10s %10s", "", "clock", "", double(inFrames) / Median(r.times.clock) / 1e6,
                  "", "");
      if (k >= libraries) {
        for (size_t l = 0; l < libraries; l++) std::printf("  %-22s", RatioCell(r.clockRatios[l]).c_str());
      }
      std::printf("\n");
    }
  }
  std::printf("(runs: of the work within a round; library / peer: median [range] of the rounds' peer time over\n"
              " library time, by processor time (cpu) and by the clock; above 1 the library is faster)\n");
  if (othersMarked) std::printf("(*: other threads of the process worked too; its cpu figures leave that work out)\n");
}

enum StretchSignal { kTones, kNoise };

std::vector<float> StretchSource(StretchSignal kind, int rate, int64_t frames) {
  std::vector<float> s(size_t(frames) * 2);
  uint32_t x = 2463534242u;
  for (int64_t i = 0; i < frames; i++) {
    const double t = double(i) / rate;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double noise = double(x) / 4294967296.0 - 0.5;
    double v = noise;
    if (kind == kTones) {
      v = 0.3 * std::sin(2 * kPi * 220.0 * t) + 0.2 * std::sin(2 * kPi * 330.0 * t) +
          0.1 * std::sin(2 * kPi * 1250.0 * t) + noise * 0.05;
    }
    s[size_t(2 * i)] = float(v);
    s[size_t(2 * i + 1)] = float(v * 0.8);
  }
  return s;
}

// The SoundTouch settings the library is set against.
struct PeerSetting {
  const char* name;
  int aaFilter;   // SETTING_USE_AA_FILTER
  int quickSeek;  // SETTING_USE_QUICKSEEK
};
const PeerSetting kPeerSettings[] = {
    {"SoundTouch, anti-alias filter off (like for like)", 0, 0},
    {"SoundTouch, default settings (anti-alias filter on)", 1, 0},
    {"SoundTouch, quick seek (lower quality)", 1, 1},
};
constexpr int kPeers = 3;

// SoundTouch's stretch of `in` (n stereo frames) by `factor`; the frames it gave.
int64_t RunSoundTouch(const PeerSetting& setting, const std::vector<float>& in, int64_t n, double factor, int rate,
                      std::vector<float>& out) {
  soundtouch::SoundTouch st;
  st.setSampleRate(rate);
  st.setChannels(2);
  st.setSetting(SETTING_USE_AA_FILTER, setting.aaFilter);
  st.setSetting(SETTING_USE_QUICKSEEK, setting.quickSeek);
  st.setTempo(1.0 / factor);
  int64_t got = 0;
  const int64_t chunk = 4096;
  for (int64_t at = 0; at < n; at += chunk) {
    st.putSamples(in.data() + 2 * at, unsigned(std::min(chunk, n - at)));
    got += st.receiveSamples(out.data() + 2 * got, unsigned(int64_t(out.size() / 2) - got));
  }
  st.flush();
  got += st.receiveSamples(out.data() + 2 * got, unsigned(int64_t(out.size() / 2) - got));
  return got;
}

void BenchStretch(double length, int rounds, const std::vector<int>& levels) {
  const int rate = 44100;
  const int64_t n = int64_t(length * rate);
  const int libraries = int(levels.size());
  const int contestants = libraries + kPeers;
  std::printf("\nTime stretch: %.1f s stereo float at %d Hz, medians [lowest-highest] of %d interleaved rounds\n",
              length, rate, rounds);
  std::printf("SoundTouch %s; peers:\n", soundtouch::SoundTouch::getVersionString());
  for (int k = 0; k < kPeers; k++) std::printf("  %d: %s\n", k + 1, kPeerSettings[k].name);
  std::printf("%-8s %-6s %-7s %-5s %11s %5s", "signal", "length", "level", "time", "library RTF", "runs");
  for (int k = 0; k < kPeers; k++) {
    std::printf(" %11s %5s %-22s", ("peer " + std::to_string(k + 1) + " RTF").c_str(), "runs", "library / peer");
  }
  std::printf("\n");
  bool othersMarked = false;
  for (StretchSignal signal : {kTones, kNoise}) {
    const std::vector<float> in = StretchSource(signal, rate, n);
    for (double factor : {1.25, 0.8, 2.0, 0.5}) {
      const int64_t w = int64_t(double(n) * factor);
      std::vector<float> out(size_t(w) * 2);
      std::vector<float> peerOut(size_t(w + rate) * 2);
      std::vector<std::function<void()>> works;
      for (int k = 0; k < contestants; k++) {
        if (k < libraries) {
          const int level = levels[size_t(k)];
          works.push_back([level, &in, &out, n, w, rate]() {
            g_SoundDspVectorLevel = level;
            if (SoundDsp_TimeStretch(in.data(), n, out.data(), w, 2, SSK_FLOAT, rate) != 0) {
              std::fprintf(stderr, "the library's stretch failed\n");
              std::exit(1);
            }
          });
        } else {
          const PeerSetting& setting = kPeerSettings[k - libraries];
          works.push_back([&setting, &in, &peerOut, n, w, factor, rate]() {
            const int64_t got = RunSoundTouch(setting, in, n, factor, rate, peerOut);
            if (got < w / 2) {
              std::fprintf(stderr, "SoundTouch gave %lld frames of %lld\n", (long long)got, (long long)w);
              std::exit(1);
            }
          });
        }
      }
      std::vector<SideTimes> times(static_cast<size_t>(contestants));
      for (int k = 0; k < contestants; k++) times[size_t(k)].runs = RunsPerRound(works[size_t(k)]);
      // cpuRatios[l][k], clockRatios[l][k]: per round, peer k's time over library level l's.
      std::vector<std::vector<std::vector<double>>> cpuRatios(static_cast<size_t>(libraries),
                                                              std::vector<std::vector<double>>(kPeers));
      std::vector<std::vector<std::vector<double>>> clockRatios = cpuRatios;
      for (int round = 0; round < rounds; round++) {
        std::vector<RunTimes> t(static_cast<size_t>(contestants));
        for (int step = 0; step < contestants; step++) {
          const size_t k = size_t((step + round) % contestants);
          t[k] = TimeRuns(works[k], times[k].runs);
          times[k].Add(t[k]);
        }
        for (size_t l = 0; l < size_t(libraries); l++) {
          for (size_t k = 0; k < size_t(kPeers); k++) {
            cpuRatios[l][k].push_back(t[size_t(libraries) + k].cpu / t[l].cpu);
            clockRatios[l][k].push_back(t[size_t(libraries) + k].clock / t[l].clock);
          }
        }
      }
      for (size_t k = 0; k < size_t(contestants); k++) othersMarked = othersMarked || times[k].UsedOtherThreads();
      for (size_t l = 0; l < size_t(libraries); l++) {
        for (int byCpu = 1; byCpu >= 0; byCpu--) {
          auto rtf = [&](const SideTimes& side) { return length / Median(byCpu ? side.cpu : side.clock); };
          auto mark = [&](const SideTimes& side) { return side.UsedOtherThreads() ? "*" : " "; };
          char level[16];
          std::snprintf(level, sizeof level, "%s", byCpu ? kLevelNames[levels[l]] : "");
          char runs[16];
          std::snprintf(runs, sizeof runs, "%d", times[l].runs);
          if (byCpu) {
            std::printf("%-8s x%-5.2f ", signal == kTones ? "tones" : "noise", factor);
          } else {
            std::printf("%-8s %-6s ", "", "");
          }
          std::printf("%-7s %-5s %10.1f%s %5s", level, byCpu ? "cpu" : "clock", rtf(times[l]), mark(times[l]),
                      byCpu ? runs : "");
          for (size_t k = 0; k < size_t(kPeers); k++) {
            const SideTimes& peer = times[size_t(libraries) + k];
            std::snprintf(runs, sizeof runs, "%d", peer.runs);
            std::printf(" %10.1f%s %5s %-22s", rtf(peer), mark(peer), byCpu ? runs : "",
                        RatioCell(byCpu ? cpuRatios[l][k] : clockRatios[l][k]).c_str());
          }
          std::printf("\n");
        }
      }
    }
  }
  std::printf("(RTF: seconds of source sound per second of work, by processor time (cpu) and by the clock;\n"
              " runs: of the work within a round; library / peer: median [range] of the rounds' SoundTouch time\n"
              " over the library's time, above 1 the library is faster)\n");
  if (othersMarked) std::printf("(*: other threads of the process worked too; its cpu figures leave that work out)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double length = argc > 1 ? std::atof(argv[1]) : 4.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const int top = SoundDspVectorLevelSupported();
  const int level = argc > 3 ? std::atoi(argv[3]) : -1;
  if (!(length >= 0.5 && length <= 600.0) || rounds < 1 || level < -1 || level > top) {
    std::fprintf(stderr, "usage: ZkSoundDspBench [seconds 0.5-600] [rounds >= 1] [vector level 0-%d]\n", top);
    return 2;
  }
  std::vector<int> levels;
  if (level >= 0) {
    levels.push_back(level);
  } else {
    for (int l = 1; l <= top; l++) levels.push_back(l);
  }
  std::printf("Library vector levels:");
  for (int l : levels) std::printf(" %d (%s)", l, kLevelNames[l]);
  std::printf("; built by g++ %s\n", __VERSION__);
  PrintLoad("at the start");
  std::printf("\n");
  BenchResampler(length, rounds, levels);
  BenchStretch(length, rounds, levels);
  std::printf("\n");
  PrintLoad("at the end");
  return 0;
}
