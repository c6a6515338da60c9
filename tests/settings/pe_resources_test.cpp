// Our own PE resource writer on a real MinGW-built image: what it keeps, how it
// lays out the new section, and damaged images refused without reading past
// the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "PeResources.h"
#include "TestSite.h"

namespace {

// Reads the file afresh and returns a string of its own, so a test may damage its image freely.
std::string Fixture() { return ReadWholeFile(LocalPath(LAUNCHER_PE_FIXTURE)); }

// Little-endian read, from the highest byte down: 78 56 34 12 gives 0x12345678. The cast to
// uint8_t stops a char above 0x7F from being sign-extended into the upper bits. at() throws
// std::out_of_range past the end.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
  return v;
}
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8);
}
// Overwrites four bytes in place, lowest first, and never changes the length, so all other offsets
// stay valid.
void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
}

// The few header fields the tests look at.
struct Layout {
  // Fits 64-bit images (PE32+), where the data directories begin 112 bytes into the optional
  // header. Each directory takes 8 bytes, so resources (index 2) are at +16 and the signature
  // (index 4) at +32. The 24 added to pe is the 4-byte signature plus the 20-byte file header.
  // Nothing is validated here: use it on whole images, as a short one throws from at().
  explicit Layout(const std::string& image) {
    pe = U32(image, 0x3C);
    sections = U16(image, pe + 6);
    optional = pe + 24;
    sectionTable = optional + U16(image, pe + 20);
    sectionAlignment = U32(image, optional + 32);
    fileAlignment = U32(image, optional + 36);
    sizeOfImage = U32(image, optional + 56);
    sizeOfHeaders = U32(image, optional + 60);
    resourceRva = U32(image, optional + 112 + 16);
    resourceSize = U32(image, optional + 112 + 20);
    // An offset rather than a value, because the signature test writes to this directory entry as
    // well as reading it.
    securityAt = optional + 112 + 32;
  }
  // Names are padded with zeros to 8 bytes. One that fills all 8 has no zero; find then returns
  // npos and substr keeps the whole name.
  std::string SectionName(const std::string& image, size_t i) const {
    std::string name = image.substr(sectionTable + 40 * i, 8);
    return name.substr(0, name.find('\0'));
  }
  // A section header takes 40 bytes. The fields used here are 8 (virtual size), 12 (virtual
  // address), 16 (size in the file) and 20 (offset in the file).
  uint32_t SectionField(const std::string& image, size_t i, size_t field) const {
    return U32(image, sectionTable + 40 * i + field);
  }
  size_t pe, sections, optional, sectionTable;
  uint32_t sectionAlignment, fileAlignment, sizeOfImage, sizeOfHeaders, resourceRva, resourceSize;
  size_t securityAt;
};

// Compares all five fields and ignores the order. It does not notice extra entries, which is why
// the callers compare the list sizes as well.
bool Contains(const std::vector<Resource>& resources, const Resource& wanted) {
  for (const Resource& r : resources) {
    if (r.type == wanted.type && r.name == wanted.name && r.language == wanted.language &&
        r.data == wanted.data && r.codePage == wanted.codePage) {
      return true;
    }
  }
  return false;
}

// The full list to hand to WithResources: what the image already holds, with the record under
// RCDATA id 64832. The image itself is not changed.
std::vector<Resource> WithSettings(const std::string& image, const std::string& record) {
  std::vector<Resource> resources = ReadResources(image);
  SetRcData(resources, 64832, record);
  return resources;
}

TEST(PeResourcesTest, ReadsEveryResourceOfTheFixture) {
  const std::vector<Resource> resources = ReadResources(Fixture());
  // Counts by numeric type. Comparing whole keys keeps a type given by name from matching.
  auto count = [&](uint16_t type) {
    int n = 0;
    for (const Resource& r : resources) n += r.type == ResourceKey::Id(type) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(3), 1);   // RT_ICON
  EXPECT_EQ(count(14), 1);  // RT_GROUP_ICON
  EXPECT_EQ(count(16), 1);  // RT_VERSION
  EXPECT_EQ(count(6), 1);   // RT_STRING
  EXPECT_EQ(count(24), 1);  // RT_MANIFEST
  ResourceKey note;
  note.isName = true;
  note.name = u"PROBENOTE";
  bool foundNote = false;
  for (const Resource& r : resources) {
    if (r.type == ResourceKey::Id(kRtRcData) && r.name == note) foundNote = r.data == "named resource kept";
  }
  EXPECT_TRUE(foundNote);
  // The fixture already carries a record under the id that the other tests set, in one language.
  EXPECT_EQ(RcDataLanguages(resources, 64832), std::vector<uint16_t>{0x409});
}

TEST(PeResourcesTest, AddsALastSectionThenRewritesItInPlace) {
  const std::string original = Fixture();
  const Layout before(original);
  // The linker puts relocations after the resources: a new section is needed.
  ASSERT_NE(before.SectionName(original, before.sections - 1), ".rsrc");

  PeWriteNotes notes;
  // The record is 1000 bytes long so that the second round, with 5 bytes, has something to shrink.
  const std::vector<Resource> wanted = WithSettings(original, std::string(1000, 'a'));
  const std::string once = WithResources(original, wanted, &notes);
  EXPECT_TRUE(notes.newSection);
  EXPECT_FALSE(notes.signatureRemoved);
  const Layout after(once);
  ASSERT_EQ(after.sections, before.sections + 1);
  const size_t last = after.sections - 1;
  EXPECT_EQ(after.SectionName(once, last), ".rsrc");
  const uint32_t va = after.SectionField(once, last, 12);
  const uint32_t virtualSize = after.SectionField(once, last, 8);
  const uint32_t rawSize = after.SectionField(once, last, 16);
  const uint32_t rawPointer = after.SectionField(once, last, 20);
  EXPECT_EQ(va % after.sectionAlignment, 0u);
  // The new section has to be mapped behind everything the old image occupied, or it would overlap
  // a section already there.
  EXPECT_GE(va, before.sizeOfImage);
  EXPECT_EQ(rawPointer % after.fileAlignment, 0u);
  EXPECT_EQ(rawSize % after.fileAlignment, 0u);
  EXPECT_GE(rawPointer, original.size());
  // The new section's data ends exactly at the end of the file, with nothing left over behind it.
  EXPECT_EQ(size_t{rawPointer} + rawSize, once.size());
  EXPECT_EQ(after.resourceRva, va);
  EXPECT_EQ(after.resourceSize, virtualSize);
  // Rounds the end of the last section up to the section alignment. With 0x1000, an address of
  // 0x8000 and a size of 0x1234 give 0xA233 / 0x1000 = 0xA, so 0xA000.
  EXPECT_EQ(after.sizeOfImage, (va + virtualSize + after.sectionAlignment - 1) / after.sectionAlignment *
                                   after.sectionAlignment);
  EXPECT_EQ(StoredPeChecksum(once), PeChecksum(once));
  // Rules out a match in which both checksums are merely zero.
  EXPECT_NE(StoredPeChecksum(once), 0u);
  // Every byte before the new section header and the old sections' data
  // stay as they were, apart from the header fields that describe the image.
  EXPECT_EQ(once.substr(before.sectionTable, 40 * before.sections),
            original.substr(before.sectionTable, 40 * before.sections));
  // From the end of the headers to the end of the original file, the bytes must be identical; new
  // data may only follow.
  EXPECT_EQ(once.substr(before.sizeOfHeaders, original.size() - before.sizeOfHeaders),
            original.substr(before.sizeOfHeaders));

  const std::vector<Resource> read = ReadResources(once);
  EXPECT_EQ(read.size(), wanted.size());
  for (const Resource& r : wanted) EXPECT_TRUE(Contains(read, r));

  // Packing again: the resources are last now, so the section is rewritten
  // and the file does not grow by another copy.
  const std::vector<Resource> wanted2 = WithSettings(once, "short");
  PeWriteNotes notes2;
  const std::string twice = WithResources(once, wanted2, &notes2);
  EXPECT_FALSE(notes2.newSection);
  const Layout again(twice);
  EXPECT_EQ(again.sections, after.sections);
  EXPECT_EQ(again.SectionField(twice, last, 12), va);
  // The record loses 995 bytes, so with a file alignment of 512, for example, the rounded section
  // is at least one step smaller.
  EXPECT_LT(twice.size(), once.size());
  EXPECT_EQ(StoredPeChecksum(twice), PeChecksum(twice));
  const std::vector<Resource> read2 = ReadResources(twice);
  EXPECT_EQ(read2.size(), wanted2.size());
  for (const Resource& r : wanted2) EXPECT_TRUE(Contains(read2, r));
}

TEST(PeResourcesTest, ResourceIdsStaySortedForTheLoadersSearch) {
  const std::string original = Fixture();
  std::vector<Resource> resources = ReadResources(original);
  // Set out of order on purpose. The loader looks entries up by binary search, so the writer has
  // to sort them whatever order the list has.
  for (uint16_t id : {64833, 1, 64832, 700}) SetRcData(resources, id, "x" + std::to_string(id));
  const std::vector<Resource> read = ReadResources(WithResources(original, resources));
  // Directory order: named entries first, then ids ascending.
  std::vector<uint16_t> rcdataIds;
  // Once an id has been seen, a named entry breaks the directory order.
  bool sawId = false;
  for (const Resource& r : read) {
    if (!(r.type == ResourceKey::Id(kRtRcData))) continue;
    if (r.name.isName) {
      EXPECT_FALSE(sawId) << "a name after an id";
    } else {
      sawId = true;
      rcdataIds.push_back(r.name.id);
    }
  }
  // Exactly four ids: the fixture's own 64832 is replaced, and a second copy in another language
  // would show up here as a fifth entry.
  EXPECT_EQ(rcdataIds, (std::vector<uint16_t>{1, 700, 64832, 64833}));
}

TEST(PeResourcesTest, SignatureIsDropped) {
  std::string signed_ = Fixture();
  const Layout layout(signed_);
  const size_t at = signed_.size();
  signed_ += std::string(24, '\x30');
  // Unlike the other data directories, this one holds a file offset and not a virtual address, so
  // the string position can be stored as it is.
  Set32(signed_, layout.securityAt, static_cast<uint32_t>(at));
  Set32(signed_, layout.securityAt + 4, 24);
  PeWriteNotes notes;
  const std::string out = WithResources(signed_, ReadResources(signed_), &notes);
  EXPECT_TRUE(notes.signatureRemoved);
  EXPECT_EQ(U32(out, layout.securityAt), 0u);
  EXPECT_EQ(U32(out, layout.securityAt + 4), 0u);
  // The signature's bytes are gone: the new section starts where they were
  // (rounded up to the file alignment), after zero padding.
  const Layout after(out);
  // Rounds up to the file alignment: with 512, an offset of 1000 becomes (1000 + 511) / 512 * 512
  // = 1024, and the 24 bytes between must be zero.
  const size_t aligned = (at + after.fileAlignment - 1) / after.fileAlignment * after.fileAlignment;
  EXPECT_EQ(after.SectionField(out, after.sections - 1, 20), aligned);
  EXPECT_EQ(out.substr(at, aligned - at), std::string(aligned - at, '\0'));
}

TEST(PeResourcesTest, NoRoomForASectionHeaderIsAnError) {
  std::string crowded = Fixture();
  const Layout layout(crowded);
  const size_t slot = layout.sectionTable + 40 * layout.sections;
  // Fills the 40 bytes behind the last section header, where the next one would go, so that the
  // slot is visibly in use. The fixture's resources are not in its last section, so the writer
  // cannot avoid needing that slot.
  crowded.replace(slot, 40, std::string(40, '\xCC'));
  try {
    WithResources(crowded, ReadResources(crowded));
    // Reached only if the writer did not throw.
    ADD_FAILURE() << "written";
  } catch (const PeError& e) {
    // PeError stands for many kinds of damage; the text shows that it was this check that refused.
    EXPECT_NE(std::string(e.what()).find("no room for another section header"), std::string::npos);
  }
}

TEST(PeResourcesTest, AFileEndingWhereTheNewSectionHeaderGoesIsAnError) {
  // Headers whose file ends a few bytes into the slot of the next section
  // header (every section without file data, no resources yet): the new
  // header would lie partly past the end of the file.
  std::string cut = Fixture();
  const Layout layout(cut);
  // With no data in the file, the sections cannot be refused for lying past the shortened end,
  // which would hide the check this test is after.
  for (size_t i = 0; i < layout.sections; ++i) Set32(cut, layout.sectionTable + 40 * i + 16, 0);
  // Clears the resource directory's address and size, so the reader finds an image without
  // resources instead of a pointer into bytes that are cut off.
  Set32(cut, layout.optional + 112 + 16, 0);
  Set32(cut, layout.optional + 112 + 20, 0);
  // Leaves 10 of the 40 bytes that the next header needs.
  cut.resize(layout.sectionTable + 40 * layout.sections + 10);
  ASSERT_TRUE(ReadResources(cut).empty());
  try {
    WithResources(cut, WithSettings(cut, "record"));
    ADD_FAILURE() << "written";
  } catch (const PeError& e) {
    EXPECT_NE(std::string(e.what()).find("no room for another section header"), std::string::npos);
  }
}

TEST(PeResourcesTest, DamagedImagesAreRefused) {
  const std::string original = Fixture();
  const Layout layout(original);
  // The resource directory's root in the file.
  size_t root = 0;
  // Turns the directory's virtual address into a file offset through the section that contains it.
  // For example, address 0x6010 in a section at 0x6000 whose data starts at 0x2400 in the file
  // gives 0x2410.
  for (size_t i = 0; i < layout.sections; ++i) {
    const uint32_t va = layout.SectionField(original, i, 12);
    if (layout.resourceRva >= va && layout.resourceRva < va + layout.SectionField(original, i, 16)) {
      root = layout.SectionField(original, i, 20) + (layout.resourceRva - va);
    }
  }
  ASSERT_NE(root, 0u);
  auto cut = [&](size_t length) { return original.substr(0, length); };
  // Works on a copy, so each case differs from the good image in a single 32-bit field.
  auto patched = [&](size_t at, uint32_t value) {
    std::string b = original;
    Set32(b, at, value);
    return b;
  };
  // The offsets follow the PE directory format: the counts of named and numbered entries are at
  // root + 12, and the first entry is at root + 16, with its target 4 bytes in. The target's high
  // bit marks a subdirectory, so 0x10 without it claims to be data where a subdirectory belongs.
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"cut before e_lfanew", cut(0x3C)},
      {"cut in the file header", cut(layout.pe + 10)},
      {"cut in the optional header", cut(layout.optional + 40)},
      {"cut in the section table", cut(layout.sectionTable + 20)},
      {"cut in the resources", cut(root + 8)},
      {"e_lfanew past the end", patched(0x3C, 0x7FFFFFF0)},
      {"root claims 65535 entries", patched(root + 12, 0xFFFFFFFF)},
      {"subdirectory outside the section", patched(root + 16 + 4, 0x80000000u | 0x00FFFFF0u)},
      {"entry leads to data at the top level", patched(root + 16 + 4, 0x10)},
      {"section data past the end of the file", patched(layout.sectionTable + 16, 0x7FFFFFFF)},
      {"impossible file alignment", patched(layout.optional + 36, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any other exception, such as std::out_of_range from a string access, fails the case too:
    // damage has to be reported as PeError.
    EXPECT_THROW(ReadResources(c.image), PeError);
  }
}

TEST(PeResourcesTest, AnyChangedByteInTheDirectoryIsReadOrRefusedNeverOverrun) {
  // Every byte of the directory's first 1 KiB, flipped in turn: the reader
  // either reads something or throws PeError; the sanitizers catch a read
  // past the image.
  const std::string original = Fixture();
  const Layout layout(original);
  const std::vector<Resource> resources = ReadResources(original);
  size_t root = 0;
  for (size_t i = 0; i < layout.sections; ++i) {
    const uint32_t va = layout.SectionField(original, i, 12);
    // Accepts only a directory that starts its section; the assertion below stops the test if the
    // fixture is laid out otherwise.
    if (layout.resourceRva == va) root = layout.SectionField(original, i, 20);
  }
  ASSERT_NE(root, 0u);
  int refused = 0;
  std::string damaged = original;
  for (size_t at = root; at < root + 1024 && at < original.size(); ++at) {
    // XOR with 0xFF inverts all eight bits, so the byte is certain to change whatever it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    try {
      const std::vector<Resource> read = ReadResources(damaged);
      EXPECT_LE(read.size(), 0xFFFFu);
    } catch (const PeError&) {
      ++refused;
    }
    // Put back before the next round, so that exactly one byte is wrong at a time without copying
    // the image for each.
    damaged[at] = original[at];
  }
  // If nothing were refused, the loop would probably be damaging bytes that the reader does not
  // look at.
  EXPECT_GT(refused, 0);
}

#ifdef LAUNCHER_OBJDUMP
// An independent reader of PE files (binutils) sees the same image apart from
// the fields that describe the resources.
std::string Objdump(const std::string& flags, const std::string& path) {
  // 2>&1 brings warnings into the returned text, where the caller searches for them. The single
  // quotes cover spaces in the path, but the path must not contain a quote itself.
  const std::string command = std::string(LAUNCHER_OBJDUMP) + " " + flags + " '" + path + "' 2>&1";
  // The pipe is closed on every way out. If popen fails, the loop is skipped and the result is an
  // empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// Keeps empty lines but drops text after the last line break: "a\nb" gives only "a".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(PeResourcesTest, BinutilsSeesTheSameImports) {
  TempFolder folder;
  const std::string original = Fixture();
  const std::string written = WithResources(original, WithSettings(original, "record"));
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before objdump opens it.
    std::ofstream(folder.File("in.exe"), std::ios::binary) << original;
    std::ofstream(folder.File("out.exe"), std::ios::binary) << written;
  }
  const std::string before = Objdump("-p", folder.File("in.exe"));
  const std::string after = Objdump("-p", folder.File("out.exe"));
  EXPECT_EQ(after.find("warning"), std::string::npos) << after;
  EXPECT_EQ(after.find("corrupt"), std::string::npos) << after;
  // The import tables, the exception table and the relocations: everything
  // from the import tables up to the resource listing.
  auto middle = [](const std::string& dump) {
    const size_t from = dump.find("There is an import table");
    const size_t to = dump.find("Resource Directory section");
    return from == std::string::npos || to == std::string::npos || to < from ? std::string()
                                                                             : dump.substr(from, to - from);
  };
  // Checked before the comparison, because middle returns an empty string when a heading is not
  // found and two empty strings would compare equal.
  EXPECT_FALSE(middle(before).empty()) << before;
  EXPECT_EQ(middle(after), middle(before));
  // The header fields, apart from the ones the new section changes.
  const std::vector<std::string> a = Lines(before.substr(0, before.find("There is an import table")));
  const std::vector<std::string> b = Lines(after.substr(0, after.find("There is an import table")));
  // An assertion, since the loop indexes both lists with one counter.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // These lines may differ: the sizes, checksum and resource entry follow from the new section,
    // and the "file format" line contains the path, in.exe or out.exe.
    if (a[i].find("SizeOfImage") == 0 || a[i].find("CheckSum") == 0 ||
        a[i].find("SizeOfInitializedData") == 0 || a[i].find("Resource Directory") != std::string::npos ||
        a[i].find("file format") != std::string::npos) {
      continue;
    }
    EXPECT_EQ(b[i], a[i]);
  }
  // And it lists the new section last, after all the old ones.
  const std::string sections = Objdump("-h", folder.File("out.exe"));
  // The first and last match differ only if the name occurs at least twice, so the old .rsrc
  // section is still listed beside the new one.
  EXPECT_NE(sections.rfind(".rsrc"), sections.find(".rsrc")) << sections;
}
#endif

}  // namespace
