// files.xml.sig as an update site (or anyone between it and the player) may
// serve it, whatever its bytes: the parser takes only the documented form and
// reads back what it writes, and the check accepts a file exactly when one of
// its signatures is the key's own over the manifest and the expiry.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ManifestSignature.h"

namespace {

// A fixed key pair (private key 01 02 .. 20), so that the corpus can hold
// signatures this target recognises as genuine.
std::array<uint8_t, 32> PrivateKeyBytes() {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
    "<normal path=\"a.txt\" size=\"14\" hash=\"9dd4e461268c8034f5c8564e155c67a6\" timestamp=\"65000001\" />\n"
    "</files>\n";

// Mid-range, so that the corpus's expiries fall on both sides.
constexpr int64_t kNow = 1700000000;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

EVP_PKEY* FixedKey() {
  static const std::unique_ptr<EVP_PKEY, PkeyFree> key([] {
    const std::array<uint8_t, 32> raw = PrivateKeyBytes();
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
  }());
  FUZZ_CHECK(key != nullptr);
  return key.get();
}

Ed25519PublicKey FixedPublicKey() {
  Ed25519PublicKey key{};
  size_t length = key.size();
  FUZZ_CHECK(EVP_PKEY_get_raw_public_key(FixedKey(), key.data(), &length) == 1 && length == key.size());
  return key;
}

// The one genuine signature for this expiry.
Ed25519Signature GenuineSignature(std::optional<int64_t> expires) {
  const std::string message = SignedMessage(expires, kManifest);
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  size_t length = signature.size();
  FUZZ_CHECK(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, FixedKey()) == 1);
  FUZZ_CHECK(EVP_DigestSign(context.get(), signature.data(), &length,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
  return signature;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Ed25519PublicKey key = FixedPublicKey();

  ManifestSignature parsed;
  parsed.expires = -1;
  const bool accepted = ParseManifestSignature(text, parsed);
  const SignatureVerdict verdict = CheckManifestSignature(key, text, kManifest, kNow);
  if (!accepted) {
    // Refused as a whole: nothing half-read.
    FUZZ_CHECK(parsed.expires == -1);
    FUZZ_CHECK(verdict == SignatureVerdict::Malformed);
    return 0;
  }
  FUZZ_CHECK(size <= kSignatureFileLimit);

  // What is read is what would be written, and reads back the same.
  const std::string written = FormatManifestSignature(parsed);
  ManifestSignature again;
  FUZZ_CHECK(ParseManifestSignature(written, again));
  FUZZ_CHECK(again.expires == parsed.expires && again.signatures == parsed.signatures);
  // Only line ends may differ from the canonical text.
  std::string withoutCr;
  for (char c : text) {
    if (c != '\r') withoutCr.push_back(c);
  }
  if (!withoutCr.empty() && withoutCr.back() != '\n') withoutCr.push_back('\n');
  FUZZ_CHECK(withoutCr == written);

  FUZZ_CHECK(!parsed.signatures.empty() && parsed.signatures.size() <= kMaxSignatures);
  // Genuine or not is decided by the key alone; the expiry only once genuine.
  const Ed25519Signature real = GenuineSignature(parsed.expires);
  bool genuine = false;
  for (const Ed25519Signature& one : parsed.signatures) genuine = genuine || one == real;
  if (!genuine) {
    FUZZ_CHECK(verdict == SignatureVerdict::BadSignature);
  } else if (parsed.expires && *parsed.expires <= kNow) {
    FUZZ_CHECK(verdict == SignatureVerdict::Expired);
  } else {
    FUZZ_CHECK(verdict == SignatureVerdict::Valid);
  }
  // Another manifest never passes with it.
  FUZZ_CHECK(CheckManifestSignature(key, text, std::string(kManifest) + " ", kNow) ==
             SignatureVerdict::BadSignature);
  return 0;
}
