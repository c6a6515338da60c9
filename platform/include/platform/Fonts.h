// Fonts the program carries for itself.
#pragma once

#include <cstdint>
#include <string_view>

// Installs the font file in fontFile (a TrueType or OpenType file, or a
// TrueType collection holding several faces) for this process only: its
// families can then be named in TFont, other processes do not see them, and
// they stay installed until the process ends. The bytes are copied; the
// caller may free them. Returns the number of faces installed; 0 when the
// system refused the data (not a font). Windows: AddFontMemResourceEx.
// Headless: a file counts when it starts with a TrueType, OpenType or
// collection signature (a collection gives its stated number of faces); the
// bytes are recorded (Headless::TakeInstalledFonts).
//
// Install before text in the family is first measured or drawn: Wine keeps
// the stand-in it chose for a font (family, size, weight) asked for before
// its family existed.
uint32_t InstallPrivateFont(std::string_view fontFile);
