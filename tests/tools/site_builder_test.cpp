// The site builder against real folders, real bzip2 and real MD5: what it
// writes, what a rerun leaves alone, and what it refuses.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ContentChunks.h"
#include "Manifest.h"
#include "ParallelUnpack.h"
#include "PeResources.h"
#include "SettingsWriter.h"
#include "SiteBuilder.h"
#include "SiteFiles.h"
#include "SitePaths.h"
#include "TestSite.h"
#include "platform/Resources.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // Test programs may run side by side (ctest -j): a random part keeps
    // their folders apart.
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device()();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() / ("site-builder-test-" + std::to_string(salt) + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// "data/a.dat" below root, UTF-8 names, folders made as needed.
fs::path Child(const fs::path& root, const std::string& relative) { return root / fs::u8path(relative); }

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Decompresses exactly one bzip2 stream that fills the whole input; fails
// the test on anything else (bad data, a second stream, trailing bytes).
std::string Bunzip(const std::string& compressed) {
  bz_stream s{};
  EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
  std::string out;
  std::vector<char> buffer(1 << 16);
  s.next_in = const_cast<char*>(compressed.data());
  s.avail_in = static_cast<unsigned int>(compressed.size());
  int code = BZ_OK;
  while (code == BZ_OK) {
    s.next_out = buffer.data();
    s.avail_out = static_cast<unsigned int>(buffer.size());
    code = BZ2_bzDecompress(&s);
    out.append(buffer.data(), buffer.size() - s.avail_out);
    if (code == BZ_OK && s.avail_in == 0 && s.avail_out != 0) break;
  }
  EXPECT_EQ(code, BZ_STREAM_END) << "not one complete bzip2 stream";
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the stream";
  BZ2_bzDecompressEnd(&s);
  return out;
}

// Content that bzip2 cannot shrink much, and more than one 900k block.
std::string NoisyBytes(size_t size, unsigned variant) {
  std::mt19937 random(variant);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    data[i] = (i / 4096) % 2 ? static_cast<char>(random() & 0xFF) : "game data "[i % 10];
  }
  return data;
}

// Bytes that bzip2 cannot shrink.
std::string RandomBytes(size_t size, unsigned variant) {
  std::mt19937 random(variant);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// Text-like bytes: words of a small vocabulary in random order, which bzip2
// shrinks to about a third, and much less well 64 KiB at a time.
std::string WordyBytes(size_t size, unsigned variant) {
  static const char* const kWords[] = {"sword ", "shield ", "quest ",  "dragon ", "potion ",
                                       "guild ", "map ",    "castle ", "gold ",   "arrow ",
                                       "spell ", "tavern ", "knight ", "rune "};
  std::mt19937 random(variant);
  std::string data;
  data.reserve(size + 8);
  while (data.size() < size) data += kWords[random() % std::size(kWords)];
  data.resize(size);
  return data;
}

struct Entry {
  std::string element;  // self, normal, critical
  std::string path;     // entities resolved
  uint64_t size = 0;
  std::string hash;
  uint64_t timestamp = 0;
  bool once = false;
};

std::string Unescape(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

// files.xml as written: every line must be one of the canonical forms.
std::map<std::string, Entry> ReadManifest(const fs::path& site, Entry* self = nullptr) {
  const std::string text = ReadFile(site / "files.xml");
  static const std::regex kLine(
      R"re(<(self|normal|critical) path="([^"]*)" size="(\d+)" hash="([0-9a-f]{32})"(?: timestamp="([0-9a-f]+)")?( once="once")? />)re");
  std::map<std::string, Entry> entries;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    if (line == "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" || line == "<files>" || line == "</files>")
      continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << "not canonical: " << line;
    if (m.empty()) continue;
    Entry e{m[1],
            Unescape(m[2]),
            std::stoull(m[3]),
            m[4],
            m[5].matched ? std::stoull(m[5], nullptr, 16) : 0,
            m[6].matched};
    EXPECT_EQ(e.element == "self", !m[5].matched) << "only the self entry goes without timestamp: " << line;
    if (e.element == "self") {
      if (self) *self = e;
    } else {
      entries[e.path] = e;
    }
  }
  return entries;
}

fs::path StreamOf(const fs::path& site, std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return Child(site, path + ".bz2");
}

// A game folder, a site folder and options that point at them.
struct Fixture {
  TempDir temp;
  fs::path game = temp.path() / "game";
  fs::path site = temp.path() / "site";
  site::Options options;

  Fixture() {
    fs::create_directories(game);
    options.game = game;
    options.out = site;
    options.jobs = 2;
  }
  void Put(const std::string& relative, const std::string& content) const {
    WriteFile(Child(game, relative), content);
  }
  [[nodiscard]] site::Report Build() const { return site::BuildSite(options); }
};

const std::map<std::string, std::string>& SampleGame() {
  static const std::map<std::string, std::string> files = {
      {"data/a.dat", "alpha"},
      {"bin/game.exe", "MZ pretend executable"},
      {"cfg/user.ini", "[user]\nname=\n"},
      {u8"Папка/файл.txt", u8"игра"},
      {"Tom & Jerry's.txt", "cartoon"},
      {"empty.bin", ""},
      {"data/big.pak", NoisyBytes(2'500'000, 7)},
      {"logs/today.log", "not published"},
      {"data/scratch.tmp", "not published"},
  };
  return files;
}

// A real Windows executable (the MinGW-built test image), as it leaves the
// build: without the settings record that Moltrane writes.
std::string UnpackedLauncher() { return ReadWholeFile(LocalPath(LAUNCHER_PE_FIXTURE)); }

// The same executable after Moltrane: with a settings record for a site.
std::string PackedLauncher(std::u16string baseAddress = u"https://update.example/game/") {
  SettingsFields fields;
  fields.newsAddress = u"https://news.example/";
  fields.baseAddress = std::move(baseAddress);
  fields.shortcutName = u"Play";
  fields.gamePath = u"bin\\game.exe";
  std::vector<Resource> resources = ReadResources(UnpackedLauncher());
  SetRcData(resources, static_cast<uint16_t>(kSettingsResourceId), EncodeSettingsRecord(fields));
  return WithResources(UnpackedLauncher(), resources);
}

const std::string& SampleLauncher() {
  static const std::string launcher = PackedLauncher();
  return launcher;
}

void UseSample(Fixture& f) {
  for (const auto& [path, content] : SampleGame()) f.Put(path, content);
  WriteFile(f.temp.path() / "launcher.exe", SampleLauncher());
  f.options.self = f.temp.path() / "launcher.exe";
  f.options.critical = {"bin\\*.exe"};
  f.options.once = {"*.ini"};
  f.options.exclude = {"logs", "*.tmp"};
}

TEST(SiteBuilder, WritesCanonicalManifest) {
  Fixture f;
  UseSample(f);
  f.options.publication = 0x65a1b2c3;
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;

  const auto size = [&](const std::string& path) {
    return std::to_string(fs::file_size(StreamOf(f.site, path)));
  };
  const auto hash = [&](const std::string& slashPath) { return Md5Hex(SampleGame().at(slashPath)); };
  // Ordered by path without regard to case; "&" and "'" as entities; the
  // Cyrillic path as raw UTF-8; once last; the self entry first.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<files>\n"
      "<self path=\"launcher.exe\" size=\"" +
      size("launcher.exe") + "\" hash=\"" + Md5Hex(SampleLauncher()) +
      "\" />\n"
      "<critical path=\"bin\\game.exe\" size=\"" +
      size("bin\\game.exe") + "\" hash=\"" + hash("bin/game.exe") +
      "\" timestamp=\"65a1b2c3\" />\n"
      "<normal path=\"cfg\\user.ini\" size=\"" +
      size("cfg\\user.ini") + "\" hash=\"" + hash("cfg/user.ini") +
      "\" timestamp=\"65a1b2c3\" once=\"once\" />\n"
      "<normal path=\"data\\a.dat\" size=\"" +
      size("data\\a.dat") + "\" hash=\"" + hash("data/a.dat") +
      "\" timestamp=\"65a1b2c3\" />\n"
      "<normal path=\"data\\big.pak\" size=\"" +
      size("data\\big.pak") + "\" hash=\"" + hash("data/big.pak") +
      "\" timestamp=\"65a1b2c3\" />\n"
      "<normal path=\"empty.bin\" size=\"" +
      size("empty.bin") + "\" hash=\"d41d8cd98f00b204e9800998ecf8427e\"" +
      " timestamp=\"65a1b2c3\" />\n"
      "<normal path=\"Tom &amp; Jerry&apos;s.txt\" size=\"" +
      size("Tom & Jerry's.txt") + "\" hash=\"" + hash("Tom & Jerry's.txt") +
      "\" timestamp=\"65a1b2c3\" />\n"
      "<normal path=\"\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt\" "
      "size=\"" +
      size(u8"Папка\\файл.txt") + "\" hash=\"" + hash(u8"Папка/файл.txt") +
      "\" timestamp=\"65a1b2c3\" />\n"
      "</files>\n";
  EXPECT_EQ(ReadFile(f.site / "files.xml"), expected);
  EXPECT_EQ(report.files, 7u);
  EXPECT_EQ(report.compressed, 8u);
  EXPECT_EQ(report.newest, 0x65a1b2c3u);
  EXPECT_FALSE(fs::exists(StreamOf(f.site, "logs\\today.log")));
  EXPECT_FALSE(fs::exists(StreamOf(f.site, "data\\scratch.tmp")));
  EXPECT_EQ(ReadFile(f.site / "download.php"), std::string(site::EmbeddedDownloadPhp()));
}

TEST(SiteBuilder, StreamsHoldTheFilesAndSizesCountThem) {
  Fixture f;
  UseSample(f);
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  Entry self;
  const std::map<std::string, Entry> entries = ReadManifest(f.site, &self);
  ASSERT_EQ(entries.size(), 7u);
  for (const auto& [slashPath, content] : SampleGame()) {
    std::string path = slashPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.rfind("logs\\", 0) == 0 || (path.size() > 4 && path.substr(path.size() - 4) == ".tmp")) continue;
    SCOPED_TRACE(path);
    ASSERT_EQ(entries.count(path), 1u);
    const Entry& e = entries.at(path);
    const std::string stream = ReadFile(StreamOf(f.site, path));
    EXPECT_EQ(e.size, stream.size());
    EXPECT_GT(e.size, 0u);  // an empty file still has a stream to fetch
    EXPECT_EQ(Bunzip(stream), content);
    EXPECT_EQ(e.hash, Md5Hex(content));
    EXPECT_EQ(e.timestamp, report.publication);
  }
  const std::string selfStream = ReadFile(f.site / "launcher.exe.bz2");
  EXPECT_EQ(self.path, "launcher.exe");
  EXPECT_EQ(self.size, selfStream.size());
  EXPECT_EQ(Bunzip(selfStream), SampleLauncher());
  EXPECT_EQ(self.hash, Md5Hex(SampleLauncher()));
}

TEST(SiteBuilder, ReportsProgressUpToTheTotal) {
  Fixture f;
  UseSample(f);
  std::vector<site::Progress> seen;
  const site::Report report = site::BuildSite(f.options, [&](const site::Progress& p) { seen.push_back(p); });
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().filesDone, 8u);
  EXPECT_EQ(seen.back().filesTotal, 8u);
  EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
  EXPECT_EQ(seen.back().bytesTotal, report.sourceBytes);
}

void AgeStreams(const fs::path& site, fs::file_time_type when) {
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    if (entry.path().extension() == ".bz2") fs::last_write_time(entry.path(), when);
  }
}

TEST(SiteBuilder, RerunTouchesOnlyWhatChanged) {
  Fixture f;
  f.Put("data/same.dat", "unchanged content");
  f.Put("data/edited.dat", "version one");
  f.Put("data/touched.dat", "same bytes, new time");
  f.Put("old/gone.dat", "to be deleted");
  f.options.publication = 1000;
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  const std::string firstManifest = ReadFile(f.site / "files.xml");
  const fs::file_time_type old = fs::last_write_time(f.site / "files.xml") - std::chrono::hours(240);
  AgeStreams(f.site, old);

  // Nothing changed: nothing is read, nothing written but files.xml.
  f.options.publication = 0;
  site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.unchanged, 4u);
  EXPECT_EQ(report.compressed + report.rehashed + report.removed, 0u);
  EXPECT_EQ(ReadFile(f.site / "files.xml"), firstManifest);
  EXPECT_EQ(fs::last_write_time(StreamOf(f.site, "data\\same.dat")), old);

  // Same size, new content; new time, same content; one file gone (its
  // folder with it); one file new.
  f.Put("data/edited.dat", "version two");
  const auto later = fs::last_write_time(Child(f.game, "data/edited.dat")) + std::chrono::seconds(5);
  fs::last_write_time(Child(f.game, "data/edited.dat"), later);
  fs::last_write_time(Child(f.game, "data/touched.dat"), later);
  fs::remove_all(Child(f.game, "old"));
  f.Put("data/new.dat", "brand new");
  report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.compressed, 2u);  // edited, new
  EXPECT_EQ(report.rehashed, 1u);    // touched
  EXPECT_EQ(report.unchanged, 1u);   // same
  EXPECT_EQ(report.removed, 1u);     // gone
  EXPECT_GT(report.publication, 1000u);

  const std::map<std::string, Entry> entries = ReadManifest(f.site);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.count("old\\gone.dat"), 0u);
  EXPECT_FALSE(fs::exists(StreamOf(f.site, "old\\gone.dat")));
  EXPECT_FALSE(fs::exists(f.site / "old"));
  EXPECT_EQ(entries.at("data\\same.dat").timestamp, 1000u);
  EXPECT_EQ(entries.at("data\\touched.dat").timestamp, 1000u);
  EXPECT_EQ(entries.at("data\\edited.dat").timestamp, report.publication);
  EXPECT_EQ(entries.at("data\\new.dat").timestamp, report.publication);
  EXPECT_EQ(entries.at("data\\edited.dat").hash, Md5Hex("version two"));
  EXPECT_EQ(Bunzip(ReadFile(StreamOf(f.site, "data\\edited.dat"))), "version two");
  EXPECT_EQ(fs::last_write_time(StreamOf(f.site, "data\\touched.dat")), old);
  EXPECT_EQ(fs::last_write_time(StreamOf(f.site, "data\\same.dat")), old);

  // A change right after, within the same second: still a newer timestamp.
  const uint64_t previous = report.publication;
  f.Put("data/same.dat", "changed at last");
  report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_GT(report.publication, previous);
  EXPECT_EQ(ReadManifest(f.site).at("data\\same.dat").timestamp, report.publication);
  EXPECT_EQ(report.newest, report.publication);
}

TEST(SiteBuilder, LostStreamIsWrittenAgainWithItsTimestamp) {
  Fixture f;
  f.Put("a.dat", "content");
  f.options.publication = 77;
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  fs::remove(StreamOf(f.site, "a.dat"));
  f.options.publication = 0;
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.compressed, 1u);
  EXPECT_EQ(ReadManifest(f.site).at("a.dat").timestamp, 77u);
  EXPECT_EQ(Bunzip(ReadFile(StreamOf(f.site, "a.dat"))), "content");
}

TEST(SiteBuilder, DroppedSelfAndExcludedFilesLeaveTheSite) {
  Fixture f;
  UseSample(f);
  f.options.exclude.clear();
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  ASSERT_TRUE(fs::exists(StreamOf(f.site, "logs\\today.log")));
  f.options.self.clear();
  f.options.exclude = {"logs", "*.tmp"};
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.removed, 3u);
  EXPECT_FALSE(fs::exists(f.site / "launcher.exe.bz2"));
  EXPECT_FALSE(fs::exists(f.site / "logs"));
  EXPECT_FALSE(fs::exists(StreamOf(f.site, "data\\scratch.tmp")));
  Entry self;
  ReadManifest(f.site, &self);
  EXPECT_TRUE(self.path.empty());
}

TEST(SiteBuilder, XmlEscapesReservedCharacters) {
  const struct {
    const char* plain;
    const char* escaped;
  } cases[] = {
      {"a&b", "a&amp;b"},    {"<x>", "&lt;x&gt;"},   {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"}, {"&amp;", "&amp;amp;"}, {u8"данные\\файл", u8"данные\\файл"},
  };
  for (const auto& c : cases) EXPECT_EQ(site::XmlEscape(c.plain), c.escaped) << c.plain;
}

TEST(SiteBuilder, PatternsMatchAsDocumented) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.ini", "cfg\\user.ini", true},
      {"*.ini", "user.ini.bak", false},
      {"bin\\*.exe", "bin\\game.exe", true},
      {"bin\\*.exe", "bin\\sub\\game.exe", false},
      {"bin\\**\\*.exe", "bin\\sub\\deep\\game.exe", true},
      {"bin\\**\\*.exe", "bin\\game.exe", true},
      {"**\\*.exe", "game.exe", true},
      {"logs", "a\\logs\\x.txt", true},
      {"logs", "a\\logs.txt", false},
      {"\\readme.txt", "readme.txt", true},
      {"\\readme.txt", "docs\\readme.txt", false},
      {"readme.txt", "docs\\readme.txt", true},
      {"DATA/Maps", "data\\maps\\m1.bin", true},
      {"data\\maps", "data\\maps2\\m1.bin", false},
      {"data\\maps\\", "data\\maps\\m1.bin", true},
      {"?.dat", "a.dat", true},
      {"?.dat", "ab.dat", false},
      {"a?b", "a\\b", false},
      {u8"ПАПКА\\*", u8"папка\\файл.txt", true},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site::Pattern(c.pattern).Matches(c.path), c.matches) << c.pattern << " on " << c.path;
  }
  EXPECT_THROW(site::Pattern(""), std::invalid_argument);
  EXPECT_THROW(site::Pattern("\\"), std::invalid_argument);
}

// Folders of 99 characters down to exactly length bytes.
std::string LongPath(size_t length) {
  std::string path;
  while (path.size() + 100 < length) path += std::string(99, 'f') + "\\";
  return path + std::string(length - path.size(), 'x');
}

TEST(SiteBuilder, NamesTheLauncherCannotTake) {
  const struct {
    std::string path;
    const char* why;  // part of the reason; empty: usable
  } cases[] = {
      {"data\\a.dat", ""},
      {u8"Папка\\файл.txt", ""},
      {"Tom & Jerry's [1].txt", ""},
      {".hidden\\x", ""},
      {"c:\\x.dat", "\":\""},
      {"data\\a:b", "\":\""},
      {"a*b", "\"*\""},
      {"a?b", "Windows"},
      {"a|b", "Windows"},
      {"a\"b", "Windows"},
      {"a<b", "Windows"},
      {"a/b", "Windows"},
      {std::string("a\tb"), "control"},
      {"data\\..\\x", "\"..\""},
      {"\\x", "empty name"},
      {"data\\\\x", "empty name"},
      {"dots.", "dot or space"},
      {"space ", "dot or space"},
      {"con", "device"},
      {"Aux.txt", "device"},
      {"data\\lpt1.dat", "device"},
      {"com10.txt", ""},
      {"\xFF\xFE.txt", "UTF-8"},
      {"\xC0\xAF.txt", "UTF-8"},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "255"},
      {std::string(127, 'n') + u8"😀", ""},
      {std::string(254, 'n') + u8"😀", "255"},
      {LongPath(site::kMaxPathBytes), ""},
      {LongPath(site::kMaxPathBytes + 1), "longer"},
  };
  for (const auto& c : cases) {
    const std::string why = site::WhyPathUnusable(c.path);
    if (*c.why == '\0') {
      EXPECT_EQ(why, "") << c.path;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
    }
  }
}

// Bad input: the run fails with status 2 and a message naming the problem,
// and writes no site.
TEST(SiteBuilder, RefusesBadInput) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> setUp;
    const char* message;
  } cases[] = {
      {"missing game folder", [](Fixture& f) { f.options.game = f.temp.path() / "nowhere"; },
       "game folder not found"},
      {"site inside game", [](Fixture& f) { f.options.out = f.game / "site"; },
       "must not be inside the game"},
      {"game inside site",
       [](Fixture& f) {
         f.options.out = f.temp.path();
         f.site = f.temp.path();
       },
       "must not be inside the site"},
      {"critical and once",
       [](Fixture& f) {
         f.Put("cfg/a.ini", "x");
         f.options.critical = {"cfg"};
         f.options.once = {"*.ini"};
       },
       "both --critical and --once"},
      {"self named like a game file",
       [](Fixture& f) {
         f.Put("launcher.exe", "old copy");
         WriteFile(f.temp.path() / "launcher.exe", SampleLauncher());
         f.options.self = f.temp.path() / "launcher.exe";
       },
       "--exclude"},
      {"missing self", [](Fixture& f) { f.options.self = f.temp.path() / "nope.exe"; },
       "--self file not found"},
      {"stream that would be a folder",
       [](Fixture& f) {
         f.Put("x", "file");
         f.Put("x.bz2/y", "file in folder");
       },
       "both a file and a folder"},
      {"empty pattern", [](Fixture& f) { f.options.exclude = {""}; }, "bad --exclude pattern"},
      {"damaged state file",
       [](Fixture& f) {
         f.Put("a.dat", "x");
         WriteFile(f.site / ".site-state", "something else\n");
       },
       "delete it"},
#ifndef _WIN32
      // Names only a case-sensitive POSIX file system can hold.
      {"case twins",
       [](Fixture& f) {
         f.Put("Data/A.dat", "1");
         f.Put("data/a.dat", "2");
       },
       "differ only in case"},
      {"Cyrillic case twins",
       [](Fixture& f) {
         f.Put(u8"ПАПКА.txt", "1");
         f.Put(u8"папка.txt", "2");
       },
       "differ only in case"},
      {"colon in name", [](Fixture& f) { f.Put("data/a:b.dat", "x"); }, "\":\""},
      {"backslash in name", [](Fixture& f) { f.Put("a\\b.dat", "x"); }, "folder separator"},
      {"star in name", [](Fixture& f) { f.Put("a*b.dat", "x"); }, "\"*\""},
      {"invalid UTF-8", [](Fixture& f) { f.Put("\xFF.dat", "x"); }, "UTF-8"},
      {"named pipe", [](Fixture& f) { ASSERT_EQ(mkfifo((f.game / "pipe").c_str(), 0600), 0); },
       "not a regular file"},
      {"link to a folder",
       [](Fixture& f) {
         fs::create_directories(f.temp.path() / "elsewhere");
         fs::create_directory_symlink(f.temp.path() / "elsewhere", f.game / "linked");
       },
       "symbolic link to a folder"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Put("fine.dat", "a good file");
    c.setUp(f);
    const site::Report report = f.Build();
    EXPECT_EQ(report.status, site::Status::BadInput);
    EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
    EXPECT_FALSE(fs::exists(f.options.out / "files.xml"));
    EXPECT_FALSE(fs::exists(f.options.out / "fine.dat.bz2"));
  }
}

// Two names are one file on a player's disk when Windows' uppercase table
// maps them to the same units; the site folds them the same way.
TEST(SiteBuilder, FoldsCaseAsWindowsDoes) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Data\\Case.TXT", "data\\case.txt", true},
      {u8"Élan.txt", u8"élan.txt", true},
      {u8"\u0178", u8"\u00FF", true},              // Ÿ ÿ: the capital lies outside Latin-1
      {u8"\u0132", u8"\u0133", true},              // Ĳ ĳ
      {u8"\u01C4", u8"\u01C6", true},              // Ǆ ǆ
      {u8"\u0386\u03A3", u8"\u03AC\u03C3", true},  // Ά Σ, ά σ: Greek with its accents
      {u8"\u0490", u8"\u0491", true},              // Ґ ґ
      {u8"\u0531", u8"\u0561", true},              // Armenian Ա ա
      {u8"\u1EA0", u8"\u1EA1", true},              // Vietnamese Ạ ạ
      {u8"\u2160", u8"\u2170", true},              // Roman numerals Ⅰ ⅰ
      {u8"\u24B6", u8"\u24D0", true},              // circled Ⓐ ⓐ
      {u8"\uFF21", u8"\uFF41", true},              // fullwidth Ａ ａ
      {u8"\u00E1", "a", false},                    // accents count
      {u8"\u00DF", "SS", false},                   // ß does not expand
      {u8"\u0131", "I", false},                    // ı: one-way mappings are not Windows'
      {u8"\u0131", "i", false},                    // nor the small i
      {u8"\u017F", "S", false},                    // ſ
      {u8"\u00B5", u8"\u039C", false},             // µ micro sign, Μ
      {u8"\u03C2", u8"\u03A3", false},             // final ς
      {u8"\u01C5", u8"\u01C4", false},             // titlecase ǅ
      {u8"\U00010400", u8"\U00010428", false},     // Deseret: beyond the table of units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site::FoldKey(c.a) == site::FoldKey(c.b), c.same) << c.a << " / " << c.b;
  }
}

#ifndef _WIN32
// Names a case-sensitive game folder can hold and a player's disk cannot:
// refused with every pair named, before the site is touched. Folders that
// differ only in case are one folder to Windows, which holds files of both.
TEST(SiteBuilder, RefusesPathsThatAreOneOnWindows) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> exclude;
    std::vector<std::string> named;  // in the message, each naming both paths; empty: published
    std::vector<std::string> unnamed;
    size_t published;
  } cases[] = {
      {"files",
       {"Case.txt", "case.txt"},
       {},
       {R"("Case.txt" and "case.txt": names that differ only in case)"},
       {},
       0},
      {"whole paths", {"a/B.txt", "A/b.txt"}, {}, {R"("A\b.txt" and "a\B.txt")"}, {}, 0},
      {"letters beyond Latin-1",
       {u8"\u0490.txt", u8"\u0491.txt", u8"maps/\u1EA0.bin", u8"maps/\u1EA1.bin", u8"\uFF21", u8"\uFF41"},
       {},
       {u8"\"\u0490.txt\" and \"\u0491.txt\"", u8"\"maps\\\u1EA0.bin\" and \"maps\\\u1EA1.bin\"",
        u8"\"\uFF21\" and \"\uFF41\""},
       {},
       0},
      {"three spellings, two the same",
       {"A.txt", "a.txt", u8"\u00E1.txt"},
       {},
       {R"("A.txt" and "a.txt")"},
       {u8"\u00E1"},
       0},
      {"a file and a folder",
       {"data", "Data/x.dat"},
       {},
       {R"("data" and "Data\x.dat": a file and a folder)"},
       {},
       0},
      {"folders only", {"Data/x.txt", "data/y.txt"}, {}, {}, {}, 2},
      {"excluded", {"logs/Run.log", "logs/run.log", "fine.dat"}, {"logs"}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const std::string& file : c.files) f.Put(file, "content of " + file);
    f.options.exclude = c.exclude;
    const site::Report report = f.Build();
    if (c.named.empty()) {
      ASSERT_EQ(report.status, site::Status::Ok) << report.message;
      EXPECT_EQ(report.files, c.published);
      continue;
    }
    EXPECT_EQ(report.status, site::Status::BadInput);
    for (const std::string& text : c.named)
      EXPECT_NE(report.message.find(text), std::string::npos) << report.message;
    for (const std::string& text : c.unnamed)
      EXPECT_EQ(report.message.find(text), std::string::npos) << report.message;
    EXPECT_FALSE(fs::exists(f.site));
  }
}
#endif

// The self entry replaces every player's launcher: a file the launcher
// cannot start from (not an executable, or one Moltrane has not packed yet)
// would leave no player able to start again, and a name the update script
// cannot quote would leave every player's game without updates.
TEST(SiteBuilder, SelfMustBeAPackedLauncherWithAScriptSafeName) {
  std::vector<Resource> noRecord = ReadResources(UnpackedLauncher());
  noRecord.erase(std::remove_if(noRecord.begin(), noRecord.end(),
                                [](const Resource& r) {
                                  return r.type == ResourceKey::Id(kRtRcData) &&
                                         r.name == ResourceKey::Id(kSettingsResourceId);
                                }),
                 noRecord.end());
  const struct {
    const char* name;
    std::string file;
    std::string content;
    const char* message;  // part of the reason; empty: published
  } cases[] = {
      {"packed launcher", "launcher.exe", SampleLauncher(), ""},
      {"name with a space and brackets", "VARNHOLT Launcher (1).exe", SampleLauncher(), ""},
      {"text file", "launcher.exe", "MZ the launcher itself", "not a Windows executable"},
      {"empty file", "launcher.exe", "", "not a Windows executable"},
      {"unpacked launcher", "launcher.exe", WithResources(UnpackedLauncher(), noRecord),
       "no settings record: pack it with Moltrane first"},
      // The test image carries an old record that is not scrambled.
      {"record the launcher cannot read", "launcher.exe", UnpackedLauncher(),
       "settings record that the launcher cannot read"},
      {"record without the final slash", "launcher.exe", PackedLauncher(u"https://update.example/game"),
       "settings record that the launcher cannot read"},
      {"percent sign", "launcher%1.exe", SampleLauncher(), "holds \"%\""},
      {"exclamation mark", "launcher!.exe", SampleLauncher(), "holds \"!\""},
      {"caret", "launcher^.exe", SampleLauncher(), "holds \"^\""},
      {"ampersand", "Tom&Jerry.exe", SampleLauncher(), "holds \"&\""},
#ifndef _WIN32
      {"double quote", "say\"hi\".exe", SampleLauncher(), "holds '\"'"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Put("fine.dat", "a good file");
    WriteFile(Child(f.temp.path(), c.file), c.content);
    f.options.self = Child(f.temp.path(), c.file);
    const site::Report report = f.Build();
    if (*c.message == '\0') {
      ASSERT_EQ(report.status, site::Status::Ok) << report.message;
      EXPECT_EQ(Bunzip(ReadFile(StreamOf(f.site, c.file))), c.content);
      continue;
    }
    EXPECT_EQ(report.status, site::Status::BadInput);
    EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
    EXPECT_NE(report.message.find("--self"), std::string::npos) << report.message;
    EXPECT_FALSE(fs::exists(f.site / "files.xml"));
  }
}

// A pattern that matches nothing is most likely a typo that quietly makes a
// file ordinary: a warning, and with strict a refusal before anything is
// written.
TEST(SiteBuilder, PatternsThatMatchNothingAreReported) {
  const struct {
    const char* name;
    std::function<void(site::Options&)> setUp;
    std::vector<std::string> warnings;
  } cases[] = {
      {"every pattern matches", [](site::Options&) {}, {}},
      {"critical typo", [](site::Options& o) { o.critical.push_back("bin\\*.ex"); },
       {"--critical pattern \"bin\\*.ex\" matches no file"}},
      {"once typo", [](site::Options& o) { o.once.push_back("user.conf"); },
       {"--once pattern \"user.conf\" matches no file"}},
      {"exclude typo", [](site::Options& o) { o.exclude.push_back("log"); },
       {"--exclude pattern \"log\" matches no file"}},
      {"critical only on excluded files", [](site::Options& o) { o.critical.push_back("*.log"); },
       {"--critical pattern \"*.log\" matches no file"}},
      {"two at once",
       [](site::Options& o) {
         o.once.push_back("a.cfg");
         o.exclude.push_back("b.cfg");
       },
       {"--once pattern \"a.cfg\" matches no file", "--exclude pattern \"b.cfg\" matches no file"}},
  };
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ""));
      Fixture f;
      f.Put("bin/game.exe", "MZ");
      f.Put("cfg/user.ini", "[user]");
      f.Put("data/a.dat", "alpha");
      f.Put("logs/today.log", "not published");
      f.options.critical = {"bin\\*.exe"};
      f.options.once = {"*.ini"};
      f.options.exclude = {"logs"};
      c.setUp(f.options);
      f.options.strict = strict;
      const site::Report report = f.Build();
      if (c.warnings.empty() || !strict) {
        ASSERT_EQ(report.status, site::Status::Ok) << report.message;
        EXPECT_EQ(report.warnings, c.warnings);
        continue;
      }
      EXPECT_EQ(report.status, site::Status::BadInput);
      for (const std::string& w : c.warnings) {
        EXPECT_NE(report.message.find(w), std::string::npos) << report.message;
      }
      EXPECT_FALSE(fs::exists(f.site / "files.xml"));
    }
  }
}

TEST(SiteBuilder, UnwritableSiteIsAnIoFailure) {
  Fixture f;
  f.Put("a.dat", "x");
  WriteFile(f.temp.path() / "plain-file", "in the way");
  f.options.out = f.temp.path() / "plain-file" / "site";
  const site::Report report = f.Build();
  EXPECT_EQ(report.status, site::Status::IoFailure);
  EXPECT_NE(report.message.find("cannot create the site folder"), std::string::npos) << report.message;
}

// Chunks of large files: the index beside the manifest and the content-
// addressed store of chunks, each bzip2 streams of one or more parts.

constexpr size_t kMiB = 1024 * 1024;

struct Published {
  ChunkIndex index;
  std::set<std::string> chunkFiles;  // site-relative paths of the chunks it names
};

// The CRCs a bzip2 stream of one block carries: its block's, just after the
// header, and the stream's, in its last bits before up to 7 bits of padding.
// With one block the two are the same; with more the stream's is folded from
// every block's.
std::pair<uint32_t, uint32_t> BlockAndStreamCrc(const std::string& stream) {
  const auto bits = [&](size_t at, int count) {
    uint64_t value = 0;
    for (int k = 0; k < count; ++k, ++at)
      value = value << 1 | ((uint8_t(stream[at / 8]) >> (7 - at % 8)) & 1u);
    return value;
  };
  uint32_t block = 0;
  uint32_t whole = 0;
  if (stream.size() < 24) return {block, ~block};
  block = static_cast<uint32_t>(bits(80, 32));
  whole = ~block;
  for (size_t pad = 0; pad < 8; ++pad) {
    const size_t at = stream.size() * 8 - 80 - pad;
    if (bits(at, 48) == 0x177245385090ull) {
      whole = static_cast<uint32_t>(bits(at + 48, 32));
      break;
    }
  }
  return {block, whole};
}

// The file's index on the site, with every check a launcher relies on: it
// is of version 2 and parses, carries the manifest's MD5 and the file's
// size, and each chunk's stored file is exactly its streams, cut where the
// index's lengths say: each one bzip2 stream of one block on its own (a byte
// range of it is all a launcher fetches), of exactly the bytes of the parts
// it holds (the part that starts it and those after it whose packed is 0),
// each of which the part's hash begins the SHA-256 of. Together they rebuild
// the file byte for byte. streamsOfParts counts the streams of more than one
// part.
Published CheckIndex(const fs::path& site, const std::string& path, const std::string& content,
                     size_t* streamsOfParts = nullptr) {
  Published p;
  const fs::path indexFile = Child(site, "chunks/index/" + path + ".idx");
  const std::string text = ReadFile(indexFile);
  EXPECT_EQ(text.substr(0, text.find('\n')), kChunkIndexFormatLine) << indexFile;
  EXPECT_TRUE(ParseChunkIndex(text, p.index)) << indexFile;
  std::string winPath = path;
  std::replace(winPath.begin(), winPath.end(), '/', '\\');
  EXPECT_EQ(ReadManifest(site).at(winPath).hash, Md5Hex(content));
  EXPECT_EQ(site::HexDigest(p.index.md5), Md5Hex(content));
  EXPECT_EQ(p.index.size, static_cast<int64_t>(content.size()));
  std::string rebuilt;
  for (const ChunkRef& chunk : p.index.chunks) {
    p.chunkFiles.insert(ChunkStorePath(chunk.sha));
    const std::string stored = ReadFile(Child(site, ChunkStorePath(chunk.sha)));
    EXPECT_FALSE(chunk.parts.empty());
    size_t at = 0;
    for (size_t first = 0; first < chunk.parts.size();) {
      EXPECT_NE(chunk.parts[first].packed, 0);
      size_t end = first + 1;
      while (end < chunk.parts.size() && chunk.parts[end].packed == 0) ++end;
      if (streamsOfParts && end > first + 1) ++*streamsOfParts;
      const std::string stream = stored.substr(at, static_cast<size_t>(chunk.parts[first].packed));
      const std::string plain = Bunzip(stream);
      size_t offset = 0;
      for (size_t k = first; k < end; ++k) {
        const PartRef& part = chunk.parts[k];
        const std::string bytes =
            plain.substr(std::min(offset, plain.size()), static_cast<size_t>(part.length));
        const Sha256Digest sha = Sha256Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_TRUE(std::equal(part.hash.begin(), part.hash.end(), sha.begin())) << "a part of " << path;
        offset += static_cast<size_t>(part.length);
      }
      EXPECT_EQ(plain.size(), offset) << "a stream of other bytes than its parts'";
      const auto [block, whole] = BlockAndStreamCrc(stream);
      EXPECT_EQ(block, whole) << "a stream of more than one block";
      rebuilt += plain;
      at += static_cast<size_t>(chunk.parts[first].packed);
      first = end;
    }
    EXPECT_EQ(at, stored.size()) << ChunkStorePath(chunk.sha) << " is not just its streams";
  }
  EXPECT_TRUE(rebuilt == content) << path << " is not rebuilt by its chunks";
  return p;
}

// Every chunk in the store, site-relative, with its modification time.
std::map<std::string, fs::file_time_type> StoredChunks(const fs::path& site) {
  std::map<std::string, fs::file_time_type> chunks;
  if (!fs::exists(site / "chunks")) return chunks;
  for (const auto& entry : fs::recursive_directory_iterator(site / "chunks")) {
    const std::string relative = entry.path().lexically_relative(site).generic_u8string();
    if (entry.is_regular_file() && relative.rfind("chunks/index/", 0) != 0) {
      chunks[relative] = fs::last_write_time(entry.path());
    }
  }
  return chunks;
}

// The launcher's own decoder over a whole-file stream: it must take a stream
// joined from chunks as it takes one bzip2 wrote in one pass.
std::string DecodeAsTheLauncher(const std::string& stream) {
  struct Sink : Bz2Sink {
    bool Data(const char* bytes, size_t length) override {
      plain.append(bytes, length);
      return true;
    }
    bool StreamEnd() override { return false; }
    std::string plain;
  } sink;
  Bz2Verdict verdict;
  {
    ParallelUnpack unpack(sink, 2);
    for (size_t at = 0; at < stream.size(); at += 1 << 16) {
      EXPECT_TRUE(unpack.Feed(stream.data() + at, std::min<size_t>(1 << 16, stream.size() - at)).accepted);
    }
    verdict = unpack.Drain();
  }
  EXPECT_EQ(verdict.streamsCompleted, 1);
  EXPECT_EQ(verdict.error, kBz2Ok);
  EXPECT_FALSE(verdict.incomplete);
  return sink.plain;
}

// Puts content into the game as path, publishes and checks the file's index.
Published PublishVersion(Fixture& f, const std::string& path, const std::string& content) {
  f.Put(path, content);
  const site::Report report = f.Build();
  EXPECT_EQ(report.status, site::Status::Ok) << report.message;
  return CheckIndex(f.site, path, content);
}

std::string Edited(std::string content, size_t at, size_t removed, const std::string& inserted) {
  return content.replace(at, removed, inserted);
}

TEST(SiteChunks, LargeFilesGetAnIndexWhoseChunksRebuildThem) {
  Fixture f;
  const std::string big = NoisyBytes(24 * kMiB, 1);
  const std::string atBound = NoisyBytes(8 * kMiB, 2);
  const std::string below = NoisyBytes(8 * kMiB - 1, 3);
  f.Put("data/big.pak", big);
  f.Put("data/bound.pak", atBound);
  f.Put("below.pak", below);
  f.Put("small.txt", "small");
  WriteFile(f.temp.path() / "launcher.exe", SampleLauncher());
  f.options.self = f.temp.path() / "launcher.exe";
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;

  const Published bigIndex = CheckIndex(f.site, "data/big.pak", big);
  const Published boundIndex = CheckIndex(f.site, "data/bound.pak", atBound);
  EXPECT_GE(bigIndex.index.chunks.size(), 10u);
  // The whole-file streams stay: one bzip2 stream of the file, joined from
  // the chunks' streams, that libbz2 and the launcher's decoder both read.
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "data\\big.pak"))) == big);
  EXPECT_TRUE(DecodeAsTheLauncher(ReadFile(StreamOf(f.site, "data\\big.pak"))) == big);
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "data\\bound.pak"))) == atBound);
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "below.pak"))) == below);
  // Below the size, and the launcher itself, get none.
  std::set<std::string> indexes;
  for (const auto& entry : fs::recursive_directory_iterator(f.site / "chunks" / "index")) {
    if (entry.is_regular_file()) indexes.insert(entry.path().lexically_relative(f.site).generic_u8string());
  }
  EXPECT_EQ(indexes,
            (std::set<std::string>{"chunks/index/data/big.pak.idx", "chunks/index/data/bound.pak.idx"}));
  // Nothing in the store but the chunks the indexes name, and no temporary file.
  std::set<std::string> named = bigIndex.chunkFiles;
  named.insert(boundIndex.chunkFiles.begin(), boundIndex.chunkFiles.end());
  std::set<std::string> stored;
  for (const auto& [chunk, time] : StoredChunks(f.site)) stored.insert(chunk);
  EXPECT_EQ(stored, named);
  EXPECT_EQ(report.chunkIndexes, 2u);
  EXPECT_EQ(report.chunksWritten, named.size());
  EXPECT_EQ(report.chunksWritten + report.chunksPresent,
            bigIndex.index.chunks.size() + boundIndex.index.chunks.size());
}

// A chunk already in the store is never written again: not on a rerun, not
// when a file is touched, not when an edited file shares it.
TEST(SiteChunks, RepublishingWritesNoChunkTwice) {
  Fixture f;
  const std::string v1 = NoisyBytes(30 * kMiB, 4);
  const Published first = PublishVersion(f, "data/big.pak", v1);
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  // As the file system keeps it: Windows' (and Wine's) file times are
  // coarser than the clock's.
  std::map<std::string, fs::file_time_type> stamped;
  for (const auto& [chunk, time] : StoredChunks(f.site)) {
    fs::last_write_time(Child(f.site, chunk), longAgo);
    stamped[chunk] = fs::last_write_time(Child(f.site, chunk));
  }
  const auto untouched = [&](const std::set<std::string>& chunks) {
    for (const std::string& chunk : chunks) {
      ASSERT_EQ(stamped.count(chunk), 1u) << chunk;
      EXPECT_EQ(fs::last_write_time(Child(f.site, chunk)), stamped[chunk]) << chunk;
      EXPECT_LT(stamped[chunk], fs::file_time_type::clock::now() - std::chrono::hours(24)) << chunk;
    }
  };

  site::Report report = f.Build();  // nothing changed
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.chunksWritten, 0u);
  EXPECT_EQ(report.chunkIndexes, 0u) << "an unchanged file with its index is not cut again";

  // Touched, the parts' stream lengths come from the index; with the index
  // lost, from the stored chunks, read. Either way the same index, parts
  // and lengths included, and no chunk written.
  const std::pair<std::function<void()>, size_t> again[] = {
      {[&] { fs::last_write_time(Child(f.game, "data/big.pak"), fs::file_time_type::clock::now()); }, 1},
      {[&] { fs::remove(Child(f.site, "chunks/index/data/big.pak.idx")); }, 0},
  };
  for (const auto& [change, rehashed] : again) {
    change();
    report = f.Build();
    ASSERT_EQ(report.status, site::Status::Ok) << report.message;
    EXPECT_EQ(report.chunkIndexes, 1u);
    EXPECT_EQ(report.chunksWritten, 0u);
    EXPECT_EQ(report.chunksRewritten, 0u);
    EXPECT_EQ(report.chunksPresent, first.index.chunks.size());
    EXPECT_EQ(report.compressed, 0u) << "a touched file keeps its stream";
    EXPECT_EQ(report.rehashed, rehashed);
    const ChunkIndex index = CheckIndex(f.site, "data/big.pak", v1).index;
    EXPECT_TRUE(index.chunks == first.index.chunks && index.md5 == first.index.md5);
  }

  // Three edits: each writes the chunks around it and nothing else.
  std::string v2 = Edited(v1, 3 * kMiB, 0, "inserted near the start");
  v2 = Edited(v2, 15 * kMiB, 4096, "");
  v2 = Edited(v2, 25 * kMiB, 1000, std::string(1000, 'o'));
  f.Put("data/big.pak", v2);
  report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  const Published second = CheckIndex(f.site, "data/big.pak", v2);
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "data\\big.pak"))) == v2);
  EXPECT_TRUE(DecodeAsTheLauncher(ReadFile(StreamOf(f.site, "data\\big.pak"))) == v2);
  EXPECT_GE(report.chunksWritten, 3u);
  EXPECT_LE(report.chunksWritten, 6u);
  std::set<std::string> shared;
  for (const std::string& chunk : second.chunkFiles) {
    if (first.chunkFiles.count(chunk)) shared.insert(chunk);
  }
  EXPECT_EQ(shared.size() + report.chunksWritten, second.chunkFiles.size());
  EXPECT_GE(shared.size(), second.chunkFiles.size() - 6);
  untouched(first.chunkFiles);
  // A new chunk's parts that the store held already, away from the edits,
  // were copied, not compressed (CheckIndex has read every stream back).
  std::set<PartDigest> stored;
  for (const ChunkRef& chunk : first.index.chunks) {
    for (const PartRef& part : chunk.parts) stored.insert(part.hash);
  }
  size_t copyable = 0;
  size_t fresh = 0;
  std::set<Sha256Digest> seen;
  for (const ChunkRef& chunk : second.index.chunks) {
    if (first.chunkFiles.count(ChunkStorePath(chunk.sha)) || !seen.insert(chunk.sha).second) continue;
    for (const PartRef& part : chunk.parts) ++(stored.count(part.hash) ? copyable : fresh);
  }
  EXPECT_GT(copyable, fresh);
  EXPECT_EQ(report.partsCopied, copyable);
}

// Two files of one run that share chunks: each chunk is written once, and
// neither file's stream is joined before the chunks the other writes.
TEST(SiteChunks, FilesOfOneRunShareChunks) {
  Fixture f;
  const std::string shared = NoisyBytes(16 * kMiB, 10);
  const std::string longer = shared + NoisyBytes(2 * kMiB, 11);
  f.Put("one.pak", shared);
  f.Put("two.pak", longer);
  f.Put("three.pak", shared);
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  std::set<std::string> named;
  for (const auto& [path, content] :
       {std::pair{"one.pak", &shared}, std::pair{"two.pak", &longer}, std::pair{"three.pak", &shared}}) {
    const Published p = CheckIndex(f.site, path, *content);
    named.insert(p.chunkFiles.begin(), p.chunkFiles.end());
    EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, path))) == *content) << path;
  }
  EXPECT_EQ(report.chunksWritten, named.size());
  EXPECT_EQ(StoredChunks(f.site).size(), named.size());
}

// bzip2 of a whole chunk in one stream, as the store held it before chunks
// were cut into parts (and as another tool may write it).
std::string OneStream(const std::string& plain) {
  std::string compressed(plain.size() + plain.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned int>(compressed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(plain.data()),
                                     static_cast<unsigned int>(plain.size()), 9, 0, 0),
            BZ_OK);
  compressed.resize(length);
  return compressed;
}

// A store of the older layout, one stream per chunk, with a version-1
// index: each chunk is written again once, in parts, and the indexes and
// the whole-file stream are right, whether the file changed or not. A chunk
// that compresses well and fits one block is kept: its one stream is what
// streams of several parts would be.
TEST(SiteChunks, ChunksOfTheOlderLayoutAreWrittenAgain) {
  for (const bool edited : {false, true}) {
    for (const bool wordy : {false, true}) {
      SCOPED_TRACE(edited ? "the file changed" : "the file unchanged");
      SCOPED_TRACE(wordy ? "text-like bytes" : "random bytes");
      const std::string v1 = wordy ? WordyBytes(12 * kMiB, 9) : RandomBytes(12 * kMiB, 9);
      const std::string v2 = Edited(v1, 6 * kMiB, 0, "an edit");
      Fixture f;
      const Published first = PublishVersion(f, "big.pak", v1);
      ChunkIndex older = first.index;
      for (ChunkRef& chunk : older.chunks) {
        chunk.parts.clear();
        WriteFile(Child(f.site, ChunkStorePath(chunk.sha)),
                  OneStream(v1.substr(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.length))));
      }
      WriteFile(Child(f.site, "chunks/index/big.pak.idx"), FormatChunkIndex(older));
      const auto before = StoredChunks(f.site);
      // Unchanged, the file is cut again for its index's version alone.
      const std::string& content = edited ? v2 : v1;
      if (edited) f.Put("big.pak", content);
      site::Report report = f.Build();
      ASSERT_EQ(report.status, site::Status::Ok) << report.message;
      const Published second = CheckIndex(f.site, "big.pak", content);
      EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "big.pak"))) == content);
      EXPECT_TRUE(DecodeAsTheLauncher(ReadFile(StreamOf(f.site, "big.pak"))) == content);
      size_t olderNamed = 0;
      size_t olderKept = 0;
      for (const ChunkRef& chunk : second.index.chunks) {
        if (!before.count(ChunkStorePath(chunk.sha))) continue;
        ++olderNamed;
        if (wordy && chunk.length <= static_cast<int64_t>(kStreamMaxPlainSize)) ++olderKept;
      }
      EXPECT_EQ(report.chunksRewritten, olderNamed - olderKept);
      EXPECT_EQ(report.chunksRewritten + report.chunksWritten + olderKept, second.chunkFiles.size());
      if (!edited && !wordy) {
        EXPECT_TRUE(second.index.chunks == first.index.chunks);
      }
      // Once is enough: the next run finds every chunk in the present layout.
      f.Put("big.pak", Edited(content, 2 * kMiB, 0, "another edit"));
      report = f.Build();
      ASSERT_EQ(report.status, site::Status::Ok) << report.message;
      EXPECT_EQ(report.chunksRewritten, 0u);
    }
  }
}

// Text-like bytes compress about three times as well in blocks of a few
// hundred KiB as 64 KiB at a time: their chunks are stored in streams of
// several parts, so that the whole-file stream joined from them costs about
// what bzip2 of the file costs, while random bytes keep one stream per part.
// An edit still writes only the chunks around it, and a launcher's ranges
// of such a chunk are whole streams (CheckIndex).
TEST(SiteChunks, ChunksThatCompressWellAreStoredInLargerStreams) {
  Fixture f;
  const std::string wordy = WordyBytes(16 * kMiB, 21);
  const std::string random = RandomBytes(8 * kMiB, 22);
  const std::string content = wordy + random;
  f.Put("big.pak", content);
  site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  size_t streamsOfParts = 0;
  const Published first = CheckIndex(f.site, "big.pak", content, &streamsOfParts);
  size_t wordyChunks = 0;
  for (const ChunkRef& chunk : first.index.chunks) {
    const bool inWordy = chunk.offset + chunk.length <= static_cast<int64_t>(wordy.size());
    const bool inRandom = chunk.offset >= static_cast<int64_t>(wordy.size());
    const bool grouped = std::any_of(chunk.parts.begin(), chunk.parts.end(),
                                     [](const PartRef& part) { return part.packed == 0; });
    if (inWordy) {
      ++wordyChunks;
      EXPECT_TRUE(grouped) << "a text-like chunk at " << chunk.offset;
    }
    if (inRandom) {
      EXPECT_FALSE(grouped) << "a random chunk at " << chunk.offset;
    }
  }
  EXPECT_GE(wordyChunks, 8u);
  EXPECT_GE(streamsOfParts, wordyChunks);
  const std::string whole = ReadFile(StreamOf(f.site, "big.pak"));
  EXPECT_TRUE(DecodeAsTheLauncher(whole) == content);
  const double bzip2Size = static_cast<double>(OneStream(wordy).size() + OneStream(random).size());
  std::printf("whole-file stream %zu bytes, bzip2 of the file %.0f bytes\n", whole.size(), bzip2Size);
  EXPECT_LT(static_cast<double>(whole.size()), 1.05 * bzip2Size);

  const std::string edited = Edited(content, 5 * kMiB, 0, "an edit");
  f.Put("big.pak", edited);
  report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  CheckIndex(f.site, "big.pak", edited);
  EXPECT_LE(report.chunksWritten, 2u);
  EXPECT_GE(report.chunksPresent, first.index.chunks.size() - 2);
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "big.pak"))) == edited);
}

// A stored chunk damaged in place (its size unchanged, so that its index
// still seems to fit) cannot be joined: it is written again from the file
// before the whole-file stream is joined, and neither is wrong.
TEST(SiteChunks, ChunkDamagedInPlaceIsWrittenAgainBeforeTheJoin) {
  Fixture f;
  const std::string v1 = NoisyBytes(12 * kMiB, 12);
  const Published first = PublishVersion(f, "big.pak", v1);
  ASSERT_GE(first.index.chunks.size(), 3u);
  const ChunkRef& damaged = first.index.chunks[1];
  const fs::path file = Child(f.site, ChunkStorePath(damaged.sha));
  std::string stored = ReadFile(file);
  stored[static_cast<size_t>(damaged.parts[0].packed) - 2] ^= 0x5a;  // in the first part's CRC
  WriteFile(file, stored);
  const std::string v2 = Edited(v1, 10 * kMiB, 0, "an edit far from the damage");
  f.Put("big.pak", v2);
  const site::Report report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.chunksRewritten, 1u);
  const Published second = CheckIndex(f.site, "big.pak", v2);
  EXPECT_EQ(second.chunkFiles.count(ChunkStorePath(damaged.sha)), 1u);
  EXPECT_TRUE(Bunzip(ReadFile(StreamOf(f.site, "big.pak"))) == v2);
  EXPECT_TRUE(DecodeAsTheLauncher(ReadFile(StreamOf(f.site, "big.pak"))) == v2);
}

TEST(SiteChunks, PruneRemovesExactlyTheChunksNoIndexNames) {
  const std::string v1 = NoisyBytes(12 * kMiB, 5);
  const std::string v2 = Edited(v1, 6 * kMiB, 0, std::string(100 * 1024, 'x'));
  const std::string other = NoisyBytes(9 * kMiB, 6);
  // Files of the store's folders that are not chunks stay.
  const std::vector<std::string> strangers = {
      "chunks/ab/notes.txt",
      "chunks/ab/" + std::string(64, 'a') + ".bz2",  // a chunk's name in another chunk's folder
      "chunks/zz/" + std::string(64, 'f') + ".bz2",
      "chunks/" + std::string(64, 'e') + ".bz2",
  };
  struct Case {
    const char* name;
    bool dropOther;    // the second file leaves the game before the prune
    bool withPublish;  // --prune-chunks given with the publish run
  };
  const Case cases[] = {
      {"prune alone after an edit", false, false},
      {"prune in the publish run of an edit", false, true},
      {"a file that left the game", true, false},
      {"a file that left the game, in the publish run", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Put("data/big.pak", v1);
    f.Put("other.pak", other);
    ASSERT_EQ(f.Build().status, site::Status::Ok);
    const Published first = CheckIndex(f.site, "data/big.pak", v1);
    const Published otherIndex = CheckIndex(f.site, "other.pak", other);
    for (const std::string& stranger : strangers) WriteFile(Child(f.site, stranger), "not a chunk");
    f.Put("data/big.pak", v2);
    if (c.dropOther) fs::remove(Child(f.game, "other.pak"));
    f.options.pruneChunks = c.withPublish;
    site::Report report = f.Build();
    ASSERT_EQ(report.status, site::Status::Ok) << report.message;
    EXPECT_EQ(report.indexesRemoved, c.dropOther ? 1u : 0u);
    EXPECT_EQ(fs::exists(Child(f.site, "chunks/index/other.pak.idx")), !c.dropOther);
    const Published second = CheckIndex(f.site, "data/big.pak", v2);
    if (!c.withPublish) {
      EXPECT_EQ(report.chunksPruned, 0u);
      report = site::PruneSiteChunks(f.site);
      ASSERT_EQ(report.status, site::Status::Ok) << report.message;
    }
    std::set<std::string> expected = second.chunkFiles;
    if (!c.dropOther) expected.insert(otherIndex.chunkFiles.begin(), otherIndex.chunkFiles.end());
    std::set<std::string> before = first.chunkFiles;
    before.insert(second.chunkFiles.begin(), second.chunkFiles.end());
    before.insert(otherIndex.chunkFiles.begin(), otherIndex.chunkFiles.end());
    size_t unnamed = 0;
    for (const std::string& chunk : before) unnamed += expected.count(chunk) == 0;
    EXPECT_GE(unnamed, 1u);
    EXPECT_EQ(report.chunksPruned, unnamed);
    std::set<std::string> left;
    for (const auto& [chunk, time] : StoredChunks(f.site)) left.insert(chunk);
    for (const std::string& stranger : strangers) {
      EXPECT_EQ(left.erase(stranger), 1u) << stranger;
    }
    EXPECT_EQ(left, expected);
    CheckIndex(f.site, "data/big.pak", v2);
    // A second prune finds nothing more.
    EXPECT_EQ(site::PruneSiteChunks(f.site).chunksPruned, 0u);
  }
}

// An index of version 1 (a site from before parts) names its chunks as one
// of version 2 does: prune keeps them while it is there.
TEST(SiteChunks, PruneKeepsTheChunksOfAVersionOneIndex) {
  Fixture f;
  const std::string v1 = NoisyBytes(12 * kMiB, 13);
  const Published first = PublishVersion(f, "big.pak", v1);
  const Published second = PublishVersion(f, "big.pak", Edited(v1, 6 * kMiB, 0, std::string(4096, 'x')));
  ChunkIndex older = first.index;
  for (ChunkRef& chunk : older.chunks) chunk.parts.clear();
  const fs::path olderIndex = Child(f.site, "chunks/index/old/big.pak.idx");
  WriteFile(olderIndex, FormatChunkIndex(older));
  ASSERT_EQ(ReadFile(olderIndex).rfind(kChunkIndexFormatLineV1, 0), 0u);
  site::Report report = site::PruneSiteChunks(f.site);
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.chunksPruned, 0u);
  fs::remove(olderIndex);
  report = site::PruneSiteChunks(f.site);
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  std::set<std::string> left;
  for (const auto& [chunk, time] : StoredChunks(f.site)) left.insert(chunk);
  EXPECT_EQ(left, second.chunkFiles);
  size_t onlyFirst = 0;
  for (const std::string& chunk : first.chunkFiles) onlyFirst += second.chunkFiles.count(chunk) == 0;
  EXPECT_GE(onlyFirst, 1u);
  EXPECT_EQ(report.chunksPruned, onlyFirst);
}

TEST(SiteChunks, PruneStopsAtAnIndexItCannotRead) {
  Fixture f;
  const std::string v1 = NoisyBytes(12 * kMiB, 7);
  f.Put("big.pak", v1);
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  f.Put("big.pak", Edited(v1, 6 * kMiB, 0, "edit"));
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  const auto before = StoredChunks(f.site);
  WriteFile(Child(f.site, "chunks/index/broken.pak.idx"), "launcher-chunk-index 1\nmd5 00\n");
  const site::Report report = site::PruneSiteChunks(f.site);
  EXPECT_EQ(report.status, site::Status::IoFailure);
  EXPECT_NE(report.message.find("broken.pak.idx"), std::string::npos) << report.message;
  EXPECT_EQ(StoredChunks(f.site), before);
}

TEST(SiteChunks, ChunkMinBoundsWhichFilesGetAnIndex) {
  Fixture f;
  const std::string content = NoisyBytes(10 * kMiB, 8);
  f.Put("data/mid.pak", content);
  f.options.chunkMin = 8 * kMiB - 1;
  site::Report report = f.Build();
  EXPECT_EQ(report.status, site::Status::BadInput);
  EXPECT_NE(report.message.find("--chunk-min"), std::string::npos) << report.message;
  EXPECT_FALSE(fs::exists(f.site / "files.xml"));

  f.options.chunkMin = 8 * kMiB;
  ASSERT_EQ(f.Build().status, site::Status::Ok);
  CheckIndex(f.site, "data/mid.pak", content);
  // Raised past the file: its index goes, the chunks stay until a prune.
  f.options.chunkMin = 10 * kMiB + 1;
  report = f.Build();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_EQ(report.indexesRemoved, 1u);
  EXPECT_FALSE(fs::exists(f.site / "chunks" / "index"));
  EXPECT_FALSE(StoredChunks(f.site).empty());
  EXPECT_EQ(site::PruneSiteChunks(f.site).status, site::Status::Ok);
  EXPECT_TRUE(StoredChunks(f.site).empty());
}

TEST(SiteChunks, GameFileNamedLikeAStoredChunkIsRefused) {
  Fixture f;
  f.Put("chunks/AB/ab" + std::string(62, '0'), "would be taken for a chunk");
  const site::Report report = f.Build();
  EXPECT_EQ(report.status, site::Status::BadInput);
  EXPECT_NE(report.message.find("chunk store"), std::string::npos) << report.message;
  // Other names under a "chunks" folder are game files like any other.
  Fixture g;
  g.Put("chunks/ab/readme.txt", "fine");
  g.Put("Chunks/index/x.idx", "fine");
  EXPECT_EQ(g.Build().status, site::Status::Ok);
}

#ifndef _WIN32
// A file the builder may not read. Root reads everything, so the run drops
// to an unprivileged user in a child process first.
TEST(SiteBuilder, UnreadableFileIsBadInput) {
  // The child must share this test's folders, so it is forked here rather
  // than started afresh; the style is put back for other tests.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  Fixture f;
  f.Put("a.dat", "readable");
  f.Put("secret.dat", "not readable");
  fs::permissions(f.temp.path(), fs::perms::all);
  fs::permissions(f.game, fs::perms::all);
  fs::permissions(Child(f.game, "secret.dat"), fs::perms::none);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(99);
        const site::Report report = f.Build();
        std::fprintf(stderr, "%s\n", report.message.c_str());
        std::_Exit(static_cast<int>(report.status));
      },
      testing::ExitedWithCode(2), "cannot read .*secret.dat");
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_FALSE(fs::exists(f.site / "files.xml"));
}
#endif

}  // namespace
