// The image pack: the window's skin pictures, carried as one verified
// resource and decoded one by one by id.
//
// The resource is the plain pack scrambled by its own SHA-1 digest (byte i
// XOR digest[i mod 20]) followed by that digest. The plain pack is the PNG
// datastreams back to back from byte 0, then an index of 12-byte entries
// (id, reserved, offset; little-endian 32-bit) that ends at the pack's end.
// The index is read from the end backwards up to the entry with offset 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Classes.h"
#include "platform/Graphics.h"

struct PackEntry {
  int32_t Id = 0;
  uint32_t Reserved = 0;
  uint32_t Offset = 0;
};

// A resource name as Windows takes one: an integer id, or none at all.
class TResourceName {
 public:
  constexpr TResourceName(std::nullptr_t) {}  // NOLINT: reads as the null name it stands for
  constexpr TResourceName(int id) : id_(id), present_(true) {}  // NOLINT: an id is a name
  constexpr bool IsNull() const { return !present_; }
  constexpr int Id() const { return id_; }

 private:
  int id_ = 0;
  bool present_ = false;
};

class TPngPack {
 public:
  // Starts empty and loads name (a null name leaves it empty).
  explicit TPngPack(TResourceName name);
  ~TPngPack();
  TPngPack(const TPngPack&) = delete;
  TPngPack& operator=(const TPngPack&) = delete;

  // Rebuilds the pack from the RCDATA resource name of the program; a null
  // name does nothing. Ends the process with exit code 1, showing nothing,
  // when the resource is missing, shorter than 32 bytes, does not match its
  // digest, or has an index without an entry of offset 0.
  void Load(TResourceName name);

  // Decodes image id into image, replacing what it held. Raises Exception
  // "<id> - no such image!" for an id not in the index (image unchanged),
  // and EPngError for an image that cannot be decoded. An image is decoded
  // once per Load: later calls hand out a copy that shares its samples, as
  // a language switch asks again for strips of megabytes. Safe to call from
  // several threads at once (a picture can be decoded ahead of its use on
  // another thread): they decode different pictures side by side, and one
  // that asks for a picture another is decoding waits for it. Load must not
  // run meanwhile.
  void GetImage(int32_t id, TPngImage& image);
  // The same, decoded straight into its drawn form (kept apart from the
  // image GetImage gives): for a picture that is only drawn whole, as the
  // skin is by both windows.
  void GetDrawnImage(int32_t id, TDrawnImage& image);

  // The unscrambled pack and its index (last-stored entry first).
  const TMemoryStream& Data() const { return *data; }
  const std::vector<PackEntry>& Index() const { return index; }

 private:
  std::unique_ptr<TMemoryStream> data;
  std::vector<PackEntry> index;
  // Guards the decoded pictures and decoding_ between their callers.
  std::mutex decodeMutex_;
  std::condition_variable decodeEnded_;
  template <typename Image>
  Image Decoded(int32_t id, std::map<int32_t, Image>& cache);

  std::map<int32_t, TPngImage> decoded_;
  std::map<int32_t, TDrawnImage> drawnDecoded_;
  std::set<int32_t> decoding_;  // ids some caller is decoding now
};
