#include "file_utils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "WindowsNames.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kUnit = "Units\\file_utils";
constexpr size_t kPathBufferUnits = 4096;

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The value of each byte as a hexadecimal digit of either case, -1 for any
// other byte: a manifest has a digest and a timestamp per entry to read.
constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> values{};
  for (int8_t& v : values) v = -1;
  for (int d = 0; d < 10; ++d) values[static_cast<size_t>('0' + d)] = static_cast<int8_t>(d);
  for (int d = 0; d < 6; ++d) {
    values[static_cast<size_t>('a' + d)] = static_cast<int8_t>(10 + d);
    values[static_cast<size_t>('A' + d)] = static_cast<int8_t>(10 + d);
  }
  return values;
}();

int HexDigitValue(char c) { return kHexDigitValues[static_cast<uint8_t>(c)]; }

[[noreturn]] void RaiseInvalidHash(std::string_view text) {
  throw Exception(u"Invalid hash: " + AnsiToString(text));
}

void ShowTooLong(const String& shown) {
  MessageBoxNoOwner(u"Too long: \"" + shown + u"\"", u"Warning", MsgIcon::Warning);
}

void ReadDigest(Md5Digest& digest, std::string_view text) {
  if (text.size() != 32) RaiseInvalidHash(text);
  for (size_t k = 0; k < 16; ++k) {
    const int hi = HexDigitValue(text[2 * k]);
    const int lo = HexDigitValue(text[2 * k + 1]);
    if (hi < 0 || lo < 0) RaiseInvalidHash(text);
    digest[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

// Cuts a converted path to what a buffer of kPathBufferUnits holds with its
// terminator; true when it had to.
bool CutToPathBuffer(String& path) {
  if (path.size() + 1 < kPathBufferUnits) return false;
  path.resize(kPathBufferUnits - 1);
  return true;
}

// Timestamps are hexadecimal digits only; the conversion sees them behind a
// "0x" prefix, so a sign, spaces or a prefix of their own are errors.
uint64_t ReadTimestamp(std::string_view text) {
  uint64_t value = 0;
  bool valid = !text.empty() && text.size() <= 64;
  for (size_t i = 0; valid && i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    valid = digit >= 0 && (value >> 60) == 0;
    if (valid) value = value << 4 | static_cast<uint64_t>(digit);
  }
  // Anything else gets the conversion's own verdict and error message.
  if (!valid) value = static_cast<uint64_t>(StrToInt64(u"0x" + AnsiToString(text)));
  return value;
}

// The body as the XML parser sees it: read as lines of text (a byte-order mark
// picks the encoding, otherwise the ANSI code page), each line turned back
// into ANSI and ended with LF. The parser works in this buffer and changes
// it; text starts at start.
std::vector<uint8_t> ManifestText(TMemoryStream& body, size_t& start) {
  start = 0;
  const std::string_view bytes = body.Remaining();
  const bool hasMark = bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" ||
                       bytes.substr(0, 2) == "\xFE\xFF";
  if (!hasMark && AnsiRoundTripsAllBytes()) {
    // Decoding and re-encoding give the same bytes back: only the line ends
    // change. This is the common case and keeps large manifests cheap.
    if (bytes.find('\r') == std::string_view::npos) {
      // LF line ends only (what a site tool on Linux writes): the lines are
      // the bytes themselves, so the body's own buffer is parsed, without a
      // copy of megabytes. The LF that would end an unended last line is
      // left out: after the last character it can only be part of text
      // outside the root or of a document that is not well-formed either way.
      start = static_cast<size_t>(body.Position());
      return body.TakeBytes();
    }
    body.SetPosition(body.Size());
    std::vector<uint8_t> text;
    text.reserve(bytes.size() + 1);
    size_t from = 0;
    while (from < bytes.size()) {
      // One pass over the bytes: string_view::find_first_of would look each
      // byte up in the set of two with a call of its own.
      size_t end = from;
      while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
      text.insert(text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end));
      text.push_back('\n');
      if (end < bytes.size() && bytes[end] == '\r') ++end;
      if (end < bytes.size() && bytes[end] == '\n') ++end;
      from = end;
    }
    return text;
  }
  TStringList lines;
  lines.LoadFromStream(body);
  std::vector<uint8_t> text;
  for (const String& line : lines) {
    const std::string ansi = StringToAnsi(line);
    text.insert(text.end(), ansi.begin(), ansi.end());
    text.push_back('\n');
  }
  return text;
}

}  // namespace

File::File(bool critical_, bool once_, String path_, std::string_view hashText, int64_t size_,
           uint64_t timestamp_)
    : critical(critical_), once(once_), path(std::move(path_)), size(size_), timestamp(timestamp_) {
  ASSERT_UNIT(hashText.size() == 32, kUnit, 19);
  for (size_t k = 0; k < 16; ++k) {
    const char hi = LowerAscii(hashText[2 * k]);
    const char lo = LowerAscii(hashText[2 * k + 1]);
    ASSERT_UNIT((lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f'), kUnit, 20);
    ASSERT_UNIT((hi >= '0' && hi <= '9') || (hi >= 'a' && hi <= 'f'), kUnit, 21);
    hash[k] = static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo));
  }
}

double TimestampValue(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool TimestampIsZero(uint64_t bits) { return TimestampValue(bits) == 0.0; }

bool TimestampNewer(uint64_t a, uint64_t b) { return TimestampValue(a) > TimestampValue(b); }

bool FileLess::operator()(const File& a, const File& b) const {
  return CompareTextLocale(a.path, b.path) < 0;
}

void ParseHash(File& file, std::string_view text) { ReadDigest(file.hash, text); }

String Utf8ToPath(std::string_view utf8) {
  String path = Utf8ToString(utf8);
  if (CutToPathBuffer(path)) ShowTooLong(AnsiToString(utf8));
  return path;
}

std::string PathToUtf8(const String& path) {
  std::string utf8 = StringToUtf8(path);
  if (utf8.size() + 1 >= kPathBufferUnits) {
    ShowTooLong(path);
    utf8.resize(kPathBufferUnits - 1);
  }
  return utf8;
}

bool IsPlainRelativePath(StringView path) {
  // Windows takes "/" as a separator too, so both split names here; a leading
  // separator, a drive ("C:") or a "\\?\" prefix shows up as an empty name
  // or a colon.
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\' && path[i] != u'/') continue;
    if (windows_names::CheckName(path.substr(start, i - start)) != windows_names::NameFault::None) return false;
    start = i + 1;
  }
  return true;
}

namespace {

// What the first pass keeps of an entry until the document is gone. The path
// stays UTF-8 in the parsed text (parsed in place, so attribute values point
// into it) and is converted again when the set is filled.
struct PendingEntry {
  const char* path;
  uint32_t pathBytes;
  bool critical;
  bool once;
  Md5Digest hash;
  int64_t size;
  uint64_t timestamp;
};

// The attributes an entry is read from: the first of each name, as
// xml_node::attribute finds them, in one walk over the attribute list
// instead of one walk per name.
struct EntryAttributes {
  pugi::xml_attribute path, hash, size, timestamp, once;

  explicit EntryAttributes(pugi::xml_node node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      pugi::xml_attribute* slot = nullptr;
      switch (name[0]) {
        case 'p': slot = std::strcmp(name, "path") == 0 ? &path : nullptr; break;
        case 'h': slot = std::strcmp(name, "hash") == 0 ? &hash : nullptr; break;
        case 's': slot = std::strcmp(name, "size") == 0 ? &size : nullptr; break;
        case 't': slot = std::strcmp(name, "timestamp") == 0 ? &timestamp : nullptr; break;
        case 'o': slot = std::strcmp(name, "once") == 0 ? &once : nullptr; break;
        default: break;
      }
      if (slot && !*slot) *slot = a;
    }
  }
};

// Checks every entry in manifest order, with the warnings and errors of a
// one-by-one parse, and keeps what the set will need. A path is checked in one
// reused buffer: keeping each entry's UTF-16 path here would take fresh
// memory while the document still holds its own.
bool ReadEntries(pugi::xml_node node, std::vector<PendingEntry>& entries) {
  String path;
  for (; node; node = node.next_sibling()) {
    const EntryAttributes attributes(node);
    const char* pathText = attributes.path.value();
    const size_t pathBytes = std::strlen(pathText);
    Utf8ToString(std::string_view(pathText, pathBytes), path);
    if (CutToPathBuffer(path)) ShowTooLong(AnsiToString(std::string_view(pathText, pathBytes)));
    if (!IsPlainRelativePath(path)) return false;
    PendingEntry entry;
    entry.path = pathText;
    // The text is a download that was read into memory whole; a single value
    // of 4 GiB cannot come from it, but the cast is checked all the same.
    if (pathBytes > UINT32_MAX) return false;
    entry.pathBytes = static_cast<uint32_t>(pathBytes);
    entry.critical = std::strcmp(node.name(), "critical") == 0;
    entry.once = static_cast<bool>(attributes.once);
    ReadDigest(entry.hash, attributes.hash.value());
    entry.size = attributes.size.as_llong(0);
    entry.timestamp = attributes.timestamp ? ReadTimestamp(attributes.timestamp.value()) : 0;
    entries.push_back(entry);
  }
  return true;
}

// Inserting thousands of entries one by one into the set walks its tree for
// each (a cache miss at every level); in path order each goes in at the end.
// The stable sort keeps entries of equal paths in manifest order, so the
// first of them is the one the set keeps, as it would be one by one.
void AddInPathOrder(const std::vector<PendingEntry>& entries, FileSet& files) {
  std::vector<String> paths(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Utf8ToString(std::string_view(entries[i].path, entries[i].pathBytes), paths[i]);
    CutToPathBuffer(paths[i]);  // warned about in the first pass
  }
  // The sort reads the paths' text straight from its elements rather than
  // through the list of strings: one memory access fewer per comparison.
  struct Key {
    const char16_t* text;
    uint32_t units;
    uint32_t entry;
  };
  std::vector<Key> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = {paths[i].data(), static_cast<uint32_t>(paths[i].size()), static_cast<uint32_t>(i)};
  }
  const auto byPath = [](const Key& a, const Key& b) {
    return CompareTextLocale(StringView(a.text, a.units), StringView(b.text, b.units)) < 0;
  };
  if (!std::is_sorted(order.begin(), order.end(), byPath)) std::stable_sort(order.begin(), order.end(), byPath);
  for (const Key& key : order) {
    const size_t i = key.entry;
    const PendingEntry& pending = entries[i];
    File entry;
    entry.critical = pending.critical;
    entry.once = pending.once;
    entry.path = std::move(paths[i]);
    entry.hash = pending.hash;
    entry.size = pending.size;
    entry.timestamp = pending.timestamp;
    files.emplace_hint(files.end(), std::move(entry));
  }
}

}  // namespace

bool ParseManifest(TMemoryStream& body, FileSet& files, File& self) {
  size_t start = 0;
  std::vector<uint8_t> text = ManifestText(body, start);

  // Entries are checked in manifest order while the document lives, and put
  // into the set in path order once it is gone (see AddInPathOrder); whatever
  // way the parse ends, the set holds what inserting them one by one would
  // have left in it. The set's strings and nodes then take the memory the
  // document gave back: on the launcher's one parse per start, fresh memory
  // costs a page fault per page, which is more than the parse itself.
  std::vector<PendingEntry> entries;
  bool accepted = false;
  std::exception_ptr failure;
  {
    // Parsed in place: the text is ours already, and a manifest of many
    // thousand entries is megabytes that load_string would copy once more.
    // The length stops at the first NUL, as load_string's does.
    if (text.size() == start) text.push_back('\0');  // an empty body: still a buffer to point at
    char* const first = reinterpret_cast<char*>(text.data()) + start;
    const size_t size = text.size() - start;
    const void* nul = std::memchr(first, '\0', size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - first) : size;
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(first, length, pugi::parse_default, pugi::encoding_utf8)) return false;

    // An element named "timestamp" anywhere, the root included, marks a
    // manifest of another format.
    const auto isTimestamp = [](pugi::xml_node n) {
      return n.type() == pugi::node_element && std::strcmp(n.name(), "timestamp") == 0;
    };
    if (doc.find_node(isTimestamp)) return false;

    pugi::xml_node node = doc.document_element().first_child();
    self = File();
    if (node && std::strcmp(node.name(), "self") == 0) {
      String path = Utf8ToPath(node.attribute("path").value());
      if (!IsPlainRelativePath(path)) return false;
      self.path = std::move(path);
      ParseHash(self, node.attribute("hash").value());
      self.size = node.attribute("size").as_llong(-1);
      node = node.next_sibling();
    }

    files.clear();
    size_t count = 0;
    for (pugi::xml_node n = node; n; n = n.next_sibling()) ++count;
    entries.reserve(count);
    try {
      accepted = ReadEntries(node, entries);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  AddInPathOrder(entries, files);
  if (failure) std::rethrow_exception(failure);
  return accepted;
}
