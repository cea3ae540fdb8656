// The software Gaussian blur (both passes, 16.16 fixed point, paired taps, as a program's
// filter call runs it, with the rows it allocates) on a 1024 x 1024 ARGB8 image at pixel
// widths 8, 16 and 32, beside OpenCV's GaussianBlur with the kernel of the same reach (13, 29
// and 61 taps) and the matching sigma, in the same process and interleaved run by run. OpenCV runs on one thread, as the library's blur does. Prints the
// median of each in Mpixels/s and the ratio (library / OpenCV).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ZkBaseImage.h"
#include "ZkGraphFilterSoft.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const int size = 1024, runs = 15;
  std::vector<uint32_t> src(size_t(size) * size), out(src.size());
  uint32_t seed = 7;
  for (uint32_t& p : src) p = seed = seed * 1664525u + 1013904223u;
  const auto image = [&](std::vector<uint32_t>& px) {
    BaseImage b{};
    SetARGB8ColorFormat(&b.format);
    b.width = b.height = size;
    b.pitch = size * 4;
    b.pixels = px.data();
    return b;
  };
  BaseImage s = image(src), o = image(out);
  cv::setNumThreads(1);
  cv::Mat cvSrc(size, size, CV_8UC4, src.data()), cvDst(size, size, CV_8UC4);
  const double mpix = double(size) * size / 1e6;
  std::printf("Gaussian blur, %dx%d ARGB8, median of %d interleaved runs (Mpixels/s)\n", size, size, runs);
  std::printf("%-6s %-6s %-9s %12s %12s %8s\n", "width", "taps", "strength", "library", "OpenCV", "ratio");
  const struct {
    int width;
    float strength;  // the kernel's variance in pair units; sigma in pixels is about 2 sqrt(strength)
  } cases[] = {{8, 1.0f}, {16, 4.0f}, {32, 16.0f}};
  for (const auto& c : cases) {
    float last = -10000000.0f, weights[16];
    int lastWidth = 0;
    int32_t fixed[16];
    FilterSoft_GaussWeights(c.width, c.strength, &last, &lastWidth, weights);
    FilterSoft_GaussFixed(c.width, weights, fixed);
    const int taps = 2 * (c.width - 2) + 1;
    const double sigma = 2.0 * std::sqrt(double(c.strength));
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; r++) {
      double t0 = Seconds();
      FilterLoop_Gauss(&s, &o, c.width, fixed);
      double t1 = Seconds();
      ours.push_back(mpix / (t1 - t0));
      t0 = Seconds();
      cv::GaussianBlur(cvSrc, cvDst, cv::Size(taps, taps), sigma, sigma, cv::BORDER_REPLICATE);
      t1 = Seconds();
      theirs.push_back(mpix / (t1 - t0));
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%-6d %-6d %-9.2f %12.1f %12.1f %8.2f\n", c.width, taps, double(c.strength), a, b, a / b);
  }
  return 0;
}
