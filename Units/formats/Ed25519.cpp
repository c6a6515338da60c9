#include "Ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

#include "OpenSslOwners.h"

using OpenSsl::Bio;
using OpenSsl::MdCtx;
using OpenSsl::Pkey;

bool Ed25519Verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
  const Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const MdCtx context(EVP_MD_CTX_new());
  bool valid = false;
  // Ed25519 takes no separate digest: the null digest selects the pure scheme.
  if (pkey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1) {
    valid = EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  }
  // A refused signature leaves its reason on this thread's error queue,
  // where a later, unrelated OpenSSL call would find it.
  ERR_clear_error();
  return valid;
}

bool Ed25519PublicKeyFromPem(std::string_view pem, Ed25519PublicKey& key) {
  if (pem.size() > INT_MAX) return false;
  const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  const Pkey pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return false;
  size_t length = key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length) != 1 || length != key.size()) {
    ERR_clear_error();
    return false;
  }
  return true;
}
