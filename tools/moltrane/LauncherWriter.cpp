/*
 * Writes the launcher copy under a temporary name, reads it back to compare its resources with the
 * requested ones, and only then renames it to the final path. WriteWithResources does the
 * system-dependent writing; the rest is shared.
 */
#include "LauncherWriter.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "PeResources.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBack(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw WriteError("cannot read back " + path.u8string());
  return bytes;
}

// What was written is what the launcher will find: one entry per id, with
// exactly the given bytes.
void Verify(const fs::path& path, const std::vector<RcDataItem>& items) {
  const std::vector<Resource> written = ReadResources(ReadBack(path));
  for (const RcDataItem& item : items) {
    int found = 0;
    bool same = false;
    for (const Resource& r : written) {
      if (r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(item.id)) {
        ++found;
        same = r.data == item.bytes;
      }
    }
    // A second record of the same id, for instance in another language, makes the count 2 and is
    // refused too.
    if (found != 1 || !same) {
      throw WriteError("the written file does not hold RCDATA " + std::to_string(item.id) + " as given");
    }
  }
}

}  // namespace

std::vector<std::string> WriteLauncherCopy(const std::string& launcherImage,
                                           const std::vector<RcDataItem>& items, const fs::path& out) {
  fs::path temporary = out;
  temporary += ".moltrane-tmp";
  std::error_code ignored;
  // Clears what an interrupted run may have left, as WriteWithResources expects a path that does
  // not exist yet.
  fs::remove(temporary, ignored);
  try {
    std::vector<std::string> notes = WriteWithResources(launcherImage, items, temporary);
    Verify(temporary, items);
    std::error_code error;
    fs::rename(temporary, out, error);
    if (error) throw WriteError("cannot write " + out.u8string() + ": " + error.message());
    return notes;
  } catch (...) {
    // Any failure, the rename included, removes the temporary file and passes the exception on
    // unchanged.
    fs::remove(temporary, ignored);
    throw;
  }
}
