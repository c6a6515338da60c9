/*
 * Reads and writes a small text file of Ed25519 signatures and decides whether it vouches for a
 * manifest. CheckManifestSignature parses the file, rebuilds the signed bytes from the parsed
 * expiry and the manifest, tries the key against the signatures, and only then compares the expiry
 * with the caller's time. No state is kept between calls.
 */
#include "ManifestSignature.h"

#include <chrono>
#include <cstdint>

#include "TextDigits.h"

namespace {

using text_digits::Hex;
using text_digits::ParseHex;

constexpr std::string_view kExpiresKey = "expires: ";
constexpr std::string_view kSignatureKey = "ed25519: ";

// The next line without its end; false at the end of the text.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  size_t end = rest.find('\n');
  const size_t next = end == std::string_view::npos ? rest.size() : end + 1;
  if (end == std::string_view::npos) end = rest.size();
  line = rest.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(next);
  return true;
}

}  // namespace

// Fills out only on success. At least one signature line is required, a final LF is optional, and
// a blank line anywhere refuses the file.
bool ParseManifestSignature(std::string_view text, ManifestSignature& out) {
  if (text.size() > kSignatureFileLimit) return false;
  std::string_view line;
  if (!NextLine(text, line) || line != kSignatureFormatLine) return false;
  ManifestSignature read;
  if (!NextLine(text, line)) return false;
  if (line.substr(0, kExpiresKey.size()) == kExpiresKey) {
    int64_t expires = 0;
    if (!text_digits::ParseCanonicalDecimal(line.substr(kExpiresKey.size()), expires)) return false;
    read.expires = expires;
    if (!NextLine(text, line)) return false;
  }
  for (;;) {
    Ed25519Signature signature;
    // The prefix test must precede ParseHex's argument: substr throws when its start lies past the
    // line's end. One signature beyond kMaxSignatures refuses the whole file.
    if (read.signatures.size() == kMaxSignatures || line.substr(0, kSignatureKey.size()) != kSignatureKey ||
        !ParseHex(line.substr(kSignatureKey.size()), signature, false)) {
      return false;
    }
    read.signatures.push_back(signature);
    if (!NextLine(text, line)) break;
  }
  out = std::move(read);
  return true;
}

std::string FormatManifestSignature(const ManifestSignature& signature) {
  std::string text(kSignatureFormatLine);
  text += '\n';
  if (signature.expires) {
    text += kExpiresKey;
    text += std::to_string(*signature.expires);
    text += '\n';
  }
  for (const Ed25519Signature& one : signature.signatures) {
    text += kSignatureKey;
    text += Hex(one);
    text += '\n';
  }
  return text;
}

// The expiry is part of the signed bytes, and its absence is signed as "expires: never", so
// changing or removing the expires line invalidates the signature.
std::string SignedMessage(std::optional<int64_t> expires, std::string_view manifest) {
  const std::string expiry = expires ? std::to_string(*expires) : std::string("never");
  std::string message;
  // The 2 counts the two LFs.
  message.reserve(kSignatureFormatLine.size() + kExpiresKey.size() + expiry.size() + 2 + manifest.size());
  message.append(kSignatureFormatLine).append("\n").append(kExpiresKey).append(expiry).append("\n");
  message.append(manifest);
  return message;
}

SignatureVerdict CheckManifestSignature(const Ed25519PublicKey& key, std::string_view signatureFile,
                                        std::string_view manifest, int64_t now) {
  ManifestSignature parsed;
  if (!ParseManifestSignature(signatureFile, parsed)) return SignatureVerdict::Malformed;
  const std::string message = SignedMessage(parsed.expires, manifest);
  bool genuine = false;
  // One matching signature is enough; the rest are then not verified.
  for (const Ed25519Signature& signature : parsed.signatures)
    genuine = genuine || Ed25519Verify(key, message, signature);
  if (!genuine) return SignatureVerdict::BadSignature;
  // Looked at only once the signature holds: an expiry nobody signed means nothing.
  if (parsed.expires && now >= *parsed.expires) return SignatureVerdict::Expired;
  return SignatureVerdict::Valid;
}

int64_t UtcSecondsNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string PublicKeyHex(const Ed25519PublicKey& key) { return Hex(key); }

bool ParsePublicKeyHex(std::string_view text, Ed25519PublicKey& key) { return ParseHex(text, key, true); }
