// Parsing a large manifest into the FileSet, next to pugixml's parse alone of
// the same text. Prints both times and their ratio.
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Units/file_utils.h"

namespace {

std::string MakeManifest(int entries) {
  std::mt19937_64 random(42);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  xml += "<self path=\"launcher.exe\" size=\"812345\" hash=\"00112233445566778899aabbccddeeff\" />\n";
  const char* folders[] = {"data", "data\\textures", "data\\sounds\\ambient", "bin", "maps\\\xD0\xBC\xD0\xB8\xD1\x80"};
  char line[512];
  for (int i = 0; i < entries; ++i) {
    const uint64_t r = random();
    std::snprintf(line, sizeof line,
                  "<%s path=\"%s\\file_%06d_%llx.dat\" size=\"%llu\" hash=\"%016llx%016llx\" timestamp=\"%llX\"%s />\n",
                  i % 50 == 0 ? "critical" : "normal", folders[r % 5], i,
                  static_cast<unsigned long long>(r % 4096), static_cast<unsigned long long>(r % 20000000),
                  static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(0x65000000 + (r % 100000)), i % 97 == 0 ? " once=\"once\"" : "");
    xml += line;
  }
  xml += "</files>\n";
  return xml;
}

template <class F>
double BestOf(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string xml = MakeManifest(entries);

  size_t parsedEntries = 0;
  const double pugixmlOnly = BestOf(5, [&] {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str(), pugi::parse_default)) std::abort();
    parsedEntries = static_cast<size_t>(std::distance(doc.document_element().begin(), doc.document_element().end()));
  });

  size_t setSize = 0;
  const double full = BestOf(5, [&] {
    TMemoryStream body;
    body.Write(xml.data(), xml.size());
    body.SetPosition(0);
    FileSet files;
    File self;
    if (!ParseManifest(body, files, self)) std::abort();
    setSize = files.size();
  });

  std::printf("manifest: %d entries, %.1f MB\n", entries, static_cast<double>(xml.size()) / 1e6);
  std::printf("pugixml parse alone:        %8.1f ms (%zu nodes)\n", pugixmlOnly, parsedEntries);
  std::printf("ParseManifest into FileSet: %8.1f ms (%zu entries)\n", full, setSize);
  std::printf("ratio: %.2fx (goal: at most 3x)\n", full / pugixmlOnly);
  return 0;
}
