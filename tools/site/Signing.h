// Signing the manifest: Ed25519 key pairs and files.xml.sig (the form is
// described in Units/formats/ManifestSignature.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SiteError.h"
#include "Ed25519.h"

namespace site {

// The names keygen gives the two halves of a key pair.
inline constexpr std::string_view kPrivateKeyName = "private.pem";
inline constexpr std::string_view kPublicKeyName = "public.pem";

// Writes a new Ed25519 key pair into folder (created when missing) as
// private.pem (PKCS#8, readable and writable by its owner only where the
// system has such modes) and public.pem. Never overwrites: an existing file
// of either name raises SiteError(BadInput) before anything is written.
// Raises SiteError(IoFailure) when a file cannot be written.
void GenerateKeyPair(const std::filesystem::path& folder);

// An Ed25519 private key read from a PEM file; the key's bytes never leave it.
class SigningKey {
 public:
  // Raises SiteError(BadInput) when the file cannot be read or holds no
  // unencrypted Ed25519 private key. The message never shows the file's text.
  static SigningKey Load(const std::filesystem::path& pem);
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  // The signature file for manifest (its exact bytes), expiring at expires
  // (seconds since 1970 UTC) or never, signed with this key alone.
  std::string SignManifest(std::string_view manifest, std::optional<int64_t> expires) const;
  // This key's signature over a signed message (see SignedMessage).
  Ed25519Signature Sign(std::string_view message) const;
  // The public half, as Moltrane --public-key takes it.
  std::string PublicKeyPem() const;

 private:
  struct Key;
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// The signature file for manifest signed with every key (1 to
// kMaxSignatures of them), expiring at expires or never.
std::string SignManifestWith(const std::vector<const SigningKey*>& keys, std::string_view manifest,
                             std::optional<int64_t> expires);

}  // namespace site
