// Benchmark program (not a test): the JPEG loader against the codec alone, and the block
// decoder.
//  - JPEG: a 1024 x 1024 photo-like picture, encoded here with the same libjpeg (quality 90,
//    4:2:0), decoded in turns by the loader (LoadJpegImage over a memory stream, into an RGB24
//    base image) and by libjpeg on its own (memory source, RGB rows into one buffer): the
//    median time of each and their ratio; the codec alone both into a new buffer each time
//    (as the loader makes a new image) and into one buffer kept over all rounds.
//  - DDS: 2048 x 2048 images of DXT1 (BC1) and of BC7 blocks (the eight modes in turn), loaded
//    from memory and decoded into ARGB8 by DecompressBlockBaseImage: Mpixels per second.
// Usage: ZkImageLoadBench [rounds]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "HostSupport.h"
#include "ZkBaseImageLoad.h"
#include "ZkStream.h"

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

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * w * 3]);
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

void BenchJpeg(int rounds) {
  const int w = 1024, h = 1024;
  const std::vector<uint8_t> file = EncodeJpeg(PhotoLike(w, h), w, h);
  std::vector<double> codec, reused, loader;
  uint8_t* kept = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
  std::memset(kept, 0, size_t(w) * h * 3);
  for (int i = 0; i < rounds; i++) {
    Clock::time_point t = Clock::now();
    uint8_t* rgb = DecodeWithCodec(file, nullptr);
    codec.push_back(Seconds(t));
    t = Clock::now();
    DecodeWithCodec(file, kept);
    reused.push_back(Seconds(t));
    BaseImage image;
    t = Clock::now();
    if (LoadWith(LoadJpegImage, file, &image) != 0) {
      std::printf("the loader refused the picture\n");
      std::exit(1);
    }
    loader.push_back(Seconds(t));
    // Same pixels, B, G, R against R, G, B.
    const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
    for (size_t k = 0; k < size_t(w) * h * 3; k += 3) {
      if (p[k] != rgb[k + 2] || p[k + 1] != rgb[k + 1] || p[k + 2] != rgb[k]) {
        std::printf("the loader's pixels differ from the codec's\n");
        std::exit(1);
      }
    }
    std::free(rgb);
    FreeBaseImagePixels(&image);
  }
  std::free(kept);
  const double c = Median(codec), r = Median(reused), l = Median(loader), mp = double(w) * h / 1e6;
  std::printf("JPEG 1024x1024 (%zu bytes, quality 90, 4:2:0), median of %d interleaved rounds:\n", file.size(), rounds);
  std::printf("  libjpeg alone, new buffer     %8.3f ms  %7.1f Mpixels/s\n", c * 1e3, mp / c);
  std::printf("  libjpeg alone, reused buffer  %8.3f ms  %7.1f Mpixels/s\n", r * 1e3, mp / r);
  std::printf("  LoadJpegImage                 %8.3f ms  %7.1f Mpixels/s\n", l * 1e3, mp / l);
  std::printf("  loader / codec (new buffer)   %8.3f\n", l / c);
  std::printf("  loader / codec (reused)       %8.3f\n", l / r);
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
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  SetupBaseImageModule();
  BenchJpeg(rounds);
  BenchBlocks("BC1 (DXT1)", "DXT1", 0, 8, rounds);
  BenchBlocks("BC7       ", "DX10", 98, 16, rounds);
  return HostLiveBlocks() == 0 ? 0 : 1;
}
