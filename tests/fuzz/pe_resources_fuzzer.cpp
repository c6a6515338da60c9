// Moltrane's PE resource reader on any file an operator may hand it: the
// resources are read or the file is refused with PeError, never read past
// its end. When they are read, writing a settings record into the image
// gives an image whose resources read back: the new record once, in the
// neutral language, and every other resource as it was (one of each type,
// name and language); its checksum is the one stored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "PeResources.h"

namespace {

using Flat = std::tuple<bool, uint16_t, std::u16string, bool, uint16_t, std::u16string, uint16_t, uint32_t,
                        std::string>;

Flat Flatten(const Resource& r) {
  return {r.type.isName, r.type.id, r.type.name, r.name.isName, r.name.id, r.name.name,
          r.language,    r.codePage, r.data};
}

// The resources without regard to their order (the writer groups and sorts
// them as the loader's search needs). A directory may list one type, name
// and language more than once; the writer keeps the first of them, as the
// loader can only ever find one.
std::vector<Flat> Sorted(const std::vector<Resource>& resources) {
  std::vector<Flat> flat;
  for (const Resource& r : resources) {
    const bool known = std::any_of(flat.begin(), flat.end(), [&](const Flat& f) {
      return std::get<0>(f) == r.type.isName && std::get<1>(f) == r.type.id && std::get<2>(f) == r.type.name &&
             std::get<3>(f) == r.name.isName && std::get<4>(f) == r.name.id && std::get<5>(f) == r.name.name &&
             std::get<6>(f) == r.language;
    });
    if (!known) flat.push_back(Flatten(r));
  }
  std::sort(flat.begin(), flat.end());
  return flat;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  std::vector<Resource> resources;
  try {
    resources = ReadResources(image);
  } catch (const PeError&) {
    return 0;
  }
  (void)PeChecksum(image);  // headers that read compute a checksum

  constexpr uint16_t kRecordId = 64832;
  const std::string record = "settings record";
  std::vector<Resource> wanted = resources;
  SetRcData(wanted, kRecordId, record);
  FUZZ_CHECK(RcDataLanguages(wanted, kRecordId) == std::vector<uint16_t>{kLangNeutral});

  std::string written;
  try {
    written = WithResources(image, wanted);
  } catch (const PeError&) {
    return 0;  // no room, or no slot for the directory
  }
  std::vector<Resource> readBack;
  try {
    readBack = ReadResources(written);
  } catch (const PeError& e) {
    FuzzCheckFailed(e.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(Sorted(readBack) == Sorted(wanted));
  FUZZ_CHECK(StoredPeChecksum(written) == PeChecksum(written));
  return 0;
}
