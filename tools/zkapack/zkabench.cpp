// zkabench: decode speed of the library's LZ and Huffman decoders beside zlib's inflate on
// the same data, in the same process. A program that prints figures, not a test.
//   zkabench [--runs N] [FILE...]
// Without files it measures built-in sets: "text" (generated words), "source" (the library's
// own C++ sources, real text), "mixed" (text, incompressible stretches and ramps, like a
// folder of game assets) as one file and as a folder of eight, "random" (all literals) and
// "run".
// Per file it codes the data as LZ, Huffman, LZ then Huffman, and "default" (the smallest of
// stored, LZ, Huffman and LZ then Huffman, the form the packer picks for a folder), and with
// zlib at level 6. Each run times the decoders in turns (one slice of each in rotating
// order, many slices), so that a loaded machine slows them alike; a run's ratio is zlib's
// median slice time over the decoder's (above 1: faster than inflate). The summary gives the
// median and the range of each ratio over the runs, and the median MB/s of output.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZkArchive_Coder.h"
#include "ZkaContent.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Coded {
  Bytes lz;       // LZ block
  Bytes huffman;  // Huffman stream of the data
  Bytes lzHuffman;  // Huffman stream of the LZ block
  Bytes z;        // zlib stream, level 6
  const char* defaultForm = "stored";
};

Coded Encode(const Bytes& in) {
  Coded c;
  Bytes work(LZ_WORK_SIZE);
  c.lz.resize(static_cast<size_t>(LZ_PackBound(in.size())));
  c.lz.resize(static_cast<size_t>(LZ_Pack(in.data(), in.size(), c.lz.data(), work.data())));
  c.huffman.resize(static_cast<size_t>(Huffman_PackBound(in.size())));
  c.huffman.resize(static_cast<size_t>(Huffman_Pack(in.data(), in.size(), c.huffman.data())));
  c.lzHuffman.resize(static_cast<size_t>(Huffman_PackBound(c.lz.size())));
  c.lzHuffman.resize(static_cast<size_t>(Huffman_Pack(c.lz.data(), c.lz.size(), c.lzHuffman.data())));
  uLongf zsize = compressBound(static_cast<uLong>(in.size()));
  c.z.resize(zsize);
  compress2(c.z.data(), &zsize, in.data(), static_cast<uLong>(in.size()), 6);
  c.z.resize(zsize);
  // The packer's choice: strictly smaller wins, in this order.
  size_t best = in.size();
  if (c.lz.size() < best) best = c.lz.size(), c.defaultForm = "lz";
  if (c.huffman.size() < best) best = c.huffman.size(), c.defaultForm = "huffman";
  if (c.lzHuffman.size() < best) c.defaultForm = "lz+huffman";
  return c;
}

struct Decoder {
  const char* name;
  std::function<bool()> decode;
  std::vector<double> slices;  // seconds per decode, one entry per slice
};

// One file of a set, coded every way.
struct Part {
  Bytes in;
  Coded c;
  Bytes middle;  // the LZ block between the two steps of LZ then Huffman
};

// Measures a set of files; a decoder's time is the sum over the files.
void Measure(const std::string& name, const std::vector<Bytes>& files, int runs) {
  std::vector<Part> parts(files.size());
  uint64_t size = 0, largest = 0;
  double lzBytes = 0, huffmanBytes = 0, lzHuffmanBytes = 0, zBytes = 0, defaultBytes = 0;
  std::string forms;
  for (size_t i = 0; i < files.size(); i++) {
    Part& p = parts[i];
    p.in = files[i];
    p.c = Encode(p.in);
    p.middle.resize(p.c.lz.size() + 1);
    size += p.in.size();
    largest = std::max<uint64_t>(largest, p.in.size());
    lzBytes += p.c.lz.size();
    huffmanBytes += p.c.huffman.size();
    lzHuffmanBytes += p.c.lzHuffman.size();
    zBytes += p.c.z.size();
    const std::string form = p.c.defaultForm;
    defaultBytes += form == "lz" ? p.c.lz.size() : form == "huffman" ? p.c.huffman.size()
                    : form == "lz+huffman" ? p.c.lzHuffman.size() : p.in.size();
    if (forms.find(form) == std::string::npos) forms += (forms.empty() ? "" : ", ") + form;
  }
  Bytes out(largest + 1);
  auto lz = [&](const Part& p) {
    return LZ_Unpack(p.c.lz.data(), p.c.lz.size(), out.data(), p.in.size()) == static_cast<int64_t>(p.in.size());
  };
  auto huffman = [&](const Part& p) {
    return Huffman_Unpack(p.c.huffman.data(), p.c.huffman.size(), out.data(), p.in.size()) ==
           static_cast<int64_t>(p.in.size());
  };
  auto lzHuffman = [&](Part& p) {
    return Huffman_Unpack(p.c.lzHuffman.data(), p.c.lzHuffman.size(), p.middle.data(), p.c.lz.size()) ==
               static_cast<int64_t>(p.c.lz.size()) &&
           LZ_Unpack(p.middle.data(), p.c.lz.size(), out.data(), p.in.size()) == static_cast<int64_t>(p.in.size());
  };
  auto chosen = [&](Part& p) {
    const std::string form = p.c.defaultForm;
    if (form == "lz") return lz(p);
    if (form == "huffman") return huffman(p);
    if (form == "lz+huffman") return lzHuffman(p);
    std::memcpy(out.data(), p.in.data(), p.in.size());
    return true;
  };
  auto inflate = [&](const Part& p) {
    uLongf n = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &n, p.c.z.data(), static_cast<uLong>(p.c.z.size())) == Z_OK && n == p.in.size();
  };
  const std::vector<std::pair<const char*, std::function<bool(Part&)>>> ways = {
      {"inflate", inflate}, {"LZ", lz}, {"Huffman", huffman}, {"LZ+Huffman", lzHuffman}, {"default", chosen}};
  std::vector<Decoder> decoders;
  bool ok = true;
  for (const auto& entry : ways) {
    const char* wayName = entry.first;
    const std::function<bool(Part&)> way = entry.second;
    // Every way must give back the data.
    for (Part& p : parts) {
      std::memset(out.data(), 0, out.size());
      ok = way(p) && std::memcmp(out.data(), p.in.data(), p.in.size()) == 0 && ok;
    }
    decoders.push_back({wayName, [&parts, way] {
                          bool all = true;
                          for (Part& p : parts) all = way(p) && all;
                          return all;
                        }, {}});
  }
  // Decodes per slice: about 20 ms of inflate.
  int perSlice = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < perSlice; i++) decoders[0].decode();
    if (std::chrono::duration<double>(Clock::now() - start).count() > 0.02 || perSlice > (1 << 20)) break;
    perSlice *= 2;
  }
  const int slicesPerRun = 15;
  std::vector<std::vector<double>> ratios(decoders.size());
  std::vector<std::vector<double>> rates(decoders.size());
  for (int run = 0; run < runs; run++) {
    for (Decoder& d : decoders) d.slices.clear();
    for (int s = 0; s < slicesPerRun; s++) {
      for (size_t k = 0; k < decoders.size(); k++) {
        Decoder& d = decoders[(k + static_cast<size_t>(s)) % decoders.size()];
        const auto start = Clock::now();
        for (int i = 0; i < perSlice; i++) d.decode();
        d.slices.push_back(std::chrono::duration<double>(Clock::now() - start).count() / perSlice);
      }
    }
    const double zlibTime = Median(decoders[0].slices);
    for (size_t k = 0; k < decoders.size(); k++) {
      const double t = Median(decoders[k].slices);
      ratios[k].push_back(zlibTime / t);
      rates[k].push_back(static_cast<double>(size) / t / 1e6);
    }
  }
  const double n = static_cast<double>(size);
  std::printf("%s: %.2f MB in %zu file%s; packed/original: LZ %.3f, Huffman %.3f, LZ+Huffman %.3f, zlib %.3f, "
              "default %.3f (%s)%s\n",
              name.c_str(), n / 1e6, files.size(), files.size() == 1 ? "" : "s", lzBytes / n, huffmanBytes / n,
              lzHuffmanBytes / n, zBytes / n, defaultBytes / n, forms.c_str(), ok ? "" : "  DECODE ERROR");
  for (size_t k = 0; k < decoders.size(); k++) {
    const auto [lo, hi] = std::minmax_element(ratios[k].begin(), ratios[k].end());
    std::printf("  %-11s %8.1f MB/s", decoders[k].name, Median(rates[k]));
    if (k > 0) std::printf("   x inflate: median %.2f  range %.2f-%.2f", Median(ratios[k]), *lo, *hi);
    std::printf("\n");
  }
  std::fflush(stdout);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The library's sources, in a fixed order.
Bytes SourceText() {
  Bytes all;
#if defined(ZKA_SOURCE_DIR)
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ZKA_SOURCE_DIR, error)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".hlsl")) paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    Bytes b = ReadFile(p);
    all.insert(all.end(), b.begin(), b.end());
  }
#endif
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  std::printf("decode speed beside zlib's inflate; %d runs; MB = 10^6 bytes of output\n", runs);
  if (!files.empty()) {
    for (const std::string& f : files) Measure(f, {ReadFile(f)}, runs);
    return 0;
  }
  Bytes text, source, random, run;
  zka::GenerateContent("text:8000000:1", &text);
  source = SourceText();
  zka::GenerateContent("random:2000000:2", &random);
  // Text with stretches of incompressible bytes and of ramps, like a folder of assets: once
  // as one file, once as the folder's eight files (each coded in its own smallest form).
  std::vector<Bytes> folder;
  Bytes mixed;
  for (int i = 0; i < 8; i++) {
    Bytes part;
    zka::GenerateContent(i % 3 == 0   ? "random:200000:" + std::to_string(i)
                         : i % 3 == 1 ? "text:600000:" + std::to_string(i)
                                      : "ramp:300000",
                         &part);
    mixed.insert(mixed.end(), part.begin(), part.end());
    folder.push_back(part);
  }
  zka::GenerateContent("run:4000000:7", &run);
  Measure("text", {text}, runs);
  if (!source.empty()) Measure("source", {source}, runs);
  Measure("mixed", {mixed}, runs);
  Measure("mixed folder", folder, runs);
  Measure("random", {random}, runs);
  Measure("run", {run}, runs);
  return 0;
}
