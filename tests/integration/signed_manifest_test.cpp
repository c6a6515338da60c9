// Signed update sites: a launcher that carries a key reads a manifest only
// with a valid files.xml.sig beside it, fetched from the same address, against
// the real HTTPS test site and with files signed by launcher-site's own code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "Signing.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "ManifestSignature.h"
#include "platform/SysUtils.h"

namespace fs = std::filesystem;

namespace {

// Two key pairs made by launcher-site keygen, for the whole test program.
struct Keys {
  TempFolder folder;
  std::optional<site::SigningKey> site;   // the one the launcher carries
  std::optional<site::SigningKey> other;  // anyone else's
  Ed25519PublicKey launcherKey{};

  Keys() {
    const fs::path root = fs::u8path(folder.File(""));
    site::GenerateKeyPair(root / "site");
    site::GenerateKeyPair(root / "other");
    site.emplace(site::SigningKey::Load(root / "site" / "private.pem"));
    other.emplace(site::SigningKey::Load(root / "other" / "private.pem"));
    EXPECT_TRUE(Ed25519PublicKeyFromPem(ReadWholeFile(folder.File("site/public.pem")), launcherKey));
  }
  static const Keys& Get() {
    static const Keys keys;
    return keys;
  }
};

constexpr uint64_t kPublished = 0x65000040;
constexpr uint64_t kStoredBefore = 0x65000001;

const std::vector<SiteFile>& Game() {
  static const std::vector<SiteFile> files = {
      {"bin\\game.exe", "MZ the published client", kPublished, true},
      {"data\\level.dat", "level data", kPublished - 1},
  };
  return files;
}

std::string FlipOneByte(std::string text, size_t at) {
  text[at] = static_cast<char>(text[at] == 'a' ? 'b' : 'a');
  return text;
}

// What one folder of the site serves: its files.xml and, with hasSignature,
// its files.xml.sig.
struct Published {
  std::string manifest;
  std::string signature;
  bool hasSignature = true;
};

using Arrange = Published (*)(const std::string& manifest);

Published Signed(const std::string& manifest) {
  return {manifest, Keys::Get().site->SignManifest(manifest, std::nullopt)};
}

struct ArrangedCase {
  const char* name;
  Arrange arrange;
};

const ArrangedCase kFailingCases[] = {
    {"one byte of files.xml changed after signing",
     [](const std::string& m) {
       Published p = Signed(m);
       // The client's timestamp: still a manifest the parser takes.
       const size_t at = p.manifest.find("timestamp=\"") + 12;
       p.manifest[at] = p.manifest[at] == '5' ? '6' : '5';
       return p;
     }},
    {"one byte of the signature changed",
     [](const std::string& m) {
       Published p = Signed(m);
       p.signature = FlipOneByte(p.signature, p.signature.find("ed25519: ") + 20);
       return p;
     }},
    {"signed by another key",
     [](const std::string& m) {
       return Published{m, Keys::Get().other->SignManifest(m, std::nullopt)};
     }},
    {"no files.xml.sig (an unsigned site)",
     [](const std::string& m) {
       return Published{m, "", false};
     }},
    {"expired",
     [](const std::string& m) {
       return Published{m, Keys::Get().site->SignManifest(m, UtcSecondsNow() - 60)};
     }},
    {"expiry moved on after signing",
     [](const std::string& m) {
       const int64_t signedExpiry = UtcSecondsNow() - 60;
       Published p{m, Keys::Get().site->SignManifest(m, signedExpiry)};
       const std::string from = "expires: " + std::to_string(signedExpiry);
       p.signature.replace(p.signature.find(from), from.size(),
                           "expires: " + std::to_string(UtcSecondsNow() + 365 * 86400));
       return p;
     }},
    {"expiry removed after signing",
     [](const std::string& m) {
       const int64_t signedExpiry = UtcSecondsNow() - 60;
       Published p{m, Keys::Get().site->SignManifest(m, signedExpiry)};
       const std::string line = "expires: " + std::to_string(signedExpiry) + "\n";
       p.signature.erase(p.signature.find(line), line.size());
       return p;
     }},
    {"not a signature file",
     [](const std::string& m) {
       return Published{m, "<html>Not here</html>\n"};
     }},
    {"a signature file of a later version",
     [](const std::string& m) {
       Published p = Signed(m);
       p.signature.replace(p.signature.find("/1\n"), 3, "/2\n");
       return p;
     }},
    {"an answer longer than any signature file",
     [](const std::string& m) {
       Published p = Signed(m);
       p.signature.append(kSignatureFileLimit, '\n');
       return p;
     }},
};

class SignedManifestTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
    StartOver();
  }
  // What an earlier run left: no game files yet, and a stored timestamp that
  // failing runs must keep.
  void StartOver() {
    for (const SiteFile& f : Game()) {
      if (game_.Exists(f.path)) game_.Remove(f.path);
    }
    fs::create_directories(fs::u8path(h.DataDat()).parent_path());
    std::ofstream(fs::u8path(h.DataDat()), std::ios::binary) << TimestampBytes(kStoredBefore);
    h.storedTimestamp = kStoredBefore;
  }
  void TearDown() override { SetFallbackBaseAddress(u"https://fallback.varnholt.example/"); }

  static const TestSite& site() { return TestSite::Get(); }
  std::string Folder(const std::string& part) const { return name_ + "-" + part; }

  // Serves the game in a folder, with files.xml and files.xml.sig as arranged.
  String Serve(const std::string& part, Arrange arrange) const {
    const std::string manifest = Publish(site(), Folder(part), Game());
    const Published p = arrange(manifest);
    site().Write(Folder(part) + "/files.xml", p.manifest);
    if (p.hasSignature) site().Write(Folder(part) + "/files.xml.sig", p.signature);
    return site().BaseAddress(Folder(part));
  }

  DownloadSettings KeyedSettings(const String& base, const String& fallback) const {
    DownloadSettings s = h.Settings(base);
    s.fallbackAddress = fallback;
    s.manifestKey = Keys::Get().launcherKey;
    return s;
  }

  std::vector<std::string> Requests(const std::string& part) const {
    return site().Requests("/" + Folder(part) + "/");
  }
  std::string Get(const std::string& part, const std::string& file) const {
    return "good GET /" + Folder(part) + "/" + file + " davodozedururoz";
  }

  void ExpectUpdated() {
    EXPECT_TRUE(TakeShownBoxes().empty());
    for (const SiteFile& f : Game()) {
      ASSERT_TRUE(game_.Exists(f.path)) << f.path;
      EXPECT_EQ(game_.Read(f.path), f.content) << f.path;
    }
    EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(kPublished));
    EXPECT_EQ(h.status.Caption(), u"Download complete, You may start the game");
  }

  std::string name_;
  WorkInTempFolder game_;
  JobHarness h;
};

TEST_F(SignedManifestTest, AValidSignatureIsCheckedAndTheUpdateRuns) {
  const ArrangedCase valid[] = {
      {"without an expiry", Signed},
      {"signed with another key and the launcher's (a site moving to a new key)",
       [](const std::string& m) {
         return Published{m,
                          site::SignManifestWith({&*Keys::Get().other, &*Keys::Get().site}, m, std::nullopt)};
       }},
      {"expiring in ten minutes",
       [](const std::string& m) {
         return Published{m, Keys::Get().site->SignManifest(m, UtcSecondsNow() + 600)};
       }},
  };
  for (const ArrangedCase& c : valid) {
    SCOPED_TRACE(c.name);
    name_ += "x";
    const String base = Serve("primary", c.arrange);
    h.Run(KeyedSettings(base, site().BaseAddress(Folder("unused"))));

    ExpectUpdated();
    const std::vector<std::string> requests = Requests("primary");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], Get("primary", "files.xml"));
    EXPECT_EQ(requests[1], Get("primary", "files.xml.sig"));
    EXPECT_TRUE(Requests("unused").empty());
    StartOver();
  }
}

// Every way the signature can fail, at both addresses: the fallback is tried
// with its own files.xml.sig, then the player sees the failed manifest
// download of an unsigned launcher, and nothing is written.
TEST_F(SignedManifestTest, ASignatureThatDoesNotHoldFailsLikeAnUnreachableSite) {
  for (const ArrangedCase& c : kFailingCases) {
    SCOPED_TRACE(c.name);
    name_ += "x";
    StartOver();
    const String primary = Serve("primary", c.arrange);
    const String fallback = Serve("fallback", c.arrange);
    h.Run(KeyedSettings(primary, fallback));

    const auto boxes = TakeShownBoxes();
    EXPECT_EQ(boxes.size(), 1u);
    if (boxes.size() == 1) {
      EXPECT_EQ(boxes[0].text, u"");
      EXPECT_EQ(boxes[0].caption, u"Unable to download...");
      EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    }
    EXPECT_EQ(h.status.Caption(), u"Could not update files");
    EXPECT_EQ(h.status.Tag(), 3);
    EXPECT_TRUE(h.startButton.Enabled());
    EXPECT_TRUE(h.fullCheckButton.Enabled());
    for (const SiteFile& f : Game()) EXPECT_FALSE(game_.Exists(f.path)) << f.path;
    EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(kStoredBefore));
    EXPECT_EQ(h.storedTimestamp, kStoredBefore);
    // Each address was asked for its manifest and its signature, and for
    // nothing else: no game file was fetched.
    for (const char* part : {"primary", "fallback"}) {
      EXPECT_EQ(Requests(part),
                (std::vector<std::string>{Get(part, "files.xml"), Get(part, "files.xml.sig")}))
          << part;
    }
  }
}

TEST_F(SignedManifestTest, APrimaryWithABadSignatureGivesWayToAFallbackWithAGoodOne) {
  const String primary = Serve("primary", kFailingCases[2].arrange);  // another key's
  const String fallback = Serve("fallback", [](const std::string& m) { return Signed(m); });
  h.Run(KeyedSettings(primary, fallback));

  ExpectUpdated();
  EXPECT_EQ(h.lastBaseAddress, fallback);
  EXPECT_EQ(Requests("primary"),
            (std::vector<std::string>{Get("primary", "files.xml"), Get("primary", "files.xml.sig")}));
  const std::vector<std::string> fromFallback = Requests("fallback");
  ASSERT_GE(fromFallback.size(), 3u);  // and the game files
  EXPECT_EQ(fromFallback[0], Get("fallback", "files.xml"));
  EXPECT_EQ(fromFallback[1], Get("fallback", "files.xml.sig"));
}

// Sites and launchers that do not take part see no change: a keyless launcher
// never asks for files.xml.sig, signed site or not; a keyed one refuses an
// unsigned site (above).
TEST_F(SignedManifestTest, AKeylessLauncherNeverAsksForTheSignature) {
  const String base = Serve("primary", kFailingCases[1].arrange);  // signed, with a broken signature
  DownloadSettings s = h.Settings(base);
  s.fallbackAddress = site().BaseAddress(Folder("unused"));
  ASSERT_FALSE(s.manifestKey.has_value());  // the built-in default: no key
  h.Run(s);

  ExpectUpdated();
  for (const std::string& line : Requests("primary"))
    EXPECT_EQ(line.find("files.xml.sig"), std::string::npos) << line;
  EXPECT_TRUE(Requests("unused").empty());
}

// The key reaches a job the way the window builds it: from the settings
// record at start-up, into every new job's settings.
TEST_F(SignedManifestTest, NewJobsTakeTheKeyOfTheSettings) {
  EXPECT_FALSE(DownloadSettings().manifestKey.has_value());
  SetManifestPublicKey(Keys::Get().launcherKey);
  const DownloadSettings keyed;
  SetManifestPublicKey(std::nullopt);
  ASSERT_TRUE(keyed.manifestKey.has_value());
  EXPECT_EQ(*keyed.manifestKey, Keys::Get().launcherKey);
  EXPECT_FALSE(DownloadSettings().manifestKey.has_value());
}

}  // namespace
