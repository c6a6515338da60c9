/*
 * Keeps bytes in one growing vector with a single position shared by reading and writing, so a
 * Read after a Write starts where that write ended.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Classes.h"

void TMemoryStream::Write(const void* data, size_t count) {
  const auto at = static_cast<size_t>(position_);
  // A position past the end grows the vector too, and resize fills the gap with zeros.
  if (at + count > bytes_.size()) bytes_.resize(at + count);
  if (count != 0) std::memcpy(bytes_.data() + at, data, count);
  position_ += static_cast<int64_t>(count);
}

size_t TMemoryStream::Read(void* data, size_t count) {
  // A position past the end is pulled back to the end, so the read returns 0.
  const auto at = static_cast<size_t>(std::min<int64_t>(position_, Size()));
  const size_t n = std::min(count, bytes_.size() - at);
  if (n != 0) std::memcpy(data, bytes_.data() + at, n);
  position_ = static_cast<int64_t>(at + n);
  return n;
}

void TMemoryStream::Assign(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  position_ = 0;
}

void TMemoryStream::Clear() {
  bytes_.clear();
  position_ = 0;
}

std::string_view TMemoryStream::Remaining() const {
  const auto at = static_cast<size_t>(std::clamp<int64_t>(position_, 0, Size()));
  return {reinterpret_cast<const char*>(bytes_.data()) + at, bytes_.size() - at};
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
  position_ = 0;
  return std::exchange(bytes_, {});
}
