// A set of pixels made of rectangles: what a window's region holds.
//
// Kept as Windows keeps regions: horizontal bands, top to bottom, each with
// sorted, disjoint spans, adjacent bands with the same spans merged. So the
// rectangles it gives are the same for the same set of pixels, however it
// was built, and a window region is made from them in one call.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Graphics.h"

class TRegion {
 public:
  TRegion() = default;
  explicit TRegion(const TRect& rect) { Union(rect); }

  // The pixels of rect are added. An empty rectangle changes nothing.
  void Union(const TRect& rect);
  // The pixels of rect change membership: in become out, out become in.
  void Xor(const TRect& rect);
  void Clear() { bands_.clear(); }

  bool Empty() const { return bands_.empty(); }
  bool Contains(int x, int y) const;
  // Disjoint rectangles, top to bottom and left to right within a band.
  std::vector<TRect> Rects() const;
  // The smallest rectangle holding every pixel; empty for an empty region.
  TRect Bounds() const;
  // Number of pixels in the region (for tests and sanity checks).
  long long Area() const;

  bool operator==(const TRegion& o) const;
  bool operator!=(const TRegion& o) const { return !(*this == o); }

 private:
  struct Span {
    int left;
    int right;
    bool operator==(const Span& o) const { return left == o.left && right == o.right; }
  };
  struct Band {
    int top;
    int bottom;
    std::vector<Span> spans;
  };
  enum class Op { Union, Xor };

  void Combine(const TRect& rect, Op op);
  // Splits the band holding y (if any) so that a band starts at y.
  void SplitAt(int y);
  void Coalesce();

  std::vector<Band> bands_;
};
