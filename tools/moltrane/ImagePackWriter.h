// Writing the launcher's image pack: the RCDATA resource from which the
// launcher's TPngPack loads its skin pictures.
//
// Layout of the resource (N + 20 bytes):
//   plain pack, N bytes:  the PNG datastreams back to back from byte 0, then
//                         one 12-byte entry per image in the same order:
//                         id (signed), reserved (the image's length here),
//                         offset of its datastream; little-endian 32-bit
//   stored form:          plain byte i XOR digest[i mod 20], then the
//                         digest, which is SHA-1 of the plain pack
//
// The launcher reads the index from the end backwards and stops at the entry
// of offset 0, so only the first image may start at 0: every image must be
// non-empty. Ids should be unique (the launcher finds the one stored last).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moltrane {

struct PackImage {
  int32_t id = 0;
  std::string png;  // one complete PNG datastream
};

// A list of images that cannot make a pack. The message says which image
// and why.
class ImagePackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The plain pack for images, stored in the given order. Throws
// ImagePackError when the list is empty, an image does not start with the
// PNG signature (which also rules out empty ones), two images share an id,
// or the pack would not fit 32-bit offsets.
std::string BuildPlainImagePack(const std::vector<PackImage>& images);

// The stored form of a plain pack: scrambled by its SHA-1 digest, followed
// by the digest.
std::string ScrambleImagePack(std::string_view plain);

// The resource bytes for images: ScrambleImagePack(BuildPlainImagePack(images)).
std::string BuildImagePack(const std::vector<PackImage>& images);

}  // namespace moltrane
