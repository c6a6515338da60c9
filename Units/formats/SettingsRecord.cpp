#include "SettingsRecord.h"

#include <string>

#include "ManifestSignature.h"
#include "platform/Dialogs.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

// The link buttons' addresses of this build, used unless the record carries
// others. ForumBtn and FbBtn are hidden in the layout and open nothing.
constexpr std::array<const char16_t*, kLinkButtonCount> kDefaultLinkAddresses = {
    u"https://varnholt.example/",                   // WebsiteBtn
    u"https://varnholt.example/login",              // AccountBtn
    u"https://chat.varnholt.example/invite",        // DiscordBtn
    u"https://video.varnholt.example/varnholt",     // FacebookBtn
    u"https://messages.varnholt.example/news",      // InstagramBtn
    u"https://messages.varnholt.example/varnholt",  // ShopBtn
    u"",                                            // ForumBtn
    u"",                                            // FbBtn
};

// Link addresses go to the shell's "open" verb: anything but a web address
// there would start a program or open a file.
bool IsWebAddressOrEmpty(StringView address) {
  return address.empty() || StartsText(u"https://", address) || StartsText(u"http://", address);
}

// The block of named fields after the six texts. No block (the next text is
// not the marker, or does not even fit) is not an error: old records end
// there, and launchers that know only the six texts ignore what follows
// them. A block that is there but cut short or holding a value the launcher
// cannot use is damage.
bool ReadExtraFields(RecordCursor cursor, Settings& out) {
  String marker;
  if (!ReadField(cursor, marker) || marker != kExtraFieldsMarker) return true;
  if (cursor.end - cursor.position < 2) return false;
  const unsigned count = cursor.position[0] | (cursor.position[1] << 8);
  cursor.position += 2;
  for (unsigned i = 0; i < count; ++i) {
    String name;
    String value;
    if (!ReadField(cursor, name) || !ReadField(cursor, value)) return false;
    if (name == kFallbackAddressField) {
      if (value.empty() || value.back() != u'/') return false;
      out.fallbackAddress = std::move(value);
      continue;
    }
    if (name == kManifestKeyField) {
      // A key that does not read would leave the launcher checking nothing:
      // the record is damaged instead.
      Ed25519PublicKey key;
      if (!ParsePublicKeyHex(StringToUtf8(value), key)) return false;
      out.manifestKey = key;
      continue;
    }
    for (size_t b = 0; b < kLinkButtonCount; ++b) {
      if (name != kLinkButtonNames[b]) continue;
      if (!IsWebAddressOrEmpty(value)) return false;
      out.linkAddresses[b] = std::move(value);
      break;
    }
    // Names this launcher does not know come from a newer Moltrane: skipped.
  }
  return true;
}

}  // namespace

bool ReadField(RecordCursor& cursor, String& text) {
  const size_t available = static_cast<size_t>(cursor.end - cursor.position);
  if (available < 2) return false;
  const size_t count = cursor.position[0] | (cursor.position[1] << 8);
  if ((available - 2) / 2 < count) return false;
  const unsigned char* unit = cursor.position + 2;
  String read(count, u'\0');
  for (size_t i = 0; i < count; ++i, unit += 2) {
    read[i] = static_cast<char16_t>(unit[0] | (unit[1] << 8));
  }
  text = std::move(read);
  cursor.position = unit;
  return true;
}

String DefaultLinkAddress(LinkButton button) { return kDefaultLinkAddresses[static_cast<size_t>(button)]; }

bool DecodeSettingsRecord(std::string_view stored, Settings& out) {
  if (stored.empty()) return false;
  std::string plain(stored);
  ScrambleSettingsRecord(plain);
  const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
  RecordCursor cursor{bytes, bytes + plain.size()};

  Settings decoded;
  decoded.storedTimestamp = out.storedTimestamp;
  String skipShortcut;
  String spareFlag;
  if (!ReadField(cursor, decoded.newsAddress) || !ReadField(cursor, decoded.baseAddress) ||
      !ReadField(cursor, decoded.shortcutName) || !ReadField(cursor, skipShortcut) ||
      !ReadField(cursor, spareFlag) || !ReadField(cursor, decoded.gamePath)) {
    return false;
  }
  decoded.skipShortcut = skipShortcut != u"0";
  decoded.spareFlag = spareFlag != u"0";
  for (size_t b = 0; b < kLinkButtonCount; ++b) decoded.linkAddresses[b] = kDefaultLinkAddresses[b];
  if (!ReadExtraFields(cursor, decoded)) return false;
  out = std::move(decoded);
  return true;
}

Settings::Settings(uint16_t resourceId, uint64_t initialTimestamp) : storedTimestamp(initialTimestamp) {
  // A record cut short or scrambled with another table reads like garbage
  // counts; it is refused like a missing one rather than half-used.
  if (!DecodeSettingsRecord(FindRcData(resourceId), *this)) {
    MessageBoxNoOwner(u"No settings. Please use Moltrane.exe", u"Error", MsgIcon::Error);
    throw Exception(u"No resource!");
  }
}

