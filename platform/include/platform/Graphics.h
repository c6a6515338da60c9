// Images, bitmaps, canvases and pictures.
//
// Everything that reaches the screen is composed off-screen in premultiplied
// BGRA pixels (the layout of a 32-bit top-down Windows DIB) and shown in one
// copy. The composition code is the same for every backend, so what a control
// draws can be checked pixel by pixel without a screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/String.h"
#include "platform/SysUtils.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

struct TPoint {
  int x = 0;
  int y = 0;
};

// Left and top inside, right and bottom outside, as Windows rectangles.
struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  TRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const TRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const TRect& o) const { return !(*this == o); }
};

// The common part; empty when the two do not meet.
TRect IntersectRect(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty one adds nothing.
TRect UnionRect(const TRect& a, const TRect& b);

// A colour as Windows stores it: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor ColorRgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr TColor clBlack = ColorRgb(0, 0, 0);
constexpr TColor clWhite = ColorRgb(255, 255, 255);
// The button-face colour of the default Windows 10/11 scheme.
constexpr TColor clBtnFace = ColorRgb(240, 240, 240);

// One premultiplied BGRA pixel as it lies in memory: 0xAARRGGBB.
using TPixel = uint32_t;
constexpr TPixel MakePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (static_cast<TPixel>(a) << 24) | (static_cast<TPixel>(r) << 16) |
         (static_cast<TPixel>(g) << 8) | static_cast<TPixel>(b);
}
constexpr uint8_t PixelA(TPixel p) { return static_cast<uint8_t>(p >> 24); }
constexpr uint8_t PixelR(TPixel p) { return static_cast<uint8_t>(p >> 16); }
constexpr uint8_t PixelG(TPixel p) { return static_cast<uint8_t>(p >> 8); }
constexpr uint8_t PixelB(TPixel p) { return static_cast<uint8_t>(p); }
constexpr TPixel ColorToPixel(TColor c) {
  return MakePixel(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

// x * y / 255 rounded to the nearest integer, for x, y in 0..255 (what
// Windows' MulDiv(x, y, 255) gives).
constexpr uint8_t MulDiv255(uint32_t x, uint32_t y) {
  const uint32_t t = x * y + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Pixels in memory the system shows from (Windows: a DIB section's bits),
// width * height of them, top row first. What keeps the memory is the
// backend's.
struct TSystemPixels {
  virtual ~TSystemPixels() = default;
  TPixel* bits = nullptr;
};

// Memory the system shows from for width x height pixels, so that a window
// whose layer they are is shown without a copy of them; callable from any
// thread. Null where there is no such memory (headless) or the system
// cannot make it.
std::shared_ptr<TSystemPixels> MakeSystemPixels(int width, int height);

// Premultiplied BGRA pixels, top row first: in pixels, or, where system is
// set, in the system's memory (pixels then stays empty).
struct TPixelBuffer {
  int width = 0;
  int height = 0;
  std::vector<TPixel> pixels;
  std::shared_ptr<TSystemPixels> system;

  TPixel* Row(int y) { return Origin() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const TPixel* Row(int y) const {
    return const_cast<TPixelBuffer*>(this)->Origin() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }

 private:
  TPixel* Origin() { return system ? system->bits : pixels.data(); }
};

class TCanvas;

// Something that can be drawn: a decoded PNG or a bitmap.
class TGraphic : public TObject {
 public:
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() <= 0 || Height() <= 0; }
  // Every pixel has alpha 255: drawing it is a plain copy.
  virtual bool Opaque() const = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
  // The pixels as they are drawn. Valid until the graphic changes.
  virtual const TPixelBuffer& Premultiplied() const = 0;
  // One pixel as drawn; 0 (transparent black) outside the graphic.
  TPixel DrawnPixel(int x, int y) const;
};

// A PNG that cannot be read or written. The message names libpng's reason.
class EPngError : public Exception {
  using Exception::Exception;
};

// Straight (not premultiplied) colour and alpha of one pixel.
struct TRgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const TRgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const TRgba& o) const { return !(*this == o); }
};

// A straight pixel premultiplied by its alpha, each channel rounded to the
// nearest (what the layered window and every blend expect).
constexpr TPixel PremultipliedPixel(TRgba p) {
  return p.a == 255 ? MakePixel(p.r, p.g, p.b)
                    : MakePixel(MulDiv255(p.r, p.a), MulDiv255(p.g, p.a), MulDiv255(p.b, p.a), p.a);
}

// How a PNG image keeps its pixels after decoding. Every sample is 8 bits:
// 16-bit samples keep their high byte, grey becomes RGB, and a single
// transparent colour (tRNS of a grey or RGB image) becomes an alpha channel.
enum class TPngFormat {
  RGB,      // three samples a pixel
  RGBA,     // three samples and alpha
  Palette,  // one palette index a pixel; the palette carries any alpha
};

enum class TPngTransparency {
  None,     // every pixel opaque
  Bit,      // a palette whose entries are fully opaque or fully transparent
  Partial,  // an alpha channel, or palette entries of partial alpha
};

// A decoded PNG image.
//
// Copies share their samples (and their drawn form) until one of them is
// changed: the launcher hands one decoded strip of 90 frames to several
// pictures of a button at every language switch, and copying megabytes each
// time cost more than the switch may take. A row pointer taken from a
// non-const Scanline belongs to this image only until the image is copied.
class TPngImage : public TGraphic {
 public:
  TPngImage() = default;
  // A blank image: every sample 0 (black; transparent for RGBA), palette
  // empty.
  TPngImage(TPngFormat format, int width, int height);
  TPngImage(const TPngImage& other);
  TPngImage& operator=(const TPngImage& other);
  TPngImage(TPngImage&&) noexcept = default;
  TPngImage& operator=(TPngImage&&) noexcept = default;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Opaque() const override { return TransparencyMode() == TPngTransparency::None; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TPngImage>(*this); }
  const TPixelBuffer& Premultiplied() const override;

  void Assign(const TPngImage& other) { *this = other; }

  // Decodes one PNG datastream from the stream's position; afterwards the
  // position is just past its IEND chunk. Raises EPngError for data that is
  // not a complete, valid PNG (or an image larger than 65535 pixels a side
  // or 64 Mi pixels), leaving this image unchanged.
  void LoadFromStream(TMemoryStream& stream);
  // The same from the start of bytes, which may run on past the IEND chunk
  // (no stream, so that threads can decode from one buffer at once).
  // Returns the length of the datastream.
  size_t LoadFromBytes(std::string_view bytes);
  // Writes the image as a PNG datastream (8 bits a sample) at the position.
  void SaveToStream(TMemoryStream& stream) const;

  TPngFormat Format() const { return format_; }
  // Bytes a pixel in Scanline: 3, 4 or 1.
  int BytesPerPixel() const;
  TPngTransparency TransparencyMode() const;
  bool HasAlphaChannel() const { return format_ == TPngFormat::RGBA; }

  // Row y: R, G, B (and A) samples, or palette indices. Changing the pixels
  // through a row obtained before the image was last drawn needs a fresh
  // call, which tells the image its drawn form is out of date.
  uint8_t* Scanline(int y);
  const uint8_t* Scanline(int y) const;

  const std::vector<TRgba>& Palette() const { return palette_; }
  void SetPalette(std::vector<TRgba> palette);

  // Any format; an index outside the palette reads as opaque black.
  TRgba Pixel(int x, int y) const;
  // RGB and RGBA images only (RGB ignores the alpha).
  void SetPixel(int x, int y, TRgba value);

  // RGBA drops its alpha channel, a palette its entries' alpha; the colour
  // samples stay as they are.
  void RemoveTransparency();
  // A palette image becomes RGBA (RGB when every entry is opaque); others
  // stay as they are.
  void ConvertToTrueColor();
  // Keeps the top-left width x height pixels (at most the current size).
  void Crop(int width, int height);

 private:
  void Changed() { premultiplied_.reset(); }
  size_t RowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(BytesPerPixel()); }
  const std::vector<uint8_t>& Samples() const;
  // The samples of this image alone, copied first while others share them.
  std::vector<uint8_t>& OwnSamples();

  int width_ = 0;
  int height_ = 0;
  TPngFormat format_ = TPngFormat::RGBA;
  std::shared_ptr<std::vector<uint8_t>> samples_;  // null: none
  std::vector<TRgba> palette_;
  // The drawn form, made on first use; null: not made yet.
  mutable std::shared_ptr<const TPixelBuffer> premultiplied_;
};

// A picture kept only in the form it is drawn in: premultiplied pixels that
// never change, shared by its copies. For artwork drawn whole and never
// read back (the window's skin), it is decoded straight into that form:
// one buffer of its size where a TPngImage that is drawn keeps two.
class TDrawnImage : public TGraphic {
 public:
  TDrawnImage() = default;

  int Width() const override { return pixels_ ? pixels_->width : 0; }
  int Height() const override { return pixels_ ? pixels_->height : 0; }
  bool Opaque() const override { return opaque_; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TDrawnImage>(*this); }
  const TPixelBuffer& Premultiplied() const override;

  // Decodes one PNG datastream from the start of bytes, as
  // TPngImage::LoadFromBytes reads it (every format, the same checks and
  // limits, EPngError leaving this image unchanged), into the pixels that
  // image would draw. Returns the length of the datastream.
  size_t LoadFromBytes(std::string_view bytes);

 private:
  std::shared_ptr<const TPixelBuffer> pixels_;  // null: empty
  bool opaque_ = false;                         // every pixel has alpha 255
};

enum class TFontQuality {
  fqDefault,      // whatever the system's setting gives
  fqClearType,    // sub-pixel smoothing (grey smoothing where the system has none)
  fqAntialiased,  // grey smoothing
};

// Character sets a font is asked for (the Windows values).
constexpr uint8_t ANSI_CHARSET_ID = 0;
constexpr uint8_t DEFAULT_CHARSET_ID = 1;

// A font as the labels ask for it. Height in pixels: negative is the
// character height (em size), positive the cell height (ascent + descent),
// as Windows' LOGFONT takes it. A family the system does not know falls back
// to the system's choice for that family name (Windows' font mapper); text
// is never dropped for a missing family.
struct TFont {
  String name = u"Tahoma";
  int height = -11;
  TColor color = clBlack;
  bool bold = false;
  TFontQuality quality = TFontQuality::fqDefault;
  uint8_t charset = DEFAULT_CHARSET_ID;

  bool operator==(const TFont& o) const {
    return name == o.name && height == o.height && color == o.color && bold == o.bold && quality == o.quality &&
           charset == o.charset;
  }
  bool operator!=(const TFont& o) const { return !(*this == o); }
};

// Size of a text drawn in a font: the advance width of the whole line and
// the font's cell height (ascent + descent), in pixels.
struct TTextExtent {
  int width = 0;
  int height = 0;
};

class TForm;

// Draws into a premultiplied pixel buffer, in coordinates relative to an
// origin and clipped to a rectangle of the buffer. A canvas over no buffer
// draws nothing.
class TCanvas {
 public:
  TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor color) { brushColor_ = color; }

  // Fills with the brush colour, opaque.
  void FillRect(const TRect& rect);
  // The graphic at its own size, alpha-blended (source over).
  void Draw(int x, int y, const TGraphic& graphic);
  // The graphic scaled to rect (nearest pixel), alpha-blended. An empty or
  // inverted rect draws nothing.
  void StretchDraw(const TRect& rect, const TGraphic& graphic);
  // Part source of the graphic to the same-sized rectangle at dest's
  // top-left: a plain copy, no blending. Parts outside the graphic are left
  // as they were.
  void CopyGraphicRect(const TRect& dest, const TGraphic& graphic, const TRect& source);
  // Part source of another canvas's buffer to dest, a plain copy, scaled
  // when the sizes differ (as SRCCOPY).
  void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

  // The font of TextOutAt and TextExtent.
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font) { font_ = font; }
  // One line of text with its cell's top-left corner at (x, y), in the
  // font's colour, over what is there: only the glyphs' pixels change (no
  // background box). Windows draws with GDI and the font's quality; the
  // pixels below the text must be opaque for sub-pixel smoothing to be
  // right, and the touched pixels come out opaque. Headless draws each
  // glyph that is not a space as a solid block of the font's colour, the
  // same size the measurement gives (see TextExtent), so layout can be
  // checked by pixels. Line breaks and '&' are drawn as they are. (Not
  // "TextOut": <windows.h> defines that name as a macro, which would rename
  // the member in the files that include it first.)
  void TextOutAt(int x, int y, StringView text);
  // What TextOutAt of text would cover. Windows: the system's measurement of
  // the font (GetTextExtentPoint32). Headless: a fixed metric, the same on
  // every machine: cell height |height| * 6 / 5 (rounded down) for negative
  // heights, height itself for positive ones; every character advances
  // (cell height + 1) / 2 pixels, bold ones one pixel more.
  TTextExtent TextExtent(StringView text) const;

  // The pixel at (x, y) of the canvas; 0 outside its buffer.
  TPixel Pixel(int x, int y) const;

  // Where the drawing goes. onDrawn, when set, is told each drawn rectangle
  // in buffer coordinates right after it was drawn.
  void Attach(TPixelBuffer* target, TPoint origin, const TRect& clip, bool opaque,
              std::function<void(const TRect&)> onDrawn = nullptr);
  void Detach() { Attach(nullptr, {}, {}, false); }
  bool Attached() const { return target_ != nullptr; }

 private:
  // rect (canvas coordinates) in buffer coordinates, clipped.
  TRect ToTarget(const TRect& rect) const;
  void Drawn(const TRect& area);

  TPixelBuffer* target_ = nullptr;
  TPoint origin_;
  TRect clip_;
  bool opaque_ = false;
  std::function<void(const TRect&)> onDrawn_;
  TColor brushColor_ = clWhite;
  TFont font_;
};

enum class TPixelFormat { pf24bit, pf32bit };

// Premultiplied BGRA pixels with a canvas. A 24-bit bitmap is opaque: every
// pixel keeps alpha 255 whatever is drawn into it.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);
  // Takes other's pixels without copying them; other is left empty.
  TBitmap(TBitmap&& other) noexcept;

  int Width() const override { return buffer_.width; }
  int Height() const override { return buffer_.height; }
  bool Opaque() const override { return pixelFormat_ == TPixelFormat::pf24bit; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TBitmap>(*this); }
  const TPixelBuffer& Premultiplied() const override { return buffer_; }

  TPixelFormat PixelFormat() const { return pixelFormat_; }
  void SetPixelFormat(TPixelFormat format);
  // Keeps the pixels where old and new size overlap; new pixels are black
  // (transparent black for 32 bits).
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, buffer_.height); }
  void SetHeight(int height) { SetSize(buffer_.width, height); }

  TPixel* ScanLine(int y) { return buffer_.Row(y); }
  const TPixel* ScanLine(int y) const { return buffer_.Row(y); }
  TPixel Pixel(int x, int y) const;

  TCanvas& Canvas();

  // From the next resize of a 32-bit bitmap on, its pixels are kept where
  // MakeSystemPixels puts them: memory the system hands out zeroed, so that
  // the pages no one draws on cost nothing. Copies keep pixels of their own.
  void KeepInSystemMemory() { systemMemory_ = true; }

 private:
  TPixelFormat pixelFormat_ = TPixelFormat::pf32bit;
  bool systemMemory_ = false;
  TPixelBuffer buffer_;
  TCanvas canvas_;
};

// Holds one graphic (or none) and tells its owner when it changes.
class TPicture : public TObject {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The held graphic; null when there is none.
  TGraphic* Graphic() const { return graphic_.get(); }
  // The graphic if it is a PNG image, else null.
  TPngImage* Png() const { return dynamic_cast<TPngImage*>(graphic_.get()); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }

  // Each of these copies what it is given and then raises OnChange.
  void Assign(const TPicture& source);
  void Assign(const TGraphic& source);
  void Clear();

  // Raised after every change, with this picture as sender.
  void SetOnChange(TNotifyEvent onChange) { onChange_ = std::move(onChange); }

 private:
  void Changed();

  std::unique_ptr<TGraphic> graphic_;
  TNotifyEvent onChange_;
};
