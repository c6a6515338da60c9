// A chunk index as an update site (or anyone between it and the player) may
// serve it, whatever its bytes: the parser takes only the documented form,
// what it accepts describes a whole file chunk by chunk and part by part,
// and writing it out gives back the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ContentChunks.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ChunkIndex index;
  if (!ParseChunkIndex(text, index)) return 0;
  const bool withParts =
      text.substr(0, kChunkIndexFormatLine.size() + 1) == std::string(kChunkIndexFormatLine) + "\n";
  int64_t next = 0;
  for (const ChunkRef& chunk : index.chunks) {
    FUZZ_CHECK(chunk.offset == next);
    FUZZ_CHECK(chunk.length >= 1 && chunk.length <= static_cast<int64_t>(kChunkMaxSize));
    FUZZ_CHECK(chunk.parts.empty() != withParts);
    int64_t covered = 0;
    int64_t inStream = 0;
    for (const PartRef& part : chunk.parts) {
      FUZZ_CHECK(part.length >= 1 && part.length <= static_cast<int64_t>(kPartMaxSize));
      FUZZ_CHECK((part.packed == 0 && covered > 0) ||
                 (part.packed >= 14 && part.packed <= kPartStreamMaxSize));
      inStream = part.packed == 0 ? inStream + part.length : part.length;
      FUZZ_CHECK(inStream <= static_cast<int64_t>(kStreamMaxPlainSize));
      covered += part.length;
    }
    FUZZ_CHECK(!withParts || covered == chunk.length);
    next += chunk.length;
  }
  FUZZ_CHECK(next == index.size);
  // The form is strict, so it has one text per index (an index without
  // chunks is written in the first version's form, which has no parts).
  if (!index.chunks.empty()) FUZZ_CHECK(FormatChunkIndex(index) == text);
  ChunkIndex again;
  FUZZ_CHECK(ParseChunkIndex(FormatChunkIndex(index), again));
  FUZZ_CHECK(again.chunks == index.chunks && again.size == index.size && again.md5 == index.md5);
  return 0;
}
