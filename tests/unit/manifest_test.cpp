// Reading files.xml into the self entry and the set of game files.
#include <gtest/gtest.h>

#include <random>

#include "HostilePaths.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "file_utils.h"
#include "platform/SysUtils.h"

namespace {

// Feeds small manifests built as text to ParseManifest and checks the self entry, the set of files
// and the way a bad manifest fails. There are two ways to fail: a false answer for a malformed
// document or a refused path, and an exception for a bad hash or timestamp. Entry, Normal and
// Manifest build the text, and Parse puts it into a stream. The fixture holds the results and also
// fails a test that leaves a message box unclaimed. The last tests leave the manifest aside and
// check File's constructor and the timestamp comparisons directly.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

bool Parse(const std::string& xml, FileSet& files, File& self) {
  TMemoryStream body;
  body.Write(xml.data(), xml.size());
  // Writing leaves the position at the end, and ParseManifest reads from the position onwards, so
  // without this it would see an empty body.
  body.SetPosition(0);
  return ParseManifest(body, files, self);
}

// The attributes go in as they are, without escaping, which lets tests write broken values; a
// caller whose value holds XML's special characters must escape it first.
std::string Entry(const std::string& name, const std::string& attributes) {
  return "<" + name + " " + attributes + " />\n";
}

std::string Manifest(const std::string& entries, const std::string& root = "files") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + entries + "</" + root + ">\n";
}

// Gives a valid entry of size 10; extra is placed after the hash, so a test can add a timestamp or
// once attribute.
std::string Normal(const std::string& path, const std::string& extra = "") {
  return Entry("normal", "path=\"" + path + "\" size=\"10\" hash=\"" + kHash + "\" " + extra);
}

// The reference points into the set, so it must not be kept across another parse, which replaces
// the entries.
const File& Only(const FileSet& files) {
  EXPECT_EQ(files.size(), 1u);
  return *files.begin();
}

class ManifestTest : public testing::Test {
 protected:
  // A test that expects a warning has to collect it with TakeShownBoxes, which also empties the
  // list; a box still there at this point is one the test did not foresee.
  void TearDown() override { EXPECT_TRUE(TakeShownBoxes().empty()); }
  FileSet files;
  File self;
};

// Both hashes with upper-case digits and the mixed-case timestamp are deliberate: digits of either
// case must give the same value.
TEST_F(ManifestTest, ReadsEveryFieldOfTheCanonicalForm) {
  const std::string xml = Manifest(
      "<self path=\"launcher.exe\" size=\"1234\" hash=\"FFEEDDCCBBAA99887766554433221100\" />\n"
      "<normal path=\"data\\a.bin\" size=\"77\" hash=\"0123456789ABCDEF0123456789abcdef\" "
      "timestamp=\"65A1b2C3\" />\n"
      "<critical path=\"bin\\game.exe\" size=\"5\" hash=\"" + std::string(kHash) + "\" once=\"once\" />\n"
      "<normal path=\"&amp;odd name.txt\" size=\"0\" hash=\"" + kHash + "\" />\n");
  ASSERT_TRUE(Parse(xml, files, self));

  EXPECT_EQ(self.path, u"launcher.exe");
  EXPECT_EQ(self.size, 1234);
  EXPECT_EQ(self.hash[0], 0xFF);
  EXPECT_EQ(self.hash[15], 0x00);
  EXPECT_FALSE(self.critical || self.once);
  EXPECT_EQ(self.timestamp, 0u);

  // The set is in path order, not manifest order: "&" sorts before the letters, then "bin" before
  // "data", although data\a.bin comes first in the text.
  ASSERT_EQ(files.size(), 3u);
  auto it = files.begin();
  EXPECT_EQ(it->path, u"&odd name.txt");
  ++it;
  EXPECT_EQ(it->path, u"bin\\game.exe");
  EXPECT_TRUE(it->critical);
  EXPECT_TRUE(it->once);
  ++it;
  EXPECT_EQ(it->path, u"data\\a.bin");
  EXPECT_FALSE(it->critical || it->once);
  EXPECT_EQ(it->size, 77);
  EXPECT_EQ(it->timestamp, 0x65A1B2C3u);
  const Md5Digest expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(it->hash, expected);
}

TEST_F(ManifestTest, RootNameAndLineEndsPlayNoPart) {
  FileSet other;
  File otherSelf;
  const std::string entries = Normal("a.txt") + Normal("b.txt");
  ASSERT_TRUE(Parse(Manifest(entries, "files"), files, self));
  std::string crlf = Manifest(entries, "anything-else");
  // The LF just replaced now stands at at + 1, so the search goes on from at + 2; starting any
  // earlier would find the same LF again and never finish.
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.replace(at, 1, "\r\n");
  }
  ASSERT_TRUE(Parse(crlf, other, otherSelf));
  ASSERT_EQ(files.size(), other.size());
  EXPECT_EQ(files.begin()->path, other.begin()->path);
  EXPECT_EQ(std::next(files.begin())->path, std::next(other.begin())->path);
}

// The body is read from the stream's position to its end or its first NUL,
// whatever its line ends, with or without an LF after the last line.
TEST_F(ManifestTest, TheBodyRunsFromTheStreamPositionToItsEndOrFirstNul) {
  // The entries are written b before a, so the expected list below also shows that the set is
  // sorted.
  const std::string xml = Manifest(Normal("b.txt") + Normal("a.txt"));
  std::string crlf = xml;
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.replace(at, 1, "\r\n");
  const std::string unended = xml.substr(0, xml.size() - 1);
  struct Case {
    const char* name;
    std::string before;  // bytes in the stream ahead of its position
    std::string body;
    bool accepted;
  } cases[] = {
      {"LF", "", xml, true},
      {"LF, no LF at the end", "", unended, true},
      {"CR LF, no line end at the end", "", crlf.substr(0, crlf.size() - 2), true},
      {"after other bytes", "<junk>", xml, true},
      {"after other bytes, CR LF", "<junk>\r\n", crlf, true},
      {"bytes after a NUL", "", xml + std::string(1, '\0') + "<timestamp/>", true},
      {"a NUL inside the root", "", xml.substr(0, 60) + std::string(1, '\0') + xml.substr(60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream body;
    body.Write(c.before.data(), c.before.size());
    body.Write(c.body.data(), c.body.size());
    // The stream still holds the bytes of before; the parser must start behind them and not go
    // back to the stream's beginning.
    body.SetPosition(static_cast<int64_t>(c.before.size()));
    ASSERT_EQ(ParseManifest(body, files, self), c.accepted);
    if (!c.accepted) continue;
    std::vector<String> paths;
    for (const File& f : files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<String>{u"a.txt", u"b.txt"}));
  }
}

// A self element that comes after another entry is treated like any other element: it lands in the
// set and self stays untouched.
TEST_F(ManifestTest, SelfOnlyCountsAsFirstChild) {
  ASSERT_TRUE(Parse(Manifest(Normal("a.txt") + Entry("self", "path=\"launcher.exe\" hash=\"" +
                                                         std::string(kHash) + "\" once=\"\" timestamp=\"10\"")),
                    files, self));
  EXPECT_TRUE(self.path.empty());
  EXPECT_EQ(self.size, 0);
  ASSERT_EQ(files.size(), 2u);
  const File& former = *std::next(files.begin());
  EXPECT_EQ(former.path, u"launcher.exe");
  // The attribute is empty, yet the flag is set: its presence counts, not its value.
  EXPECT_TRUE(former.once);
  EXPECT_EQ(former.timestamp, 0x10u);
  EXPECT_EQ(former.size, 0);  // an ordinary entry without size

  ASSERT_TRUE(Parse(Manifest(Entry("self", "path=\"l.exe\" hash=\"" + std::string(kHash) + "\"")), files, self));
  EXPECT_EQ(self.size, -1);  // a self entry without size
  // The previous parse left two files in this set, so being empty also shows that a parse discards
  // old entries.
  EXPECT_TRUE(files.empty());
}

// The element name is compared with its case, so "Critical" is not critical, and an unknown name
// gives an ordinary file. Even once="no" sets the flag.
TEST_F(ManifestTest, FlagsComeFromTheElementNameAndTheOnceAttribute) {
  struct Case {
    const char* element;
    const char* extra;
    bool critical;
    bool once;
  } cases[] = {
      {"normal", "", false, false},       {"critical", "", true, false},
      {"Critical", "", false, false},     {"anything", "", false, false},
      {"normal", "once=\"\"", false, true}, {"normal", "once=\"no\"", false, true},
      {"critical", "once=\"once\"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.extra);
    ASSERT_TRUE(Parse(Manifest(Entry(c.element, "path=\"x\" hash=\"" + std::string(kHash) + "\" " + c.extra)),
                      files, self));
    EXPECT_EQ(Only(files).critical, c.critical);
    EXPECT_EQ(Only(files).once, c.once);
  }
}

// The timestamps tell the two spellings apart: 1 with the path Data\a.txt means that the first
// entry was kept whole, not merged with the second.
TEST_F(ManifestTest, PathsEqualButForCaseAreOneEntryAndTheFirstWins) {
  ASSERT_TRUE(Parse(Manifest(Normal("Data\\a.txt", "timestamp=\"1\"") + Normal("data\\A.TXT", "timestamp=\"2\"") +
                             Normal("data\\b.txt")),
                    files, self));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->path, u"Data\\a.txt");
  EXPECT_EQ(files.begin()->timestamp, 1u);
}

// A manifest of many entries in no particular order, with paths that differ
// only in case, Cyrillic names and the same folders over and over: the set
// must be what inserting each entry in manifest order leaves, field by field
// (so of equal paths the first one's fields).
TEST_F(ManifestTest, LargeManifestGivesTheSetOfOneByOneInsertion) {
  // A fixed seed gives the same manifest on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const char* folders[] = {"data", "Data", "data\\sub", "DATA\\SUB", "\xD0\xBC\xD0\xB8\xD1\x80",
                           "\xD0\x9C\xD0\x98\xD0\xA0", "a_b", "a-b", "a.b", "ab"};
  const char* names[] = {"x.dat", "X.DAT", "y", "Y", "_z", "z~", "\xD1\x84", "\xD0\xA4", "10", "9"};
  std::string entries;
  FileSet expected;
  for (int i = 0; i < 3000; ++i) {
    // About two names in three get a number below 40. With so few folders and names, many of the
    // 3000 paths meet again, exactly or in another case.
    const std::string path = std::string(folders[random() % 10]) + "\\" + names[random() % 10] +
                             (random() % 3 ? std::to_string(random() % 40) : "");
    const bool critical = random() % 5 == 0;
    const bool once = random() % 7 == 0;
    char hash[33];
    // The last eight digits are the loop index, so no two entries share a hash and a duplicate
    // that wrongly won would show. The digits are lower-case because File's constructor, used for
    // the expected set, asserts on others.
    std::snprintf(hash, sizeof hash, "%08x%08x%08x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()), static_cast<unsigned>(random()), static_cast<unsigned>(i));
    const int64_t size = random() % 100000;
    // Zero stands for no timestamp: the attribute is then left out below, and the parser must give
    // 0.
    const uint64_t timestamp = random() % 2 ? 0 : 0x65000000u + static_cast<uint64_t>(i);
    std::string attributes = "path=\"" + path + "\" size=\"" + std::to_string(size) + "\" hash=\"" + hash + "\"";
    if (timestamp) {
      char text[24];
      std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(timestamp));
      attributes += std::string(" timestamp=\"") + text + "\"";
    }
    if (once) attributes += " once=\"once\"";
    entries += Entry(critical ? "critical" : "normal", attributes);
    // Inserting into a set does nothing when an equal path is already there, which is the rule
    // that the first entry wins.
    expected.insert(File(critical, once, Utf8ToString(path), hash, size, timestamp));
  }
  ASSERT_TRUE(Parse(Manifest(entries), files, self));
  ASSERT_EQ(files.size(), expected.size());
  // Both sets are walked in step, so a difference in order shows up as a difference in path.
  auto it = expected.begin();
  for (const File& f : files) {
    SCOPED_TRACE(StringToUtf8(f.path));
    EXPECT_EQ(f.path, it->path);
    EXPECT_EQ(f.critical, it->critical);
    EXPECT_EQ(f.once, it->once);
    EXPECT_EQ(f.hash, it->hash);
    EXPECT_EQ(f.size, it->size);
    EXPECT_EQ(f.timestamp, it->timestamp);
    ++it;
  }
}

// An entry that ends the parse, by a refused path or by an error, leaves the
// entries before it in the set, in path order, and none after it.
TEST_F(ManifestTest, AnEntryThatEndsTheParseLeavesTheEntriesBeforeIt) {
  struct Case {
    const char* name;
    std::string entry;
    bool raises;
  } cases[] = {
      {"refused path", Normal("..\\evil"), false},
      {"invalid hash", Entry("normal", "path=\"bad.txt\" hash=\"xyz\""), true},
      {"bad timestamp", Normal("bad.txt", "timestamp=\"-1\""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries before the bad one are out of order on purpose, and 0-after.txt would sort ahead
    // of them all, so it could not be missed if it got in.
    const std::string xml = Manifest(Normal("c.txt") + Normal("A.txt") + Normal("b\\x.txt") + c.entry +
                                     Normal("0-after.txt"));
    bool accepted = true;
    bool raised = false;
    try {
      accepted = Parse(xml, files, self);
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    // When the parser raises there is no answer, and accepted still has its starting value.
    if (!raised) {
      EXPECT_FALSE(accepted);
    }
    std::vector<String> paths;
    for (const File& f : files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<String>{u"A.txt", u"b\\x.txt", u"c.txt"}));
  }
}

// The value is hexadecimal without prefix, sign or spaces, and must fit in 64 bits. The number of
// digits is not the limit: 22 digits with leading zeros are fine, while 1 followed by sixteen
// zeros is 2 to the power 64 and is refused.
TEST_F(ManifestTest, TimestampTexts) {
  struct Case {
    const char* attribute;  // nullptr: no timestamp attribute
    uint64_t value;
    bool valid;
  } cases[] = {
      {nullptr, 0, true},
      {"65A1b2C3", 0x65A1B2C3, true},
      {"0000000000000000000001", 1, true},
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFu, true},
      {"0x65A1B2C3", 0, false},
      {"", 0, false},
      {"-1", 0, false},
      {"+1", 0, false},
      {" 1", 0, false},
      {"1 ", 0, false},
      {"12G", 0, false},
      {"10000000000000000", 0, false},  // 65 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute ? c.attribute : "(absent)");
    const std::string extra = c.attribute ? std::string("timestamp=\"") + c.attribute + "\"" : "";
    const std::string xml = Manifest(Normal("x", extra));
    if (c.valid) {
      ASSERT_TRUE(Parse(xml, files, self));
      EXPECT_EQ(Only(files).timestamp, c.value);
    } else {
      // A bad timestamp raises and does not answer false, even when the attribute is there but
      // empty.
      EXPECT_THROW(Parse(xml, files, self), EConvertError);
    }
  }
}

TEST_F(ManifestTest, HashTexts) {
  // The refused texts have 31 digits, 33 digits, a "g" among 32 characters and a space in place of
  // the first digit. The message repeats the text unchanged, and a missing attribute reads as an
  // empty text.
  struct Case {
    const char* attributes;
    const char16_t* error;  // nullptr: accepted
  } cases[] = {
      {"hash=\"0123456789ABCDEF0123456789abcdef\"", nullptr},
      {"hash=\"0123456789abcdef0123456789abcde\"", u"Invalid hash: 0123456789abcdef0123456789abcde"},
      {"hash=\"0123456789abcdef0123456789abcdef0\"", u"Invalid hash: 0123456789abcdef0123456789abcdef0"},
      {"hash=\"0123456789abcdefg123456789abcdef\"", u"Invalid hash: 0123456789abcdefg123456789abcdef"},
      {"hash=\" 123456789abcdef0123456789abcdef\"", u"Invalid hash:  123456789abcdef0123456789abcdef"},
      {"", u"Invalid hash: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The self entry must be held to the same hash rule as the files.
    for (const char* element : {"self", "normal"}) {
      const std::string xml = Manifest(Entry(element, std::string("path=\"x\" ") + c.attributes));
      if (!c.error) {
        EXPECT_TRUE(Parse(xml, files, self));
        continue;
      }
      try {
        Parse(xml, files, self);
        // Reached if Parse returns, whatever its answer: false would be wrong here too.
        ADD_FAILURE() << "no error for " << element;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
  }
}

TEST_F(ManifestTest, StrayTextInsideTheRootIsAnEntryWithoutPath) {
  // An entry without a path names no file Windows could store: the manifest
  // is rejected before its missing hash is looked at.
  EXPECT_FALSE(Parse(Manifest(Normal("a") + "stray text\n"), files, self));
  // With a path present the missing hash is what ends the parse, and by an exception this time.
  try {
    Parse(Manifest(Entry("normal", "path=\"a\" size=\"1\"")), files, self);
    FAIL() << "an entry without hash was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid hash: ");
  }
}

// These manifests get a false answer without an exception. An element named timestamp is refused
// at whatever depth it stands, even as the root, although an attribute of that name is normal. The
// path rules take both slashes as separators and hold for the self entry too.
TEST_F(ManifestTest, RejectedManifests) {
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"not well-formed", "<files><normal path=\"a\" hash=\"" + std::string(kHash) + "\"></files>"},
      {"empty body", ""},
      {"no element", "just text"},
      {"timestamp inside an entry",
       Manifest("<normal path=\"a\" hash=\"" + std::string(kHash) + "\"><timestamp/></normal>\n")},
      {"timestamp in the root", Manifest("<timestamp>5</timestamp>\n" + Normal("a"))},
      {"timestamp as the root", Manifest(Normal("a"), "timestamp")},
      {"drive letter", Manifest(Normal("C:\\Windows\\x.dll"))},
      {"colon", Manifest(Normal("a:b"))},
      {"leading backslash", Manifest(Normal("\\Windows\\x.dll"))},
      {"leading slash", Manifest(Normal("/etc/passwd"))},
      {"parent component", Manifest(Normal("data\\..\\..\\x.dll"))},
      {"parent component with slash", Manifest(Normal("data/../x.dll"))},
      {"only parent", Manifest(Normal(".."))},
      {"unsafe self path", Manifest(Entry("self", "path=\"..\\launcher.exe\" hash=\"" + std::string(kHash) + "\""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.xml, files, self));
  }
}

// Each path comes close to a refused form but stays outside it: dots that are not a whole ".."
// component, or a device-like name with something added.
TEST_F(ManifestTest, PathsThatOnlyLookUnusualAreAccepted) {
  for (const char* path : {"a..b", "data\\..x\\y", ".hidden", "x.y.z", "com10.txt", "conx.txt", "lpt.dat",
                           "nul-like.txt", " leading space.txt", "sub/dir\\x", "CONIN.txt", "a~b[c]{d}#e%f&g'h"}) {
    SCOPED_TRACE(path);
    // The list has a path with "&" and an apostrophe, so it must be escaped to reach the parser as
    // written.
    ASSERT_TRUE(Parse(Manifest(Normal(XmlEscape(path))), files, self));
    EXPECT_EQ(Only(files).path, Utf8ToString(path));
  }
}

// Names Windows cannot store as files: a device opens instead, the name lands
// on another file, or the call fails later with a misleading report. Each
// rejects the whole manifest, as "..". (The same table runs under Wine.)
TEST_F(ManifestTest, NamesWindowsCannotStoreRejectTheManifest) {
  for (const std::string& path : HostilePaths()) {
    SCOPED_TRACE(path);
    // The path is tried as a file and then as the self entry, since both must be refused.
    EXPECT_FALSE(Parse(Manifest(Normal(path)), files, self));
    EXPECT_FALSE(Parse(Manifest(Entry("self", "path=\"" + path + "\" hash=\"" + kHash + "\"")), files, self));
  }
}

// The name is spelled as UTF-8 bytes and must come back as the same letters, not pass through the
// ANSI code page.
TEST_F(ManifestTest, CyrillicPathsWithoutByteOrderMarkSurvive) {
  const std::string path = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
  ASSERT_TRUE(Parse(Manifest(Normal(path)), files, self));
  EXPECT_EQ(Only(files).path, u"данны\\файл.txt");
}

TEST_F(ManifestTest, AByteOrderMarkSendsTheTextThroughTheAnsiCodePage) {
  // With a mark the text passes through the ANSI code page, where Cyrillic
  // letters become "?": names Windows cannot store, so the manifest is
  // rejected rather than read with wrong paths. ASCII names come through.
  const std::string path = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
  EXPECT_FALSE(Parse("\xEF\xBB\xBF" + Manifest(Normal(path) + Normal("plain.txt")), files, self));
  ASSERT_TRUE(Parse("\xEF\xBB\xBF" + Manifest(Normal("data\\plain.txt") + Normal("plain.txt")), files, self));
  ASSERT_EQ(files.size(), 2u);
  // The lookup goes by path: the size given here is 0 while the entry has 10, and it is still
  // found.
  EXPECT_EQ(files.count(File(false, false, u"plain.txt", kHash, 0, 0)), 1u);
  EXPECT_EQ(files.count(File(false, false, u"data\\plain.txt", kHash, 0, 0)), 1u);
}

// A path of folders of 100 letters each (Windows allows 255 per name), n long.
std::string LongPath(size_t n, char letter) {
  // A backslash goes in wherever the length so far leaves 100 when divided by 101, so at index
  // 100, 201 and so on. Lengths 4094 and 4095 both end in a letter, which keeps a trailing
  // backslash out of the tests.
  std::string path;
  while (path.size() < n) path += path.size() % 101 == 100 ? '\\' : letter;
  return path;
}

// The limit lies between the two lengths: 4094 passes silently and 4095 brings a warning. It is a
// warning only, so the long path is stored in full and the next entry is still read.
TEST_F(ManifestTest, OverlongPathsWarnAndParsingGoesOn) {
  const std::string shorter = LongPath(4094, 'a');
  ASSERT_TRUE(Parse(Manifest(Normal(shorter)), files, self));
  EXPECT_EQ(Only(files).path.size(), 4094u);
  EXPECT_TRUE(TakeShownBoxes().empty());

  const std::string longer = LongPath(4095, 'b');
  ASSERT_TRUE(Parse(Manifest(Normal(longer) + Normal("next.txt")), files, self));
  ASSERT_EQ(files.size(), 2u);
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Too long: \"" + AsciiToString(longer) + u"\"");
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
  // The long path begins with "b" and so sorts before next.txt.
  EXPECT_EQ(files.begin()->path.size(), 4095u);
}

// The conversion warns at the same length but still returns all 4095 bytes.
TEST_F(ManifestTest, OverlongUtf8NamesWarnWithThePath) {
  const String path(4095, u'c');
  EXPECT_EQ(PathToUtf8(path).size(), 4095u);
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Too long: \"" + path + u"\"");
  // Six Cyrillic letters of two bytes each and two ASCII characters make 14. A box shown by this
  // call would be caught in TearDown.
  EXPECT_EQ(PathToUtf8(u"данные\\a").size(), 14u);
}

TEST_F(ManifestTest, SetOrderIgnoresCaseAndPutsTheEmptyPathFirst) {
  ASSERT_TRUE(Parse(Manifest(Normal("b.txt") + Normal("A.txt") + Normal("c\\d.txt")), files, self));
  // No manifest entry has an empty path (it names no file); the end marker does.
  files.insert(File());
  std::vector<String> paths;
  for (const File& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<String>{u"", u"A.txt", u"b.txt", u"c\\d.txt"}));
}

// The constructor takes lower-case digits alone, so upper-case ones from a manifest cannot be
// handed to it as they are. The bad character stands last in the first case and first in the
// second, to reach the check of the low and of the high half of a byte. The messages are compared
// whole, with their unit and line text.
TEST(FileRecordTest, ConstructorAssertsOnDigitsThatAreNotHexadecimal) {
  try {
    File f(false, false, u"x", "0123456789abcdef0123456789abcdeX", 1, 0);
    FAIL() << "accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(),
              u"(lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f') (Units\\file_utils, line 20)");
  }
  try {
    File f(false, false, u"x", "X123456789abcdef0123456789abcdef", 1, 0);
    FAIL() << "accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(),
              u"(hi >= '0' && hi <= '9') || (hi >= 'a' && hi <= 'f') (Units\\file_utils, line 21)");
  }
}

// The 64 bits are read as a double, not as an integer. With just the top bit set the value is
// negative zero and so counts as zero, while 1 is the smallest positive double and does not. The
// pair starting 0x7FEF are the two largest finite doubles, and equal values are not newer.
TEST(TimestampTest, ComparedAsDoubles) {
  EXPECT_TRUE(TimestampIsZero(0));
  EXPECT_TRUE(TimestampIsZero(0x8000000000000000u));
  EXPECT_FALSE(TimestampIsZero(1));
  EXPECT_TRUE(TimestampNewer(0x65A1B2C4, 0x65A1B2C3));
  EXPECT_TRUE(TimestampNewer(0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFE));
  EXPECT_FALSE(TimestampNewer(5, 5));
}

}  // namespace
