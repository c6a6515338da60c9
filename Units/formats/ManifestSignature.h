// files.xml.sig: the update site's signature over its manifest, and the
// check a launcher that carries a key makes before it reads a manifest.
//
// The file is short ASCII text, lines ended by LF (CR LF is read too):
//
//   launcher-manifest-signature/1
//   expires: 1767225600                 (optional)
//   ed25519: <128 lowercase hex digits>
//   ed25519: <128 lowercase hex digits> (up to kMaxSignatures lines)
//
// The first line names the form and its version; a launcher refuses a
// version it does not know. "expires" is a time in seconds since 1970-01-01
// UTC, written in decimal without sign or leading zeros; the signature is
// accepted while the clock reads less than that (at that second it has
// expired). Each Ed25519 signature is over the same signed message (see
// SignedMessage): the first line, the expiry, and the exact bytes of
// files.xml, so that neither the expiry nor one byte of the manifest can
// change without the signature failing. A launcher accepts the file when one
// of them is its key's: a site signs with an old and a new key while it
// moves its launchers from one to the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ed25519.h"

inline constexpr std::string_view kSignatureFileName = "files.xml.sig";
inline constexpr std::string_view kSignatureFormatLine = "launcher-manifest-signature/1";

// A signature file longer than this is no signature file; the launcher stops
// reading one there.
inline constexpr size_t kSignatureFileLimit = 1024;
inline constexpr size_t kMaxSignatures = 4;

struct ManifestSignature {
  std::optional<int64_t> expires;            // seconds since 1970 UTC; none: never
  std::vector<Ed25519Signature> signatures;  // 1 to kMaxSignatures
};

// Reads the text of a signature file. False for anything that is not exactly
// the form above (another version, a line it does not know, a value out of
// form, no signature or more than kMaxSignatures, text past
// kSignatureFileLimit).
[[nodiscard]] bool ParseManifestSignature(std::string_view text, ManifestSignature& out);

// The text of a signature file; ParseManifestSignature reads it back when it
// holds 1 to kMaxSignatures signatures.
std::string FormatManifestSignature(const ManifestSignature& signature);

// The bytes the signature is made over:
//   "launcher-manifest-signature/1\n" "expires: " <decimal or "never"> "\n"
//   followed by the manifest's bytes.
std::string SignedMessage(std::optional<int64_t> expires, std::string_view manifest);

enum class SignatureVerdict {
  Valid,
  Malformed,     // not a signature file this launcher reads
  BadSignature,  // none is the key's signature over this manifest and expiry
  Expired,       // the key's signature, but its time is over
};

// Checks a signature file against the manifest bytes that will be parsed.
// now is the current time in seconds since 1970 UTC.
SignatureVerdict CheckManifestSignature(const Ed25519PublicKey& key, std::string_view signatureFile,
                                        std::string_view manifest, int64_t now);

// The current time in seconds since 1970 UTC, from the system clock.
int64_t UtcSecondsNow();

// 64 hexadecimal digits <-> a raw public key, the form a key travels in
// through the settings record. Parsing takes lower or upper case.
std::string PublicKeyHex(const Ed25519PublicKey& key);
[[nodiscard]] bool ParsePublicKeyHex(std::string_view text, Ed25519PublicKey& key);
