// Headless text: a fixed metric, the same on every machine, and glyphs drawn
// as solid blocks, so that layout and alignment can be checked by pixels.
#include <algorithm>

#include "../graphics/TextRender.h"

namespace {

int CellHeight(const TFont& font) { return font.height < 0 ? -font.height * 6 / 5 : font.height; }

int Advance(const TFont& font) { return (CellHeight(font) + 1) / 2 + (font.bold ? 1 : 0); }

}  // namespace

namespace TextRender {

TTextExtent Measure(const TFont& font, StringView text) {
  return {Advance(font) * static_cast<int>(text.size()), CellHeight(font)};
}

void Draw(TPixelBuffer& target, const TRect& clip, int x, int y, const TFont& font, StringView text) {
  const int advance = Advance(font);
  const int cell = CellHeight(font);
  const TPixel colour = ColorToPixel(font.color);
  // A glyph is its advance less a one-pixel gap on the right, from a fifth
  // of the cell below the top to the cell's bottom (where descenders end).
  const int glyphTop = y + cell / 5;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u' ') continue;
    const int left = x + static_cast<int>(i) * advance;
    const TRect glyph = IntersectRect({left, glyphTop, left + std::max(advance - 1, 1), y + cell}, clip);
    for (int row = glyph.top; row < glyph.bottom; ++row) {
      std::fill(target.Row(row) + glyph.left, target.Row(row) + glyph.right, colour);
    }
  }
}

}  // namespace TextRender

namespace TextRender {

void ForgetFonts() {}

}  // namespace TextRender
