// Elsewhere than on Windows: our own resource writer.
#include <fstream>

#include "LauncherWriter.h"
#include "PeResources.h"

// The new image is built completely in memory before the file is opened, so an exception from the
// resource functions leaves nothing at path.
std::vector<std::string> WriteWithResources(const std::string& launcherImage,
                                            const std::vector<RcDataItem>& items,
                                            const std::filesystem::path& path) {
  std::vector<Resource> resources = ReadResources(launcherImage);
  for (const RcDataItem& item : items) SetRcData(resources, item.id, item.bytes);
  PeWriteNotes notes;
  const std::string image = WithResources(launcherImage, resources, &notes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  // Closing flushes the buffered bytes, so the test that follows also catches a write that fails
  // only at this point, such as on a full disk.
  out.close();
  if (!out) throw WriteError("cannot write " + path.u8string());
  std::vector<std::string> messages;
  if (notes.signatureRemoved)
    messages.push_back("the launcher's signature was removed; sign the written copy again");
  return messages;
}
