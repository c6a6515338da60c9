/*
 * Reads the resources of a Windows PE image held as a byte string, and writes a copy of the image
 * with a different set. ReadResources flattens the three-level directory into a list, SetRcData
 * edits that list, and WithResources lays it out again as a section, either over the old one or in
 * a new one at the end. These and the checksum functions start from ReadHeaders, which checks the
 * layout that the offsets used later depend on. Damaged or unsuitable input ends in a PeError, and
 * the input image of WithResources stays unchanged.
 */
#include "PeResources.h"

#include <algorithm>
#include <utility>

namespace {

// Bounds that no launcher comes near; a directory that claims more is damaged
// (or made to exhaust memory).
constexpr size_t kMaxResources = 0xFFFF;
constexpr size_t kMaxResourceBytes = size_t{256} << 20;
constexpr uint16_t kMaxSections = 96;  // what the Windows loader accepts

constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kDirectoryEntryResource = 2;
constexpr uint32_t kDirectoryEntrySecurity = 4;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kResourceSectionFlags = 0x40000040u;  // initialised data, readable

// Reads little-endian bytes whatever the host's byte order. Testing at against the size first
// keeps the subtraction from wrapping; Get32 inherits the check through its two calls.
uint16_t Get16(const std::string& b, size_t at) {
  if (at > b.size() || b.size() - at < 2) throw PeError("the file is cut short inside its headers");
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t Get32(const std::string& b, size_t at) {
  return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// Unlike Get16 this checks no bounds: callers must have made sure that the bytes exist.
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Works in 64 bits so that values near 4 GiB do not wrap; alignment must not be zero. For example
// 0x1201 aligned to 0x200 gives 0x1400, and an aligned value stays as it is.
uint64_t AlignUp(uint64_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// The fields of one section header that matter here. headerOffset is the header's place in the
// file, kept so that WithResources can rewrite the header.
struct Section {
  size_t headerOffset;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawPointer;

  // Either size can be the larger: file data is padded to the file alignment, while memory may go
  // on with zeros that the file does not hold. An address below this end can therefore still lie
  // beyond rawSize, which callers have to check.
  uint64_t VirtualEnd() const { return uint64_t{virtualAddress} + std::max(virtualSize, rawSize); }
};

// Members of type size_t are offsets into the file; the uint32_t ones are values read from it.
// Pointers from SectionOf point into sections, so they last only as long as this object.
struct Headers {
  size_t coff = 0;
  size_t optional = 0;
  uint16_t sectionCount = 0;
  uint32_t symbolTable = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  size_t checksumAt = 0;
  size_t directories = 0;
  uint32_t directoryCount = 0;
  size_t sectionTable = 0;
  std::vector<Section> sections;

  size_t DirectoryAt(uint32_t index) const { return directories + 8 * size_t{index}; }
};

// After it returns, directory slots below directoryCount lie inside the optional header, the
// section table and the data of non-empty sections lie inside the file, and both alignments are
// non-zero powers of two.
Headers ReadHeaders(const std::string& image) {
  Headers h;
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') throw PeError("not a PE file (no MZ header)");
  const uint32_t pe = Get32(image, 0x3C);
  if (pe > image.size() || image.size() - pe < 24 || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    throw PeError("not a PE file (no PE signature)");
  }
  h.coff = pe + 4;
  h.sectionCount = Get16(image, h.coff + 2);
  h.symbolTable = Get32(image, h.coff + 8);
  const uint16_t optionalSize = Get16(image, h.coff + 16);
  h.optional = h.coff + 20;
  const uint16_t magic = Get16(image, h.optional);
  if (magic != 0x10B && magic != 0x20B) throw PeError("not a PE file (unknown optional header)");
  const bool plus = magic == 0x20B;
  // PE32+ has wider fields for stack and heap sizes, so the directory count and the directories
  // sit 16 bytes later than in PE32. The fields read below at offsets 32 to 64 have the same place
  // in both.
  const size_t countAt = h.optional + (plus ? 108 : 92);
  h.directories = h.optional + (plus ? 112 : 96);
  if (h.directories > h.optional + optionalSize) throw PeError("damaged PE file (optional header too short)");
  // The format defines 16 directories, so a larger claim is cut to that.
  h.directoryCount = std::min<uint32_t>(Get32(image, countAt), 16);
  if (h.DirectoryAt(h.directoryCount) > h.optional + optionalSize) {
    throw PeError("damaged PE file (data directories run past the optional header)");
  }
  h.sectionAlignment = Get32(image, h.optional + 32);
  h.fileAlignment = Get32(image, h.optional + 36);
  h.sizeOfImage = Get32(image, h.optional + 56);
  h.sizeOfHeaders = Get32(image, h.optional + 60);
  h.checksumAt = h.optional + 64;
  if (!IsPowerOfTwo(h.fileAlignment) || !IsPowerOfTwo(h.sectionAlignment) || h.fileAlignment > 0x10000 ||
      h.sectionAlignment < h.fileAlignment || h.sectionAlignment > (1u << 24)) {
    throw PeError("damaged PE file (impossible alignment)");
  }
  if (h.sectionCount > kMaxSections) throw PeError("damaged PE file (too many sections)");
  h.sectionTable = h.optional + optionalSize;
  if (h.sectionTable + kSectionHeaderSize * h.sectionCount > image.size()) {
    throw PeError("damaged PE file (section table cut short)");
  }
  for (uint16_t i = 0; i < h.sectionCount; ++i) {
    const size_t at = h.sectionTable + kSectionHeaderSize * i;
    Section s{at, Get32(image, at + 8), Get32(image, at + 12), Get32(image, at + 16), Get32(image, at + 20)};
    // A section without file data may carry a meaningless file pointer, so the pointer is checked
    // only when there are bytes to find.
    if (s.rawSize != 0 && (s.rawPointer > image.size() || image.size() - s.rawPointer < s.rawSize)) {
      throw PeError("damaged PE file (section data runs past the end of the file)");
    }
    h.sections.push_back(s);
  }
  return h;
}

// The section whose image range holds rva, or null.
const Section* SectionOf(const Headers& h, uint32_t rva) {
  for (const Section& s : h.sections) {
    if (rva >= s.virtualAddress && rva < s.VirtualEnd()) return &s;
  }
  return nullptr;
}

// The resource directory as it lies in the file: every offset in it is
// relative to its start, and every read is checked against its section's
// file data.
class DirectoryReader {
 public:
  // Keeps references to image and headers, so both must outlive the reader. start is a file
  // offset, and length reaches to the end of the section's file data.
  DirectoryReader(const std::string& image, const Headers& headers, size_t start, size_t length)
      : image_(image), headers_(headers), start_(start), length_(length) {}

  void Read(std::vector<Resource>& out) {
    Resource current;
    ReadLevel(0, 0, current, out);
  }

 private:
  struct Entry {
    uint32_t name;
    uint32_t target;
  };

  std::vector<Entry> Entries(uint32_t offset) const {
    Need(offset, 16);
    // Named entries and id entries are counted separately but stored as one run, so the two counts
    // are added.
    const size_t count = size_t{Get16(image_, start_ + offset + 12)} + Get16(image_, start_ + offset + 14);
    Need(offset + 16, 8 * count);
    std::vector<Entry> entries;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = start_ + offset + 16 + 8 * i;
      entries.push_back({Get32(image_, at), Get32(image_, at + 4)});
    }
    return entries;
  }

  // The high bit tells the two kinds of key apart: 0x0000000A is id 10, while 0x80000120 points to
  // a name at offset 0x120, stored as a 16-bit length followed by that many UTF-16 units.
  ResourceKey Key(uint32_t field) const {
    if (!(field & kHighBit)) {
      if (field > 0xFFFF) throw PeError("damaged resource directory (id out of range)");
      return ResourceKey::Id(static_cast<uint16_t>(field));
    }
    const uint32_t offset = field & ~kHighBit;
    Need(offset, 2);
    const uint16_t length = Get16(image_, start_ + offset);
    Need(offset + 2, 2 * size_t{length});
    ResourceKey key;
    key.isName = true;
    for (uint16_t i = 0; i < length; ++i)
      key.name.push_back(Get16(image_, start_ + offset + 2 + 2 * size_t{i}));
    return key;
  }

  // Walks the tree depth first. current carries the type and name down from the outer levels, and
  // each leaf adds its language and data before a copy goes to out.
  void ReadLevel(int level, uint32_t offset, Resource& current, std::vector<Resource>& out) {
    for (const Entry& e : Entries(offset)) {
      const ResourceKey key = Key(e.name);
      const bool isDirectory = (e.target & kHighBit) != 0;
      // Type, name, language: three levels, the last one pointing at data.
      if (isDirectory != (level < 2)) throw PeError("damaged resource directory (unexpected nesting)");
      if (level == 0) {
        current.type = key;
      } else if (level == 1) {
        current.name = key;
      } else {
        if (key.isName) throw PeError("damaged resource directory (named language)");
        current.language = key.id;
      }
      if (isDirectory) {
        ReadLevel(level + 1, e.target & ~kHighBit, current, out);
        continue;
      }
      Need(e.target, 16);
      // Offsets in the directory are relative to its start, but a data entry holds an image
      // address, which Data translates through the section table.
      const uint32_t rva = Get32(image_, start_ + e.target);
      const uint32_t size = Get32(image_, start_ + e.target + 4);
      current.codePage = Get32(image_, start_ + e.target + 8);
      current.data = Data(rva, size);
      if (out.size() >= kMaxResources) throw PeError("damaged resource directory (too many resources)");
      // Many entries may point at the same bytes, and each gets its own copy, so the sum can
      // exceed the file's size and needs a limit of its own.
      total_ += size;
      if (total_ > kMaxResourceBytes) throw PeError("damaged resource directory (too much data)");
      out.push_back(current);
    }
  }

  std::string Data(uint32_t rva, uint32_t size) const {
    // An empty resource needs no bytes, wherever it points; its section may
    // even have no data in the file, and start past the file's end.
    if (size == 0) return std::string();
    const Section* s = SectionOf(headers_, rva);
    const uint32_t within = s ? rva - s->virtualAddress : 0;
    // The address may fall in the part of a section that exists only in memory: with rawSize
    // 0x200, an offset of 0x1F0 leaves 0x10 bytes, so a size of 0x20 is refused.
    if (!s || within > s->rawSize || s->rawSize - within < size) {
      throw PeError("damaged resource directory (resource data outside the file)");
    }
    return image_.substr(s->rawPointer + within, size);
  }

  void Need(size_t offset, size_t count) const {
    // Comparing offset first keeps the subtraction from wrapping, which a plain offset + count
    // could do.
    if (offset > length_ || length_ - offset < count) {
      throw PeError("damaged resource directory (runs past its section)");
    }
  }

  const std::string& image_;
  const Headers& headers_;
  size_t start_;
  size_t length_;
  size_t total_ = 0;
};

// The resources grouped as the directory stores them. Names keep the order
// they came in (the compiler sorted them as the loader's search expects);
// ids are ascending, as the loader's binary search needs.
struct LanguageNode {
  // The resource pointer refers to the caller's list, which must not change while the grouped tree
  // is in use.
  uint16_t language;
  const Resource* resource;
};
struct NameNode {
  ResourceKey key;
  std::vector<LanguageNode> languages;
};
struct TypeNode {
  ResourceKey key;
  std::vector<NameNode> names;
};

// Names go before ids, as the format demands. Two names compare as equal, so the stable sort
// leaves them in order: 10, "B", 3, "A" becomes "B", "A", 3, 10.
template <class Node>
void SortKeys(std::vector<Node>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.key.isName != b.key.isName) return a.key.isName;
    return !a.key.isName && a.key.id < b.key.id;
  });
}

// Builds the type, name and language tree from the flat list. If two resources share all three
// keys, the first one in the list wins and the later one is dropped.
std::vector<TypeNode> Group(const std::vector<Resource>& resources) {
  std::vector<TypeNode> types;
  for (const Resource& r : resources) {
    auto type = std::find_if(types.begin(), types.end(), [&](const TypeNode& t) { return t.key == r.type; });
    if (type == types.end()) type = types.insert(types.end(), TypeNode{r.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const NameNode& n) { return n.key == r.name; });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), NameNode{r.name, {}});
    const bool known = std::any_of(name->languages.begin(), name->languages.end(),
                                   [&](const LanguageNode& l) { return l.language == r.language; });
    if (!known) name->languages.push_back({r.language, &r});
  }
  SortKeys(types);
  for (TypeNode& t : types) {
    SortKeys(t.names);
    for (NameNode& n : t.names) {
      std::stable_sort(n.languages.begin(), n.languages.end(),
                       [](const LanguageNode& a, const LanguageNode& b) { return a.language < b.language; });
    }
  }
  return types;
}

// The bytes of a resource section that starts at rva sectionRva.
std::string BuildResourceSection(const std::vector<Resource>& resources, uint32_t sectionRva) {
  // Works in two passes: the first only assigns offsets, the second fills the buffer. Both must
  // walk types, names and languages in the same order, because nameDirs, nameNames and dataAt are
  // flat lists matched by position alone.
  const std::vector<TypeNode> types = Group(resources);
  auto directorySize = [](size_t entries) { return 16 + 8 * entries; };

  // Layout: every directory table, then the data entries, then the name
  // texts, then the data, each piece of data 8-byte aligned.
  size_t offset = directorySize(types.size());
  std::vector<size_t> typeDirs, nameDirs;
  for (const TypeNode& t : types) {
    typeDirs.push_back(offset);
    offset += directorySize(t.names.size());
  }
  for (const TypeNode& t : types) {
    for (const NameNode& n : t.names) {
      nameDirs.push_back(offset);
      offset += directorySize(n.languages.size());
    }
  }
  const size_t dataEntries = offset;
  size_t leaves = 0;
  for (const TypeNode& t : types) {
    for (const NameNode& n : t.names) leaves += n.languages.size();
  }
  offset += 16 * leaves;
  std::vector<std::pair<const std::u16string*, size_t>> texts;
  // Returns the value for an entry's key field. An id is returned as it is; a name reserves room
  // for its length and units, so four characters take 10 bytes, and gives its offset with the high
  // bit set.
  auto placeText = [&](const ResourceKey& key) -> uint32_t {
    if (!key.isName) return key.id;
    if (key.name.size() > 0xFFFF) throw PeError("resource name too long");
    texts.emplace_back(&key.name, offset);
    const size_t at = offset;
    offset += 2 + 2 * key.name.size();
    return kHighBit | static_cast<uint32_t>(at);
  };
  std::vector<uint32_t> typeNames, nameNames;
  for (const TypeNode& t : types) typeNames.push_back(placeText(t.key));
  for (const TypeNode& t : types) {
    for (const NameNode& n : t.names) nameNames.push_back(placeText(n.key));
  }
  std::vector<size_t> dataAt;
  for (const TypeNode& t : types) {
    for (const NameNode& n : t.names) {
      for (const LanguageNode& l : n.languages) {
        offset = AlignUp(offset, 8);
        dataAt.push_back(offset);
        offset += l.resource->data.size();
      }
    }
  }
  // Checked before the buffer is allocated. The limit also keeps offsets well below the high bit,
  // which marks names and subdirectories.
  if (offset > kMaxResourceBytes) throw PeError("the resources are too large");

  std::string out(offset, '\0');
  // Writes only the two entry counts; the other header fields stay zero from the buffer's
  // creation. The split into named and id entries holds because SortKeys put the names first.
  auto putDirectory = [&](size_t at, const auto& nodes) {
    if (nodes.size() > 0xFFFF) throw PeError("too many resources in one directory");
    uint16_t named = 0;
    for (const auto& node : nodes) named += node.key.isName ? 1 : 0;
    Put16(out, at + 12, named);
    Put16(out, at + 14, static_cast<uint16_t>(nodes.size() - named));
  };
  putDirectory(0, types);
  size_t nameIndex = 0;
  size_t leafIndex = 0;
  for (size_t ti = 0; ti < types.size(); ++ti) {
    Put32(out, 16 + 8 * ti, typeNames[ti]);
    Put32(out, 16 + 8 * ti + 4, kHighBit | static_cast<uint32_t>(typeDirs[ti]));
    putDirectory(typeDirs[ti], types[ti].names);
    for (size_t ni = 0; ni < types[ti].names.size(); ++ni, ++nameIndex) {
      const NameNode& n = types[ti].names[ni];
      const size_t entry = typeDirs[ti] + 16 + 8 * ni;
      Put32(out, entry, nameNames[nameIndex]);
      Put32(out, entry + 4, kHighBit | static_cast<uint32_t>(nameDirs[nameIndex]));
      const size_t dir = nameDirs[nameIndex];
      // Languages are plain ids, so the count of named entries stays zero.
      Put16(out, dir + 14, static_cast<uint16_t>(n.languages.size()));
      for (size_t li = 0; li < n.languages.size(); ++li, ++leafIndex) {
        const LanguageNode& l = n.languages[li];
        const size_t dataEntry = dataEntries + 16 * leafIndex;
        Put32(out, dir + 16 + 8 * li, l.language);
        Put32(out, dir + 16 + 8 * li + 4, static_cast<uint32_t>(dataEntry));
        // This is the one field that needs the section's address, so a section built for one
        // address cannot be used at another.
        Put32(out, dataEntry, sectionRva + static_cast<uint32_t>(dataAt[leafIndex]));
        Put32(out, dataEntry + 4, static_cast<uint32_t>(l.resource->data.size()));
        Put32(out, dataEntry + 8, l.resource->codePage);
        out.replace(dataAt[leafIndex], l.resource->data.size(), l.resource->data);
      }
    }
  }
  for (const auto& [text, at] : texts) {
    Put16(out, at, static_cast<uint16_t>(text->size()));
    for (size_t i = 0; i < text->size(); ++i) Put16(out, at + 2 + 2 * i, (*text)[i]);
  }
  return out;
}

// Adds the file as 16-bit words, folding the carry back in, and then adds the file's length:
// 0xFFFF plus 2 is 0x10001, which folds to 2. A last odd byte is paired with zero.
uint32_t ComputeChecksum(const std::string& image, size_t checksumAt) {
  // The field itself counts as zero, wherever it falls within the words.
  auto byte = [&](size_t i) -> uint32_t {
    if (i >= image.size() || (i >= checksumAt && i < checksumAt + 4)) return 0;
    return static_cast<uint8_t>(image[i]);
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

// An image without a resource directory gives an empty list, not an error. The reader is bounded
// by the section's file data; the directory's own size serves only to recognise an empty slot.
std::vector<Resource> ReadResources(const std::string& image) {
  const Headers h = ReadHeaders(image);
  std::vector<Resource> resources;
  if (h.directoryCount <= kDirectoryEntryResource) return resources;
  const uint32_t rva = Get32(image, h.DirectoryAt(kDirectoryEntryResource));
  const uint32_t size = Get32(image, h.DirectoryAt(kDirectoryEntryResource) + 4);
  if (rva == 0 && size == 0) return resources;
  const Section* s = SectionOf(h, rva);
  if (!s || rva - s->virtualAddress >= s->rawSize) {
    throw PeError("damaged resource directory (outside the file)");
  }
  const uint32_t within = rva - s->virtualAddress;
  DirectoryReader(image, h, s->rawPointer + within, s->rawSize - within).Read(resources);
  return resources;
}

// Gives one entry for each matching resource, in list order; an empty result means that the id is
// absent.
std::vector<uint16_t> RcDataLanguages(const std::vector<Resource>& resources, uint16_t id) {
  std::vector<uint16_t> languages;
  for (const Resource& r : resources) {
    if (r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(id))
      languages.push_back(r.language);
  }
  return languages;
}

// Removes the id in whatever languages it exists and adds one language-neutral entry, so that no
// older copy in a specific language remains to be found in its place.
void SetRcData(std::vector<Resource>& resources, uint16_t id, std::string data) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) {
                                   return r.type == ResourceKey::Id(kRtRcData) &&
                                          r.name == ResourceKey::Id(id);
                                 }),
                  resources.end());
  resources.push_back({ResourceKey::Id(kRtRcData), ResourceKey::Id(id), kLangNeutral, 0, std::move(data)});
}

// resources is the complete new set: what the image holds but the list lacks is gone from the new
// directory. h keeps describing the old layout throughout, while the changes go into out.
std::string WithResources(const std::string& image, const std::vector<Resource>& resources,
                          PeWriteNotes* notes) {
  const Headers h = ReadHeaders(image);
  if (h.directoryCount <= kDirectoryEntryResource) {
    throw PeError("the file has no slot for a resource directory");
  }
  PeWriteNotes local;
  PeWriteNotes& note = notes ? *notes : local;
  std::string out = image;

  // A signature covers the old bytes; it is dropped rather than left to
  // fail. Its table sits at the end of the file (a file offset, not an RVA).
  if (h.directoryCount > kDirectoryEntrySecurity) {
    const size_t at = h.DirectoryAt(kDirectoryEntrySecurity);
    const uint32_t offset = Get32(out, at);
    const uint32_t size = Get32(out, at + 4);
    if (size != 0) {
      // Cut only if the table ends exactly at the end of the file; otherwise just its directory
      // slot is cleared. This must come before the in-place test, which compares the end of the
      // resource section with the size of out.
      if (offset <= out.size() && out.size() - offset == size) out.resize(offset);
      Put32(out, at, 0);
      Put32(out, at + 4, 0);
      note.signatureRemoved = true;
    }
  }

  const size_t resourceDirectory = h.DirectoryAt(kDirectoryEntryResource);
  const uint32_t oldRva = Get32(out, resourceDirectory);
  const Section* old = oldRva != 0 ? SectionOf(h, oldRva) : nullptr;
  const Section* last = nullptr;
  // Picks the section with the highest address, since only that one can grow without running into
  // another in memory.
  for (const Section& s : h.sections) {
    if (!last || s.virtualAddress > last->virtualAddress) last = &s;
  }
  // In place only when nothing comes after the section, in the image or in
  // the file (a symbol table, overlay data): then growing it moves nothing.
  const bool inPlace = old && old == last && old->virtualAddress == oldRva && old->rawSize != 0 &&
                       uint64_t{old->rawPointer} + old->rawSize == out.size() &&
                       (h.symbolTable == 0 || h.symbolTable < old->rawPointer);

  uint32_t sectionRva = 0;
  size_t header = 0;
  uint32_t oldRawSize = 0;
  if (inPlace) {
    sectionRva = old->virtualAddress;
    header = old->headerOffset;
    oldRawSize = old->rawSize;
    // Cuts the old section data off the end; the header is reused, and its sizes are rewritten
    // further down.
    out.resize(old->rawPointer);
  } else {
    if (h.sectionCount >= kMaxSections) throw PeError("the file has too many sections to add one");
    // The new header goes directly after the existing table. It needs 40 bytes that are still zero
    // and lie before the first section data, because moving that data would mean changing the file
    // pointers.
    header = h.sectionTable + kSectionHeaderSize * h.sectionCount;
    uint64_t firstData = h.sizeOfHeaders;
    for (const Section& s : h.sections) {
      if (s.rawSize != 0) firstData = std::min<uint64_t>(firstData, s.rawPointer);
    }
    // The new header must lie inside the file too: a file that ends within
    // the headers would get the header's fields written past its end, where
    // the section's own data then lands.
    const bool room = header + kSectionHeaderSize <= firstData && header + kSectionHeaderSize <= out.size() &&
                      out.find_first_not_of('\0', header) >= header + kSectionHeaderSize;
    if (!room) throw PeError("no room for another section header in the file's headers");
    // SizeOfImage and the section ends may disagree, so the new section starts after the larger of
    // them.
    uint64_t end = h.sizeOfImage;
    for (const Section& s : h.sections) end = std::max(end, s.VirtualEnd());
    const uint64_t rva = AlignUp(end, h.sectionAlignment);
    if (rva > 0x7FFFFFFF) throw PeError("the image is too large to add a section");
    sectionRva = static_cast<uint32_t>(rva);
    // The padding must come before the file pointer is stored, as out.size() then is the aligned
    // place where the section's data will begin.
    out.resize(AlignUp(out.size(), h.fileAlignment), '\0');
    out.replace(header, 8, std::string(".rsrc\0\0\0", 8));
    Put32(out, header + 12, sectionRva);
    Put32(out, header + 20, static_cast<uint32_t>(out.size()));
    Put32(out, header + 36, kResourceSectionFlags);
    Put16(out, h.coff + 2, static_cast<uint16_t>(h.sectionCount + 1));
    note.newSection = true;
  }

  // sectionRva has to be settled by now, because the data entries contain it.
  const std::string section = BuildResourceSection(resources, sectionRva);
  const uint64_t rawSize = AlignUp(section.size(), h.fileAlignment);
  // The section is the last one in memory, so its end gives the image size. With 0x1234 bytes at
  // 0x5000 and alignments of 0x200 and 0x1000, rawSize is 0x1400 and imageSize is 0x7000.
  const uint64_t imageSize = AlignUp(uint64_t{sectionRva} + section.size(), h.sectionAlignment);
  if (out.size() + rawSize > 0xFFFFFFFFu || imageSize > 0xFFFFFFFFu)
    throw PeError("the image would be too large");
  out += section;
  out.resize(out.size() + (rawSize - section.size()), '\0');

  // Both paths meet here: these two size fields are filled in for a reused header as well as for a
  // new one.
  Put32(out, header + 8, static_cast<uint32_t>(section.size()));
  Put32(out, header + 16, static_cast<uint32_t>(rawSize));
  Put32(out, h.optional + 56, static_cast<uint32_t>(imageSize));
  // SizeOfInitializedData only informs; kept in step all the same.
  const uint32_t initialised = Get32(out, h.optional + 8);
  // oldRawSize is zero for a new section, so the total simply grows; in place, the old share is
  // taken out first.
  Put32(out, h.optional + 8, initialised - oldRawSize + static_cast<uint32_t>(rawSize));
  Put32(out, resourceDirectory, sectionRva);
  Put32(out, resourceDirectory + 4, static_cast<uint32_t>(section.size()));
  // Has to be the last write, because the sum covers the headers changed above.
  Put32(out, h.checksumAt, ComputeChecksum(out, h.checksumAt));
  return out;
}

// Computes what the checksum field should hold without changing the image; compare it with
// StoredPeChecksum to see whether the field is up to date.
uint32_t PeChecksum(const std::string& image) {
  const Headers h = ReadHeaders(image);
  return ComputeChecksum(image, h.checksumAt);
}

uint32_t StoredPeChecksum(const std::string& image) { return Get32(image, ReadHeaders(image).checksumAt); }

// To be called after the last change to the image's bytes, since a later change makes the stored
// sum stale again.
void UpdatePeChecksum(std::string& image) {
  const size_t at = ReadHeaders(image).checksumAt;
  Put32(image, at, ComputeChecksum(image, at));
}
