/*
 * Makes the inputs of the graphics tests and reads back what was drawn. Headless builds register
 * the pack files as RCDATA, so that step has to come before a pack is opened by id; elsewhere it
 * does nothing. Images travel to and from PNG bytes through a memory stream. A form's pixels are
 * read from its composition, so a test settles the form first to see its latest changes.
 */
#include "GraphicsTestSupport.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/WindowThread.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

void InstallPackFixtures() {
#ifndef _WIN32
  static std::once_flag once;
  std::call_once(once, [] {
    // kMissing is not in this list, so its id stays unregistered for the test that needs a missing
    // pack.
    for (int id : {fixture::kSkinPack, fixture::kSingleImage, fixture::kThreeEntries, fixture::kDigestDamaged,
                   fixture::kPayloadDamaged, fixture::kNoZeroOffset, fixture::kShorterThanAnEntry,
                   fixture::kWalkPastTheStart, fixture::kOffsetPastTheEnd}) {
      std::ifstream in(std::string(LAUNCHER_PACK_FIXTURES) + "/pack-" + std::to_string(id) + ".bin",
                       std::ios::binary);
      Headless::RegisterRcData(id, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  });
#endif
}

TPngImage SolidPng(TPngFormat format, int width, int height, TRgba colour) {
  TPngImage image(format, width, height);
  if (format == TPngFormat::Palette) {
    image.SetPalette({colour});
    return image;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, colour);
  }
  return image;
}

std::string PngBytes(const TPngImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TPngImage DecodePng(const std::string& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  // Writing leaves the position at the end; without going back to 0 the decoder would find nothing
  // to read.
  stream.SetPosition(0);
  TPngImage image;
  image.LoadFromStream(stream);
  return image;
}

void Settle(TForm& form) {
  WindowThread::ProcessPending();
  form.Update();
}

std::vector<TPixel> DrawnPixels(const TGraphic& graphic) {
  const TPixelBuffer& buffer = graphic.Premultiplied();
  std::vector<TPixel> pixels;
  for (int y = 0; y < buffer.height; ++y) {
    // Copied through Row() one row at a time, so the result does not depend on where or how the
    // buffer keeps its rows.
    pixels.insert(pixels.end(), buffer.Row(y), buffer.Row(y) + buffer.width);
  }
  return pixels;
}

TRgba ScreenAt(const TForm& form, int x, int y) {
  const TPixel p = form.Composition().Pixel(x, y);
  return {PixelR(p), PixelG(p), PixelB(p), PixelA(p)};
}
