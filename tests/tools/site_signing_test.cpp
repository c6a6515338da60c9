// Signed sites: launcher-site's key pairs and files.xml.sig, checked with the
// launcher's own signature code against real files and real OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "Signing.h"
#include "SiteBuilder.h"
#include "ManifestSignature.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device()();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() / ("site-signing-test-" + std::to_string(salt) + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Ed25519PublicKey PublicKeyOf(const fs::path& pem) {
  Ed25519PublicKey key{};
  EXPECT_TRUE(Ed25519PublicKeyFromPem(ReadFile(pem), key)) << pem;
  return key;
}

// A game folder, a site folder, and a key pair beside them (outside both).
struct SignedFixture {
  TempDir temp;
  fs::path game = temp.path() / "game";
  fs::path site = temp.path() / "site";
  fs::path keys = temp.path() / "keys";
  site::Options options;

  SignedFixture() {
    WriteFile(game / "data" / "a.dat", "alpha");
    WriteFile(game / "readme.txt", "read me");
    site::GenerateKeyPair(keys);
    options.game = game;
    options.out = site;
    options.jobs = 1;
    options.signingKeys = {keys / "private.pem"};
  }
  std::string Manifest() const { return ReadFile(site / "files.xml"); }
  std::string Signature() const { return ReadFile(site / "files.xml.sig"); }
};

TEST(SiteSigning, KeygenWritesAMatchingPairAndNeverReplacesIt) {
  TempDir temp;
  const fs::path keys = temp.path() / "new" / "keys";
  site::GenerateKeyPair(keys);
  const std::string privatePem = ReadFile(keys / "private.pem");
  const std::string publicPem = ReadFile(keys / "public.pem");
  EXPECT_NE(privatePem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(publicPem.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
  EXPECT_EQ(site::SigningKey::Load(keys / "private.pem").PublicKeyPem(), publicPem);
  PublicKeyOf(keys / "public.pem");
#ifndef _WIN32
  EXPECT_EQ(fs::status(keys / "private.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // A second keygen would cost every launcher in the field its key.
  for (const char* existing : {"private.pem", "public.pem"}) {
    SCOPED_TRACE(existing);
    TempDir other;
    WriteFile(other.path() / existing, "kept");
    try {
      site::GenerateKeyPair(other.path());
      ADD_FAILURE() << "a key pair was written over " << existing;
    } catch (const site::SiteError& e) {
      EXPECT_EQ(e.status(), site::Status::BadInput);
    }
    EXPECT_EQ(ReadFile(other.path() / existing), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 1);
  }
  try {
    site::GenerateKeyPair(keys);
    ADD_FAILURE() << "a key pair was replaced";
  } catch (const site::SiteError& e) {
    EXPECT_EQ(e.status(), site::Status::BadInput);
  }
  EXPECT_EQ(ReadFile(keys / "private.pem"), privatePem);
}

TEST(SiteSigning, ASignedSiteCarriesTheKeysSignatureOverItsManifest) {
  SignedFixture f;
  f.options.expiresDays = 30;
  const int64_t before = UtcSecondsNow();
  const site::Report report = site::BuildSite(f.options);
  const int64_t after = UtcSecondsNow();
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  EXPECT_TRUE(report.signedManifest);

  const std::string sig = f.Signature();
  ManifestSignature parsed;
  ASSERT_TRUE(ParseManifestSignature(sig, parsed)) << sig;
  ASSERT_TRUE(parsed.expires.has_value());
  EXPECT_EQ(parsed.expires, report.expires);
  EXPECT_GE(*parsed.expires, before + 30 * 86400);
  EXPECT_LE(*parsed.expires, after + 30 * 86400);
  EXPECT_EQ(FormatManifestSignature(parsed), sig) << "the file is in its one canonical form";

  const Ed25519PublicKey key = PublicKeyOf(f.keys / "public.pem");
  const std::string manifest = f.Manifest();
  EXPECT_EQ(CheckManifestSignature(key, sig, manifest, after), SignatureVerdict::Valid);
  EXPECT_EQ(CheckManifestSignature(key, sig, manifest, *parsed.expires - 1), SignatureVerdict::Valid);
  EXPECT_EQ(CheckManifestSignature(key, sig, manifest, *parsed.expires), SignatureVerdict::Expired);
  EXPECT_EQ(CheckManifestSignature(key, sig, manifest + " ", after), SignatureVerdict::BadSignature);

  // Without --expires-days the signature holds for good.
  f.options.expiresDays.reset();
  ASSERT_EQ(site::BuildSite(f.options).status, site::Status::Ok);
  ASSERT_TRUE(ParseManifestSignature(f.Signature(), parsed));
  EXPECT_FALSE(parsed.expires.has_value());
  EXPECT_EQ(CheckManifestSignature(key, f.Signature(), f.Manifest(), INT64_MAX), SignatureVerdict::Valid);
}

TEST(SiteSigning, EveryRunSignsTheManifestItWrites) {
  SignedFixture f;
  ASSERT_EQ(site::BuildSite(f.options).status, site::Status::Ok);
  const Ed25519PublicKey key = PublicKeyOf(f.keys / "public.pem");
  const std::string firstManifest = f.Manifest();

  WriteFile(f.game / "data" / "b.dat", "new file");
  f.options.publication = 0x7000000;
  ASSERT_EQ(site::BuildSite(f.options).status, site::Status::Ok);
  ASSERT_NE(f.Manifest(), firstManifest);
  EXPECT_EQ(CheckManifestSignature(key, f.Signature(), f.Manifest(), UtcSecondsNow()),
            SignatureVerdict::Valid);
  EXPECT_EQ(CheckManifestSignature(key, f.Signature(), firstManifest, UtcSecondsNow()),
            SignatureVerdict::BadSignature);
}

TEST(SiteSigning, AnUnsignedRunLeavesNoSignatureBehind) {
  SignedFixture f;
  ASSERT_EQ(site::BuildSite(f.options).status, site::Status::Ok);
  ASSERT_TRUE(fs::exists(f.site / "files.xml.sig"));

  f.options.signingKeys.clear();
  const site::Report unsigned1 = site::BuildSite(f.options);
  ASSERT_EQ(unsigned1.status, site::Status::Ok) << unsigned1.message;
  EXPECT_FALSE(unsigned1.signedManifest);
  EXPECT_FALSE(fs::exists(f.site / "files.xml.sig"));
  ASSERT_EQ(unsigned1.warnings.size(), 1u);
  EXPECT_NE(unsigned1.warnings[0].find("files.xml.sig"), std::string::npos);

  // Nothing to remove the second time: no warning.
  const site::Report unsigned2 = site::BuildSite(f.options);
  ASSERT_EQ(unsigned2.status, site::Status::Ok);
  EXPECT_TRUE(unsigned2.warnings.empty());
}

// Moving launchers to a new key: the site signs with both while old
// launchers replace themselves with ones that carry the new key.
TEST(SiteSigning, ASiteSignsWithSeveralKeysWhileLaunchersMoveToANewOne) {
  SignedFixture f;
  site::GenerateKeyPair(f.keys / "new");
  f.options.signingKeys.push_back(f.keys / "new" / "private.pem");
  const site::Report report = site::BuildSite(f.options);
  ASSERT_EQ(report.status, site::Status::Ok) << report.message;
  ManifestSignature parsed;
  ASSERT_TRUE(ParseManifestSignature(f.Signature(), parsed));
  EXPECT_EQ(parsed.signatures.size(), 2u);
  const int64_t now = UtcSecondsNow();
  EXPECT_EQ(CheckManifestSignature(PublicKeyOf(f.keys / "public.pem"), f.Signature(), f.Manifest(), now),
            SignatureVerdict::Valid);
  EXPECT_EQ(
      CheckManifestSignature(PublicKeyOf(f.keys / "new" / "public.pem"), f.Signature(), f.Manifest(), now),
      SignatureVerdict::Valid);
  site::GenerateKeyPair(f.keys / "third");
  EXPECT_EQ(
      CheckManifestSignature(PublicKeyOf(f.keys / "third" / "public.pem"), f.Signature(), f.Manifest(), now),
      SignatureVerdict::BadSignature);

  // The file has room for four.
  f.options.signingKeys.assign(kMaxSignatures + 1, f.keys / "private.pem");
  fs::remove(f.site / "files.xml");
  EXPECT_EQ(site::BuildSite(f.options).status, site::Status::BadInput);
  EXPECT_FALSE(fs::exists(f.site / "files.xml"));
}

// A private key of another type (EC P-256), as an unencrypted PEM.
std::string OtherTypePrivateKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

TEST(SiteSigning, UnusableSigningKeysAreRefusedBeforeTheSiteIsTouched) {
  struct Case {
    const char* name;
    void (*arrange)(SignedFixture&);
  };
  const Case cases[] = {
      {"key in the game folder",
       [](SignedFixture& f) {
         fs::copy_file(f.keys / "private.pem", f.game / "private.pem");
         f.options.signingKeys = {f.game / "private.pem"};
       }},
      {"key in the site folder",
       [](SignedFixture& f) {
         fs::create_directories(f.site);
         fs::copy_file(f.keys / "private.pem", f.site / "private.pem");
         f.options.signingKeys = {f.site / "private.pem"};
       }},
      {"the public half", [](SignedFixture& f) { f.options.signingKeys = {f.keys / "public.pem"}; }},
      {"a key of another type",
       [](SignedFixture& f) {
         WriteFile(f.keys / "ec.pem", OtherTypePrivateKeyPem());
         f.options.signingKeys = {f.keys / "ec.pem"};
       }},
      {"no such file", [](SignedFixture& f) { f.options.signingKeys = {f.keys / "missing.pem"}; }},
      {"not a key",
       [](SignedFixture& f) {
         WriteFile(f.keys / "junk.pem", "junk");
         f.options.signingKeys = {f.keys / "junk.pem"};
       }},
      {"an expiry without a key",
       [](SignedFixture& f) {
         f.options.signingKeys.clear();
         f.options.expiresDays = 5;
       }},
      {"an expiry of 0 days", [](SignedFixture& f) { f.options.expiresDays = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedFixture f;
    c.arrange(f);
    const site::Report report = site::BuildSite(f.options);
    EXPECT_EQ(report.status, site::Status::BadInput);
    EXPECT_FALSE(report.message.empty());
    EXPECT_EQ(report.message.find("PRIVATE KEY"), std::string::npos) << "the key's text was shown";
    EXPECT_FALSE(fs::exists(f.site / "files.xml"));
    EXPECT_FALSE(fs::exists(f.site / "files.xml.sig"));
  }
}

}  // namespace
