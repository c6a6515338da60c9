// Game files published on a test site: their .bz2 streams and the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ContentChunks.h"
#include "TestSite.h"

struct SiteFile {
  std::string path;     // as in the manifest: backslashes, UTF-8
  std::string content;  // the plain bytes
  uint64_t timestamp = 1;
  bool critical = false;
  bool once = false;
  int64_t publishedSize = -1;  // the size the manifest claims; -1: the real .bz2 length
};

std::string Bz2(const std::string& plain);
std::string Md5Hex(const std::string& plain);
std::string XmlEscape(const std::string& text);

// Writes each file's stream to <folder>/<path with slashes>.bz2 and returns
// the manifest, which it also writes as <folder>/files.xml.
std::string Publish(const TestSite& site, const std::string& folder, const std::vector<SiteFile>& files);

// Publishes a file's chunk index and the chunks it names below folder, laid
// out as the site builder lays them out: each chunk's parts in streams of
// partsPerStream consecutive parts (0: an index of the first version, as
// older sites publish it, each chunk one stream); returns the index. Chunks
// already there are left as they are.
ChunkIndex PublishChunks(const TestSite& site, const std::string& folder, const SiteFile& file,
                         int partsPerStream = 1);

// data.dat's bytes for a manifest timestamp: its 64 bits, little-endian.
std::string TimestampBytes(uint64_t value);

// Bytes that bzip2 cannot shrink, so that a stream is about as long.
std::string Incompressible(size_t length, uint32_t variant);

// A fresh game folder, which stands in for the launcher's folder of the jobs
// that JobHarness runs while it exists. The process's current folder is moved
// to another fresh folder meanwhile: the job must write nothing there, which
// the destructor checks.
class WorkInTempFolder {
 public:
  WorkInTempFolder();
  ~WorkInTempFolder();
  WorkInTempFolder(const WorkInTempFolder&) = delete;
  WorkInTempFolder& operator=(const WorkInTempFolder&) = delete;

  // Reads or writes a game file by its manifest path.
  std::string Read(const std::string& manifestPath) const;
  bool Exists(const std::string& manifestPath) const;
  void Write(const std::string& manifestPath, const std::string& content) const;
  void Remove(const std::string& manifestPath) const;
  // The game folder as the program names folders: trailing "\".
  String ProgramPath() const { return folder_.ProgramPath(); }

 private:
  TempFolder folder_;
  TempFolder elsewhere_;
  std::string previous_;
  String previousFolder_;
};

// The launcher's folder for new jobs: the newest WorkInTempFolder's, or the
// test program's own when there is none.
String TestLauncherFolder();
