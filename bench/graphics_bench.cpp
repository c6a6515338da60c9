// The progress bar's cost: one paint of the main window's 566 x 32 bar with
// all four pictures, and a burst of 10,000 SetPosition calls (each a full
// paint and a copy to the form). Prints the times and what share of a
// received chunk's time such paints take at 100 MB/s in 16 KiB chunks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ALProgressBar.h"
#include "platform/Forms.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

TPngImage Picture(TPngFormat format, int w, int h, int variant) {
  TPngImage image(format, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Alpha of every kind (0, partial, 255) across the picture.
      image.SetPixel(x, y, {static_cast<uint8_t>(x + variant), static_cast<uint8_t>(y * 7 + variant),
                            static_cast<uint8_t>(x ^ y), static_cast<uint8_t>((x * 5 + y * 3 + variant) % 256)});
    }
  }
  return image;
}

}  // namespace

int main() {
  TForm form;
  form.SetBounds(0, 0, 950, 800);
  TALProgressBar bar;
  bar.SetParent(&form);
  bar.SetBounds(194, 511, 566, 32);
  bar.SetBackground(Picture(TPngFormat::RGB, 566, 32, 1));
  bar.SetBar(Picture(TPngFormat::RGB, 566, 32, 2));
  bar.SetPeak(Picture(TPngFormat::RGBA, 76, 32, 3));
  bar.SetDecoration(Picture(TPngFormat::RGBA, 566, 32, 4));
  bar.SetMax(1000);
  bar.SetPosition(500);

  // One paint, many times: the best and the median.
  std::vector<double> paints;
  for (int i = 0; i < 3000; ++i) {
    const auto start = Clock::now();
    bar.Paint();
    paints.push_back(Microseconds(Clock::now() - start));
  }
  std::sort(paints.begin(), paints.end());
  const double best = paints.front();
  const double median = paints[paints.size() / 2];

  // A burst of setter calls across the range, as a fast download gives.
  constexpr int kBurst = 10000;
  bar.SetMax(kBurst);
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  for (int i = 1; i <= kBurst; ++i) bar.SetPosition(i);
  const double burst = Microseconds(Clock::now() - start);
  // Processor time too: on a busy machine the wall time includes waiting.
  const double burstCpu = 1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

  // 16 KiB chunks at 100 MB/s: one every 163.84 microseconds. Each chunk
  // moves the file bar and the total bar: two paints.
  const double chunk = 16384.0 / 100e6 * 1e6;
  std::printf("566 x 32 bar, four pictures: one paint %.1f us (best %.1f us, median of %zu)\n", median, best,
              paints.size());
  std::printf("burst of %d SetPosition calls: %.1f ms wall (%.1f us a call), %.1f ms processor (%.1f us a call)\n",
              kBurst, burst / 1000, burst / kBurst, burstCpu / 1000, burstCpu / kBurst);
  std::printf("16 KiB chunk at 100 MB/s: every %.2f us; one paint takes %.1f %% of it, two bars %.1f %%\n", chunk,
              100 * median / chunk, 200 * median / chunk);
  return 0;
}
