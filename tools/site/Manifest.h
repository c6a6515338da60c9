// files.xml as the launcher reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SiteFiles.h"

namespace site {

struct ManifestEntry {
  std::string path;  // relative, backslash-separated UTF-8
  bool critical = false;
  bool once = false;
  uint64_t size = 0;       // bytes of the .bz2 stream
  Md5 md5{};               // of the plain file
  uint64_t timestamp = 0;  // publication in which the content last changed
};

// & < > " ' as entities; everything else unchanged (the builder has already
// refused control characters).
std::string XmlEscape(std::string_view text);

// The canonical text: declaration, <files>, the self element first when self
// is not null, one element per entry in the order given, LF line ends, no
// byte-order mark. Attributes in the order path, size, hash, timestamp, then
// once="once" for once-only entries; the self element has no timestamp.
std::string ManifestXml(const ManifestEntry* self, const std::vector<ManifestEntry>& entries);

}  // namespace site
