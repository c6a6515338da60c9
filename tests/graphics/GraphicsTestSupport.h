// Helpers of the graphics tests: images made in memory, the fixture packs,
// and letting a form draw what it was asked to.
#pragma once

#include <string>
#include <vector>

#include "platform/Forms.h"
#include "platform/Graphics.h"

// RCDATA ids of the fixture packs (make_pack_fixtures.py). Windows: compiled
// into the test program; headless: registered by InstallPackFixtures.
namespace fixture {
constexpr int kSkinPack = 1;
constexpr int kSingleImage = 2;
constexpr int kThreeEntries = 3;
constexpr int kDigestDamaged = 4;
constexpr int kPayloadDamaged = 5;
constexpr int kNoZeroOffset = 6;
constexpr int kShorterThanAnEntry = 7;
constexpr int kWalkPastTheStart = 8;
constexpr int kOffsetPastTheEnd = 10;
constexpr int kMissing = 99;
}  // namespace fixture

void InstallPackFixtures();

// A width x height image of one colour (RGB ignores the alpha).
TPngImage SolidPng(TPngFormat format, int width, int height, TRgba colour);
// A PNG datastream of image, and the image decoded from one.
std::string PngBytes(const TPngImage& image);
TPngImage DecodePng(const std::string& bytes);

// Every pixel of graphic as drawn, row after row, wherever they are kept.
std::vector<TPixel> DrawnPixels(const TGraphic& graphic);

// Runs what the window thread has waiting (a headless form's paint) and
// draws what is still invalid.
void Settle(TForm& form);

// Straight colour of a pixel of the form's composition (forms are opaque).
TRgba ScreenAt(const TForm& form, int x, int y);
