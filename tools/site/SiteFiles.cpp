/*
 * Reads files in pieces and hands each piece to MD5 and, when compressing, to bzip2 as well, so
 * the digest, the byte counts and the compressed stream all describe the same bytes from one read.
 * HashFile and CompressFile share ReadThrough and differ only in the sink they pass it: an empty
 * one, or one that feeds a Bz2Writer, which must be finished after the last piece. The remaining
 * functions convert digests to and from hex, replace a file in one step, and load a file up to a
 * size limit. Failures are raised as SiteError, and a destination or temporary file left
 * incomplete is removed first.
 */
#include "SiteFiles.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "Console.h"
#include "SitePaths.h"

namespace site {

namespace {

// Reads and writes go in pieces of this size: few calls, and memory per pass
// stays at two buffers plus bzip2's own state (about 7.6 MB at level 9).
constexpr size_t kChunk = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrorText(int error) { return std::generic_category().message(error); }

// The errno value comes in as an argument, so building the message cannot overwrite it. A source
// that fails to read counts as bad input, while a failed write counts as an I/O failure.
[[noreturn]] void RaiseRead(const std::filesystem::path& path, int error) {
  throw SiteError(Status::BadInput, "cannot read " + ShowPath(path) + ": " + ErrorText(error));
}

[[noreturn]] void RaiseWrite(const std::filesystem::path& path, int error) {
  throw SiteError(Status::IoFailure, "cannot write " + ShowPath(path) + ": " + ErrorText(error));
}

// One bzip2 stream written to a file as input arrives.
class Bz2Writer {
 public:
  // Keeps a reference to path for its error messages, so the caller's path must outlive the
  // writer. The FILE stays the caller's to close.
  Bz2Writer(std::FILE* out, const std::filesystem::path& path) : out_(out), path_(path), buffer_(kChunk) {
    if (BZ2_bzCompressInit(&stream_, 9, 0, 0) != BZ_OK) {
      throw SiteError(Status::IoFailure, "bzip2 could not start (out of memory?)");
    }
  }
  ~Bz2Writer() { BZ2_bzCompressEnd(&stream_); }
  Bz2Writer(const Bz2Writer&) = delete;
  Bz2Writer& operator=(const Bz2Writer&) = delete;

  void Write(char* data, size_t size) { Run(data, size, BZ_RUN); }
  void Finish() { Run(nullptr, 0, BZ_FINISH); }
  [[nodiscard]] uint64_t Written() const { return written_; }

 private:
  // Repeats one bzip2 action until it is complete, emptying the output buffer after each call.
  // BZ_RUN is complete once the input is used up, even if bzip2 still holds data for a later call;
  // BZ_FINISH only at BZ_STREAM_END. With BZ_RUN, size must not be 0, since bzip2 reports a call
  // that makes no progress as a parameter error.
  void Run(char* data, size_t size, int action) {
    stream_.next_in = data;
    stream_.avail_in = static_cast<unsigned int>(size);
    for (;;) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<unsigned int>(buffer_.size());
      const int code = BZ2_bzCompress(&stream_, action);
      const bool ok = action == BZ_RUN ? code == BZ_RUN_OK : (code == BZ_FINISH_OK || code == BZ_STREAM_END);
      if (!ok) throw SiteError(Status::IoFailure, "bzip2 failed with code " + std::to_string(code));
      const size_t produced = buffer_.size() - stream_.avail_out;
      // A call may produce nothing while bzip2 is still filling a block, which is normal.
      if (produced > 0 && std::fwrite(buffer_.data(), 1, produced, out_) != produced)
        RaiseWrite(path_, errno);
      written_ += produced;
      if (action == BZ_RUN ? stream_.avail_in == 0 : code == BZ_STREAM_END) return;
    }
  }

  bz_stream stream_{};
  std::FILE* out_;
  const std::filesystem::path& path_;
  std::vector<char> buffer_;
  uint64_t written_ = 0;
};

// Reads the whole source in chunks, handing each to sink.
template <class Sink>
StreamResult ReadThrough(const std::filesystem::path& source, const PassControl& control, Sink&& sink) {
  const UniqueFile in(OpenFile(source, "rb"));
  if (!in) RaiseRead(source, errno);
  std::vector<char> buffer(kChunk);
  Md5Context md5;
  StreamResult result;
  for (;;) {
    // Checked once per piece, so a cancelled pass reads at most one more piece before it stops.
    if (control.cancel && control.cancel->load()) throw SiteError(Status::IoFailure, "cancelled");
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    // A short read is an error only if the stream says so; otherwise it is the tail of the file,
    // and the next read returns 0. An empty file never reaches the sink.
    if (got < buffer.size() && std::ferror(in.get())) RaiseRead(source, errno);
    if (got == 0) break;
    md5.Update(buffer.data(), got);
    sink(buffer.data(), got);
    result.sourceBytes += got;
    if (control.bytesRead) *control.bytesRead += got;
  }
  result.md5 = md5.Final();
  return result;
}

}  // namespace

Md5Context::Md5Context() : ctx_(EVP_MD_CTX_new()) {
  // If this throws, ctx_ is already constructed and frees its context.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
    throw SiteError(Status::IoFailure, "MD5 is not available from OpenSSL");
  }
}

void Md5Context::Update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }

// Ends the digest; the context takes no further Update after it.
Md5 Md5Context::Final() {
  Md5 digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  return digest;
}

void Md5Context::Freer::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

std::string HexDigest(const Md5& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// Accepts exactly 32 hex digits of either case. On false, digest may be partly overwritten: a bad
// character at position 10 is found at k = 5, after bytes 0 to 4 were set.
bool ParseDigest(std::string_view text, Md5& digest) {
  if (text.size() != 32) return false;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t k = 0; k < 16; ++k) {
    const int hi = value(text[2 * k]);
    const int lo = value(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "a7", hi is 10 and lo is 7, giving 167; HexDigest turns 167 back into "a7".
    digest[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string ShowPath(const std::filesystem::path& path) { return Printable(path.u8string()); }

StreamResult HashFile(const std::filesystem::path& source, const PassControl& control) {
  return ReadThrough(source, control, [](char*, size_t) {});
}

StreamResult CompressFile(const std::filesystem::path& source, const std::filesystem::path& dest,
                          const PassControl& control) {
  UniqueFile out(OpenFile(dest, "wb"));
  if (!out) RaiseWrite(dest, errno);
  try {
    Bz2Writer writer(out.get(), dest);
    StreamResult result =
        ReadThrough(source, control, [&](char* data, size_t size) { writer.Write(data, size); });
    writer.Finish();
    result.bz2Bytes = writer.Written();
    // Closing flushes what stdio still buffers, so a full disk may show up only here. release()
    // comes first so that the handle is not closed a second time.
    if (std::fclose(out.release()) != 0) RaiseWrite(dest, errno);
    return result;
  } catch (...) {
    // Closed before the removal, because Windows does not normally delete an open file.
    out.reset();
    std::error_code ignored;
    std::filesystem::remove(dest, ignored);
    throw;
  }
}

// The temporary file sits beside the target, so the rename stays within one folder and readers see
// the old content or the new, never a part.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  UniqueFile out(OpenFile(temp, "wb"));
  if (!out) RaiseWrite(temp, errno);
  const bool written = std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
  // Saved before fclose can change errno; it matters only if the write failed.
  int error = errno;
  const bool closed = std::fclose(out.release()) == 0;
  if (written && !closed) error = errno;
  std::error_code renamed;
  if (written && closed) std::filesystem::rename(temp, path, renamed);
  if (!written || !closed || renamed) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    if (renamed)
      throw SiteError(Status::IoFailure, "cannot replace " + ShowPath(path) + ": " + renamed.message());
    RaiseWrite(temp, error);
  }
}

std::string ReadSmallFile(const std::filesystem::path& path, uint64_t limit, Status status) {
  const UniqueFile in(OpenFile(path, "rb"));
  const auto fail = [&](const std::string& why) -> std::string {
    throw SiteError(status, "cannot read " + ShowPath(path) + ": " + why);
  };
  if (!in) return fail(ErrorText(errno));
  std::string content;
  std::vector<char> buffer(size_t{64} * 1024);
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got < buffer.size() && std::ferror(in.get())) return fail(ErrorText(errno));
    if (got == 0) break;
    // Tested before appending, so content never exceeds limit. With a limit of 100000, pieces of
    // 65536 and 34464 bytes pass, and one byte more fails.
    if (content.size() + got > limit) return fail("larger than " + std::to_string(limit) + " bytes");
    content.append(buffer.data(), got);
  }
  return content;
}

}  // namespace site
