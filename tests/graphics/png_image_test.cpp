// PNG images through libpng, bitmaps, canvases and pictures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/Graphics.h"

namespace {

// A small image of every stored format with distinct pixels.
TPngImage Sample(TPngFormat format) {
  TPngImage image(format, 3, 2);
  if (format == TPngFormat::Palette) {
    // The entries are opaque, half-transparent and fully transparent, so a palette's alpha is
    // tested along with its colours.
    image.SetPalette({{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {9, 8, 7, 255}});
    for (int y = 0; y < 2; ++y) {
      // The rows hold indices 0, 1, 2 and 1, 2, 3, so all four entries are used.
      for (int x = 0; x < 3; ++x) image.Scanline(y)[x] = static_cast<uint8_t>((x + y) % 4);
    }
    return image;
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Alpha runs from 0 to 201 and differs at every pixel; the RGB format has no place for it
      // and reads back 255.
      image.SetPixel(x, y, {static_cast<uint8_t>(10 + x), static_cast<uint8_t>(20 + y), 30,
                            static_cast<uint8_t>(100 * x + y)});
    }
  }
  return image;
}

TEST(PngImageTest, EveryFormatSurvivesEncodingAndDecoding) {
  for (TPngFormat format : {TPngFormat::RGB, TPngFormat::RGBA, TPngFormat::Palette}) {
    SCOPED_TRACE(static_cast<int>(format));
    const TPngImage original = Sample(format);
    const TPngImage decoded = DecodePng(PngBytes(original));
    ASSERT_EQ(decoded.Format(), format);
    ASSERT_EQ(decoded.Width(), 3);
    ASSERT_EQ(decoded.Height(), 2);
    for (int y = 0; y < 2; ++y) {
      // Pixel resolves palette indices to colours with alpha, so one comparison serves all three
      // formats.
      for (int x = 0; x < 3; ++x) EXPECT_EQ(decoded.Pixel(x, y), original.Pixel(x, y)) << x << "," << y;
    }
  }
}

TEST(PngImageTest, LoadingStopsRightAfterTheDatastream) {
  const std::string png = PngBytes(Sample(TPngFormat::RGB));
  TMemoryStream stream;
  stream.Write("lead", 4);
  stream.Write(png.data(), png.size());
  stream.Write("trailing bytes", 14);
  // The image starts at byte 4, behind other data. Loading must begin at the current position and
  // leave the stream at 4 plus the PNG's length, so that a reader can go on with what follows.
  stream.SetPosition(4);
  TPngImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(4 + png.size()));
  EXPECT_EQ(image.Pixel(2, 1), (TRgba{12, 21, 30, 255}));
}

// png with its IHDR's width and height replaced (and its CRC made right).
std::string WithSize(std::string png, uint32_t width, uint32_t height) {
  // A PNG has an 8-byte signature, then the IHDR chunk's length and type, 4 bytes each. Its width
  // is therefore at bytes 16-19 and its height at 20-23, high byte first: 70000 becomes 00 01 11
  // 70 in hexadecimal.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from byte 12,
  // with the result stored at byte 29. Without it the new sizes would be refused for the CRC and
  // not for the size.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

TEST(PngImageTest, DamagedDataRaisesThePngErrorAndKeepsTheImage) {
  const std::string good = PngBytes(Sample(TPngFormat::RGBA));
  std::string badCrc = good;
  badCrc[20] ^= 0x01;  // inside IHDR: its CRC no longer matches
  // The last 12 bytes of a PNG are its IEND chunk: length, type and CRC, with no data. Cutting
  // them off leaves the pixels complete but the datastream unfinished.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not a PNG", "GIF89a and then some"},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"without IEND", good.substr(0, good.size() - 12)},
      {"bad CRC", badCrc},
      // Headers whose size alone is refused, before anything is allocated.
      {"70000 wide", WithSize(good, 70000, 1)},
      {"65535 x 65535", WithSize(good, 65535, 65535)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The image starts with a known pixel, so a load that fails halfway and leaves part of its
    // work behind is noticed.
    TPngImage image = SolidPng(TPngFormat::RGB, 1, 1, {1, 2, 3, 255});
    TMemoryStream stream;
    stream.Write(c.second.data(), c.second.size());
    // Writing leaves the position at the end, where every case would look like the empty one.
    stream.SetPosition(0);
    EXPECT_THROW(image.LoadFromStream(stream), EPngError);
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Pixel(0, 0), (TRgba{1, 2, 3, 255}));
    // The same refusals where a picture is decoded straight into its drawn
    // form.
    TDrawnImage drawn;
    // The return value is the number of bytes used. This load also gives the drawn image a content
    // that the failing load must leave alone.
    ASSERT_EQ(drawn.LoadFromBytes(PngBytes(image)), PngBytes(image).size());
    EXPECT_THROW(drawn.LoadFromBytes(c.second), EPngError);
    EXPECT_EQ(drawn.Width(), 1);
    EXPECT_EQ(DrawnPixels(drawn), std::vector<TPixel>{MakePixel(1, 2, 3)});
  }
}

TEST(PngImageTest, PremultipliesWithRounding) {
  // At alpha 128 the samples become 200 * 128 / 255 = 100, 50 and 25. Alpha 0 clears the colour
  // altogether, and alpha 255 leaves it as it is.
  TPngImage image(TPngFormat::RGBA, 3, 1);
  image.SetPixel(0, 0, {200, 100, 50, 128});
  image.SetPixel(1, 0, {255, 255, 255, 0});
  image.SetPixel(2, 0, {1, 2, 3, 255});
  const TPixelBuffer& p = image.Premultiplied();
  EXPECT_EQ(p.pixels[0], MakePixel(100, 50, 25, 128));
  EXPECT_EQ(p.pixels[1], MakePixel(0, 0, 0, 0));
  EXPECT_EQ(p.pixels[2], MakePixel(1, 2, 3, 255));
  // A change through a row is drawn from then on.
  image.Scanline(0)[10] = 77;
  EXPECT_EQ(image.Premultiplied().pixels[2], MakePixel(1, 2, 77, 255));
}

TEST(PngImageTest, RemoveTransparencyConvertAndCrop) {
  TPngImage rgba = Sample(TPngFormat::RGBA);
  rgba.RemoveTransparency();
  EXPECT_EQ(rgba.Format(), TPngFormat::RGB);
  EXPECT_EQ(rgba.TransparencyMode(), TPngTransparency::None);
  // Only the alpha goes, from 101 to 255; the colour is neither blended nor premultiplied.
  EXPECT_EQ(rgba.Pixel(1, 1), (TRgba{11, 21, 30, 255}));

  TPngImage palette = Sample(TPngFormat::Palette);
  EXPECT_EQ(palette.TransparencyMode(), TPngTransparency::Partial);
  TPngImage truecolour = palette;
  truecolour.ConvertToTrueColor();
  EXPECT_EQ(truecolour.Format(), TPngFormat::RGBA);
  // Row 1 uses entries 1, 2 and 3, whose alphas are 128, 0 and 255, so the conversion must carry
  // the palette's alpha into the pixels.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(truecolour.Pixel(x, 1), palette.Pixel(x, 1));
  palette.RemoveTransparency();
  EXPECT_EQ(palette.TransparencyMode(), TPngTransparency::None);
  // Entry 2 was fully transparent, and its blue was still kept.
  EXPECT_EQ(palette.Pixel(2, 0), (TRgba{0, 0, 255, 255}));

  TPngImage cropped = Sample(TPngFormat::RGB);
  cropped.Crop(2, 1);
  ASSERT_EQ(cropped.Width(), 2);
  ASSERT_EQ(cropped.Height(), 1);
  EXPECT_EQ(cropped.Pixel(1, 0), (TRgba{11, 20, 30, 255}));
}

// A 24-bit bitmap of one opaque colour.
TBitmap Filled(int w, int h, TColor colour) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(w, h);
  bitmap.Canvas().SetBrushColor(colour);
  // The right and bottom edges of a rectangle are not part of it, so this covers exactly w x h
  // pixels.
  bitmap.Canvas().FillRect({0, 0, w, h});
  return bitmap;
}

TEST(CanvasTest, DrawBlendsAndCopyDoesNot) {
  TPngImage half = SolidPng(TPngFormat::RGBA, 2, 1, {200, 100, 0, 128});
  TBitmap blended = Filled(4, 1, clWhite);
  blended.Canvas().Draw(1, 0, half);
  // 200 * 128/255 + 255 * 127/255 = 100 + 127.
  EXPECT_EQ(blended.Pixel(0, 0), MakePixel(255, 255, 255));
  // Green is 50 + 127 = 177, and blue, where the image has 0, is the 127 that is left of the
  // white.
  EXPECT_EQ(blended.Pixel(1, 0), MakePixel(227, 177, 127));
  EXPECT_EQ(blended.Pixel(3, 0), MakePixel(255, 255, 255));

  TBitmap copied = Filled(4, 1, clWhite);
  copied.Canvas().CopyGraphicRect({1, 0, 3, 1}, half, {0, 0, 2, 1});
  // No blending, and a 24-bit bitmap stays opaque.
  EXPECT_EQ(copied.Pixel(1, 0), MakePixel(100, 50, 0, 255));
}

TEST(CanvasTest, StretchDrawPicksNearestPixelsAndClips) {
  TPngImage stripes(TPngFormat::RGB, 4, 1);
  for (int x = 0; x < 4; ++x) stripes.SetPixel(x, 0, {static_cast<uint8_t>(x * 50), 0, 0, 255});
  TBitmap target = Filled(10, 2, clBlack);
  // Squeezed by one pixel: 4 source columns onto 3.
  target.Canvas().StretchDraw({0, 0, 3, 2}, stripes);
  // The results match taking the source column under the middle of each target column: 0.5 * 4 /
  // 3, 1.5 * 4 / 3 and 2.5 * 4 / 3 fall in columns 0, 2 and 3, so column 1 is dropped.
  EXPECT_EQ(PixelR(target.Pixel(0, 0)), 0);
  EXPECT_EQ(PixelR(target.Pixel(1, 0)), 100);
  EXPECT_EQ(PixelR(target.Pixel(2, 0)), 150);
  EXPECT_EQ(PixelR(target.Pixel(2, 1)), 150);
  // Doubled, and cut at the bitmap's right edge.
  target.Canvas().StretchDraw({4, 0, 12, 1}, stripes);
  // The scale comes from the whole 8-column rectangle, not from the 6 columns that fit. Column 9
  // is the sixth, so it shows source column 2, red 100.
  EXPECT_EQ(PixelR(target.Pixel(4, 0)), 0);
  EXPECT_EQ(PixelR(target.Pixel(5, 0)), 0);
  EXPECT_EQ(PixelR(target.Pixel(6, 0)), 50);
  EXPECT_EQ(PixelR(target.Pixel(9, 0)), 100);
  // An inverted rectangle draws nothing.
  target.Canvas().StretchDraw({3, 1, 0, 2}, stripes);
  // Still the value of the first drawing, which covered row 1 as well.
  EXPECT_EQ(PixelR(target.Pixel(1, 1)), 100);
}

TEST(CanvasTest, ResizingKeepsTheOverlap) {
  TBitmap bitmap = Filled(2, 2, ColorRgb(1, 2, 3));
  // Loses a row and gains a column at once; the new column starts as opaque black.
  bitmap.SetSize(3, 1);
  EXPECT_EQ(bitmap.Pixel(1, 0), MakePixel(1, 2, 3));
  EXPECT_EQ(bitmap.Pixel(2, 0), MakePixel(0, 0, 0));
  // Setting the size it already has must not blank the pixels.
  bitmap.SetSize(3, 1);
  EXPECT_EQ(bitmap.Pixel(0, 0), MakePixel(1, 2, 3));
}

// A form's composition: kept in the system's memory where there is one
// (Windows), blank until drawn on, resized keeping the overlap, and copied
// into pixels of the copy's own.
TEST(CanvasTest, ABitmapInSystemMemoryBehavesAsAnyOther) {
  TBitmap bitmap;
  bitmap.KeepInSystemMemory();
  bitmap.SetSize(4, 3);
#ifdef _WIN32
  EXPECT_NE(bitmap.Premultiplied().system, nullptr);
#endif
  EXPECT_EQ(DrawnPixels(bitmap), std::vector<TPixel>(12, 0));
  bitmap.Canvas().SetBrushColor(ColorRgb(1, 2, 3));
  bitmap.Canvas().FillRect({1, 1, 3, 3});
  // From 4 x 3 to 3 x 4: the painted square at (1, 1) to (2, 2) lies in the overlap and survives,
  // while the new row 3 is blank.
  bitmap.SetSize(3, 4);
  EXPECT_EQ(bitmap.Pixel(2, 2), MakePixel(1, 2, 3));
  EXPECT_EQ(bitmap.Pixel(2, 3), 0u);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0u);

  // Copy construction and the assignment below are separate ways to copy, and both must give
  // pixels of their own. Painting on one bitmap afterwards may not show in the other.
  TBitmap copy = bitmap;
  EXPECT_EQ(copy.Premultiplied().system, nullptr);
  EXPECT_EQ(DrawnPixels(copy), DrawnPixels(bitmap));
  copy.Canvas().FillRect({0, 0, 3, 4});
  EXPECT_EQ(bitmap.Pixel(0, 0), 0u);
  TBitmap assigned;
  assigned = bitmap;
  bitmap.Canvas().SetBrushColor(ColorRgb(9, 9, 9));
  bitmap.Canvas().FillRect({0, 0, 3, 4});
  EXPECT_EQ(assigned.Pixel(2, 2), MakePixel(1, 2, 3));

  // A 24-bit bitmap's blank is opaque black, which zeroed memory is not.
  TBitmap opaque;
  opaque.KeepInSystemMemory();
  opaque.SetPixelFormat(TPixelFormat::pf24bit);
  opaque.SetSize(2, 1);
  EXPECT_EQ(opaque.Pixel(1, 0), MakePixel(0, 0, 0));
}

TEST(PictureTest, EveryChangeIsReportedWithThePictureAsSender) {
  TPicture picture;
  std::vector<TObject*> senders;
  picture.SetOnChange([&](TObject* sender) { senders.push_back(sender); });
  picture.Assign(SolidPng(TPngFormat::RGB, 2, 3, {}));
  EXPECT_EQ(picture.Width(), 2);
  ASSERT_NE(picture.Png(), nullptr);
  TPicture other;
  // An empty bitmap is still a graphic: the picture assigned from it is empty and has no PNG. Only
  // Clear leaves it without a graphic.
  other.Assign(TBitmap());
  picture.Assign(other);
  EXPECT_EQ(picture.Png(), nullptr);
  EXPECT_TRUE(picture.Empty());
  picture.Clear();
  EXPECT_EQ(picture.Graphic(), nullptr);
  // One report for each of the two assignments and the clearing. The second names the picture that
  // changed, not the one it was assigned from.
  EXPECT_EQ(senders, (std::vector<TObject*>{&picture, &picture, &picture}));
}

}  // namespace
