// Headless private fonts: checked by their signature and recorded.
#include "platform/Fonts.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Headless.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_fonts;

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// Faces the data holds by its header: 1 for a TrueType or OpenType file, the
// stated count for a collection, 0 for anything else.
uint32_t FacesOf(std::string_view bytes) {
  if (bytes.size() < 12) return 0;
  const uint32_t tag = BigEndian32(bytes, 0);
  if (tag == 0x00010000u || tag == 0x74727565u /* true */ || tag == 0x4F54544Fu /* OTTO */) return 1;
  if (tag == 0x74746366u /* ttcf */) {
    const uint32_t count = BigEndian32(bytes, 8);
    // Each face needs its 4-byte offset in the header.
    return count > 0 && count <= (bytes.size() - 12) / 4 ? count : 0;
  }
  return 0;
}

}  // namespace

uint32_t InstallPrivateFont(std::string_view fontFile) {
  const uint32_t faces = FacesOf(fontFile);
  if (faces == 0) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fonts.emplace_back(fontFile);
  return faces;
}

namespace Headless {

std::vector<std::string> TakeInstalledFonts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_fonts, {});
}

}  // namespace Headless
