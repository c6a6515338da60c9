// Writing a launcher copy with resources set: the system's resource-update
// calls on Windows, our own PE resource writer elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct RcDataItem {
  uint16_t id;
  std::string bytes;
};

// A failure to write the copy; the message says what and why.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes launcherImage (the bytes of a PE file that ReadResources accepted),
// with each item set as the one RCDATA resource of its id (in the neutral
// language, every other language of that id removed), to out. The file is
// written beside out under a temporary name and renamed over out only when
// it holds exactly the given resources, so a failure leaves no half-written
// launcher. Returns notes for the user (a removed signature). Throws
// WriteError, or PeError for an image the writer cannot handle.
std::vector<std::string> WriteLauncherCopy(const std::string& launcherImage,
                                           const std::vector<RcDataItem>& items,
                                           const std::filesystem::path& out);

// The step that differs between systems: writes the image with the items set
// to path, which does not exist yet.
std::vector<std::string> WriteWithResources(const std::string& launcherImage,
                                            const std::vector<RcDataItem>& items,
                                            const std::filesystem::path& path);
