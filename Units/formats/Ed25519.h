// Ed25519 public-key checks. The only place the update engine calls
// OpenSSL's signature API; everything above works with raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// True when signature is key's Ed25519 signature over message (the pure
// scheme: the message itself is signed, not a digest of it). False for any
// other signature, and when OpenSSL cannot take the key.
[[nodiscard]] bool Ed25519Verify(const Ed25519PublicKey& key, std::string_view message,
                                 const Ed25519Signature& signature);

// The raw 32 bytes of the first PEM "PUBLIC KEY" block in pem. False when
// there is none or it holds a key of another type.
[[nodiscard]] bool Ed25519PublicKeyFromPem(std::string_view pem, Ed25519PublicKey& key);
