/*
 * Makes Ed25519 key pairs, loads private keys from PEM and signs the manifest with them. Signing
 * builds one message from the expiry and the manifest text, has each key sign those same bytes,
 * and formats the signatures into one text. OpenSSL objects sit in owning wrappers, so that a
 * throw at a later step still frees them.
 */
#include "Signing.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ManifestSignature.h"
#include "OpenSslOwners.h"
#include "SiteFiles.h"

namespace fs = std::filesystem;

namespace site {

namespace {

// A PEM key file is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxKeyFileBytes = 64 * 1024;

using OpenSsl::Bio;
using OpenSsl::MdCtx;
using OpenSsl::Pkey;
using OpenSsl::PkeyCtx;

// Secret bytes that are wiped when they go.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimised away.
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void RaiseOpenSsl(Status status, const std::string& what) {
  // Empties the thread's OpenSSL error queue, so that old entries are not taken for the outcome of
  // a later call.
  ERR_clear_error();
  throw SiteError(status, what);
}

// The PEM text of a memory BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

#ifndef _WIN32
// Created, never replaced, with the given mode from the start: the private
// key must not exist for a moment with wider permissions.
void WriteNewFile(const fs::path& path, const std::string& content, mode_t mode) {
  // O_EXCL makes the existence test and the creation one step: a file or symbolic link already at
  // path gives EEXIST and is neither followed nor overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    throw SiteError(Status::IoFailure,
                    "cannot create " + ShowPath(path) + ": " + std::generic_category().message(errno));
  }
  // The process's umask may have narrowed the mode; it may not widen it.
  size_t written = 0;
  while (written < content.size()) {
    // write may take only part of the bytes; the loop goes on from the offset reached and repeats
    // a call that a signal interrupted.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close and remove may change it.
      const int error = errno;
      ::close(fd);
      fs::remove(path);
      throw SiteError(Status::IoFailure,
                      "cannot write " + ShowPath(path) + ": " + std::generic_category().message(error));
    }
    written += static_cast<size_t>(n);
  }
  // Delayed write errors can surface at fsync or close, so the file counts as written only after
  // both succeed.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    fs::remove(path);
    throw SiteError(Status::IoFailure, "cannot write " + ShowPath(path));
  }
}
#else
void WriteNewFile(const fs::path& path, const std::string& content, int) {
  std::error_code ec;
  if (fs::exists(path, ec)) throw SiteError(Status::BadInput, ShowPath(path) + " exists already");
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  // Tested after close, since closing flushes the last bytes and a full disk may show up only
  // there.
  if (!file) {
    fs::remove(path, ec);
    throw SiteError(Status::IoFailure, "cannot write " + ShowPath(path));
  }
}
#endif

std::string PublicPem(EVP_PKEY* key) {
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
    RaiseOpenSsl(Status::IoFailure, "cannot write a public key");
  return BioText(bio.get());
}

}  // namespace

struct SigningKey::Key {
  Pkey pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
// Defaulted here, after Key is defined, because unique_ptr needs the complete type to delete it.
SigningKey::~SigningKey() = default;

void GenerateKeyPair(const fs::path& folder) {
  const fs::path privatePath = folder / fs::u8path(std::string(kPrivateKeyName));
  const fs::path publicPath = folder / fs::u8path(std::string(kPublicKeyName));
  std::error_code ec;
  for (const fs::path& path : {privatePath, publicPath}) {
    // exists follows links and reports a dangling one as absent; is_symlink catches that case.
    // Both names are checked before anything is made, so a leftover public key alone stops the run
    // too.
    if (fs::exists(path, ec) || fs::is_symlink(path, ec)) {
      throw SiteError(Status::BadInput, ShowPath(path) + " exists already; keygen never replaces a key");
    }
  }
  fs::create_directories(folder, ec);
  if (ec) throw SiteError(Status::IoFailure, "cannot create " + ShowPath(folder) + ": " + ec.message());

  const PkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
    RaiseOpenSsl(Status::IoFailure, "cannot make an Ed25519 key");
  }
  const Pkey pkey(made);
  const Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM is unencrypted, the form that Load accepts.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    RaiseOpenSsl(Status::IoFailure, "cannot write the private key");
  }
  const SecretText privatePem(BioText(bio.get()));
  // Wipe the BIO's copy too before it is freed.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length > 0) OPENSSL_cleanse(data, static_cast<size_t>(length));

  // The private key is written first, and the catch below removes it when the public one cannot be
  // made.
  WriteNewFile(privatePath, privatePem.text(), 0600);
  try {
    WriteNewFile(publicPath, PublicPem(pkey.get()), 0644);
  } catch (...) {
    fs::remove(privatePath, ec);  // half a pair is of no use
    throw;
  }
}

SigningKey SigningKey::Load(const fs::path& pem) {
  const SecretText text(ReadSmallFile(pem, kMaxKeyFileBytes, Status::BadInput));
  // The BIO reads text's buffer without copying it, so text must outlive bio. The 64 KiB limit on
  // the file keeps the size within int.
  const Bio bio(BIO_new_mem_buf(text.text().data(), static_cast<int>(text.text().size())));
  if (!bio) RaiseOpenSsl(Status::IoFailure, "out of memory");
  // No passphrase callback: an encrypted key fails here instead of waiting
  // for a prompt on a build machine that has no one to answer it.
  Pkey pkey(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr));
  if (!pkey) {
    RaiseOpenSsl(Status::BadInput,
                 "--signing-key " + ShowPath(pem) + " holds no unencrypted PEM private key");
  }
  // Other kinds of PEM private key, RSA for example, parse up to here; Sign's fixed-size signature
  // is for Ed25519.
  if (EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) {
    RaiseOpenSsl(Status::BadInput, "--signing-key " + ShowPath(pem) + " is not an Ed25519 key");
  }
  auto key = std::make_unique<Key>();
  key->pkey = std::move(pkey);
  return SigningKey(std::move(key));
}

Ed25519Signature SigningKey::Sign(std::string_view message) const {
  const MdCtx context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  size_t length = signature.size();
  // Ed25519 hashes internally, so no digest is named and the whole message goes into one
  // EVP_DigestSign call. length holds the buffer's size going in and the signature's size coming
  // out.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    RaiseOpenSsl(Status::IoFailure, "cannot sign files.xml");
  }
  return signature;
}

std::string SigningKey::SignManifest(std::string_view manifest, std::optional<int64_t> expires) const {
  return SignManifestWith({this}, manifest, expires);
}

std::string SignManifestWith(const std::vector<const SigningKey*>& keys, std::string_view manifest,
                             std::optional<int64_t> expires) {
  if (keys.empty() || keys.size() > kMaxSignatures) {
    throw SiteError(Status::BadInput,
                    "files.xml is signed with 1 to " + std::to_string(kMaxSignatures) + " keys");
  }
  // The expiry goes into both the signed message and the file, and the two must be the same value.
  const std::string message = SignedMessage(expires, manifest);
  ManifestSignature file;
  file.expires = expires;
  for (const SigningKey* key : keys) file.signatures.push_back(key->Sign(message));
  return FormatManifestSignature(file);
}

std::string SigningKey::PublicKeyPem() const { return PublicPem(key_->pkey.get()); }

}  // namespace site
