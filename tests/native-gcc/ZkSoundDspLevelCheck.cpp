// A check program, not a test: random time stretches compared across the vector levels. The
// scalar level runs the plain period search; the SSE2 and AVX2 levels prune lags with bounds
// (a float bound for clear periods, an integer screen for windows without one), which must
// never change the chosen lag. Each case stretches a random signal (uniform, Gaussian, a
// coarse grid with many equal correlations, rare loud spikes in quiet noise, a tone in noise,
// +-1 noise, 16-bit noise) at an amplitude from 2^-40 to 2^19, mono or stereo, at a rate of
// 8 to 96 kHz, by a factor from 0.5 to 2, at every level this processor has, and compares the
// output bit for bit with the scalar level's.
// Usage: ZkSoundDspLevelCheck [seconds, default 60] [seed, default 1]; exits 1 on a difference.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZkSoundDsp.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const int top = SoundDspVectorLevelSupported();
  const uint32_t rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
  const double factors[] = {0.5, 0.6, 0.8, 0.95, 1.05, 1.25, 1.7, 2.0};
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const auto start = std::chrono::steady_clock::now();
  long cases = 0, differences = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    const uint32_t rate = rates[rng() % 7];
    const int channels = 1 + int(rng() % 2);
    const int64_t n = 2000 + int64_t(rng() % (rate / 2));
    const int64_t w = int64_t(double(n) * factors[rng() % 8]);
    const int kind = int(rng() % 7);
    const double amplitude = rng() % 4 == 0 ? 1.0 : std::ldexp(1.0, int(rng() % 60) - 40);
    const double step = double(50 + rng() % 2000) / rate;
    double phase = 0.0;
    std::vector<float> source(size_t(n * channels));
    for (float& v : source) {
      double x;
      switch (kind) {
        case 0: x = uniform(rng); break;
        case 1: x = gauss(rng); break;
        case 2: x = std::round(uniform(rng) * 3.0); break;
        case 3: x = rng() % 200 == 0 ? 100.0 : 0.3 * uniform(rng); break;
        case 4:
          phase += step;
          x = 0.5 * std::sin(6.283185307179586 * phase) + 0.5 * uniform(rng);
          break;
        case 5: x = rng() % 2 ? 1.0 : -1.0; break;
        default: x = std::round(uniform(rng) * 32767.0) / 32768.0; break;
      }
      v = float(x * amplitude);
    }
    std::vector<float> scalar;
    for (int level = 0; level <= top; level++) {
      g_SoundDspVectorLevel = level;
      std::vector<float> out(size_t(w * channels));
      if (SoundDsp_TimeStretch(source.data(), n, out.data(), w, channels, SSK_FLOAT, rate) != 0) {
        std::printf("the stretch failed: rate %u, %d channels, %lld to %lld frames\n", rate, channels,
                    static_cast<long long>(n), static_cast<long long>(w));
        return 2;
      }
      if (level == 0) {
        scalar = out;
      } else if (std::memcmp(scalar.data(), out.data(), out.size() * sizeof(float)) != 0) {
        differences++;
        std::printf("level %d differs: signal %d, amplitude %g, rate %u, %d channels, %lld to %lld frames\n", level,
                    kind, amplitude, rate, channels, static_cast<long long>(n), static_cast<long long>(w));
      }
    }
    cases++;
  }
  std::printf("%ld cases, levels 0 to %d, %ld differences\n", cases, top, differences);
  return differences != 0;
}
