// What the signature check costs a launcher that carries a key: checking
// files.xml.sig against a large manifest, beside parsing the same manifest
// into the FileSet (what every launcher does with it anyway). Prints the
// median of several runs of each, measured in the same run.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchManifest.h"
#include "ManifestSignature.h"
#include "OpenSslOwners.h"
#include "file_utils.h"

namespace {

template <class F>
double MedianMs(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    times.push_back(elapsed.count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string xml = MakeBenchManifest(entries, false);
  const std::optional<int64_t> expires = UtcSecondsNow() + 86400;

  // A key pair of this run, and the site's signature over the manifest.
  const OpenSsl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Ed25519PublicKey publicKey{};
  size_t length = publicKey.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1) std::abort();
  ManifestSignature signature;
  signature.expires = expires;
  {
    const std::string message = SignedMessage(expires, xml);
    const OpenSsl::MdCtx context(EVP_MD_CTX_new());
    signature.signatures.resize(1);
    length = signature.signatures[0].size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.signatures[0].data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      std::abort();
    }
  }
  const std::string signatureFile = FormatManifestSignature(signature);

  const double check = MedianMs(runs, [&] {
    if (CheckManifestSignature(publicKey, signatureFile, xml, UtcSecondsNow()) != SignatureVerdict::Valid)
      std::abort();
  });
  size_t setSize = 0;
  const double parse = MedianMs(runs, [&] {
    TMemoryStream body;
    body.Write(xml.data(), xml.size());
    body.SetPosition(0);
    FileSet files;
    File self;
    if (!ParseManifest(body, files, self)) std::abort();
    setSize = files.size();
  });

  std::printf("manifest: %d entries, %.1f MB; median of %d runs each\n", entries,
              static_cast<double>(xml.size()) / 1e6, runs);
  std::printf("signature check (files.xml.sig): %8.2f ms\n", check);
  std::printf("ParseManifest into FileSet:      %8.2f ms (%zu entries)\n", parse, setSize);
  std::printf("check / parse: %.3f\n", check / parse);
  return 0;
}
