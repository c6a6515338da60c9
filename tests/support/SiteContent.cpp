/*
 * Builds the content that update jobs fetch, and the game folder they work in. Publish and
 * PublishChunks compress plain bytes with Bz2, hash them with Md5Hex and write the results through
 * a TestSite. WorkInTempFolder puts its folder's path into one shared global, which
 * TestLauncherFolder reads, so objects that overlap have to end in reverse order of creation. Its
 * file methods take manifest paths and turn them into local ones.
 */
#include "SiteContent.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "file_utils.h"
#include "platform/SysUtils.h"

namespace fs = std::filesystem;

namespace {

// Empty while no WorkInTempFolder exists; TestLauncherFolder then falls back to the program's own
// folder.
String g_launcherFolder;

}  // namespace

String TestLauncherFolder() { return g_launcherFolder.empty() ? ApplicationFolder() : g_launcherFolder; }

std::string Bz2(const std::string& plain) {
  // Room for input that grows when compressed: 1000 plain bytes get 1000 + 20 + 1024 = 2044. The
  // call replaces length with the bytes really used, and the string is cut to that.
  std::string out(plain.size() + plain.size() / 50 + 1024, '\0');
  auto length = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                          static_cast<unsigned>(plain.size()), 9, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(length);
  return out;
}

std::string Md5Hex(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f" and an MD5 gives 32 lowercase digits.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Publish(const TestSite& site, const std::string& folder, const std::vector<SiteFile>& files) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  for (const SiteFile& f : files) {
    const std::string stream = Bz2(f.content);
    std::string relative = f.path;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    site.Write(folder + "/" + relative + ".bz2", stream);
    char timestamp[32];
    // Hexadecimal without a prefix: 255 is written as "FF".
    std::snprintf(timestamp, sizeof timestamp, "%llX", static_cast<unsigned long long>(f.timestamp));
    // Any value from 0 up, even 0 itself, replaces the true length, which lets a test publish a
    // wrong size.
    const int64_t size = f.publishedSize >= 0 ? f.publishedSize : static_cast<int64_t>(stream.size());
    // The hash is of the plain content while the size counts the compressed stream. The path keeps
    // its backslashes here, although the stream was stored under slashes.
    xml += std::string("<") + (f.critical ? "critical" : "normal") + " path=\"" + XmlEscape(f.path) +
           "\" size=\"" + std::to_string(size) + "\" hash=\"" + Md5Hex(f.content) + "\" timestamp=\"" +
           timestamp + "\"" + (f.once ? " once=\"once\"" : "") + " />\n";
  }
  xml += "</files>\n";
  site.Write(folder + "/files.xml", xml);
  return xml;
}

ChunkIndex PublishChunks(const TestSite& site, const std::string& folder, const SiteFile& file,
                         int partsPerStream) {
  ChunkIndex index;
  index.size = static_cast<int64_t>(file.content.size());
  index.md5 = File(false, false, String(), Md5Hex(file.content), 1, 1).hash;
  index.chunks = ChunkBytes(file.content, 1, partsPerStream > 0);
  // By reference, because the stream lengths filled in below must reach the index that is written
  // at the end.
  for (ChunkRef& c : index.chunks) {
    // As the site builder stores a chunk: its streams one after the other,
    // each of one or more parts (or, for an index without parts, one stream
    // of the chunk).
    std::string stored;
    int64_t at = c.offset;
    // Five parts at two per stream give streams of parts 0-1, 2-3 and 4. With partsPerStream 0 the
    // step is 0 as well, so the loop relies on c.parts being empty then.
    for (size_t first = 0; first < c.parts.size(); first += static_cast<size_t>(partsPerStream)) {
      const size_t end = std::min(c.parts.size(), first + static_cast<size_t>(partsPerStream));
      int64_t length = 0;
      for (size_t k = first; k < end; ++k) {
        length += c.parts[k].length;
        c.parts[k].packed = 0;
      }
      const std::string stream =
          Bz2(file.content.substr(static_cast<size_t>(at), static_cast<size_t>(length)));
      // Only a stream's first part carries its compressed length; the 0 left in the others marks
      // them as held in the same stream.
      c.parts[first].packed = static_cast<int64_t>(stream.size());
      stored += stream;
      at += length;
    }
    if (partsPerStream == 0)
      stored = Bz2(file.content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length)));
    const std::string path = folder + "/" + ChunkStorePath(c.sha);
    if (!fs::exists(fs::u8path(site.Root() + "/" + path))) site.Write(path, stored);
  }
  site.Write(folder + "/" + ChunkIndexPath(Utf8ToString(file.path)), FormatChunkIndex(index));
  return index;
}

std::string TimestampBytes(uint64_t value) {
  std::string bytes(8, '\0');
  // Lowest byte first: 0x0102 gives the bytes 02 01 and then six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string Incompressible(size_t length, uint32_t variant) {
  // The same variant gives the same bytes in each run, so a test can produce its content again to
  // compare.
  std::mt19937 random(variant);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The exchange saves the former launcher folder while installing the new one, so nested objects
// restore each other. It needs folder_ to be built already, which the order of the members
// ensures.
WorkInTempFolder::WorkInTempFolder()
    : previous_(fs::current_path().string()), previousFolder_(std::exchange(g_launcherFolder, folder_.ProgramPath())) {
  fs::current_path(elsewhere_.File(""));
}

WorkInTempFolder::~WorkInTempFolder() {
  std::error_code ignored;
  // Moved back before elsewhere_ is destroyed, since Windows does not remove a folder that is a
  // process's current one.
  fs::current_path(previous_, ignored);
  g_launcherFolder = previousFolder_;
  // The members are destroyed after this body, so the folder still exists here. An error while
  // looking also counts as not empty.
  EXPECT_TRUE(fs::is_empty(elsewhere_.File(""), ignored)) << "the job wrote into the current folder";
}

// A file that cannot be opened reads as an empty string; Exists tells a missing file from an empty
// one.
std::string WorkInTempFolder::Read(const std::string& manifestPath) const {
  std::ifstream in(fs::u8path(LocalFromProgramPath(folder_.ProgramPath() + Utf8ToString(manifestPath))),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WorkInTempFolder::Exists(const std::string& manifestPath) const {
  return fs::is_regular_file(
      fs::u8path(LocalFromProgramPath(folder_.ProgramPath() + Utf8ToString(manifestPath))));
}

void WorkInTempFolder::Write(const std::string& manifestPath, const std::string& content) const {
  const fs::path path = fs::u8path(LocalFromProgramPath(folder_.ProgramPath() + Utf8ToString(manifestPath)));
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void WorkInTempFolder::Remove(const std::string& manifestPath) const {
  std::error_code ignored;
  fs::remove(fs::u8path(LocalFromProgramPath(folder_.ProgramPath() + Utf8ToString(manifestPath))), ignored);
}
