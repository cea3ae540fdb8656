// A check program run as a test under MemorySanitizer: time stretches whose windows have no
// clear period, where the SSE2 and AVX2 levels screen the lags with integer correlations
// built in scratch arrays on the stack (split by parity, padded to whole blocks). Their
// values must come only from what the screen wrote there: a read of a lane it never wrote
// may well leave the output as it is (such lanes often meet zeros), so the output alone
// cannot show it, and the sanitizer reports the first decision that depends on one.
// The cases reach the ends of what the screen reads: every rate from the lowest to 96 kHz,
// so that the lag range ends at each place within its last block of eight; sources shorter
// than the search reaches (silence read past the end); noise, noise on a coarse grid, rare
// loud spikes, noise near the bottom of the float range and near 2^32, a burst in silence;
// mono and stereo; lengthening and shortening. Each output is also compared bit for bit
// with the scalar level's.
// Usage: ZkSoundDspScreenCheck; exits 1 on a difference (the sanitizer exits on its own).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ZkSoundDsp.h"

namespace {

struct Noise {
  uint32_t x;
  // Uniform in [-1, 1).
  double Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return double(x) / 2147483648.0 - 1.0;
  }
};

std::vector<float> Make(int kind, int64_t frames, int channels, Noise& r) {
  std::vector<float> s(size_t(frames * channels));
  for (size_t k = 0; k < s.size(); k++) {
    const double u = r.Next();
    const int64_t frame = int64_t(k) / channels;
    switch (kind) {
      case 0: s[k] = float(0.9 * u); break;
      case 1: s[k] = float(int(u * 3.0)) / 2.0f; break;
      case 2: s[k] = frame % 1700 == 300 ? (u < 0.0 ? -100.0f : 100.0f) : float(0.3 * u); break;
      case 3: s[k] = float(u * 0x1p-70); break;
      case 4: s[k] = float(u * 4.2e9); break;
      default: s[k] = frame >= frames / 3 && frame < 2 * frames / 3 ? float(0.8 * u) : 0.0f; break;
    }
  }
  return s;
}

}  // namespace

int main() {
  const int top = SoundDspVectorLevelSupported();
  // Lag counts (Pmax - Pmin + 1) modulo 8 of these rates: 4 (200 Hz) and 5, 1, 6, 5, 4, 1, 1,
  // 7, 1, 1.
  const uint32_t rates[] = {200, 4000, 8000, 11025, 12000, 22050, 24000, 32000, 44100, 48000, 96000};
  const int64_t ratios[][2] = {{2, 1}, {1, 2}, {5, 4}, {4, 5}};
  Noise r{2463534242u};
  long cases = 0, differences = 0;
  int pick = 0;
  for (uint32_t rate : rates) {
    for (int kind = 0; kind < 6; kind++) {
      const int channels = 1 + (pick % 2);
      // Mostly a quarter of a second; every third case shorter than the search's reach.
      const int64_t n = pick % 3 == 2 ? int64_t(rate) / 40 + 7 * (pick % 5) : int64_t(rate) / 4 + 97 * (pick % 7);
      const int64_t* ratio = ratios[pick % 4];
      const int64_t w = n * ratio[0] / ratio[1];
      pick++;
      if (n < 2 || w == n) continue;
      const std::vector<float> source = Make(kind, n, channels, r);
      std::vector<float> scalar;
      for (int level = 0; level <= top; level++) {
        g_SoundDspVectorLevel = level;
        std::vector<float> out(size_t(w * channels), -5.0f);
        if (SoundDsp_TimeStretch(source.data(), n, out.data(), w, channels, SSK_FLOAT, rate) != 0) {
          std::printf("the stretch failed: %u Hz, %d channels, %lld to %lld frames\n", rate, channels,
                      static_cast<long long>(n), static_cast<long long>(w));
          return 2;
        }
        if (level == 0) {
          scalar = out;
        } else if (std::memcmp(scalar.data(), out.data(), out.size() * sizeof(float)) != 0) {
          differences++;
          std::printf("level %d differs: signal %d, %u Hz, %d channels, %lld to %lld frames\n", level, kind, rate,
                      channels, static_cast<long long>(n), static_cast<long long>(w));
        }
      }
      cases++;
    }
  }
  g_SoundDspVectorLevel = top;
  std::printf("%ld stretches, levels 0 to %d, %ld differences\n", cases, top, differences);
  return differences != 0;
}
