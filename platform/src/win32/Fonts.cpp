// Private fonts through AddFontMemResourceEx.
#include "platform/Fonts.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "../graphics/TextRender.h"

uint32_t InstallPrivateFont(std::string_view fontFile) {
  if (fontFile.empty() || fontFile.size() > 0xFFFFFFFFu) return 0;
  DWORD faces = 0;
  // The system copies the data. The handle is dropped on purpose: the fonts
  // stay installed until the process ends.
  const HANDLE installed = AddFontMemResourceEx(const_cast<char*>(fontFile.data()),
                                                static_cast<DWORD>(fontFile.size()), nullptr, &faces);
  if (!installed) return 0;
  // A label measured before the family existed holds a font mapped to a
  // stand-in; the next one must be made anew.
  TextRender::ForgetFonts();
  return static_cast<uint32_t>(faces);
}
