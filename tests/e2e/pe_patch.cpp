// Writes the broken launchers of the end-to-end runs, which Moltrane rightly
// refuses to make, with the project's own PE resource reader and writer:
//
//   e2e_pe_patch base-address IN OUT URL GAMEPATH   a settings record whose base
//                                                   address is URL as given
//   e2e_pe_patch damage-pack IN OUT                 one byte of the image pack
//                                                   (RCDATA 1) flipped
//   e2e_pe_patch drop-rcdata IN OUT NAME            the named RCDATA resource
//                                                   removed (a font)
// Exit codes: 0 written, 1 failed, 2 bad arguments.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PeResources.h"
#include "SettingsWriter.h"
#include "platform/Resources.h"

namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool IsRcData(const Resource& r) { return r.type == ResourceKey::Id(kRtRcData); }

int Run(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  const std::string image = ReadAll(argv[2]);
  std::vector<Resource> resources = ReadResources(image);
  if (command == "base-address" && argc == 6) {
    SettingsFields fields;
    fields.baseAddress = Utf16(argv[4]);
    fields.gamePath = Utf16(argv[5]);
    fields.skipShortcut = true;
    SetRcData(resources, static_cast<uint16_t>(kSettingsResourceId), EncodeSettingsRecord(fields));
  } else if (command == "damage-pack" && argc == 4) {
    auto pack = std::find_if(resources.begin(), resources.end(),
                             [](const Resource& r) { return IsRcData(r) && r.name == ResourceKey::Id(1); });
    if (pack == resources.end() || pack->data.empty()) throw std::runtime_error("no image pack in the launcher");
    pack->data[pack->data.size() / 2] = static_cast<char>(pack->data[pack->data.size() / 2] ^ 0x40);
  } else if (command == "drop-rcdata" && argc == 5) {
    ResourceKey name;
    name.isName = true;
    name.name = Utf16(argv[4]);
    const size_t before = resources.size();
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Resource& r) { return IsRcData(r) && r.name == name; }),
                    resources.end());
    if (resources.size() == before) throw std::runtime_error("no such RCDATA resource");
  } else {
    return 2;
  }
  WriteAll(argv[3], WithResources(image, resources));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int code = Run(argc, argv);
    if (code == 2) std::fputs("usage: see the top of tests/e2e/pe_patch.cpp\n", stderr);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_pe_patch: %s\n", e.what());
    return 1;
  }
}
