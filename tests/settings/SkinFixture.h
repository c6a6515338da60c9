// Skin pictures for pack tests, made with the platform's PNG writer: every
// picture the window takes from the pack, at the size the window wants.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "moltrane/ImagePackWriter.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"

namespace skin_fixture {

// One PNG datastream of the format and size; pixel (0, 0) carries mark in its
// red sample (or palette entry 1 for palette images), the rest is 0.
inline std::string Png(TPngFormat format, int width, int height, uint8_t mark = 7) {
  TPngImage image(format, width, height);
  if (format == TPngFormat::Palette) {
    image.SetPalette({{0, 0, 0, 255}, {mark, 2, 3, 255}});
    image.Scanline(0)[0] = 1;
  } else {
    image.SetPixel(0, 0, {mark, 2, 3, 255});
  }
  TMemoryStream stream;
  image.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

struct Picture {
  int32_t id;
  int width;
  int height;
};

// What the window asks the pack for, written out here as the window's own
// layout gives it (not taken from the table under test).
inline const Picture kWindowPictures[] = {
    {-1, 950, 800}, {50, 25, 17},  {51, 25, 17},   {52, 26, 26},   {53, 26, 26},   {54, 26, 26},
    {55, 24, 17},   {56, 24, 17},  {57, 104, 99},  {58, 104, 99},  {59, 104, 99},  {152, 26, 26},
    {153, 26, 26},  {154, 26, 26}, {157, 104, 99}, {158, 104, 99}, {159, 104, 99},
};

// A complete set: the skin in RGBA, SwitchBtn_EN normal as a palette image,
// English Start normal as a 90-frame RGBA strip, the rest RGB. Each picture's
// mark is its id's low byte.
inline std::map<int32_t, std::string> CompleteSet() {
  std::map<int32_t, std::string> set;
  for (const Picture& p : kWindowPictures) {
    const auto mark = static_cast<uint8_t>(p.id & 0xFF);
    if (p.id == -1) {
      set[p.id] = Png(TPngFormat::RGBA, p.width, p.height, mark);
    } else if (p.id == 50) {
      set[p.id] = Png(TPngFormat::Palette, p.width, p.height, mark);
    } else if (p.id == 58) {
      set[p.id] = Png(TPngFormat::RGBA, p.width, p.height * 90, mark);
    } else {
      set[p.id] = Png(TPngFormat::RGB, p.width, p.height, mark);
    }
  }
  return set;
}

inline std::string PackOf(const std::map<int32_t, std::string>& set) {
  std::vector<moltrane::PackImage> images;
  for (const auto& [id, png] : set) images.push_back({id, png});
  return moltrane::BuildImagePack(images);
}

}  // namespace skin_fixture
