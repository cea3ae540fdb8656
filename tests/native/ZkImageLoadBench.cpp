// Benchmark program (not a test): small PNG files through the load call against stb_image, the
// JPEG loader against the codec alone, and the block decoder.
//  - Small PNG files: 40 files of 16 x 16 to 64 x 64 pixels (RGBA, RGB, palette with and
//    without tRNS, grey, grey with alpha; drawn-like pictures encoded here with libpng), each
//    loaded from memory by the load call a program's memory image takes (LoadBaseImage: the
//    loader table, LoadPngImage, the result in library memory) and by stb_image
//    (stbi_load_from_memory), in turns, file by file; each result is freed. First every file's
//    pixels are compared: the same colours and alpha from both, or the program stops. The
//    median over rounds of the time per file of each, and their ratio; libpng on its own
//    beside them. Then the same files by name: LoadBaseImage through the file layer against
//    stbi_load (the C library's files).
//    In the Windows build the rows are made twice: before the library is started, when the
//    memory layer holds no block between two files and so maps a heap region for every file
//    and gives it back when the file's image is freed; and in a started library
//    (InitLibrary without window, graphics, sound and input), whose heaps keep their regions,
//    as a program's do. By name, the started library reads through its default file layer,
//    which looks for archives standing for the folders on the path (the row names the folder
//    and how many folders that is), and through plain files.
//  - JPEG: a 1024 x 1024 photo-like picture, encoded here with the same libjpeg (quality 90,
//    4:2:0), decoded in turns by the loader (LoadJpegImage over a memory stream, into an RGB24
//    base image) and by libjpeg on its own (memory source, RGB rows into one buffer): the
//    median time of each and their ratio; the codec alone both into a new buffer each time
//    (as the loader makes a new image) and into one buffer kept over all rounds. Then the
//    same at 2048 x 2048 (4 MP) for files of several scans: progressive colour, the same with
//    a DC scan for each component in place of the first DC scan of all three (as some encoders
//    write them), progressive arithmetic-coded colour and progressive grey. The codec alone
//    runs without a limit on its arrays' memory, as its stock memory layer does (this program
//    links the loader's layer, whose working limit would otherwise hold for it too).
//    `ZkImageLoadBench 1 jpeg KIND` decodes one kind (baseline, progressive, dcapart,
//    arithmetic, grey) once by each, for counting instructions under callgrind
//    (DecodeWithCodec runs twice, LoadJpegImage once).
//  - DDS: 2048 x 2048 images of DXT1 (BC1) and of BC7 blocks (the eight modes in turn), loaded
//    from memory and decoded into ARGB8 by DecompressBlockBaseImage: Mpixels per second.
// Usage: ZkImageLoadBench [rounds [png | jpeg [KIND]]]   (png, jpeg: those files only)
// Built natively (tests/native, clang) and in the Windows build with the library's own
// compiler and flags, linked with the library itself (run it with tools/wine-run); stb_image
// is compiled into the program with the same flags.
#ifndef _WIN32
#include <malloc.h>
#endif
#include <png.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "../ZkJpegScanSplit.h"

#ifdef MORVANE_HOST_BUILD
#include "HostSupport.h"
#else
#include "Morvane.h"
#include "ZkMemory.h"
#endif
#include "ZkFile.h"
#include "ZkBaseImageLoad.h"
#include "ZkStream.h"

// The peer, compiled here (a system header: its own warnings are not shown).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_WINDOWS_UTF8
#include <stb/stb_image.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Smooth light, a few hard edges and some sensor-like noise.
std::vector<uint8_t> PhotoLike(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double fx = double(x) / w, fy = double(y) / h;
      int r = int(120 + 90 * fx * (1 - fy) + 30 * ((x / 97 + y / 61) % 2));
      int g = int(80 + 120 * fy + 20 * ((x * x + y * 3) % 256) / 256.0);
      int b = int(60 + 150 * (1 - fx) * fy + ((x - 512) * (x - 512) + (y - 400) * (y - 400) < 150 * 150 ? 60 : 0));
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; c++) {
        const int v = (c == 0 ? r : c == 1 ? g : b) + noise(random);
        p[c] = uint8_t(std::clamp(v, 0, 255));
      }
    }
  }
  return rgb;
}

// Quality 90, 4:2:0 for colour; `components` 1 takes the first of each pixel's three samples.
// dcScansApart: the codec's progression with its first scan (the DC of every component) made
// one scan per component.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h, int components = 3,
                                bool progressive = false, bool arithmetic = false, bool dcScansApart = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  if (dcScansApart) SplitFirstDcScan(&c, &scans);
  if (arithmetic) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> grey(components == 1 ? size_t(w) : 0);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * w * 3]);
    if (components == 1) {
      for (int x = 0; x < w; x++) grey[size_t(x)] = row[3 * x];
      row = grey.data();
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// The codec alone: memory source, RGB rows straight into a buffer, a new one (as a loader's
// image is) unless `reuse` holds one already.
uint8_t* DecodeWithCodec(const std::vector<uint8_t>& file, uint8_t* reuse) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  d.mem->max_memory_to_use = LONG_MAX;
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  const size_t pitch = size_t(d.output_width) * d.output_components;
  uint8_t* rgb = reuse ? reuse : static_cast<uint8_t*>(std::malloc(pitch * d.output_height));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb + size_t(d.output_scanline) * pitch;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

// ---------------------------------------------------------------- small PNG files

struct SmallPng {
  std::vector<uint8_t> file;
  int width, height;
  const char* kind;
};

void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// A drawn-like picture (flat areas, gradients, an outline, a little noise) of the colour type.
SmallPng EncodeSmallPng(int side, int colorType, int bitDepth, bool trns, int salt, const char* kind) {
  const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  std::mt19937 random(uint32_t(side * 131 + colorType * 7 + salt));
  std::vector<uint8_t> pixels(size_t(side) * side * channels);
  const int levels = colorType == PNG_COLOR_TYPE_PALETTE ? 1 << bitDepth : 256;
  for (int y = 0; y < side; y++) {
    for (int x = 0; x < side; x++) {
      const int dx = x - side / 2, dy = y - side / 2, r2 = dx * dx + dy * dy, edge = side * side / 6;
      const bool inside = r2 < edge, outline = std::abs(r2 - edge) < side;
      for (int c = 0; c < channels; c++) {
        int v;
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
          v = outline ? 1 : inside ? 2 + (x / 4 + y / 4 + salt) % (levels - 2) : 0;
        } else if (c == channels - 1 && (channels == 4 || channels == 2)) {
          v = outline ? 255 : inside ? 200 + (x & 7) * 7 : 0;  // alpha
        } else {
          v = outline ? 20 : inside ? 60 + 3 * x + 2 * y + 40 * c + int(random() % 5) : 230 - c * 30;
        }
        pixels[(size_t(y) * side + x) * channels + c] = uint8_t(std::clamp(v, 0, levels - 1));
      }
    }
  }
  SmallPng out{{}, side, side, kind};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::printf("encoding a small PNG failed\n");
    std::exit(1);
  }
  png_set_write_fn(png, &out.file, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < levels; i++) {
      palette[i] = png_color{png_byte(i * 53 + salt), png_byte(i * 97), png_byte(255 - i * 29)};
      alpha[i] = png_byte(i == 0 ? 0 : 255);
    }
    png_set_PLTE(png, info, palette, levels);
    if (trns) png_set_tRNS(png, info, alpha, 1, nullptr);
  }
  png_write_info(png, info);
  png_set_packing(png);
  for (int y = 0; y < side; y++) png_write_row(png, &pixels[size_t(y) * side * channels]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<SmallPng> SmallPngSet() {
  struct Type {
    int colorType, bitDepth;
    bool trns;
    const char* kind;
  };
  const Type types[] = {{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, "RGBA"},      {PNG_COLOR_TYPE_RGB, 8, false, "RGB"},
                        {PNG_COLOR_TYPE_PALETTE, 8, true, "palette+tRNS"}, {PNG_COLOR_TYPE_PALETTE, 4, false, "palette 4"},
                        {PNG_COLOR_TYPE_GRAY, 8, false, "grey"},           {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, "grey+alpha"},
                        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, "RGBA"},      {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, "RGBA"}};
  std::vector<SmallPng> set;
  int salt = 0;
  for (int side : {16, 24, 32, 48, 64}) {
    for (const Type& t : types) set.push_back(EncodeSmallPng(side, t.colorType, t.bitDepth, t.trns, salt++, t.kind));
  }
  return set;
}

// The load call of a memory image, as the graphics core makes it.
int LoadPngFromMemory(const SmallPng& f, BaseImage* image) {
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  return LoadBaseImage(&settings, nullptr, f.file.data(), f.file.size(), 1, 0, 0, 0, image, nullptr, nullptr);
}

// The loader's pixel (x, y) as R, G, B, A, whatever its layout.
void LoaderPixel(const BaseImage& image, int x, int y, int rgba[4]) {
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
  const ColorFormat& f = image.format;
  if (f.bytesPerPixel == 1) {
    // Palette or grey (whose palette is the grey ramp); alpha only with an alpha mask.
    const PaletteEntry& e = f.palette[p[x]];
    rgba[0] = e.r;
    rgba[1] = e.g;
    rgba[2] = e.b;
    rgba[3] = f.aWidth ? e.a : 255;
  } else {
    const uint8_t* q = p + size_t(x) * f.bytesPerPixel;
    rgba[0] = q[2];
    rgba[1] = q[1];
    rgba[2] = q[0];
    rgba[3] = f.bytesPerPixel == 4 ? q[3] : 255;
  }
}

struct PngSource {
  const uint8_t* data;
  size_t size, position;
};

void ReadPngSource(png_structp png, png_bytep out, size_t length) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (s->size - s->position < length) png_error(png, "Read Error");
  std::memcpy(out, s->data + s->position, length);
  s->position += length;
}

// libpng on its own, with the loader's transformations, into a malloc'd buffer: what the
// loader's work is made of, for reading the ratio.
uint8_t DecodeWithLibpngAlone(const SmallPng& f) {
  PngSource source{f.file.data(), f.file.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  uint8_t* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::printf("libpng failed\n");
    std::exit(1);
  }
  png_set_read_fn(png, &source, ReadPngSource);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  png_set_bgr(png);
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
  rows = static_cast<png_bytep*>(std::malloc(height * sizeof(png_bytep)));
  for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + y * rowBytes;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  const uint8_t probe = pixels[0];
  std::free(rows);
  std::free(pixels);
  return probe;
}

void CheckSmallPngPixels(const SmallPng& f) {
  BaseImage image;
  int w = 0, h = 0, n = 0;
  stbi_uc* peer = stbi_load_from_memory(f.file.data(), int(f.file.size()), &w, &h, &n, 4);
  if (LoadPngFromMemory(f, &image) != 0 || !peer || w != image.width || h != image.height) {
    std::printf("a small %s PNG did not load alike\n", f.kind);
    std::exit(1);
  }
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      int mine[4];
      LoaderPixel(image, x, y, mine);
      const stbi_uc* theirs = peer + (size_t(y) * w + x) * 4;
      for (int c = 0; c < 4; c++) {
        if (mine[c] != theirs[c]) {
          std::printf("a small %s PNG (%dx%d) differs at (%d, %d) channel %d: %d against stb_image's %d\n", f.kind, w,
                      h, x, y, c, mine[c], theirs[c]);
          std::exit(1);
        }
      }
    }
  }
  stbi_image_free(peer);
  FreeBaseImagePixels(&image);
}

void BenchSmallPng(int rounds, const char* label) {
  const std::vector<SmallPng> set = SmallPngSet();
  size_t bytes = 0;
  for (const SmallPng& f : set) {
    CheckSmallPngPixels(f);
    bytes += f.file.size();
  }
  std::vector<double> loader, peer, alone;
  unsigned sink = 0;
  for (int i = 0; i < rounds; i++) {
    double l = 0, p = 0, a = 0;
    for (const SmallPng& f : set) {
      Clock::time_point t0 = Clock::now();
      sink += DecodeWithLibpngAlone(f);
      a += Seconds(t0);
      Clock::time_point t = Clock::now();
      BaseImage image;
      if (LoadPngFromMemory(f, &image) != 0) std::exit(1);
      sink += static_cast<const uint8_t*>(image.pixels)[0];
      FreeBaseImagePixels(&image);
      l += Seconds(t);
      t = Clock::now();
      int w = 0, h = 0, n = 0;
      stbi_uc* pixels = stbi_load_from_memory(f.file.data(), int(f.file.size()), &w, &h, &n, 0);
      if (!pixels) std::exit(1);
      sink += pixels[0];
      stbi_image_free(pixels);
      p += Seconds(t);
    }
    loader.push_back(l / double(set.size()));
    peer.push_back(p / double(set.size()));
    alone.push_back(a / double(set.size()));
  }
  const double l = Median(loader), p = Median(peer), a = Median(alone);
  std::printf("Small PNG files (%s): %zu files of 16x16 to 64x64 (%zu bytes in all), from memory, median of %d "
              "rounds:\n",
              label, set.size(), bytes, rounds);
  std::printf("  stb_image (stbi_load_from_memory)  %8.2f us a file\n", p * 1e6);
  std::printf("  libpng alone (memory source)       %8.2f us a file\n", a * 1e6);
  std::printf("  LoadBaseImage (memory image)       %8.2f us a file\n", l * 1e6);
  std::printf("  loader / stb_image                 %8.3f\n", l / p);
  volatile unsigned keep = sink;
  (void)keep;
}

// The same files by name: written into the current folder, loaded by LoadBaseImage through
// the file layer and by stbi_load through the C library's files, in turns.
void BenchSmallPngFiles(int rounds, const char* label) {
  const std::vector<SmallPng> set = SmallPngSet();
  std::vector<std::string> names;
  for (size_t i = 0; i < set.size(); i++) {
    names.push_back("zk-image-load-bench-" + std::to_string(i) + ".png");
    FILE* f = std::fopen(names.back().c_str(), "wb");
    if (!f || std::fwrite(set[i].file.data(), 1, set[i].file.size(), f) != set[i].file.size()) {
      std::printf("cannot write %s\n", names.back().c_str());
      std::exit(1);
    }
    std::fclose(f);
  }
  std::vector<double> loader, peer;
  unsigned sink = 0;
  for (int i = 0; i < rounds; i++) {
    double l = 0, p = 0;
    for (const std::string& name : names) {
      ZkWChar wide[64];
      size_t n = 0;
      for (char c : name) wide[n++] = ZkWChar(c);
      wide[n] = 0;
      Clock::time_point t = Clock::now();
      ImageLoadSettings settings;
      CaptureImageLoadSettings(&settings, 0);
      BaseImage image;
      if (LoadBaseImage(&settings, wide, nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr) != 0) {
        std::printf("the loader refused %s\n", name.c_str());
        std::exit(1);
      }
      sink += static_cast<const uint8_t*>(image.pixels)[0];
      FreeBaseImagePixels(&image);
      l += Seconds(t);
      t = Clock::now();
      int w = 0, h = 0, c = 0;
      stbi_uc* pixels = stbi_load(name.c_str(), &w, &h, &c, 0);
      if (!pixels) std::exit(1);
      sink += pixels[0];
      stbi_image_free(pixels);
      p += Seconds(t);
    }
    loader.push_back(l / double(names.size()));
    peer.push_back(p / double(names.size()));
  }
  for (const std::string& name : names) std::remove(name.c_str());
  const double l = Median(loader), p = Median(peer);
  std::printf("The same files by name (%s), median of %d rounds:\n", label, rounds);
  std::printf("  stb_image (stbi_load)              %8.2f us a file\n", p * 1e6);
  std::printf("  LoadBaseImage (file name)          %8.2f us a file\n", l * 1e6);
  std::printf("  loader / stb_image                 %8.3f\n", l / p);
  volatile unsigned keep = sink;
  (void)keep;
}

#ifndef MORVANE_HOST_BUILD
// The default file layer asks the system once per folder of a file's path (below the drive)
// whether an archive stands for it: that count, for the files written above.
void PrintArchiveCandidates() {
  ZkWChar folder[1024];
  folder[0] = 0;
  StreamFunc_GetDirBounded(folder, sizeof folder);
  int folders = 0;
  for (int i = 1; folder[i]; i++) {
    if ((folder[i] == '\\' || folder[i] == '/') && folder[i + 1]) folders++;
  }
  std::string shown;
  for (int i = 0; folder[i]; i++) shown += folder[i] < 128 ? char(folder[i]) : '?';
  std::printf("  (the files lie in %s: the default layer looks %d folder(s) up as archives per file)\n", shown.c_str(),
              folders);
}
#endif

// ---------------------------------------------------------------- JPEG and DDS

int LoadWith(ImageLoaderFunc loader, const std::vector<uint8_t>& file, BaseImage* image) {
  StreamRef stream;
  stream.funcs = *GetMemStreamOps();
  stream.data = MemStream_Open(file.data(), file.size());
  std::memset(image, 0, sizeof(*image));
  const int result = loader(&stream, image, 0);
  stream.funcs.Close(stream.data);
  return result;
}

// A DDS file of w x h with the given FourCC (and DXGI format for "DX10").
std::vector<uint8_t> DdsFile(int w, int h, const char* fourcc, uint32_t dxgi, const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> file(4 + 124 + (dxgi ? 20 : 0), 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  std::memcpy(&file[0], "DDS ", 4);
  put(4, 124);
  put(8, 0x1 | 0x2 | 0x4 | 0x1000);
  put(12, uint32_t(h));
  put(16, uint32_t(w));
  put(76, 32);
  put(80, 0x4);
  std::memcpy(&file[84], fourcc, 4);
  put(108, 0x1000);
  if (dxgi) put(128, dxgi);
  file.insert(file.end(), blocks.begin(), blocks.end());
  return file;
}

struct JpegKind {
  const char* name;
  const char* label;
  int side, components;
  bool progressive, arithmetic, dcScansApart;
};
const JpegKind kJpegKinds[] = {
    {"baseline", "JPEG 1024x1024 baseline", 1024, 3, false, false, false},
    {"progressive", "JPEG 2048x2048 progressive", 2048, 3, true, false, false},
    {"dcapart", "JPEG 2048x2048 progressive, a DC scan per component", 2048, 3, true, false, true},
    {"arithmetic", "JPEG 2048x2048 progressive arithmetic", 2048, 3, true, true, false},
    {"grey", "JPEG 2048x2048 progressive grey", 2048, 1, true, false, false},
};

void BenchJpeg(int rounds, const std::string& only) {
  for (const JpegKind& kind : kJpegKinds) {
    if (!only.empty() && only != kind.name) continue;
    const int w = kind.side, h = kind.side, n = kind.components;
    const std::vector<uint8_t> file =
        EncodeJpeg(PhotoLike(w, h), w, h, n, kind.progressive, kind.arithmetic, kind.dcScansApart);
    const size_t bytes = size_t(w) * h * n;
    std::vector<double> codec, reused, loader;
    uint8_t* kept = static_cast<uint8_t*>(std::malloc(bytes));
    std::memset(kept, 0, bytes);
    for (int i = 0; i < rounds; i++) {
      Clock::time_point t = Clock::now();
      uint8_t* pixels = DecodeWithCodec(file, nullptr);
      codec.push_back(Seconds(t));
      t = Clock::now();
      DecodeWithCodec(file, kept);
      reused.push_back(Seconds(t));
      BaseImage image;
      t = Clock::now();
      if (LoadWith(LoadJpegImage, file, &image) != 0) {
        std::printf("the loader refused the %s picture\n", kind.name);
        std::exit(1);
      }
      loader.push_back(Seconds(t));
      // Same pixels: grey as it is, colour B, G, R against R, G, B.
      const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
      const bool same = n == 1 ? std::memcmp(p, pixels, bytes) == 0 : [&] {
        for (size_t k = 0; k < bytes; k += 3) {
          if (p[k] != pixels[k + 2] || p[k + 1] != pixels[k + 1] || p[k + 2] != pixels[k]) return false;
        }
        return true;
      }();
      if (!same || image.width != w || image.height != h || image.pitch != w * n) {
        std::printf("the loader's %s picture differs from the codec's\n", kind.name);
        std::exit(1);
      }
      std::free(pixels);
      FreeBaseImagePixels(&image);
    }
    std::free(kept);
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      char text[64];
      std::snprintf(text, sizeof text, "(%.3f-%.3f)", v.front() * 1e3, v.back() * 1e3);
      return std::string(text);
    };
    const double c = Median(codec), r = Median(reused), l = Median(loader), mp = double(w) * h / 1e6;
    std::printf("%s (%zu bytes, quality 90%s), median of %d interleaved rounds (range in ms):\n", kind.label,
                file.size(), n == 3 ? ", 4:2:0" : "", rounds);
    auto row = [&](const char* name, double seconds, const std::vector<double>& times) {
      std::printf("  %-28s %8.3f ms  %7.1f Mpixels/s  %s\n", name, seconds * 1e3, mp / seconds, range(times).c_str());
    };
    row("libjpeg alone, new buffer", c, codec);
    row("libjpeg alone, reused buffer", r, reused);
    row("LoadJpegImage", l, loader);
    std::printf("  loader / codec (new buffer)   %8.3f\n", l / c);
    std::printf("  loader / codec (reused)       %8.3f\n", l / r);
  }
}

void BenchBlocks(const char* label, const char* fourcc, uint32_t dxgi, int blockBytes, int rounds) {
  const int w = 2048, h = 2048, count = (w / 4) * (h / 4);
  std::mt19937 random(11);
  std::vector<uint8_t> blocks(size_t(count) * blockBytes);
  for (uint8_t& b : blocks) b = uint8_t(random());
  if (dxgi) {
    // The eight BC7 modes in turn.
    for (int i = 0; i < count; i++) {
      const int mode = i % 8;
      uint8_t& first = blocks[size_t(i) * 16];
      first = uint8_t((first << (mode + 1)) | (1 << mode));
    }
  }
  const std::vector<uint8_t> file = DdsFile(w, h, fourcc, dxgi, blocks);
  std::vector<double> times;
  for (int i = 0; i < rounds; i++) {
    BaseImage image;
    if (LoadWith(LoadDdsImage, file, &image) != 0) {
      std::printf("the DDS loader refused the %s image\n", label);
      std::exit(1);
    }
    const Clock::time_point t = Clock::now();
    if (DecompressBlockBaseImage(&image, 1) != 0) std::exit(1);
    times.push_back(Seconds(t));
    FreeBaseImagePixels(&image);
  }
  const double s = Median(times);
  std::printf("%s 2048x2048 decode: %8.3f ms  %7.1f Mpixels/s\n", label, s * 1e3, double(w) * h / 1e6 / s);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  // Freed buffers stay with the C heap for the next round: otherwise every round maps its
  // buffers anew and the first touch of each page (very slow on some virtual machines)
  // measures the operating system rather than the decoders.
#ifndef _WIN32
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  SetupBaseImageModule();
#ifdef MORVANE_HOST_BUILD
  const int blocks = HostLiveBlocks();
#else
  const int blocks = GetMemAllocCount();
#endif
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "jpeg") {
    BenchJpeg(rounds, argc > 3 ? argv[3] : "");
#ifdef MORVANE_HOST_BUILD
    return HostLiveBlocks() == blocks ? 0 : 1;
#else
    return GetMemAllocCount() == blocks ? 0 : 1;
#endif
  }
#ifdef MORVANE_HOST_BUILD
  BenchSmallPng(rounds, "native build");
  BenchSmallPngFiles(rounds, "native build");
#else
  BenchSmallPng(rounds, "library not started");
  SetLibraryStartupSwitches(1, 1, 1, 1);
  if (InitLibrary() != 0) {
    std::printf("the library did not start\n");
    return 1;
  }
  BenchSmallPng(rounds, "started library");
  BenchSmallPngFiles(rounds, "started library, default file layer");
  PrintArchiveCandidates();
  g_FileLayer.archivesOff = 1;
  SelectStreamFunctions(nullptr);
  BenchSmallPngFiles(rounds, "started library, plain files");
  g_FileLayer.archivesOff = 0;
  SelectStreamFunctions(nullptr);
  EndLibrary();
#endif
  if (only == "png") return 0;
  BenchJpeg(rounds, "");
  BenchBlocks("BC1 (DXT1)", "DXT1", 0, 8, rounds);
  BenchBlocks("BC7       ", "DX10", 98, 16, rounds);
#ifdef MORVANE_HOST_BUILD
  return HostLiveBlocks() == blocks ? 0 : 1;
#else
  return GetMemAllocCount() == blocks ? 0 : 1;
#endif
}
