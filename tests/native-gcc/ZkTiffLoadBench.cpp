// Benchmark program (not a test): the TIFF loader against libtiff's own whole-picture decode,
// in the same process, on the same files, interleaved.
// Sides:
//   loader    LoadTiffImage of this build over a memory stream, into a new ARGB8 image;
//   <commit>  the TIFF loader of an earlier commit, compiled into this program with the same
//             compiler and flags (tools/tiff-bench puts them in; none in the plain build);
//   libtiff   TIFFReadRGBAImage over a memory client, into a new raster of width x height x 4
//             bytes (libtiff's own reading of a whole picture; its RGBA byte order); for a file
//             of associated alpha, which libtiff hands out as stored and the loader divides out,
//             followed by the same division of its 8-bit pixels (min(v x 255 / a, 255)).
// Each file is read into memory once. First every side's pixels are compared with the
// loader's (the same colours, whatever the byte order; libtiff's with unassociated alpha
// multiplied into them; associated alpha divided out by both, the loader at 16 bits where the
// file has them, so its colours may lie up to 255 / a + 1 from libtiff's); a difference stops
// the program.
// Then, for a number of rounds, each side loads each file once, in turns, and the median and
// range of its times are printed, with its ratio to libtiff's.
// Under callgrind one side's work is counted alone: `--side NAME` loads each file once with
// that side inside ZkTiffBenchMeasured, which callgrind's --toggle-collect picks out
// (tools/tiff-bench does this and prints the instruction counts).
// Usage: ZkTiffLoadBench [rounds] FILE...
//        ZkTiffLoadBench --side NAME FILE...
//        ZkTiffLoadBench --sides               (the side names, one a line)
// Built with g++ and the shipped library's flags (tests/native-gcc), with the system's libtiff.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostSupport.h"
#include "ZkBaseImageLoad.h"
#include "ZkStream.h"

// The loaders of earlier commits, named LoadTiffImage_<commit> (see CMakeLists.txt).
#ifdef MORVANE_TIFF_BASELINES
#define ZK_TIFF_BASELINE(commit) int LoadTiffImage_##commit(StreamRef*, BaseImage*, int);
#include "TiffBaselines.inc"
#undef ZK_TIFF_BASELINE
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct File {
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
};

struct Side {
  std::string name;
  ImageLoaderFunc loader;  // null for libtiff
};

std::vector<Side> Sides() {
  std::vector<Side> sides = {{"loader", LoadTiffImage}};
#ifdef MORVANE_TIFF_BASELINES
#define ZK_TIFF_BASELINE(commit) sides.push_back({#commit, LoadTiffImage_##commit});
#include "TiffBaselines.inc"
#undef ZK_TIFF_BASELINE
#endif
  sides.push_back({"libtiff", nullptr});
  return sides;
}

// ---------------------------------------------------------------- libtiff over memory

struct MemoryClient {
  const uint8_t* data;
  uint64_t size, position;
};

tmsize_t ClientRead(thandle_t h, void* buffer, tmsize_t size) {
  MemoryClient* c = static_cast<MemoryClient*>(h);
  const uint64_t left = c->position < c->size ? c->size - c->position : 0;
  const uint64_t n = std::min<uint64_t>(left, uint64_t(size));
  std::memcpy(buffer, c->data + c->position, size_t(n));
  c->position += n;
  return tmsize_t(n);
}
tmsize_t ClientWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t ClientSeek(thandle_t h, toff_t offset, int whence) {
  MemoryClient* c = static_cast<MemoryClient*>(h);
  const uint64_t base = whence == SEEK_CUR ? c->position : whence == SEEK_END ? c->size : 0;
  c->position = base + offset;
  return c->position;
}
int ClientClose(thandle_t) { return 0; }
toff_t ClientSize(thandle_t h) { return static_cast<MemoryClient*>(h)->size; }
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

// True when the file's first extra sample is associated alpha.
bool AssociatedAlpha(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds &&
         kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

// libtiff's whole-picture decode of one file: a new raster of the size the file gives, bottom
// row first, as TIFFReadRGBAImage gives it, associated alpha then divided out. Null on failure.
uint32_t* LibtiffDecode(const File& f) {
  MemoryClient client{f.bytes.data(), f.bytes.size(), 0};
  TIFF* tif = TIFFClientOpen("bench", "r", &client, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                             ClientMap, ClientUnmap);
  if (!tif) return nullptr;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  const bool divide = AssociatedAlpha(tif);
  uint32_t* raster = static_cast<uint32_t*>(std::malloc(size_t(width) * height * 4));
  if (raster && !TIFFReadRGBAImage(tif, width, height, raster, 1)) {
    std::free(raster);
    raster = nullptr;
  }
  TIFFClose(tif);
  if (raster && divide) {
    for (size_t i = 0, n = size_t(width) * height; i < n; i++) {
      const uint32_t v = raster[i];
      const uint32_t a = TIFFGetA(v);
      if (a == 255) continue;
      auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min<uint32_t>(c * 255 / a, 255); };
      raster[i] = straight(TIFFGetR(v)) | straight(TIFFGetG(v)) << 8 | straight(TIFFGetB(v)) << 16 | a << 24;
    }
  }
  return raster;
}

// Whether libtiff's side divides the alpha out of the file.
bool FileHasAssociatedAlpha(const File& f) {
  MemoryClient client{f.bytes.data(), f.bytes.size(), 0};
  TIFF* tif = TIFFClientOpen("bench", "r", &client, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                             ClientMap, ClientUnmap);
  if (!tif) return false;
  const bool associated = AssociatedAlpha(tif);
  TIFFClose(tif);
  return associated;
}

int LoaderDecode(ImageLoaderFunc loader, const File& f, BaseImage* image) {
  StreamRef stream;
  stream.funcs = *GetMemStreamOps();
  stream.data = MemStream_Open(f.bytes.data(), f.bytes.size());
  std::memset(image, 0, sizeof(*image));
  const int result = loader(&stream, image, 0);
  stream.funcs.Close(stream.data);
  return result;
}

}  // namespace

// One load of one file by one side, everything it makes freed again; callgrind counts the
// instructions inside this function alone (tools/tiff-bench). 0 on success.
extern "C" __attribute__((noinline)) int ZkTiffBenchMeasured(const Side* side, const File* f) {
  if (!side->loader) {
    uint32_t* raster = LibtiffDecode(*f);
    if (!raster) return -1;
    std::free(raster);
    return 0;
  }
  BaseImage image;
  if (LoaderDecode(side->loader, *f, &image) != 0) return -1;
  FreeBaseImagePixels(&image);
  return 0;
}

namespace {

bool ReadFile(const char* path, File* f) {
  FILE* fh = std::fopen(path, "rb");
  if (!fh) return false;
  std::fseek(fh, 0, SEEK_END);
  const long size = std::ftell(fh);
  std::fseek(fh, 0, SEEK_SET);
  f->bytes.resize(size_t(size > 0 ? size : 0));
  const bool ok = size > 0 && std::fread(f->bytes.data(), 1, f->bytes.size(), fh) == f->bytes.size();
  std::fclose(fh);
  const char* slash = std::strrchr(path, '/');
  f->name = slash ? slash + 1 : path;
  return ok;
}

// Every side against the loader's pixels; the size from the loader's image.
bool CheckPixels(const std::vector<Side>& sides, File* f) {
  BaseImage mine;
  if (LoaderDecode(LoadTiffImage, *f, &mine) != 0) {
    std::printf("%s: the loader refused the file\n", f->name.c_str());
    return false;
  }
  f->width = uint32_t(mine.width);
  f->height = uint32_t(mine.height);
  const uint8_t* p = static_cast<const uint8_t*>(mine.pixels);
  bool same = true;
  for (const Side& side : sides) {
    if (side.loader == LoadTiffImage) continue;
    if (!side.loader) {
      uint32_t* raster = LibtiffDecode(*f);
      if (!raster) {
        std::printf("%s: libtiff refused the file\n", f->name.c_str());
        same = false;
        continue;
      }
      const bool associated = FileHasAssociatedAlpha(*f);
      for (uint32_t y = 0; y < f->height && same; y++) {
        const uint32_t* row = raster + size_t(f->height - 1 - y) * f->width;
        for (uint32_t x = 0; x < f->width; x++) {
          const uint8_t* q = p + (size_t(y) * f->width + x) * 4;
          const uint32_t v = row[x];
          // libtiff multiplies unassociated alpha into the colours (v x a + 127) / 255; the
          // loader keeps them straight. Associated alpha both divide out, libtiff's side from
          // 8-bit colours.
          const uint32_t a = q[3];
          auto times = [a](uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
          auto near = [a](uint32_t mine, uint32_t theirs) {
            const uint32_t off = mine > theirs ? mine - theirs : theirs - mine;
            return off <= (a == 0 ? 0 : 255 / a + 1);
          };
          const bool differs =
              associated ? !near(q[0], TIFFGetB(v)) || !near(q[1], TIFFGetG(v)) || !near(q[2], TIFFGetR(v)) ||
                               q[3] != TIFFGetA(v)
                         : times(q[0]) != TIFFGetB(v) || times(q[1]) != TIFFGetG(v) || times(q[2]) != TIFFGetR(v) ||
                               q[3] != TIFFGetA(v);
          if (differs) {
            std::printf("%s: libtiff's pixel (%u, %u) differs from the loader's\n", f->name.c_str(), x, y);
            same = false;
            break;
          }
        }
      }
      std::free(raster);
      continue;
    }
    BaseImage theirs;
    if (LoaderDecode(side.loader, *f, &theirs) != 0 || theirs.width != mine.width || theirs.height != mine.height ||
        std::memcmp(theirs.pixels, mine.pixels, size_t(mine.pitch) * size_t(mine.height)) != 0) {
      std::printf("%s: the %s loader's picture differs from this one's\n", f->name.c_str(), side.name.c_str());
      same = false;
    }
    if (theirs.pixels) FreeBaseImagePixels(&theirs);
  }
  FreeBaseImagePixels(&mine);
  return same;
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
  SetupBaseImageModule();
  TIFFSetWarningHandler(Quiet);
  int first = 1;
  const Side* only = nullptr;
  int rounds = 11;
  if (argc > 2 && std::string(argv[1]) == "--side") {
    for (const Side& s : sides) {
      if (s.name == argv[2]) only = &s;
    }
    if (!only) {
      std::printf("no side %s\n", argv[2]);
      return 2;
    }
    first = 3;
  } else if (argc > 1 && std::atoi(argv[1]) > 0) {
    rounds = std::atoi(argv[1]);
    first = 2;
  }
  std::vector<File> files;
  for (int i = first; i < argc; i++) {
    File f;
    if (!ReadFile(argv[i], &f)) {
      std::printf("cannot read %s\n", argv[i]);
      return 2;
    }
    files.push_back(std::move(f));
  }
  if (files.empty()) {
    std::printf("usage: ZkTiffLoadBench [rounds] FILE... | --side NAME FILE... | --sides\n");
    return 2;
  }
  const int blocks = HostLiveBlocks();
  if (only) {
    // One load per file, for callgrind; the pixels are not looked at.
    for (const File& f : files) {
      if (ZkTiffBenchMeasured(only, &f) != 0) {
        std::printf("%s: %s failed\n", f.name.c_str(), only->name.c_str());
        return 1;
      }
    }
    return HostLiveBlocks() == blocks ? 0 : 1;
  }
  for (File& f : files) {
    if (!CheckPixels(sides, &f)) return 1;
  }
  std::printf("TIFF loading, %d interleaved rounds: median ms (lowest-highest), ratio of medians to libtiff\n",
              rounds);
  for (const File& f : files) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; round++) {
      for (size_t s = 0; s < sides.size(); s++) {
        const Clock::time_point t = Clock::now();
        if (ZkTiffBenchMeasured(&sides[s], &f) != 0) return 1;
        times[s].push_back(std::chrono::duration<double>(Clock::now() - t).count() * 1e3);
      }
    }
    const double peer = Median(times.back());
    std::printf("%s (%u x %u, %zu bytes)\n", f.name.c_str(), f.width, f.height, f.bytes.size());
    for (size_t s = 0; s < sides.size(); s++) {
      const auto [low, high] = std::minmax_element(times[s].begin(), times[s].end());
      std::printf("  %-10s %9.2f ms (%.2f-%.2f)  x%.3f\n", sides[s].name.c_str(), Median(times[s]), *low, *high,
                  Median(times[s]) / peer);
    }
  }
  return HostLiveBlocks() == blocks ? 0 : 1;
}
