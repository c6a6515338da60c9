// The manifest (files.xml), its entries and the path conversions of the
// update job.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "platform/Classes.h"
#include "platform/String.h"

using Md5Digest = std::array<uint8_t, 16>;

// One manifest entry.
struct File {
  File() = default;
  // hashText must be 32 hexadecimal digits; anything else is a programming
  // error here (manifest hashes pass ParseHash first) and raises an assertion.
  File(bool critical, bool once, String path, std::string_view hashText, int64_t size,
       uint64_t timestamp);

  bool critical = false;
  bool once = false;
  String path;                 // relative to the launcher's folder, backslash-separated
  Md5Digest hash{};            // of the plain content
  int64_t size = 0;            // bytes of the .bz2 form; 0 means nothing to fetch
  uint64_t timestamp = 0;      // bit pattern, compared as a double
};

// Timestamps are compared through their bit pattern read as an IEEE-754
// double: for 0..0x7FEFFFFFFFFFFFFF that orders like the integers.
double TimestampValue(uint64_t bits);
bool TimestampIsZero(uint64_t bits);
bool TimestampNewer(uint64_t a, uint64_t b);  // a > b

struct FileLess {
  bool operator()(const File& a, const File& b) const;
};

// Entries ordered by path without regard to case; of two equal paths the set
// keeps the first inserted.
using FileSet = std::set<File, FileLess>;

// Parses the manifest body from the stream's position; the stream is used up
// (it may be left empty: the parse can take its buffer). Returns false when the
// body is not an acceptable manifest (not well-formed, an element named
// "timestamp" anywhere, a path that is not a plain relative path). Raises
// "Invalid hash: <text>" for a bad digest and EConvertError for a bad
// timestamp.
bool ParseManifest(TMemoryStream& body, FileSet& files, File& self);

// Stores the 32 hexadecimal digits of text into file.hash; raises the
// invalid-hash Exception otherwise.
void ParseHash(File& file, std::string_view text);

// UTF-8 <-> UTF-16 path conversions through buffers of 4096 units (bytes)
// including the terminator. A result that fills its buffer shows the
// "Too long" warning and is cut to 4095 units (bytes); the caller goes on.
String Utf8ToPath(std::string_view utf8);
std::string PathToUtf8(const String& path);

// A path below the launcher's folder that names a file Windows can store:
// every name between separators ("\\" or "/") passes windows_names::CheckName,
// so no drive, colon, leading separator, ".", "..", device name, trailing dot
// or space, or character Windows refuses.
bool IsPlainRelativePath(StringView path);
