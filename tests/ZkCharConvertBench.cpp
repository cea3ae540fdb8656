// Benchmark (not a test): UTF-8 to UTF-16 and back of a large text, mostly ASCII with
// Japanese characters, and of a text of ASCII only: the library's ConvertCodeString beside
// the system's MultiByteToWideChar and WideCharToMultiByte, timed in turns. Prints the
// throughput of both and the ratio of their times (median and range over the runs).
//   ZkCharConvertBench [megabytes] [runs]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZkChar.h"

namespace {

// A text of mostly ASCII with Japanese (three-byte) characters and some four-byte ones, in
// roughly the proportions of the library's own texts.
std::string MakeText(size_t bytes) {
  static const char* const kPieces[] = {
      "Pictures\\Characters\\Robo.png ", "\xE3\x82\xB0\xE3\x83\xA9\xE3\x83\x95\xE3\x82\xA3\xE3\x83\x83\xE3\x82\xAF ",
      "the quick brown fox 0123456789 ", "\xE3\x81\x8B\xE3\x81\xA1\xEF\xBC\x81 ", "\xF0\x9F\x98\x80 ",
      "Log.txt: frame 12345 ok\n",
  };
  std::string text;
  text.reserve(bytes + 64);
  for (size_t i = 0; text.size() < bytes; i++) text += kPieces[(i * 7) % 6];
  text.resize(bytes);
  // Do not end in the middle of a character.
  while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && uint8_t(text.back()) >= 0xC0) text.pop_back();
  return text;
}

std::string MakeAscii(size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (size_t i = 0; text.size() < bytes; i++) text.push_back(char(0x20 + (i * 37) % 0x5F));
  return text;
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One conversion timed beside the system's: per run, `rounds` of each in turns; a run's
// figure for each side is its median round.
void Compare(const char* name, size_t bytes, int runs, int rounds, const std::function<void()>& ours,
             const std::function<void()>& system, bool same) {
  std::vector<double> ratios, oursRates, systemRates;
  const double mb = double(bytes) / (1 << 20);
  for (int run = 0; run < runs; run++) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; r++) {
      if (r % 2 == 0) {
        a.push_back(Seconds(ours));
        b.push_back(Seconds(system));
      } else {
        b.push_back(Seconds(system));
        a.push_back(Seconds(ours));
      }
    }
    oursRates.push_back(mb / Median(a));
    systemRates.push_back(mb / Median(b));
    ratios.push_back(Median(a) / Median(b));
  }
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("%-34s library %8.1f MiB/s  system %8.1f MiB/s  time ratio library/system %.2f (%.2f-%.2f)  %s\n",
              name, Median(oursRates), Median(systemRates), Median(ratios), *lo, *hi,
              same ? "identical" : "OUTPUTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 16;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int rounds = 7;
  std::printf("library ConvertCodeString beside the system's converters, %zu MiB per text; %d runs of %d rounds in "
              "turns; median (range) of the runs\n",
              megabytes, runs, rounds);
  bool allSame = true;
  const std::string texts[2] = {MakeText(megabytes << 20), MakeAscii(megabytes << 20)};
  const char* const names[2] = {"mixed", "ASCII"};
  for (int t = 0; t < 2; t++) {
    const std::string& text = texts[t];
    const int32_t units = int32_t(text.size());
    std::vector<wchar_t> ours(text.size() + 1), system(text.size() + 1);
    int32_t ourBytes = 0;
    int systemUnits = 0;
    auto toWide = [&] {
      ourBytes = ConvertCodeString(text.data(), units, TCF_UTF8, ours.data(), ours.size() * 2, TCF_UTF16LE);
    };
    auto toWideSystem = [&] {
      systemUnits = MultiByteToWideChar(CP_UTF8, 0, text.data(), units, system.data(), int(system.size()));
    };
    toWide();
    toWideSystem();
    bool same = ourBytes == (systemUnits + 1) * 2 &&
                std::memcmp(ours.data(), system.data(), size_t(systemUnits) * 2) == 0;
    allSame = allSame && same;
    Compare((std::string("UTF-8 -> UTF-16, ") + names[t] + ":").c_str(), text.size(), runs, rounds, toWide,
            toWideSystem, same);

    // And back: UTF-16 to UTF-8 beside WideCharToMultiByte.
    std::string back(text.size() + 1, '\0'), backSystem(text.size() + 1, '\0');
    int32_t backBytes = 0;
    int systemBytes = 0;
    auto toUtf8 = [&] {
      backBytes = ConvertCodeString(ours.data(), systemUnits, TCF_UTF16LE, back.data(), back.size(), TCF_UTF8);
    };
    auto toUtf8System = [&] {
      systemBytes = WideCharToMultiByte(CP_UTF8, 0, system.data(), systemUnits, backSystem.data(),
                                        int(backSystem.size()), nullptr, nullptr);
    };
    toUtf8();
    toUtf8System();
    same = backBytes == systemBytes + 1 && systemBytes == units &&
           std::memcmp(back.data(), text.data(), text.size()) == 0 &&
           std::memcmp(backSystem.data(), text.data(), text.size()) == 0;
    allSame = allSame && same;
    Compare((std::string("UTF-16 -> UTF-8, ") + names[t] + ":").c_str(), text.size(), runs, rounds, toUtf8,
            toUtf8System, same);
  }
  return allSame ? 0 : 1;
}
