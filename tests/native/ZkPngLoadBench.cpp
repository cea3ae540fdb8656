// Benchmark (a program, not a test): decoding a 1024 x 1024 RGBA PNG through the library's
// loader table (memory stream, DetectAndLoadImage, LoadPngImage, MemAlloc'd result) against
// libpng alone reading the same bytes with the same transformations into a malloc'd buffer.
// Prints the median time of each and their ratio. Built natively (tests/native) and in the
// Windows build (run it under tools/wine-run).
//
//   ZkPngLoadBench [rounds]
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkStream.h"

namespace {

constexpr int kSide = 1024;

// Smooth gradients with a little noise: compresses like a drawn picture, not like noise.
std::vector<uint8_t> MakeRgbaPixels() {
  // The size is widened to size_t before multiplying, and comes to 1024 * 1024 * 4 = 4 MiB, in R,
  // G, B, A byte order.
  std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < kSide; y++) {
    for (int x = 0; x < kSide; x++) {
      // The generator wraps modulo 2^32 and starts from a fixed seed, so each run encodes the same
      // picture. Three of its high bits give noise from 0 to 7.
      seed = seed * 1664525u + 1013904223u;
      const uint8_t noise = uint8_t((seed >> 24) & 7);
      uint8_t* p = &rgba[(size_t(y) * kSide + x) * 4];
      // Near the right edge the sum can pass 255 and the cast wraps it: x = 1023 with noise 7
      // gives 255 + 7 = 262, stored as 6.
      p[0] = uint8_t(x / 4 + noise);
      p[1] = uint8_t(y / 4 + noise);
      p[2] = uint8_t((x ^ y) / 8 + noise);
      // Alpha is a checkerboard of 64-pixel squares: the odd ones are opaque, the even ones ramp.
      // Pixel (64, 64) gives (1 + 1) & 1 = 0, so its alpha is 128 + 64 = 192.
      p[3] = uint8_t(((x / 64 + y / 64) & 1) ? 255 : 128 + (x & 127));
    }
  }
  return rgba;
}

// libpng hands over the file in pieces of its own choosing; appending them means the final size
// need not be known beforehand.
void WriteToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// With a null flush callback libpng may fall back to its default, which treats the I/O pointer as
// a FILE; here that pointer is a vector.
void FlushNothing(png_structp) {}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The error handlers above are null, so libpng reports a failure by jumping back here. The jump
  // target must be set before the calls that can fail.
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "encoding the benchmark image failed\n");
    std::exit(1);
  }
  png_set_write_fn(png, &file, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSide; y++) png_write_row(png, &rgba[size_t(y) * kSide * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// A read cursor over bytes it does not own; position never passes size.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  // Comparing with the remaining bytes avoids an overflowing addition. png_error does not return:
  // it jumps to the setjmp in DecodeWithLibpng.
  if (s->size - s->position < length) png_error(png, "Read Error");
  std::memcpy(out, s->data + s->position, length);
  s->position += length;
}

// libpng alone, with the transformations the loader asks for.
uint8_t DecodeWithLibpng(const std::vector<uint8_t>& file) {
  Source source{file.data(), file.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "libpng failed\n");
    std::exit(1);
  }
  png_set_read_fn(png, &source, ReadFromMemory);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // This must follow the transformation requests, so that the row size read next describes the
  // converted output: 1024 * 4 = 4096 bytes here.
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
  png_bytep* rows = static_cast<png_bytep*>(std::malloc(height * sizeof(png_bytep)));
  for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + y * rowBytes;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // The probe is taken before the buffer is freed, at 4096 * 1024 / 2, the first byte of row 512.
  // Returning it gives the decode a result that the caller uses.
  const uint8_t probe = pixels[rowBytes * height / 2];
  std::free(rows);
  std::free(pixels);
  return probe;
}

// Capturing the settings, opening and closing the stream and freeing the pixels all happen inside
// this call, so they count towards the loader's time.
uint8_t DecodeWithLoader(const std::vector<uint8_t>& file) {
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  StreamRef stream;
  stream.funcs = *GetMemStreamOps();
  stream.data = MemStream_Open(file.data(), file.size());
  BaseImage image;
  if (DetectAndLoadImage(&settings, &stream, &image) != 0) {
    std::fprintf(stderr, "the loader refused the benchmark image\n");
    std::exit(1);
  }
  stream.funcs.Close(stream.data);
  const uint8_t probe = static_cast<const uint8_t*>(image.pixels)[size_t(image.pitch) * image.height / 2];
  FreeBaseImagePixels(&image);
  return probe;
}

// Adding the result to the sink between the two clock readings keeps the decode's work inside the
// measured span.
template <class F>
double Milliseconds(F&& f, unsigned* sink) {
  const auto start = std::chrono::steady_clock::now();
  *sink += f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Sorts its own copy. 21 values give index 10, the true middle; an even count gives the upper of
// the two middle values. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which is raised to 3, so the medians always have
  // values.
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  SetupBaseImageModule();
  const std::vector<uint8_t> file = EncodePng(MakeRgbaPixels());
  unsigned sink = 0;
  // Warm both paths up, then alternate them so that drifts of the machine hit both alike.
  DecodeWithLibpng(file);
  DecodeWithLoader(file);
  std::vector<double> alone, loader;
  for (int i = 0; i < rounds; i++) {
    alone.push_back(Milliseconds([&] { return DecodeWithLibpng(file); }, &sink));
    loader.push_back(Milliseconds([&] { return DecodeWithLoader(file); }, &sink));
  }
  const double a = Median(alone), l = Median(loader);
  std::printf("PNG decode, %dx%d RGBA, %zu-byte file, median of %d rounds (libpng %s)\n", kSide, kSide, file.size(),
              rounds, png_get_libpng_ver(nullptr));
  std::printf("  libpng alone:      %8.3f ms\n", a);
  std::printf("  through the loader: %7.3f ms\n", l);
  std::printf("  ratio loader / libpng: %.3f\n", l / a);
  // The sink sums one byte per timed decode, at most 42 * 255 = 10710 by default, so the exit code
  // is 0. Testing it makes the probes count as used.
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
