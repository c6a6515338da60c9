// Windows: the system's resource-update calls.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>

#include "LauncherWriter.h"
#include "PeResources.h"

namespace {

// An update handle that is discarded unless committed.
struct UpdateDiscarder {
  void operator()(HANDLE update) const { EndUpdateResourceW(update, TRUE); }
};
using UniqueUpdate = std::unique_ptr<std::remove_pointer_t<HANDLE>, UpdateDiscarder>;

[[noreturn]] void Fail(const std::string& what) {
  throw WriteError(what + " failed (system error " + std::to_string(GetLastError()) + ")");
}

// A type or name as the resource calls take it: an integer id in the
// pointer, or the text (which lives as long as the resource list).
LPCWSTR Key(const ResourceKey& key) {
  return key.isName ? reinterpret_cast<LPCWSTR>(key.name.c_str()) : MAKEINTRESOURCEW(key.id);
}

}  // namespace

std::vector<std::string> WriteWithResources(const std::string& launcherImage,
                                            const std::vector<RcDataItem>& items,
                                            const std::filesystem::path& path) {
  // The whole resource set is written anew, from the same reader as on other
  // systems: removing a single language with UpdateResourceW(..., NULL, 0)
  // leaves it in place under Wine, and a stale record in another language
  // must not survive.
  std::vector<Resource> resources = ReadResources(launcherImage);
  for (const RcDataItem& item : items) SetRcData(resources, item.id, item.bytes);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(launcherImage.data(), static_cast<std::streamsize>(launcherImage.size()));
    out.close();
    if (!out) throw WriteError("cannot write " + path.u8string());
  }
  UniqueUpdate update(BeginUpdateResourceW(path.c_str(), TRUE));
  if (!update) Fail("BeginUpdateResourceW");
  for (const Resource& r : resources) {
    if (!UpdateResourceW(update.get(), Key(r.type), Key(r.name), r.language, const_cast<char*>(r.data.data()),
                         static_cast<DWORD>(r.data.size()))) {
      Fail("UpdateResourceW");
    }
  }
  if (!EndUpdateResourceW(update.release(), FALSE)) Fail("EndUpdateResourceW");

  // Wine's EndUpdateResourceW leaves the old checksum in the header; a
  // stale non-zero checksum marks the image as damaged for those who check.
  std::string written;
  {
    std::ifstream in(path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw WriteError("cannot read back " + path.u8string());
  }
  if (StoredPeChecksum(written) != PeChecksum(written)) {
    UpdatePeChecksum(written);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    out.close();
    if (!out) throw WriteError("cannot write " + path.u8string());
  }
  return {};
}
