// The settings record as Moltrane stores it, whatever its bytes: it is
// decoded or refused as a whole, never read past its end. A record that is
// decoded reads the same after Moltrane has written its settings again, and
// the launcher's start-up constructor agrees with the decoder.
//
// The input is the plain (unscrambled) record, so that the fuzzer's
// mutations work on the counted texts themselves; the target scrambles it as
// Moltrane does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "SettingsWriter.h"
#include "ManifestSignature.h"
#include "SettingsRecord.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

constexpr uint64_t kTimestamp = 0x0123456789ABCDEFull;

bool SameSettings(const Settings& a, const Settings& b) {
  return a.newsAddress == b.newsAddress && a.baseAddress == b.baseAddress && a.shortcutName == b.shortcutName &&
         a.gamePath == b.gamePath && a.skipShortcut == b.skipShortcut && a.spareFlag == b.spareFlag &&
         a.storedTimestamp == b.storedTimestamp && a.fallbackAddress == b.fallbackAddress &&
         a.linkAddresses == b.linkAddresses && a.manifestKey == b.manifestKey;
}

// What Moltrane would write for these settings.
std::string Rewritten(const Settings& s) {
  SettingsFields fields;
  fields.newsAddress = s.newsAddress;
  fields.baseAddress = s.baseAddress;
  fields.shortcutName = s.shortcutName;
  fields.skipShortcut = s.skipShortcut;
  fields.spareFlag = s.spareFlag;
  fields.gamePath = s.gamePath;
  if (!s.fallbackAddress.empty()) fields.extraFields.emplace_back(kFallbackAddressField, s.fallbackAddress);
  for (size_t b = 0; b < kLinkButtonCount; ++b) fields.extraFields.emplace_back(kLinkButtonNames[b], s.linkAddresses[b]);
  if (s.manifestKey) fields.extraFields.emplace_back(kManifestKeyField, AsciiToString(PublicKeyHex(*s.manifestKey)));
  return EncodeSettingsRecord(fields);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string stored(reinterpret_cast<const char*>(data), size);
  ScrambleSettingsRecord(stored);

  Settings decoded;
  decoded.storedTimestamp = kTimestamp;
  const bool accepted = DecodeSettingsRecord(stored, decoded);
  FUZZ_CHECK(decoded.storedTimestamp == kTimestamp);
  if (accepted) {
    Settings again;
    again.storedTimestamp = kTimestamp;
    FUZZ_CHECK(DecodeSettingsRecord(Rewritten(decoded), again));
    FUZZ_CHECK(SameSettings(decoded, again));
  } else {
    FUZZ_CHECK(SameSettings(decoded, [] {
      Settings empty;
      empty.storedTimestamp = kTimestamp;
      return empty;
    }()));
  }

  // Start-up reads the same bytes from the executable's resource.
  Headless::RegisterRcData(kSettingsResourceId, stored);
  try {
    const Settings loaded(static_cast<uint16_t>(kSettingsResourceId), kTimestamp);
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(SameSettings(loaded, decoded));
  } catch (const Exception& e) {
    FUZZ_CHECK(!accepted);
    FUZZ_CHECK(e.Message() == u"No resource!");
  }
  ForgetMessageBoxes();
  return 0;
}
