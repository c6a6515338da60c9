// The builder's memory between runs: for every published file, what its
// source looked like and what was published for it. It lets a rerun skip
// files whose size and modification time did not change, and keep the
// timestamp of files whose content did not change.
//
// Plain text, one record a line after the header line "launcher-site state 1":
//   kind TAB source-size TAB source-mtime TAB md5 TAB bz2-size TAB timestamp TAB path
// kind is F for a game file, S for the self entry (path is then its file
// name); source-mtime is in the file clock's ticks of the system that wrote
// it; timestamp is hexadecimal as in files.xml. Paths never hold tabs or line
// ends (the builder refuses control characters in names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "SiteFiles.h"

namespace site {

struct StateRecord {
  bool self = false;
  std::string path;
  uint64_t sourceSize = 0;
  int64_t sourceTime = 0;
  Md5 md5{};
  uint64_t bz2Size = 0;
  uint64_t timestamp = 0;
};

std::string FormatState(const std::vector<StateRecord>& records);

// Throws std::invalid_argument naming the first bad line.
std::vector<StateRecord> ParseState(std::string_view text);

// No file: no records. Raises SiteError(BadInput) for a file that is not a
// state file of this format, SiteError(IoFailure) when it cannot be read.
std::vector<StateRecord> ReadState(const std::filesystem::path& path);

}  // namespace site
