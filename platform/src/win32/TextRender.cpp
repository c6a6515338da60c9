// Text with GDI: the font made from TFont (kept in a small cache), measured
// with GetTextExtentPoint32 and drawn with ExtTextOut into a DIB section that
// holds the pixels below the text, so that smoothing blends with them.
#include "../graphics/TextRender.h"

#include <algorithm>
#include <list>
#include <memory>
#include <utility>

#include "platform/win32/Handles.h"
#include "PerThread.h"
#include "Text.h"

namespace {

BYTE QualityOf(TFontQuality quality) {
  switch (quality) {
    case TFontQuality::fqDefault: return DEFAULT_QUALITY;
    case TFontQuality::fqClearType: return CLEARTYPE_QUALITY;
    case TFontQuality::fqAntialiased: return ANTIALIASED_QUALITY;
  }
  return DEFAULT_QUALITY;
}

struct CachedFont {
  TFont font;
  Win32::UniqueFont handle;
};

// What a thread that draws text keeps: the fonts in use, most recently used
// first (the window thread draws all text and a handful of fonts covers a
// window, so the cache stays small), and a memory DC for measuring.
struct ThreadText {
  std::list<CachedFont> fonts;
  Win32::UniqueMemoryDc measuringDc{CreateCompatibleDC(nullptr)};
};

ThreadText& ThisThreadText() {
  static auto* perThread = new Win32::PerThread<ThreadText>;
  if (!perThread->Get()) perThread->Reset(std::make_unique<ThreadText>());
  return *perThread->Get();
}

std::list<CachedFont>& FontCache() { return ThisThreadText().fonts; }

HFONT FontFor(const TFont& font) {
  constexpr size_t kKept = 16;
  std::list<CachedFont>& cache = FontCache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->font == font) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().handle.get();
    }
  }
  LOGFONTW lf{};
  lf.lfHeight = font.height;
  lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = font.charset;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = QualityOf(font.quality);
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const size_t length = std::min<size_t>(font.name.size(), LF_FACESIZE - 1);
  std::copy(font.name.begin(), font.name.begin() + static_cast<std::ptrdiff_t>(length), lf.lfFaceName);
  Win32::UniqueFont handle(CreateFontIndirectW(&lf));
  if (!handle) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  cache.push_front({font, std::move(handle)});
  if (cache.size() > kKept) cache.pop_back();
  return cache.front().handle.get();
}

// A memory DC of the calling thread for measuring.
HDC MeasuringDc() { return ThisThreadText().measuringDc.get(); }

}  // namespace

namespace TextRender {

void ForgetFonts() { FontCache().clear(); }

TTextExtent Measure(const TFont& font, StringView text) {
  HDC dc = MeasuringDc();
  if (!dc) return {};
  const Win32::SelectedObject selected(dc, FontFor(font));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SIZE size{0, 0};
  if (!text.empty()) {
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &size);
  }
  return {static_cast<int>(size.cx), static_cast<int>(metrics.tmHeight)};
}

void Draw(TPixelBuffer& target, const TRect& clip, int x, int y, const TFont& font, StringView text) {
  const TRect area = IntersectRect(clip, {0, 0, target.width, target.height});
  if (area.IsEmpty() || text.empty()) return;
  Win32::DibSection dib;
  if (!dib.Create(area.Width(), area.Height())) return;
  const Win32::UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return;
  const Win32::SelectedObject bitmap(dc.get(), dib.get());
  const Win32::SelectedObject selectedFont(dc.get(), FontFor(font));
  for (int row = 0; row < area.Height(); ++row) {
    const TPixel* from = target.Row(area.top + row) + area.left;
    std::copy(from, from + area.Width(), dib.Row(row));
  }
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), font.color);
  SetTextAlign(dc.get(), TA_LEFT | TA_TOP | TA_NOUPDATECP);
  ExtTextOutW(dc.get(), x - area.left, y - area.top, 0, nullptr, reinterpret_cast<const wchar_t*>(text.data()),
              static_cast<UINT>(text.size()), nullptr);
  GdiFlush();
  // GDI leaves the alpha byte of the pixels it draws undefined (often 0):
  // a pixel it changed is opaque, the others stay as they were.
  for (int row = 0; row < area.Height(); ++row) {
    TPixel* to = target.Row(area.top + row) + area.left;
    const uint32_t* drawn = dib.Row(row);
    for (int col = 0; col < area.Width(); ++col) {
      if (drawn[col] != to[col]) to[col] = (drawn[col] & 0x00FFFFFFu) | 0xFF000000u;
    }
  }
}

}  // namespace TextRender
