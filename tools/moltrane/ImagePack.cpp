#include "ImagePack.h"

#include <openssl/sha.h>

#include <cstdint>

namespace {

constexpr size_t kDigestSize = 20;
constexpr size_t kEntrySize = 12;

}  // namespace

std::string ImagePackProblem(std::string_view bytes) {
  if (bytes.size() < kDigestSize + kEntrySize) return "too short to be an image pack";
  const size_t plainSize = bytes.size() - kDigestSize;
  const auto* digest = reinterpret_cast<const unsigned char*>(bytes.data() + plainSize);
  std::string plain(bytes.substr(0, plainSize));
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>(static_cast<uint8_t>(plain[i]) ^ digest[i % kDigestSize]);
  }
  unsigned char computed[kDigestSize];
  SHA1(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), computed);
  if (std::string_view(reinterpret_cast<const char*>(computed), kDigestSize) !=
      std::string_view(reinterpret_cast<const char*>(digest), kDigestSize)) {
    return "not an image pack (its digest does not match its contents)";
  }
  // The launcher walks the index from the end back to the entry of the image
  // at byte 0; each entry must name the start of a PNG datastream.
  static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(plain[at + static_cast<size_t>(i)]);
    return v;
  };
  for (size_t entry = plainSize - kEntrySize;; entry -= kEntrySize) {
    const uint32_t offset = u32(entry + 8);
    if (offset > entry || entry - offset < 8 || plain.compare(offset, 8, kPngSignature, 8) != 0) {
      return "not an image pack (an index entry points at no PNG image)";
    }
    if (offset == 0) return {};
    if (entry < kEntrySize) return "not an image pack (its index has no entry for the first image)";
  }
}
