// Regions as bands of spans, combined one rectangle at a time.
#include "platform/Region.h"

#include <algorithm>

// Keeps a set of pixels as horizontal bands, sorted from top to bottom, each with sorted spans
// that do not touch one another. Union and Xor both go through Combine, which cuts the bands at
// the rectangle's edges, changes the spans inside it and lets Coalesce restore the shortest form.
// Contains relies on the order for its binary searches, and operator== on equal sets having equal
// bands. Bottom and right edges are exclusive.
void TRegion::Union(const TRect& rect) { Combine(rect, Op::Union); }

void TRegion::Xor(const TRect& rect) { Combine(rect, Op::Xor); }

// Cuts the band 0 to 10 at 4 into 0 to 4 and 4 to 10 with the same spans. A y on an edge or in a
// gap changes nothing, and since bands do not overlap, at most one needs cutting.
void TRegion::SplitAt(int y) {
  for (size_t i = 0; i < bands_.size(); ++i) {
    Band& band = bands_[i];
    if (y <= band.top || y >= band.bottom) continue;
    Band lower{y, band.bottom, band.spans};
    band.bottom = y;
    // The insertion may move the bands, so the shortened bottom is stored first and band is not
    // used afterwards.
    bands_.insert(bands_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(lower));
    return;
  }
}

void TRegion::Combine(const TRect& rect, Op op) {
  if (rect.IsEmpty()) return;
  SplitAt(rect.top);
  SplitAt(rect.bottom);
  // Fill the vertical gaps inside the rectangle with empty bands, so that
  // every row of it belongs to exactly one band.
  std::vector<Band> merged;
  merged.reserve(bands_.size() + 4);
  int y = rect.top;
  size_t i = 0;
  for (; i < bands_.size() && bands_[i].bottom <= rect.top; ++i) merged.push_back(std::move(bands_[i]));
  // y is the first row not yet covered. For a rectangle from 0 to 30 and a band from 10 to 20,
  // this adds an empty band 0 to 10, and the line after the loop adds 20 to 30.
  for (; i < bands_.size() && bands_[i].top < rect.bottom; ++i) {
    if (bands_[i].top > y) merged.push_back({y, bands_[i].top, {}});
    y = bands_[i].bottom;
    merged.push_back(std::move(bands_[i]));
  }
  if (y < rect.bottom) merged.push_back({y, rect.bottom, {}});
  for (; i < bands_.size(); ++i) merged.push_back(std::move(bands_[i]));
  bands_ = std::move(merged);

  const Span add{rect.left, rect.right};
  for (Band& band : bands_) {
    // After the two splits a band lies wholly inside the rectangle's rows or wholly outside.
    if (band.bottom <= rect.top || band.top >= rect.bottom) continue;
    std::vector<Span> result;
    result.reserve(band.spans.size() + 2);
    // Adding 5 to 12 to the spans 0 to 5 and 10 to 15 widens pending to 0 to 12 and then to 0 to
    // 15, leaving one span.
    if (op == Op::Union) {
      bool placed = false;
      Span pending = add;
      for (const Span& s : band.spans) {
        if (s.right < pending.left) {
          result.push_back(s);
        } else if (s.left > pending.right) {
          if (!placed) {
            result.push_back(pending);
            placed = true;
          }
          result.push_back(s);
        } else {
          // Touching or overlapping: one span.
          pending.left = std::min(pending.left, s.left);
          pending.right = std::max(pending.right, s.right);
        }
      }
      if (!placed) result.push_back(pending);
      std::sort(result.begin(), result.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
    } else {
      // Exclusive or: the boundaries of both sets, sorted; a point is in the
      // result where an odd number of spans covers it.
      std::vector<int> xs;
      xs.reserve(band.spans.size() * 2 + 2);
      for (const Span& s : band.spans) {
        xs.push_back(s.left);
        xs.push_back(s.right);
      }
      xs.push_back(add.left);
      xs.push_back(add.right);
      std::sort(xs.begin(), xs.end());
      // Equal boundaries cancel in pairs.
      std::vector<int> edges;
      // Span 0 to 10 with 10 to 20 gives boundaries 0, 10, 10, 20; the tens cancel and one span 0
      // to 20 remains. With 5 to 15 instead, the result is 0 to 5 and 10 to 15.
      for (size_t k = 0; k < xs.size();) {
        size_t n = k;
        while (n < xs.size() && xs[n] == xs[k]) ++n;
        if ((n - k) % 2 == 1) edges.push_back(xs[k]);
        k = n;
      }
      for (size_t k = 0; k + 1 < edges.size(); k += 2) result.push_back({edges[k], edges[k + 1]});
    }
    band.spans = std::move(result);
  }
  Coalesce();
}

// Removes empty bands, including the fillers from Combine, and joins neighbours that touch and
// have equal spans.
void TRegion::Coalesce() {
  std::vector<Band> out;
  out.reserve(bands_.size());
  for (Band& band : bands_) {
    if (band.spans.empty()) continue;
    if (!out.empty() && out.back().bottom == band.top && out.back().spans == band.spans) {
      out.back().bottom = band.bottom;
      continue;
    }
    out.push_back(std::move(band));
  }
  bands_ = std::move(out);
}

// Finds the first band that ends below y, then the first span that ends right of x. For bands 0 to
// 10 and 20 to 30, y = 10 finds the second, whose top rules it out.
bool TRegion::Contains(int x, int y) const {
  const auto band = std::upper_bound(bands_.begin(), bands_.end(), y,
                                     [](int value, const Band& b) { return value < b.bottom; });
  if (band == bands_.end() || y < band->top) return false;
  const auto span = std::upper_bound(band->spans.begin(), band->spans.end(), x,
                                     [](int value, const Span& s) { return value < s.right; });
  return span != band->spans.end() && x >= span->left;
}

std::vector<TRect> TRegion::Rects() const {
  std::vector<TRect> rects;
  for (const Band& band : bands_) {
    for (const Span& s : band.spans) rects.push_back({s.left, band.top, s.right, band.bottom});
  }
  return rects;
}

TRect TRegion::Bounds() const {
  TRect bounds;
  for (const TRect& r : Rects()) bounds = UnionRect(bounds, r);
  return bounds;
}

long long TRegion::Area() const {
  long long area = 0;
  for (const Band& band : bands_) {
    for (const Span& s : band.spans) {
      // Widened before the multiplication, so a large rectangle does not overflow int.
      area += static_cast<long long>(s.right - s.left) * (band.bottom - band.top);
    }
  }
  return area;
}

bool TRegion::operator==(const TRegion& o) const {
  if (bands_.size() != o.bands_.size()) return false;
  for (size_t i = 0; i < bands_.size(); ++i) {
    if (bands_[i].top != o.bands_[i].top || bands_[i].bottom != o.bands_[i].bottom ||
        bands_[i].spans != o.bands_[i].spans) {
      return false;
    }
  }
  return true;
}
