#include "ImagePack.h"

#include <openssl/sha.h>

#include <cstdint>
#include <map>

#include "SkinImages.h"
#include "platform/Classes.h"
#include "platform/String.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t kDigestSize = 20;
constexpr size_t kEntrySize = 12;

// The unscrambled pack, or empty with why in problem.
std::string Unscramble(std::string_view bytes, std::string& problem) {
  if (bytes.size() < kDigestSize + kEntrySize) {
    problem = "too short to be an image pack";
    return {};
  }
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
    problem = "not an image pack (its digest does not match its contents)";
    return {};
  }
  return plain;
}

// Each id's image offset as the launcher finds it: the index walked from
// the end back to the entry of offset 0, the first entry of an id winning.
// Empty with why in problem for an index the launcher cannot walk.
std::map<int32_t, uint32_t> ReadIndex(const std::string& plain, std::string& problem) {
  // Each entry must name the start of a PNG datastream.
  static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(plain[at + static_cast<size_t>(i)]);
    return v;
  };
  std::map<int32_t, uint32_t> offsets;
  for (size_t entry = plain.size() - kEntrySize;; entry -= kEntrySize) {
    const uint32_t offset = u32(entry + 8);
    if (offset > entry || entry - offset < 8 || plain.compare(offset, 8, kPngSignature, 8) != 0) {
      problem = "not an image pack (an index entry points at no PNG image)";
      return {};
    }
    offsets.emplace(static_cast<int32_t>(u32(entry)), offset);
    if (offset == 0) return offsets;
    if (entry < kEntrySize) {
      problem = "not an image pack (its index has no entry for the first image)";
      return {};
    }
  }
}

}  // namespace

std::string ImagePackProblem(std::string_view bytes) {
  std::string problem;
  const std::string plain = Unscramble(bytes, problem);
  if (!problem.empty()) return problem;
  const std::map<int32_t, uint32_t> offsets = ReadIndex(plain, problem);
  if (!problem.empty()) return problem;

  // Decoded as the launcher decodes them: one PNG datastream from the
  // entry's offset.
  TMemoryStream stream;
  stream.Write(plain.data(), plain.size());
  const auto load = [&](int32_t id, TPngImage& image) {
    const auto it = offsets.find(id);
    if (it == offsets.end()) return false;
    stream.SetPosition(it->second);
    image.LoadFromStream(stream);
    return true;
  };
  std::string problems;
  for (const SkinImageIssue& issue : SkinImageProblems(load))
    problems += (problems.empty() ? "" : "\n  ") + issue.Text;
  // Pictures the window does not ask for must decode too: a later launcher
  // or a language routine may ask.
  for (const auto& [id, offset] : offsets) {
    if (FindSkinImageRule(id)) continue;
    TPngImage image;
    try {
      load(id, image);
    } catch (const Exception& e) {
      problems +=
          (problems.empty() ? "" : "\n  ") +
          ("id " + std::to_string(id) + ": does not decode as PNG (" + StringToUtf8(e.Message()) + ")");
    }
  }
  return problems;
}
