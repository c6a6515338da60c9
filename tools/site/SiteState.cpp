/*
 * Converts the builder's records to text and back, and loads them from disk. FormatState and
 * ParseState must agree on the header, the field order and the number bases, since a file written
 * by one is read by the other. ReadState adds the file handling: a missing file gives no records,
 * and a parse error becomes a SiteError that tells the user how to go on.
 */
#include "SiteState.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace site {

namespace {

constexpr std::string_view kHeader = "launcher-site state 1";
// A state file of a million files stays far below this.
constexpr uint64_t kMaxStateBytes = 1ull << 30;

// The whole field must be consumed, so "12x", an empty field and a number too large for T all
// fail.
template <class T>
bool ReadNumber(std::string_view text, T& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string FormatState(const std::vector<StateRecord>& records) {
  std::string out(kHeader);
  out += '\n';
  // A 64-bit value needs at most 16 hexadecimal digits. to_chars writes no terminator, so the text
  // is taken as the range from hex to end.
  char hex[17];
  for (const StateRecord& r : records) {
    char* const end = std::to_chars(hex, hex + sizeof hex, r.timestamp, 16).ptr;
    out += r.self ? 'S' : 'F';
    out += '\t' + std::to_string(r.sourceSize) + '\t' + std::to_string(r.sourceTime) + '\t' +
           HexDigest(r.md5) + '\t' + std::to_string(r.bz2Size) + '\t' + std::string(hex, end) + '\t' +
           r.path + '\n';
  }
  return out;
}

std::vector<StateRecord> ParseState(std::string_view text) {
  std::vector<StateRecord> records;
  size_t lineNumber = 0;
  bool sawHeader = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end takes all the remaining text, because npos + 1 would wrap to
    // 0 and the loop would not advance.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber;
    const auto bad = [&](const char* why) {
      return std::invalid_argument("line " + std::to_string(lineNumber) + ": " + why);
    };
    if (!sawHeader) {
      if (line != kHeader) throw bad("not a launcher-site state file of format 1");
      sawHeader = true;
      continue;
    }
    std::string_view fields[7];
    // Only the first six tabs separate fields, and whatever follows them is the path.
    for (size_t k = 0; k < 6; ++k) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) throw bad("too few fields");
      fields[k] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    fields[6] = line;
    StateRecord r;
    if (fields[0] != "F" && fields[0] != "S") throw bad("kind is neither F nor S");
    r.self = fields[0] == "S";
    if (!ReadNumber(fields[1], r.sourceSize, 10) || !ReadNumber(fields[2], r.sourceTime, 10) ||
        !ParseDigest(fields[3], r.md5) || !ReadNumber(fields[4], r.bz2Size, 10) ||
        !ReadNumber(fields[5], r.timestamp, 16)) {
      throw bad("malformed number or digest");
    }
    if (fields[6].empty()) throw bad("empty path");
    r.path = std::string(fields[6]);
    records.push_back(std::move(r));
  }
  // Text with the header alone is valid and gives no records, while text without any line is an
  // error.
  if (!sawHeader) throw std::invalid_argument("empty file");
  return records;
}

std::vector<StateRecord> ReadState(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Absence may be reported through ec as well, so that one code is let through to the exists test
  // below.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw SiteError(Status::IoFailure, "cannot read " + ShowPath(path) + ": " + ec.message());
  }
  if (!std::filesystem::exists(status)) return {};
  const std::string text = ReadSmallFile(path, kMaxStateBytes, Status::IoFailure);
  try {
    return ParseState(text);
  } catch (const std::invalid_argument& e) {
    throw SiteError(Status::BadInput,
                    ShowPath(path) + " " + e.what() +
                        "; delete it to publish every file afresh (all files get a new timestamp)");
  }
}

}  // namespace site
