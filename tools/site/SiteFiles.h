// Reading game files and writing site files: MD5 digests, bzip2 streams and
// atomic replacement, all with bounded memory whatever the file size.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "SiteError.h"

struct evp_md_ctx_st;

namespace site {

using Md5 = std::array<uint8_t, 16>;

std::string HexDigest(const Md5& digest);
// False unless text is 32 hexadecimal digits.
[[nodiscard]] bool ParseDigest(std::string_view text, Md5& digest);

// MD5 fed piece by piece. Raises SiteError(IoFailure) when OpenSSL has no MD5.
class Md5Context {
 public:
  Md5Context();
  void Update(const void* data, size_t size);
  Md5 Final();

 private:
  struct Freer {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Freer> ctx_;
};

struct StreamResult {
  Md5 md5{};
  uint64_t sourceBytes = 0;
  uint64_t bz2Bytes = 0;
};

// Read progress and cancellation shared with the thread that runs a pass.
struct PassControl {
  std::atomic<uint64_t>* bytesRead = nullptr;  // added to as the source is read
  const std::atomic<bool>* cancel = nullptr;   // stops the pass (raises) when set
};

// MD5 of the file's bytes. Raises SiteError(BadInput) when it cannot be read.
StreamResult HashFile(const std::filesystem::path& source, const PassControl& control = {});

// Reads source once, writing one bzip2 stream (block size 900k) of it to
// dest and returning the MD5 of the bytes read. dest is created or replaced
// as it is written; on failure it is removed. Raises SiteError(BadInput) when
// source cannot be read, SiteError(IoFailure) when dest cannot be written.
StreamResult CompressFile(const std::filesystem::path& source, const std::filesystem::path& dest,
                          const PassControl& control = {});

// Writes content to a temporary file beside path and renames it over path,
// so that readers see the old or the new content, never a part. Raises
// SiteError(IoFailure).
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// The whole file, for small files (state, download.php). Raises
// SiteError(status) when it cannot be read or exceeds limit bytes.
std::string ReadSmallFile(const std::filesystem::path& path, uint64_t limit, Status status);

// The path as UTF-8 for messages.
std::string ShowPath(const std::filesystem::path& path);

}  // namespace site
