// Reading and rewriting the resources of a PE image (PE32 and PE32+), without
// the Windows resource-update calls, so that Moltrane packs launchers on Linux
// as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The file is not a PE image, or its headers or resource directory do not
// hold together, or there is no room to add what was asked for.
class PeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A resource's type or name: an integer id or a text.
struct ResourceKey {
  bool isName = false;
  uint16_t id = 0;
  std::u16string name;

  static ResourceKey Id(uint16_t value) { return ResourceKey{false, value, {}}; }
  bool operator==(const ResourceKey& other) const {
    return isName == other.isName && (isName ? name == other.name : id == other.id);
  }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::string data;
};

constexpr uint16_t kRtRcData = 10;
constexpr uint16_t kLangNeutral = 0;

// Every resource of the image, in directory order. Throws PeError.
std::vector<Resource> ReadResources(const std::string& image);

// The languages under which resources hold RCDATA id, in their order.
std::vector<uint16_t> RcDataLanguages(const std::vector<Resource>& resources, uint16_t id);

// Makes data the one RCDATA id: every language of it goes, one neutral-language
// entry takes its place. A launcher with the id in two languages would find
// one or the other depending on the user's language.
void SetRcData(std::vector<Resource>& resources, uint16_t id, std::string data);

struct PeWriteNotes {
  bool newSection = false;        // the resources moved to a section of their own
  bool signatureRemoved = false;  // a signature would no longer match
};

// A copy of image whose resource directory holds exactly resources. When the
// resource section is the image's last one, it is rewritten in place;
// otherwise a new last section ".rsrc" takes the directory and the old one
// stays, unused. SizeOfImage, the section table, the data directory and the
// checksum are updated; an Authenticode signature is dropped. Nothing else
// moves, so code, relocations, imports and debug data stay valid. Throws
// PeError.
std::string WithResources(const std::string& image, const std::vector<Resource>& resources,
                          PeWriteNotes* notes = nullptr);

// The PE checksum of image (the CheckSum field counted as zero), as
// CheckSumMappedFile computes it. Throws PeError for a file that is not PE.
uint32_t PeChecksum(const std::string& image);
// The CheckSum field as stored.
uint32_t StoredPeChecksum(const std::string& image);
// Stores the image's checksum in its CheckSum field. Throws PeError.
void UpdatePeChecksum(std::string& image);
