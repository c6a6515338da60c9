// The image pack loader on any plain pack, stored as Moltrane stores it
// (scrambled by its SHA-1 digest, the digest after it): the index is read
// from the end to the entry of offset 0 and every image it names is decoded
// or refused with the PNG error; ids not in the index raise their own error.
//
// A pack the launcher cannot use ends the process by design (there is no
// window without its artwork), and the platform has no way to make that exit
// return. So the target gives the loader only packs it keeps: at least one
// index entry, and an entry of offset 0 within the backward walk. Everything
// else about the pack (the images, offsets anywhere, ids) is the fuzzer's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "PngPack.h"
#include "moltrane/ImagePackWriter.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t kEntrySize = 12;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// True when the backward walk from the last entry meets an entry of offset 0
// before it would pass the pack's start.
bool LoaderKeeps(const uint8_t* plain, size_t size) {
  if (size < kEntrySize) return false;
  for (size_t at = size - kEntrySize;; at -= kEntrySize) {
    if (Le32(plain + at + 8) == 0) return true;
    if (at < kEntrySize) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!LoaderKeeps(data, size)) return -1;  // not worth keeping in the corpus
  const std::string_view plain(reinterpret_cast<const char*>(data), size);
  Headless::RegisterRcData(kImagePackResourceId, moltrane::ScrambleImagePack(plain));

  TPngPack pack(kImagePackResourceId);
  FUZZ_CHECK(pack.Data().Size() == static_cast<int64_t>(size));
  FUZZ_CHECK(std::memcmp(pack.Data().Memory(), data, size) == 0);
  const std::vector<PackEntry> index = pack.Index();
  FUZZ_CHECK(!index.empty());
  FUZZ_CHECK(index.back().Offset == 0);
  FUZZ_CHECK(index.size() * kEntrySize <= size);

  for (const PackEntry& entry : index) {
    TPngImage image;
    try {
      pack.GetImage(entry.Id, image);
      FUZZ_CHECK(image.Width() > 0 && image.Height() > 0);
    } catch (const EPngError&) {
      FUZZ_CHECK(image.Width() == 0);  // unchanged
    }
  }

  // An id that is not there raises its own error and leaves the image alone.
  std::set<int32_t> ids;
  for (const PackEntry& entry : index) ids.insert(entry.Id);
  int32_t missing = 0;
  while (ids.count(missing) != 0) ++missing;
  TPngImage untouched(TPngFormat::RGB, 1, 1);
  try {
    pack.GetImage(missing, untouched);
    FUZZ_CHECK(false);
  } catch (const EPngError&) {
    FUZZ_CHECK(false);
  } catch (const Exception& e) {
    FUZZ_CHECK(e.Message() == IntToStr(missing) + u" - no such image!");
  }
  FUZZ_CHECK(untouched.Width() == 1);

  // Loading again gives the same pack.
  pack.Load(kImagePackResourceId);
  FUZZ_CHECK(pack.Index().size() == index.size());
  ForgetMessageBoxes();
  return 0;
}
