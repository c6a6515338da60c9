// Decoding the settings record: field order, flags, extra fields, and records
// that are cut short or scrambled with another table.
#include <gtest/gtest.h>

#include "RecordBytes.h"
#include "SettingsWriter.h"
#include "Settings.h"

namespace {

Settings Decoded(const std::string& stored) {
  Settings s;
  EXPECT_TRUE(DecodeSettingsRecord(stored, s));
  return s;
}

void ExpectSame(const Settings& a, const Settings& b) {
  EXPECT_EQ(a.newsAddress, b.newsAddress);
  EXPECT_EQ(a.baseAddress, b.baseAddress);
  EXPECT_EQ(a.shortcutName, b.shortcutName);
  EXPECT_EQ(a.gamePath, b.gamePath);
  EXPECT_EQ(a.skipShortcut, b.skipShortcut);
  EXPECT_EQ(a.spareFlag, b.spareFlag);
  EXPECT_EQ(a.storedTimestamp, b.storedTimestamp);
  EXPECT_EQ(a.fallbackAddress, b.fallbackAddress);
  EXPECT_EQ(a.linkAddresses, b.linkAddresses);
  EXPECT_EQ(a.manifestKey, b.manifestKey);
}

TEST(SettingsRecordTest, FieldsLandInTheirMembers) {
  Settings s;
  s.storedTimestamp = 0x1122334455667788;
  ASSERT_TRUE(DecodeSettingsRecord(
      Scrambled(SixFields(u"news", u"https://base.example/", u"Играть", u"0", u"0", u"bin\\game.exe")), s));
  EXPECT_EQ(s.newsAddress, u"news");
  EXPECT_EQ(s.baseAddress, u"https://base.example/");
  EXPECT_EQ(s.shortcutName, u"Играть");
  EXPECT_EQ(s.gamePath, u"bin\\game.exe");
  EXPECT_FALSE(s.skipShortcut);
  EXPECT_FALSE(s.spareFlag);
  // Not part of the record: left as it was.
  EXPECT_EQ(s.storedTimestamp, 0x1122334455667788u);
  // No extra fields: the built-in link addresses, no fallback of its own, no
  // manifest key (manifests are read unsigned).
  EXPECT_EQ(s.fallbackAddress, u"");
  EXPECT_FALSE(s.manifestKey.has_value());
  for (size_t b = 0; b < kLinkButtonCount; ++b) {
    EXPECT_EQ(s.linkAddresses[b], DefaultLinkAddress(static_cast<LinkButton>(b)));
  }
}

TEST(SettingsRecordTest, FlagIsFalseOnlyForTheTextZero) {
  struct Case {
    const char16_t* text;
    bool value;
  } cases[] = {{u"0", false}, {u"1", true}, {u"00", true}, {u" 0", true},
               {u"no", true}, {u"", true},  {u"0 ", true}, {u"\uFF10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.text));
    // The two flags are read independently: each against the other's opposite.
    Settings a = Decoded(Scrambled(SixFields(u"n", u"b/", u"s", c.text, u"1", u"g")));
    EXPECT_EQ(a.skipShortcut, c.value);
    EXPECT_TRUE(a.spareFlag);
    Settings b = Decoded(Scrambled(SixFields(u"n", u"b/", u"s", u"0", c.text, u"g")));
    EXPECT_FALSE(b.skipShortcut);
    EXPECT_EQ(b.spareFlag, c.value);
  }
}

TEST(SettingsRecordTest, EmptyTextsAreAccepted) {
  Settings s = Decoded(Scrambled(SixFields(u"", u"", u"", u"0", u"0", u"")));
  EXPECT_EQ(s.shortcutName, u"");
  EXPECT_EQ(s.newsAddress, u"");
  EXPECT_EQ(s.gamePath, u"");
}

TEST(SettingsRecordTest, BytesAfterTheSixthFieldAreIgnored) {
  const Settings plain = Decoded(Scrambled(TypicalPlain()));
  const std::string trailers[] = {
      std::string(1, '\x7f'),       // an odd byte
      std::string("\x05\x00", 2),   // a count with nothing after it
      std::string(300, '\xff'),     // garbage
      Counted(u"some other text"),  // a text that is not the marker
      Counted(u"extra-fields/2") +
          std::string("\x01\x00", 2),          // a block of a form this launcher does not know
      Counted(u"extra-fields/").substr(0, 9),  // the marker cut short
      Counted(kExtraFieldsMarker).substr(0, 10),
  };
  for (const std::string& trailer : trailers) {
    SCOPED_TRACE(testing::PrintToString(trailer.substr(0, 16)));
    ExpectSame(Decoded(Scrambled(TypicalPlain() + trailer)), plain);
  }
}

// A manifest key as the record carries it: 64 hexadecimal digits, either case.
constexpr char16_t kKeyHex[] = u"001f2233445566778899aabbccddeeff00112233445566778899AABBCCDDEEab";

TEST(SettingsRecordTest, ExtraFieldsSetFallbackAndLinks) {
  const std::string plain = TypicalPlain() +
                            ExtraBlock({{u"fallbackAddress", u"https://mirror.example/"},
                                        {u"WebsiteBtn", u"https://site.example/"},
                                        {u"FbBtn", u"HTTP://fb.example/page"},
                                        {u"ShopBtn", u""},
                                        {u"manifestKey", kKeyHex},
                                        {u"somethingNewer", u"C:\\anything at all"}}) +
                            "trailing bytes";
  const Settings s = Decoded(Scrambled(plain));
  EXPECT_EQ(s.baseAddress, u"https://update.example/");
  EXPECT_EQ(s.gamePath, u"bin\\game.exe");
  EXPECT_EQ(s.fallbackAddress, u"https://mirror.example/");
  EXPECT_EQ(s.LinkAddress(LinkButton::Website), u"https://site.example/");
  EXPECT_EQ(s.LinkAddress(LinkButton::Fb), u"HTTP://fb.example/page");
  EXPECT_EQ(s.LinkAddress(LinkButton::Shop), u"");
  ASSERT_TRUE(s.manifestKey.has_value());
  EXPECT_EQ((*s.manifestKey)[0], 0x00);
  EXPECT_EQ((*s.manifestKey)[1], 0x1f);
  EXPECT_EQ((*s.manifestKey)[31], 0xAB);
  for (LinkButton b : {LinkButton::Account, LinkButton::Discord, LinkButton::Facebook, LinkButton::Instagram,
                       LinkButton::Forum}) {
    EXPECT_EQ(s.LinkAddress(b), DefaultLinkAddress(b));
  }
}

TEST(SettingsRecordTest, BuiltInLinkAddresses) {
  // Visible buttons open web addresses; the two hidden ones open nothing.
  for (LinkButton b : {LinkButton::Website, LinkButton::Account, LinkButton::Discord, LinkButton::Facebook,
                       LinkButton::Instagram, LinkButton::Shop}) {
    EXPECT_EQ(DefaultLinkAddress(b).rfind(u"https://", 0), 0u);
  }
  EXPECT_EQ(
      DefaultLinkAddress(LinkButton::Account).substr(DefaultLinkAddress(LinkButton::Account).size() - 6),
      u"/login");
  EXPECT_EQ(DefaultLinkAddress(LinkButton::Forum), u"");
  EXPECT_EQ(DefaultLinkAddress(LinkButton::Fb), u"");
}

TEST(SettingsRecordTest, UnusableExtraFieldsRejectTheRecord) {
  // The launcher would open these with the shell, or append file names to
  // them: such a record is damaged, not half-usable.
  const std::pair<std::u16string, std::u16string> bad[] = {
      {u"fallbackAddress", u"https://mirror.example"},
      {u"fallbackAddress", u""},
      {u"WebsiteBtn", u"C:\\Windows\\System32\\calc.exe"},
      {u"DiscordBtn", u"file:///C:/Windows/System32/calc.exe"},
      {u"ShopBtn", u"httpx://shop.example/"},
      // A key that does not read would leave the launcher checking nothing.
      {u"manifestKey", u""},
      {u"manifestKey", std::u16string(kKeyHex).substr(0, 62)},
      {u"manifestKey", std::u16string(kKeyHex) + u"00"},
      {u"manifestKey", u"zz" + std::u16string(kKeyHex).substr(2)},
      {u"manifestKey", u"-----BEGIN PUBLIC KEY-----"},
  };
  for (const auto& field : bad) {
    SCOPED_TRACE(StringToUtf8(field.first + u"=" + field.second));
    Settings s;
    s.baseAddress = u"untouched";
    EXPECT_FALSE(DecodeSettingsRecord(Scrambled(TypicalPlain() + ExtraBlock({field})), s));
    EXPECT_EQ(s.baseAddress, u"untouched");
  }
}

TEST(SettingsRecordTest, EveryCutOfARecordIsRefusedOrReadAsFarAsItIsWhole) {
  const std::string six = TypicalPlain();
  const std::string marker = Counted(kExtraFieldsMarker);
  const std::string full = six + ExtraBlock({{u"fallbackAddress", u"https://mirror.example/"}});
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    // Exactly length bytes on the heap: a read past them is caught by the
    // address sanitizer.
    const std::string stored = Scrambled(full.substr(0, length));
    Settings s;
    const bool read = DecodeSettingsRecord(stored, s);
    if (length < six.size()) {
      EXPECT_FALSE(read);
    } else if (length < six.size() + marker.size()) {
      // The marker is not whole: just bytes after the six texts.
      EXPECT_TRUE(read);
      EXPECT_EQ(s.fallbackAddress, u"");
    } else if (length < full.size()) {
      EXPECT_FALSE(read);
    } else {
      EXPECT_TRUE(read);
      EXPECT_EQ(s.fallbackAddress, u"https://mirror.example/");
    }
  }
}

TEST(SettingsRecordTest, RecordsScrambledOtherwiseAreRefused) {
  const std::string plain = TypicalPlain();
  std::string otherTable = plain;
  for (size_t i = 0; i < otherTable.size(); ++i) otherTable[i] = static_cast<char>(otherTable[i] ^ 0x5A);
  std::string shifted = plain;
  for (size_t i = 0; i < shifted.size(); ++i) {
    shifted[i] = static_cast<char>(static_cast<uint8_t>(shifted[i]) ^ kSettingsScrambleTable[(i + 1) % 512]);
  }
  for (const std::string& stored : {plain, otherTable, shifted, std::string(40, '\0')}) {
    Settings s;
    EXPECT_FALSE(DecodeSettingsRecord(stored, s));
  }
}

TEST(SettingsRecordTest, TableIndexWrapsAfter512Bytes) {
  // A record longer than the table: bytes 512 and on use the table again
  // from its start.
  const std::u16string longNews(400, u'n');
  const Settings s =
      Decoded(Scrambled(SixFields(longNews, u"https://b.example/", u"s", u"0", u"1", u"g.exe")));
  EXPECT_EQ(s.newsAddress, longNews);
  EXPECT_EQ(s.gamePath, u"g.exe");
}

TEST(ReadFieldTest, StopsAtTheEndOfTheRecord) {
  const std::string bytes = Counted(u"ab") + std::string(
                                                 "\x03\x00"
                                                 "x\0y\0",
                                                 6);
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  RecordCursor cursor{begin, begin + bytes.size()};
  String text;
  ASSERT_TRUE(ReadField(cursor, text));
  EXPECT_EQ(text, u"ab");
  EXPECT_EQ(cursor.position, begin + 6);
  // Count 3, but only two units follow: nothing is read, nothing moves.
  EXPECT_FALSE(ReadField(cursor, text));
  EXPECT_EQ(text, u"ab");
  EXPECT_EQ(cursor.position, begin + 6);
  // The same bytes with the record ending one byte earlier still hold "ab".
  RecordCursor shorter{begin, begin + 5};
  EXPECT_FALSE(ReadField(shorter, text));
  RecordCursor exact{begin, begin + 6};
  EXPECT_TRUE(ReadField(exact, text));
  EXPECT_EQ(exact.position, exact.end);
  EXPECT_FALSE(ReadField(exact, text));
}

TEST(SettingsWriterTest, WritesTheStoredForm) {
  SettingsFields fields;
  fields.newsAddress = u"https://news.example/";
  fields.baseAddress = u"https://update.example/";
  fields.shortcutName = u"Play VARNHOLT";
  fields.skipShortcut = false;
  fields.spareFlag = true;
  fields.gamePath = u"bin\\game.exe";
  EXPECT_EQ(EncodeSettingsRecord(fields), Scrambled(TypicalPlain()));
  fields.extraFields = {{u"fallbackAddress", u"https://m.example/"}, {u"ForumBtn", u"https://f.example/"}};
  EXPECT_EQ(EncodeSettingsRecord(fields),
            Scrambled(TypicalPlain() + ExtraBlock({{u"fallbackAddress", u"https://m.example/"},
                                                   {u"ForumBtn", u"https://f.example/"}})));
  fields.newsAddress = std::u16string(0x10000, u'x');
  EXPECT_THROW(EncodeSettingsRecord(fields), std::length_error);
}

}  // namespace
