// The soft-sound DSP benchmark (a program, not a test), with its peers in this process,
// interleaved round by round; the figures are the best round of each.
//  - Resampler: a stereo float logarithmic sweep (20 Hz to 20 kHz, amplitude 0.5) resampled
//    48000 -> 44100 Hz and 44100 -> 48000 Hz by the library's resampler, libsamplerate
//    (SRC_SINC_FASTEST and SRC_LINEAR) and soxr (LQ and HQ). Figures: source frames per
//    second, and the SNR of the result against the sweep computed at the output rate (the
//    first and last 512 output frames left out), also for a sweep that stops at 16 kHz,
//    inside every peer's pass band (their filters cut the top of the 20 kHz sweep, which the
//    library's resampler, without a low-pass, keeps). The library's resampler gives destination
//    frame j the source position (j + 1) x ratio, one output frame ahead of the peers'
//    j x ratio: its SNR is given at its own position ("aligned") and at the peers' ("as-is").
//  - Time stretch: a stereo float signal (three tones and noise) lengthened by 1.25 and
//    shortened by 0.8 at 44100 Hz, by the library's stretch and by SoundTouch (tempo 0.8 and
//    1.25, its default settings). Figure: real-time factor, seconds of source sound
//    processed per second.
// Usage: ZkSoundDspBench [seconds of sound, default 4] [rounds, default 5]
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
#include <vector>

#include "ZkSoundDsp.h"

namespace {

typedef std::chrono::steady_clock Clock;
constexpr double kPi = 3.14159265358979323846;
constexpr int kMargin = 512;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The top of the sweep: 20 kHz, or 16 kHz (inside every peer's pass band).
double g_sweepTop = 20000.0;

// The sweep's value at time t (seconds) of a sweep lasting `length` seconds.
double SweepAt(double t, double length) {
  const double f0 = 20.0;
  const double f1 = g_sweepTop;
  const double k = std::log(f1 / f0);
  return 0.5 * std::sin(2.0 * kPi * f0 * length / k * (std::exp(t / length * k) - 1.0));
}

std::vector<float> Sweep(int rate, int64_t frames, double length) {
  std::vector<float> s(size_t(frames) * 2);
  for (int64_t i = 0; i < frames; i++) {
    const float v = float(SweepAt(double(i) / rate, length));
    s[size_t(2 * i)] = v;
    s[size_t(2 * i + 1)] = -v;
  }
  return s;
}

// SNR in dB of `out` (stereo) against the sweep, output frame j standing at time
// (j + shift) / rate; frames near either end are left out.
double SweepSnr(const std::vector<float>& out, int64_t frames, int rate, double length, int shift) {
  double signal = 0.0;
  double noise = 0.0;
  for (int64_t j = kMargin; j < frames - kMargin; j++) {
    const double want = SweepAt(double(j + shift) / rate, length);
    if (double(j + shift) / rate >= length) break;
    for (int c = 0; c < 2; c++) {
      const double w = c == 0 ? want : -want;
      const double e = double(out[size_t(2 * j + c)]) - w;
      signal += w * w;
      noise += e * e;
    }
  }
  return noise == 0.0 ? 999.0 : 10.0 * std::log10(signal / noise);
}

struct Resampler {
  std::string name;
  // Resamples `in` (inFrames) into `out` sized for outFrames; gives the frames written.
  std::function<int64_t(const std::vector<float>& in, int64_t inFrames, int inRate, int outRate,
                        std::vector<float>& out, int64_t outFrames)>
      run;
  double best = 1e30;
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
  size_t done = 0;
  if (soxr_oneshot(inRate, outRate, 2, in.data(), size_t(inFrames), nullptr, out.data(), size_t(outFrames), &done,
                   nullptr, &q, nullptr) != nullptr) {
    return -1;
  }
  return int64_t(done);
}

void BenchResampler(double length, int rounds) {
  std::vector<Resampler> rs = {
      {"library", RunLibrary},
      {"libsamplerate SINC_FASTEST",
       [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSrc(SRC_SINC_FASTEST, in, n, a, b, out, m); }},
      {"libsamplerate LINEAR",
       [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSrc(SRC_LINEAR, in, n, a, b, out, m); }},
      {"soxr LQ", [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSoxr(SOXR_LQ, in, n, a, b, out, m); }},
      {"soxr HQ", [](auto& in, int64_t n, int a, int b, auto& out, int64_t m) { return RunSoxr(SOXR_HQ, in, n, a, b, out, m); }},
  };
  std::printf("Resampler: %.1f s stereo float sweep 20 Hz - 20 kHz, best of %d interleaved rounds\n", length, rounds);
  std::printf("libsamplerate %s, soxr %s\n", src_get_version(), soxr_version());
  const int pairs[2][2] = {{48000, 44100}, {44100, 48000}};
  for (const auto& pair : pairs) {
    const int inRate = pair[0];
    const int outRate = pair[1];
    const int64_t inFrames = int64_t(length * inRate);
    const int64_t outFrames = inFrames * outRate / inRate;
    g_sweepTop = 16000.0;
    const std::vector<float> in16 = Sweep(inRate, inFrames, length);
    g_sweepTop = 20000.0;
    const std::vector<float> in = Sweep(inRate, inFrames, length);
    std::vector<std::vector<float>> outs(rs.size(), std::vector<float>(size_t(outFrames + 64) * 2));
    for (auto& r : rs) r.best = 1e30;
    for (int round = 0; round < rounds; round++) {
      for (size_t k = 0; k < rs.size(); k++) {
        const auto t0 = Clock::now();
        const int64_t got = rs[k].run(in, inFrames, inRate, outRate, outs[k], outFrames);
        const auto t1 = Clock::now();
        if (got < outFrames - 2 * kMargin) {
          std::fprintf(stderr, "%s gave %lld frames of %lld\n", rs[k].name.c_str(), (long long)got,
                       (long long)outFrames);
          std::exit(1);
        }
        rs[k].best = std::min(rs[k].best, Seconds(t0, t1));
        if (round == 0) {
          rs[k].snr = SweepSnr(outs[k], got, outRate, length, k == 0 ? 1 : 0);
          rs[k].snrAsIs = SweepSnr(outs[k], got, outRate, length, 0);
          std::vector<float> out16(outs[k].size());
          const int64_t got16 = rs[k].run(in16, inFrames, inRate, outRate, out16, outFrames);
          g_sweepTop = 16000.0;
          rs[k].snr16 = SweepSnr(out16, got16, outRate, length, k == 0 ? 1 : 0);
          g_sweepTop = 20000.0;
        }
      }
    }
    std::printf("\n%d -> %d Hz\n%-28s %16s %12s %12s %16s\n", inRate, outRate, "resampler", "Mframes/s (src)",
                "SNR 20k dB", "SNR 16k dB", "library / peer");
    for (const auto& r : rs) {
      const double fps = double(inFrames) / r.best / 1e6;
      std::printf("%-28s %16.2f %12.1f %12.1f %16.2f", r.name.c_str(), fps, r.snr, r.snr16, r.best / rs[0].best);
      if (&r == &rs[0]) std::printf("   (as-is SNR %.1f dB)", r.snrAsIs);
      std::printf("\n");
    }
  }
  std::printf("(library / peer: peer time over library time; above 1 the library is faster)\n");
}

std::vector<float> Music(int rate, int64_t frames) {
  std::vector<float> s(size_t(frames) * 2);
  uint32_t x = 2463534242u;
  for (int64_t i = 0; i < frames; i++) {
    const double t = double(i) / rate;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double noise = (double(x) / 4294967296.0 - 0.5) * 0.05;
    const double v = 0.3 * std::sin(2 * kPi * 220.0 * t) + 0.2 * std::sin(2 * kPi * 330.0 * t) +
                     0.1 * std::sin(2 * kPi * 1250.0 * t) + noise;
    s[size_t(2 * i)] = float(v);
    s[size_t(2 * i + 1)] = float(v * 0.8);
  }
  return s;
}

void BenchStretch(double length, int rounds) {
  const int rate = 44100;
  const int64_t n = int64_t(length * rate);
  const std::vector<float> in = Music(rate, n);
  std::printf("\nTime stretch: %.1f s stereo float at %d Hz, best of %d interleaved rounds\n", length, rate, rounds);
  std::printf("SoundTouch %s\n", soundtouch::SoundTouch::getVersionString());
  std::printf("%-10s %14s %14s %18s\n", "length", "library RTF", "SoundTouch RTF", "library / peer");
  for (double factor : {1.25, 0.8}) {
    const int64_t w = int64_t(double(n) * factor);
    std::vector<float> out(size_t(w) * 2);
    std::vector<float> peerOut(size_t(w + rate) * 2);
    double best[2] = {1e30, 1e30};
    for (int round = 0; round < rounds; round++) {
      auto t0 = Clock::now();
      if (SoundDsp_TimeStretch(in.data(), n, out.data(), w, 2, SSK_FLOAT, rate) != 0) {
        std::fprintf(stderr, "the library's stretch failed\n");
        std::exit(1);
      }
      auto t1 = Clock::now();
      best[0] = std::min(best[0], Seconds(t0, t1));

      t0 = Clock::now();
      soundtouch::SoundTouch st;
      st.setSampleRate(rate);
      st.setChannels(2);
      st.setTempo(1.0 / factor);
      int64_t got = 0;
      const int64_t chunk = 4096;
      for (int64_t at = 0; at < n; at += chunk) {
        st.putSamples(in.data() + 2 * at, unsigned(std::min(chunk, n - at)));
        got += st.receiveSamples(peerOut.data() + 2 * got, unsigned(int64_t(peerOut.size() / 2) - got));
      }
      st.flush();
      got += st.receiveSamples(peerOut.data() + 2 * got, unsigned(int64_t(peerOut.size() / 2) - got));
      t1 = Clock::now();
      best[1] = std::min(best[1], Seconds(t0, t1));
      if (got < w / 2) {
        std::fprintf(stderr, "SoundTouch gave %lld frames of %lld\n", (long long)got, (long long)w);
        std::exit(1);
      }
    }
    std::printf("x %-8.2f %14.1f %14.1f %18.2f\n", factor, length / best[0], length / best[1], best[1] / best[0]);
  }
  std::printf("(RTF: seconds of source sound per second of work; library / peer above 1: the library is faster)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double length = argc > 1 ? std::atof(argv[1]) : 4.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!(length >= 0.5 && length <= 600.0) || rounds < 1) {
    std::fprintf(stderr, "usage: ZkSoundDspBench [seconds 0.5-600] [rounds >= 1]\n");
    return 2;
  }
  BenchResampler(length, rounds);
  BenchStretch(length, rounds);
  return 0;
}
