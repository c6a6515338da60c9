// A large manifest for the benchmarks, the same bytes on every run: entries
// shaped like the site builder's (folders, one in 50 critical, hashes,
// timestamps), with a non-ASCII folder among them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

// withOnce: one entry in 97 also carries once="once".
inline std::string MakeBenchManifest(int entries, bool withOnce) {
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
                  static_cast<unsigned long long>(0x65000000 + (r % 100000)),
                  withOnce && i % 97 == 0 ? " once=\"once\"" : "");
    xml += line;
  }
  xml += "</files>\n";
  return xml;
}
