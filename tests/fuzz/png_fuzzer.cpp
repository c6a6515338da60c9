// PNG decoding through the platform, on any datastream: an image comes out,
// or the PNG error leaves the image as it was; a decode straight into the
// drawn form gives the same outcome and the same pixels. A decoded image is written
// and read back unchanged, and the read position rests inside the data.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.Write(data, size);
  stream.SetPosition(0);

  TPngImage image(TPngFormat::RGB, 3, 2);
  // The skin's way: straight into the drawn form, which must agree with the
  // decoded image's in every outcome.
  TDrawnImage straight;
  size_t straightLength = 0;
  bool straightFailed = false;
  try {
    straightLength = straight.LoadFromBytes({reinterpret_cast<const char*>(data), size});
  } catch (const EPngError&) {
    straightFailed = true;
    FUZZ_CHECK(straight.Empty());
  }
  try {
    image.LoadFromStream(stream);
  } catch (const EPngError&) {
    FUZZ_CHECK(image.Width() == 3 && image.Height() == 2 && image.Format() == TPngFormat::RGB);
    FUZZ_CHECK(straightFailed);
    return 0;
  }
  FUZZ_CHECK(!straightFailed);
  FUZZ_CHECK(straightLength == static_cast<size_t>(stream.Position()));
  FUZZ_CHECK(stream.Position() > 0 && stream.Position() <= stream.Size());
  FUZZ_CHECK(image.Width() > 0 && image.Height() > 0);
  // What the window does with a picture: its drawn form.
  const TPixelBuffer& drawn = image.Premultiplied();
  FUZZ_CHECK(drawn.width == image.Width() && drawn.height == image.Height());
  FUZZ_CHECK(drawn.pixels.size() == static_cast<size_t>(image.Width()) * static_cast<size_t>(image.Height()));
  FUZZ_CHECK(straight.Premultiplied().width == drawn.width &&
             straight.Premultiplied().height == drawn.height);
  FUZZ_CHECK(straight.Premultiplied().pixels == drawn.pixels);

  TMemoryStream written;
  image.SaveToStream(written);
  written.SetPosition(0);
  TPngImage again;
  again.LoadFromStream(written);
  FUZZ_CHECK(again.Width() == image.Width() && again.Height() == image.Height());
  FUZZ_CHECK(again.Format() == image.Format());
  FUZZ_CHECK(again.Palette() == image.Palette());
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) FUZZ_CHECK(again.Pixel(x, y) == image.Pixel(x, y));
  }
  return 0;
}
