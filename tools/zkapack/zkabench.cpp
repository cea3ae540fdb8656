// zkabench: decode throughput of the library's LZ and Huffman decoders against zlib's
// inflate on the same data, in MB/s of output (1 MB = 10^6 bytes), with each coder's
// ratio (packed size / original size). A program that prints figures, not a test.
//   zkabench [FILE...]    without files: generated text, a mixed binary set and a run
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ZkArchive_Coder.h"
#include "ZkaContent.h"

namespace {

using Clock = std::chrono::steady_clock;

// Repeats `decode` for at least 0.5 s and returns output MB/s.
template <typename F>
double Throughput(uint64_t outputBytes, F decode) {
  int rounds = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    decode();
    rounds++;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5);
  return static_cast<double>(outputBytes) * rounds / seconds / 1e6;
}

void Measure(const std::string& name, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() + 1);
  std::vector<uint8_t> work(LZ_WORK_SIZE);
  std::vector<uint8_t> lz(static_cast<size_t>(LZ_PackBound(in.size())));
  lz.resize(static_cast<size_t>(LZ_Pack(in.data(), in.size(), lz.data(), work.data())));
  std::vector<uint8_t> huff(static_cast<size_t>(Huffman_PackBound(in.size())));
  huff.resize(static_cast<size_t>(Huffman_Pack(in.data(), in.size(), huff.data())));
  uLongf zsize = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> z(zsize);
  compress2(z.data(), &zsize, in.data(), static_cast<uLong>(in.size()), 6);
  z.resize(zsize);

  bool ok = true;
  const double lzRate = Throughput(in.size(), [&] {
    ok = ok && LZ_Unpack(lz.data(), lz.size(), out.data(), in.size()) == static_cast<int64_t>(in.size());
  });
  const double huffRate = Throughput(in.size(), [&] {
    ok = ok && Huffman_Unpack(huff.data(), huff.size(), out.data(), in.size()) == static_cast<int64_t>(in.size());
  });
  const double zRate = Throughput(in.size(), [&] {
    uLongf n = static_cast<uLongf>(out.size());
    ok = ok && uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) == Z_OK && n == in.size();
  });
  const double size = static_cast<double>(in.size());
  std::printf("%-22s %9.2f MB  LZ %7.1f MB/s (ratio %.3f)  Huffman %7.1f MB/s (ratio %.3f)  inflate %7.1f MB/s "
              "(ratio %.3f)%s\n",
              name.c_str(), size / 1e6, lzRate, lz.size() / size, huffRate, huff.size() / size, zRate, z.size() / size,
              ok ? "" : "  DECODE ERROR");
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("decode throughput, MB/s of output; ratio = packed / original (zlib level 6)\n");
  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      std::ifstream f(argv[i], std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      Measure(argv[i], data);
    }
    return 0;
  }
  std::vector<uint8_t> text, random, mixed, run;
  zka::GenerateContent("text:8000000:1", &text);
  zka::GenerateContent("random:2000000:2", &random);
  // Text with stretches of incompressible bytes and of ramps, like a folder of assets.
  for (int i = 0; i < 8; i++) {
    std::vector<uint8_t> part;
    zka::GenerateContent(i % 3 == 0 ? "random:200000:" + std::to_string(i)
                         : i % 3 == 1 ? "text:600000:" + std::to_string(i)
                                      : "ramp:300000",
                         &part);
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  zka::GenerateContent("run:4000000:7", &run);
  Measure("text", text);
  Measure("mixed", mixed);
  Measure("random", random);
  Measure("run", run);
  return 0;
}
