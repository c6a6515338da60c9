// Rectangles, canvases, bitmaps and pictures: the composition that every
// backend shares.
#include <algorithm>
#include <cstring>

#include "TextRender.h"
#include "platform/Graphics.h"

// Rectangles that do not overlap come back as the zero TRect, not as a reversed one: {0, 0, 10,
// 10} with {20, 0, 30, 10} would otherwise have left 20 and right 10.
TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  return r.IsEmpty() ? TRect{} : r;
}

// An empty rectangle adds nothing. Without the checks its corner would still stretch the result,
// since min and max look at coordinates alone.
TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? TRect{} : b;
  if (b.IsEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

namespace {

// Premultiplied source over destination: each destination channel is
// scaled by 255 - source alpha with MulDiv255's rounding, two channels at a
// time in 16-bit lanes (x * y + 128 stays below 65536), and the source added.
// A valid premultiplied source (colour <= alpha) never carries over. Opaque
// and empty sources need no branch (the scaling by 0 gives 0, by 255 the
// channel itself), which keeps the loops vectorisable.
inline TPixel Blend(TPixel src, TPixel dst) {
  // Example: src 0x80400000 over dst 0xFFFFFFFF has keep 127, and each destination channel becomes
  // 127 (255 * 127 + 128 = 32513, plus 32513 >> 8 = 127, then >> 8). Adding the source gives
  // 0xFFBF7F7F.
  const uint32_t keep = 255 - (src >> 24);
  uint32_t rb = (dst & 0x00FF00FFu) * keep + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((dst >> 8) & 0x00FF00FFu) * keep + 0x00800080u;
  // Unlike rb, these lanes are not shifted back down: the rounded results already sit in the high
  // byte of each lane, which is where these two channels belong in the pixel.
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return src + (rb | ag);
}

constexpr TPixel kOpaque = 0xFF000000u;

}  // namespace

// --- TCanvas ---------------------------------------------------------------

void TCanvas::Attach(TPixelBuffer* target, TPoint origin, const TRect& clip, bool opaque,
                     std::function<void(const TRect&)> onDrawn) {
  // The buffer is borrowed, not owned: it must outlive the drawing, or the canvas must be detached
  // or attached anew first.
  target_ = target;
  origin_ = origin;
  opaque_ = opaque;
  onDrawn_ = std::move(onDrawn);
  // clip is in buffer coordinates and is cut to the buffer here, once. The drawing methods reach
  // rows and columns only through ToTarget, so this cut is what keeps their writes inside the
  // buffer. A null target gets an empty clip.
  clip_ = target ? IntersectRect(clip, {0, 0, target->width, target->height}) : TRect{};
}

// Turns canvas coordinates into buffer coordinates and cuts them to the clip. With origin (10, 5),
// {0, 0, 4, 4} becomes {10, 5, 14, 9} before the cut. An empty result tells the caller there is
// nothing to draw.
TRect TCanvas::ToTarget(const TRect& rect) const {
  if (!target_) return {};
  return IntersectRect(rect.Offset(origin_.x, origin_.y), clip_);
}

// Must follow the pixel writes, because the callback may show the area at once, as the one from
// TForm::AttachDirectCanvas does. The area is in buffer coordinates.
void TCanvas::Drawn(const TRect& area) {
  if (onDrawn_ && !area.IsEmpty()) onDrawn_(area);
}

// Replaces the pixels and does not blend, so whatever was there before is gone.
void TCanvas::FillRect(const TRect& rect) {
  const TRect area = ToTarget(rect);
  if (area.IsEmpty()) return;
  const TPixel fill = ColorToPixel(brushColor_);
  for (int y = area.top; y < area.bottom; ++y) {
    TPixel* row = target_->Row(y);
    std::fill(row + area.left, row + area.right, fill);
  }
  Drawn(area);
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
  const TPixelBuffer& src = graphic.Premultiplied();
  const TRect area = ToTarget({x, y, x + src.width, y + src.height});
  if (area.IsEmpty()) return;
  // Source pixel of target (tx, ty): (tx - sx0, ty - sy0).
  const int sx0 = x + origin_.x;
  // The origin of the source may lie outside the area. Drawn at x = -3 with origin 0 and clip left
  // 0, sx0 is -3 and each row starts at source column 3.
  const int sy0 = y + origin_.y;
  const bool copy = graphic.Opaque();
  // An opaque canvas must keep alpha 255 in each pixel it blends, so that alpha is forced on after
  // blending; otherwise OR-ing with 0 changes nothing.
  const TPixel forced = opaque_ ? kOpaque : 0;
  for (int ty = area.top; ty < area.bottom; ++ty) {
    const TPixel* s = src.Row(ty - sy0) + (area.left - sx0);
    TPixel* d = target_->Row(ty) + area.left;
    if (copy) {
      std::memcpy(d, s, static_cast<size_t>(area.Width()) * sizeof(TPixel));
    } else {
      for (int n = area.Width(); n > 0; --n, ++s, ++d) *d = Blend(*s, *d) | forced;
    }
  }
  Drawn(area);
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
  const TPixelBuffer& src = graphic.Premultiplied();
  if (rect.IsEmpty() || src.width <= 0 || src.height <= 0) return;
  const TRect area = ToTarget(rect);
  if (area.IsEmpty()) return;
  // The scale comes from the whole destination, not from the clipped area. Repainting only a part
  // therefore picks the same source pixels as painting all of it.
  const TRect dest = rect.Offset(origin_.x, origin_.y);
  const int64_t dw = dest.Width();
  const int64_t dh = dest.Height();
  // Nearest pixel by centres: destination pixel i of n samples source pixel
  // (2i + 1) * m / (2n) of m.
  std::vector<int> columns(static_cast<size_t>(area.Width()));
  // The columns are worked out once and reused for each row. Stretching 2 source pixels over 4
  // gives 2/8, 6/8, 10/8 and 14/8, which is 0, 0, 1, 1. The last index, (2n - 1) * m / (2n), stays
  // below m, so no clamp is needed.
  for (int tx = area.left; tx < area.right; ++tx) {
    columns[static_cast<size_t>(tx - area.left)] =
        static_cast<int>((2 * static_cast<int64_t>(tx - dest.left) + 1) * src.width / (2 * dw));
  }
  for (int ty = area.top; ty < area.bottom; ++ty) {
    const int sy = static_cast<int>((2 * static_cast<int64_t>(ty - dest.top) + 1) * src.height / (2 * dh));
    const TPixel* s = src.Row(sy);
    TPixel* d = target_->Row(ty);
    const TPixel forced = opaque_ ? kOpaque : 0;
    for (int tx = area.left; tx < area.right; ++tx) {
      d[tx] = Blend(s[columns[static_cast<size_t>(tx - area.left)]], d[tx]) | forced;
    }
  }
  Drawn(area);
}

// Copies without blending or scaling: transparent source pixels replace what was there. Only the
// top left corner of dest counts; the size comes from source.
void TCanvas::CopyGraphicRect(const TRect& dest, const TGraphic& graphic, const TRect& source) {
  const TPixelBuffer& src = graphic.Premultiplied();
  // The part of source that exists in the graphic, placed at dest's corner.
  const TRect inside = IntersectRect(source, {0, 0, src.width, src.height});
  if (inside.IsEmpty()) return;
  const int dx = dest.left - source.left;
  const int dy = dest.top - source.top;
  const TRect wanted = IntersectRect(inside.Offset(dx, dy), {dest.left, dest.top, dest.left + source.Width(),
                                                              dest.top + source.Height()});
  const TRect area = ToTarget(wanted);
  if (area.IsEmpty()) return;
  // ox and oy lead from buffer positions back to the graphic. With origin 0, dest.left 50 and
  // source.left 10, dx is 40, so buffer column 50 reads source column 10.
  const int ox = origin_.x + dx;
  const int oy = origin_.y + dy;
  for (int ty = area.top; ty < area.bottom; ++ty) {
    const TPixel* s = src.Row(ty - oy) + (area.left - ox);
    TPixel* d = target_->Row(ty) + area.left;
    if (opaque_) {
      for (int n = area.Width(); n > 0; --n) *d++ = *s++ | kOpaque;
    } else {
      std::memcpy(d, s, static_cast<size_t>(area.Width()) * sizeof(TPixel));
    }
  }
  Drawn(area);
}

// Copies pixels without blending, scaling only when the sizes differ. Reading is bounded by the
// source's whole buffer, not by the source canvas's clip.
void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect) {
  if (!source.target_ || dest.IsEmpty() || sourceRect.IsEmpty()) return;
  const TPixelBuffer& src = *source.target_;
  const TRect d = dest.Offset(origin_.x, origin_.y);
  const TRect s = sourceRect.Offset(source.origin_.x, source.origin_.y);
  const TPixel forced = opaque_ ? kOpaque : 0;
  if (d.Width() == s.Width() && d.Height() == s.Height()) {
    // Unscaled: what exists of the source, row by row. What lies outside
    // the source buffer is left as it was.
    const TRect inside = IntersectRect(s, {0, 0, src.width, src.height});
    // The rectangle is already in buffer coordinates, while ToTarget adds the origin; taking the
    // origin off first cancels that out.
    const TRect area = ToTarget(inside.Offset(d.left - s.left, d.top - s.top).Offset(-origin_.x, -origin_.y));
    if (area.IsEmpty()) return;
    // Here the offsets point from target to source, so they are added when reading.
    const int dx = s.left - d.left;
    const int dy = s.top - d.top;
    for (int ty = area.top; ty < area.bottom; ++ty) {
      const TPixel* from = src.Row(ty + dy) + (area.left + dx);
      TPixel* to = target_->Row(ty) + area.left;
      if (forced) {
        for (int n = area.Width(); n > 0; --n) *to++ = *from++ | forced;
      } else {
        std::memcpy(to, from, static_cast<size_t>(area.Width()) * sizeof(TPixel));
      }
    }
    Drawn(area);
    return;
  }
  const TRect area = ToTarget(dest);
  if (area.IsEmpty()) return;
  for (int ty = area.top; ty < area.bottom; ++ty) {
    // Samples by pixel centres as StretchDraw does, relative to the full rectangles. The source
    // rectangle may reach beyond its buffer, so sx and sy can be negative or too large.
    const int64_t sy = s.top + (2 * static_cast<int64_t>(ty - d.top) + 1) * s.Height() / (2 * d.Height());
    TPixel* row = target_->Row(ty);
    for (int tx = area.left; tx < area.right; ++tx) {
      const int64_t sx = s.left + (2 * static_cast<int64_t>(tx - d.left) + 1) * s.Width() / (2 * d.Width());
      // Nothing exists to copy there, so the target pixel keeps its value, as in the unscaled
      // case.
      if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
      row[tx] = src.Row(static_cast<int>(sy))[sx] | forced;
    }
  }
  Drawn(area);
}

void TCanvas::TextOutAt(int x, int y, StringView text) {
  if (!target_ || text.empty()) return;
  const TTextExtent extent = TextRender::Measure(font_, text);
  // The measured extent bounds the drawing, the alpha pass and the reported area alike.
  const TRect area = ToTarget({x, y, x + extent.width, y + extent.height});
  if (area.IsEmpty()) return;
  TextRender::Draw(*target_, area, x + origin_.x, y + origin_.y, font_, text);
  // The text renderer is not told that the canvas is opaque, so alpha is set again over the whole
  // area afterwards.
  if (opaque_) {
    for (int ty = area.top; ty < area.bottom; ++ty) {
      TPixel* row = target_->Row(ty);
      for (int tx = area.left; tx < area.right; ++tx) row[tx] |= kOpaque;
    }
  }
  Drawn(area);
}

TTextExtent TCanvas::TextExtent(StringView text) const { return TextRender::Measure(font_, text); }

// Bounded by the buffer and not by the clip, so pixels can be read where drawing is not allowed.
// Outside the buffer, or without one, the answer is 0.
TPixel TCanvas::Pixel(int x, int y) const {
  if (!target_) return 0;
  const int tx = x + origin_.x;
  const int ty = y + origin_.y;
  if (tx < 0 || ty < 0 || tx >= target_->width || ty >= target_->height) return 0;
  return target_->Row(ty)[tx];
}

// --- TBitmap ---------------------------------------------------------------

namespace {

// The pixels of buffer in a vector of their own: a copy must not share the
// system's memory with its original.
TPixelBuffer OwnCopy(const TPixelBuffer& buffer) {
  // Without system memory the pixels already live in the vector, and the plain copy duplicates
  // them.
  if (!buffer.system) return buffer;
  TPixelBuffer copy;
  copy.width = buffer.width;
  copy.height = buffer.height;
  // Reserved but not filled, so each pixel is written once, by the inserts below.
  copy.pixels.reserve(static_cast<size_t>(buffer.width) * static_cast<size_t>(buffer.height));
  for (int y = 0; y < buffer.height; ++y) {
    copy.pixels.insert(copy.pixels.end(), buffer.Row(y), buffer.Row(y) + buffer.width);
  }
  return copy;
}

}  // namespace

TBitmap::TBitmap(const TBitmap& other)
    : TGraphic(), pixelFormat_(other.pixelFormat_), buffer_(OwnCopy(other.buffer_)) {}

TBitmap::TBitmap(TBitmap&& other) noexcept
    : TGraphic(), pixelFormat_(other.pixelFormat_), buffer_(std::move(other.buffer_)) {
  // The source becomes an empty bitmap. Otherwise its width and height could go on describing
  // pixels that have moved away.
  other.buffer_ = TPixelBuffer();
}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) {
    pixelFormat_ = other.pixelFormat_;
    buffer_ = OwnCopy(other.buffer_);
  }
  return *this;
}

// Switching to pf24bit makes the existing pixels opaque, in line with SetSize and Canvas, which
// keep new and drawn pixels so. Switching away leaves the alpha as it is.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  pixelFormat_ = format;
  if (format == TPixelFormat::pf24bit) {
    for (int y = 0; y < buffer_.height; ++y) {
      for (TPixel* p = buffer_.Row(y); p != buffer_.Row(y) + buffer_.width; ++p) *p |= kOpaque;
    }
  }
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size keeps the pixels and costs nothing, which TForm relies on when it sets the
  // size before each paint.
  if (width == buffer_.width && height == buffer_.height) return;
  TPixelBuffer resized;
  resized.width = width;
  resized.height = height;
  const TPixel blank = pixelFormat_ == TPixelFormat::pf24bit ? kOpaque : 0;
  // System memory is used only where blank is 0, as nothing here fills it. When none is obtained,
  // the vector below takes over.
  if (systemMemory_ && blank == 0 && width > 0 && height > 0) {
    resized.system = MakeSystemPixels(width, height);
  }
  if (!resized.system) resized.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), blank);
  // The common top left part survives. Going from 100x50 to 80x60 keeps 80x50 and leaves the 10
  // new rows blank.
  const int w = std::min(width, buffer_.width);
  const int h = std::min(height, buffer_.height);
  for (int y = 0; y < h; ++y) std::memcpy(resized.Row(y), buffer_.Row(y), static_cast<size_t>(w) * sizeof(TPixel));
  buffer_ = std::move(resized);
}

// Reads the premultiplied pixels that drawing uses; positions outside give 0.
TPixel TGraphic::DrawnPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  return Premultiplied().Row(y)[x];
}

TPixel TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= buffer_.width || y >= buffer_.height) return 0;
  return buffer_.Row(y)[x];
}

TCanvas& TBitmap::Canvas() {
  // Attached at each call: the buffer may have been resized meanwhile.
  canvas_.Attach(&buffer_, {0, 0}, {0, 0, buffer_.width, buffer_.height},
                 pixelFormat_ == TPixelFormat::pf24bit);
  return canvas_;
}

// --- TPicture --------------------------------------------------------------

void TPicture::Assign(const TPicture& source) {
  // The graphic is cloned, so later changes to one picture do not reach the other. Assigning a
  // picture to itself keeps its graphic but still reports a change.
  if (&source != this) graphic_ = source.graphic_ ? source.graphic_->Clone() : nullptr;
  Changed();
}

void TPicture::Assign(const TGraphic& source) {
  // The source may be the very graphic this picture holds; it is then kept without a clone.
  if (&source != graphic_.get()) graphic_ = source.Clone();
  Changed();
}

void TPicture::Clear() {
  graphic_.reset();
  Changed();
}

// Called after graphic_ is replaced, so the handler already sees the new content.
void TPicture::Changed() {
  if (onChange_) onChange_(this);
}
