// The decompressor and digest of the file the update job is writing.
#pragma once

// curl.h first: on Windows it brings winsock2.h before bzlib.h's windows.h.
#include <curl/curl.h>

#include <bzlib.h>
#include <openssl/md5.h>

struct UnpackState {
  bz_stream strm{};
  MD5_CTX c{};
  bool streamStarted = false;  // strm needs BZ2_bzDecompressEnd

  UnpackState() = default;
  UnpackState(const UnpackState&) = delete;
  UnpackState& operator=(const UnpackState&) = delete;
  ~UnpackState() {
    if (streamStarted) BZ2_bzDecompressEnd(&strm);
  }
};

// Checks that cannot fail short of memory exhaustion: a failure ends the
// process with the run time's assertion report.
[[noreturn]] void FailedCheck(const char* expression, const char* unit, int line);

#define CHECK_OR_DIE(expr, unit) \
  do {                           \
    if (!(expr)) FailedCheck(#expr, unit, __LINE__); \
  } while (0)
