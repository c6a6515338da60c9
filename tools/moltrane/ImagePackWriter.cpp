/*
 * Turns a list of PNG images into the bytes of the launcher's image pack resource. BuildImagePack
 * chains two steps: the first checks the images and lays out data and index, the second hashes
 * that result and scrambles it. Neither keeps state between calls, and a rejected list throws
 * before any output is built.
 */
#include "moltrane/ImagePackWriter.h"

#include <openssl/sha.h>

#include <cstring>
#include <limits>
#include <set>

namespace moltrane {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kPngSignatureSize = 8;
constexpr size_t kEntrySize = 12;

void AppendLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string BuildPlainImagePack(const std::vector<PackImage>& images) {
  if (images.empty()) throw ImagePackError("an image pack needs at least one image");
  std::set<int32_t> ids;
  uint64_t total = 0;
  for (const PackImage& image : images) {
    const std::string which = "image " + std::to_string(image.id);
    if (image.png.size() < kPngSignatureSize || std::memcmp(image.png.data(), kPngSignature, kPngSignatureSize) != 0) {
      throw ImagePackError(which + " is not a PNG datastream");
    }
    if (!ids.insert(image.id).second) throw ImagePackError(which + " is given twice");
    total += image.png.size();
  }
  // Every offset and length must fit 32 bits, and so must the last offset
  // the launcher could read.
  if (total + kEntrySize * images.size() > std::numeric_limits<uint32_t>::max()) {
    throw ImagePackError("the images are too large for one pack (4 GiB)");
  }

  std::string plain;
  plain.reserve(static_cast<size_t>(total) + kEntrySize * images.size());
  for (const PackImage& image : images) plain += image.png;
  // Runs through the images in the order their data was appended. Lengths of 100 and 50 give
  // offsets 0 and 100, with the index starting at byte 150.
  uint32_t offset = 0;
  for (const PackImage& image : images) {
    const auto length = static_cast<uint32_t>(image.png.size());
    AppendLe32(plain, static_cast<uint32_t>(image.id));
    AppendLe32(plain, length);
    AppendLe32(plain, offset);
    offset += length;
  }
  return plain;
}

std::string ScrambleImagePack(std::string_view plain) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  std::string stored(plain);
  // XOR undoes itself, so a reader gets the plain bytes back by repeating this with the appended
  // digest.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(stored[i] ^ digest[i % SHA_DIGEST_LENGTH]);
  stored.append(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
  return stored;
}

std::string BuildImagePack(const std::vector<PackImage>& images) {
  return ScrambleImagePack(BuildPlainImagePack(images));
}

}  // namespace moltrane
