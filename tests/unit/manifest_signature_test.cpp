// The signature file's form: what ParseManifestSignature takes and refuses.
// Whether a signature holds is tested against real keys in
// tests/tools/site_signing_test.cpp and tests/integration.
#include <gtest/gtest.h>

#include <string>

#include "ManifestSignature.h"

namespace {

// Runs texts of the signature file through ParseManifestSignature and compares the answer, the
// expiry and the number of signatures with a table. A second test pins the exact bytes
// SignedMessage builds from an expiry and a manifest. The table's texts are put together from one
// format line and two runs of 128 hexadecimal digits, so a refused row differs from an accepted
// form in a small, visible way.
const std::string kHex(128, 'a');
const std::string kHexB(128, 'b');

TEST(ManifestSignatureFile, TakesOnlyTheDocumentedForm) {
  const std::string head = "launcher-manifest-signature/1\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    // Rows of refused texts leave this and the next field at their defaults, as the loop reads
    // neither for them.
    std::optional<int64_t> expires = std::nullopt;
    size_t signatures = 0;
  };
  // The limits are tested from both sides: four signatures pass and five do not, and
  // 9223372036854775807 passes where the number one higher does not.
  const Case cases[] = {
      {"no expiry", head + "ed25519: " + kHex + "\n", true, std::nullopt, 1},
      {"an expiry", head + "expires: 1767225600\ned25519: " + kHex + "\n", true, 1767225600, 1},
      {"CR LF line ends", "launcher-manifest-signature/1\r\nexpires: 7\r\ned25519: " + kHex + "\r\n", true, 7,
       1},
      {"no final line end", head + "ed25519: " + kHex, true, std::nullopt, 1},
      {"four signatures",
       head + "ed25519: " + kHex + "\ned25519: " + kHexB + "\ned25519: " + kHex + "\ned25519: " + kHexB +
           "\n",
       true, std::nullopt, 4},
      {"the largest expiry", head + "expires: 9223372036854775807\ned25519: " + kHex + "\n", true, INT64_MAX,
       1},
      {"five signatures",
       head + "ed25519: " + kHex + "\ned25519: " + kHex + "\ned25519: " + kHex + "\ned25519: " + kHex +
           "\ned25519: " + kHex + "\n",
       false},
      {"no signature", head + "expires: 5\n", false},
      {"empty", "", false},
      {"a later version", "launcher-manifest-signature/2\ned25519: " + kHex + "\n", false},
      {"no format line", "ed25519: " + kHex + "\n", false},
      {"expiry after the signature", head + "ed25519: " + kHex + "\nexpires: 5\n", false},
      {"two expiries", head + "expires: 5\nexpires: 6\ned25519: " + kHex + "\n", false},
      {"an expiry with a leading zero", head + "expires: 05\ned25519: " + kHex + "\n", false},
      {"a signed expiry", head + "expires: -5\ned25519: " + kHex + "\n", false},
      {"an expiry past 64 bits", head + "expires: 9223372036854775808\ned25519: " + kHex + "\n", false},
      {"an empty expiry", head + "expires: \ned25519: " + kHex + "\n", false},
      {"upper-case digits", head + "ed25519: " + std::string(128, 'A') + "\n", false},
      {"a short signature", head + "ed25519: " + kHex.substr(2) + "\n", false},
      {"a long signature", head + "ed25519: " + kHex + "00\n", false},
      {"a blank line at the end", head + "ed25519: " + kHex + "\n\n", false},
      {"a space after the signature", head + "ed25519: " + kHex + " \n", false},
      {"an unknown line", head + "comment: hello\ned25519: " + kHex + "\n", false},
      {"past the size limit", head + "ed25519: " + kHex + "\n" + std::string(kSignatureFileLimit, ' '),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestSignature parsed;
    // No accepted row expects -1, so the value shows both that a refused text left the result
    // alone and that an accepted text without expiry cleared it.
    parsed.expires = -1;
    ASSERT_EQ(ParseManifestSignature(c.text, parsed), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(parsed.expires, -1) << "changed although refused";
      continue;
    }
    EXPECT_EQ(parsed.expires, c.expires);
    EXPECT_EQ(parsed.signatures.size(), c.signatures);
    // Two digits make one byte, so the leading "aa" of kHex must come out as 0xaa.
    EXPECT_EQ(parsed.signatures[0][0], 0xaa);
  }
}

TEST(ManifestSignatureFile, TheSignedMessageHoldsTheExpiryBeforeTheManifest) {
  EXPECT_EQ(SignedMessage(std::nullopt, "<files/>"),
            "launcher-manifest-signature/1\nexpires: never\n<files/>");
  // The length is given because the manifest part holds a NUL, which would end a plain literal: 30
  // bytes of format line, 20 of expiry line and 3 of manifest make 53.
  EXPECT_EQ(SignedMessage(1767225600, std::string("a\0b", 3)),
            std::string("launcher-manifest-signature/1\nexpires: 1767225600\na\0b", 53));
}

}  // namespace
