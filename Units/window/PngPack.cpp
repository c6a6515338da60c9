#include "PngPack.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t kDigestSize = SHA_DIGEST_LENGTH;  // 20
constexpr size_t kEntrySize = 12;
// The smallest well-formed resource: one index entry and the digest.
constexpr size_t kMinimumResource = kEntrySize + kDigestSize;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

PackEntry EntryAt(const std::vector<uint8_t>& plain, size_t position) {
  const uint8_t* p = plain.data() + position;
  return {static_cast<int32_t>(ReadLe32(p)), ReadLe32(p + 4), ReadLe32(p + 8)};
}

// A pack that cannot be used ends the launcher: there is no window to show
// without its artwork. Nothing is shown.
[[noreturn]] void Fail() { ExitProcessNow(1); }

}  // namespace

TPngPack::TPngPack(TResourceName name) : data(std::make_unique<TMemoryStream>()) { Load(name); }

TPngPack::~TPngPack() = default;

void TPngPack::Load(TResourceName name) {
  if (name.IsNull()) return;
  data->Clear();
  index.clear();
  decoded_.clear();
  drawnDecoded_.clear();

  const std::string_view resource = FindRcData(name.Id());
  if (resource.size() < kMinimumResource) Fail();
  const size_t size = resource.size() - kDigestSize;
  const auto* stored = reinterpret_cast<const uint8_t*>(resource.data());
  const uint8_t* digest = stored + size;

  std::vector<uint8_t> plain(stored, stored + size);
  for (size_t block = 0; block < size; block += kDigestSize) {
    const size_t end = std::min(size, block + kDigestSize);
    for (size_t i = block; i < end; ++i) plain[i] ^= digest[i - block];
  }

  std::array<uint8_t, kDigestSize> computed{};
  SHA1(plain.data(), plain.size(), computed.data());
  if (std::memcmp(computed.data(), digest, kDigestSize) != 0) Fail();

  // From the last entry backwards to the one for the image at byte 0. The
  // walk stops at the pack's start: an index without that entry is damaged.
  size_t position = size - kEntrySize;
  for (;;) {
    const PackEntry entry = EntryAt(plain, position);
    index.push_back(entry);
    if (entry.Offset == 0) break;
    if (position < kEntrySize) Fail();
    position -= kEntrySize;
  }

  // The unscrambled bytes become the pack's data as they are: a copy of
  // megabytes costs more than it seems on a fresh allocation.
  data->Assign(std::move(plain));
}

void TPngPack::GetImage(int32_t id, TPngImage& image) { image = Decoded(id, decoded_); }

void TPngPack::GetDrawnImage(int32_t id, TDrawnImage& image) { image = Decoded(id, drawnDecoded_); }

template <typename Image>
Image TPngPack::Decoded(int32_t id, std::map<int32_t, Image>& cache) {
  const auto it = std::find_if(index.begin(), index.end(), [id](const PackEntry& e) { return e.Id == id; });
  if (it == index.end()) throw Exception(IntToStr(id) + u" - no such image!");
  std::unique_lock<std::mutex> lock(decodeMutex_);
  decodeEnded_.wait(lock, [this, id] { return decoding_.count(id) == 0; });
  const auto known = cache.find(id);
  if (known != cache.end()) return known->second;
  decoding_.insert(id);
  lock.unlock();

  const std::string_view all(reinterpret_cast<const char*>(data->Memory()), static_cast<size_t>(data->Size()));
  Image made;
  try {
    made.LoadFromBytes(all.substr(std::min<size_t>(it->Offset, all.size())));
  } catch (...) {
    // Not kept: the next caller decodes it again and gets the same error.
    lock.lock();
    decoding_.erase(id);
    decodeEnded_.notify_all();
    throw;
  }
  lock.lock();
  decoding_.erase(id);
  decodeEnded_.notify_all();
  return cache.emplace(id, std::move(made)).first->second;
}
