// Text measuring and drawing: each backend has its own.
#pragma once

#include "platform/Graphics.h"

namespace TextRender {

TTextExtent Measure(const TFont& font, StringView text);

// Draws text with its cell's top-left corner at (x, y) of target (buffer
// coordinates), changing no pixel outside clip (inside target).
void Draw(TPixelBuffer& target, const TRect& clip, int x, int y, const TFont& font, StringView text);

// Drops the fonts made so far (Windows keeps them per thread): a family that
// was missing when a font was made may have been installed since.
void ForgetFonts();

}  // namespace TextRender
