// Benchmark (not a test): UTF-8 to UTF-16 of a large text, the library's ConvertCodeString
// against the system's MultiByteToWideChar. Prints the throughput of both and their ratio.
//   ZkCharConvertBench [megabytes] [rounds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

template <class F>
double Seconds(int rounds, F f) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    auto start = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 64;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string text = MakeText(megabytes << 20);
  int32_t units = int32_t(text.size());

  std::vector<wchar_t> ours(text.size() + 1);
  std::vector<wchar_t> system(text.size() + 1);
  int32_t ourBytes = 0;
  int systemUnits = 0;
  double ourSeconds = Seconds(rounds, [&] {
    ourBytes = ConvertCodeString(text.data(), units, TCF_UTF8, ours.data(), ours.size() * 2, TCF_UTF16LE);
  });
  double systemSeconds = Seconds(rounds, [&] {
    systemUnits = MultiByteToWideChar(CP_UTF8, 0, text.data(), units, system.data(), int(system.size()));
  });
  bool same = ourBytes == (systemUnits + 1) * 2 && std::memcmp(ours.data(), system.data(), size_t(systemUnits) * 2) == 0;

  double mb = double(text.size()) / (1 << 20);
  std::printf("UTF-8 -> UTF-16, %.1f MiB of text, best of %d rounds\n", mb, rounds);
  std::printf("  ConvertCodeString    %8.1f MiB/s  (%.4f s)\n", mb / ourSeconds, ourSeconds);
  std::printf("  MultiByteToWideChar  %8.1f MiB/s  (%.4f s)\n", mb / systemSeconds, systemSeconds);
  std::printf("  time ratio library/system: %.2f\n", ourSeconds / systemSeconds);
  std::printf("  outputs %s\n", same ? "identical" : "DIFFER");
  return same ? 0 : 1;
}
