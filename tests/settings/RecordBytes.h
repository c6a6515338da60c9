// Settings records built byte by byte, independently of Moltrane's writer, so
// that the tests pin the stored form itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SettingsRecord.h"

// One counted text: 16-bit little-endian count, then the UTF-16LE units.
inline std::string Counted(const std::u16string& text) {
  std::string out;
  out.push_back(static_cast<char>(text.size() & 0xFF));
  out.push_back(static_cast<char>(text.size() >> 8));
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The six fixed texts in stored order.
inline std::string SixFields(const std::u16string& news, const std::u16string& base,
                             const std::u16string& shortcut, const std::u16string& skipShortcut,
                             const std::u16string& spareFlag, const std::u16string& gamePath) {
  return Counted(news) + Counted(base) + Counted(shortcut) + Counted(skipShortcut) + Counted(spareFlag) +
         Counted(gamePath);
}

inline std::string ExtraBlock(const std::vector<std::pair<std::u16string, std::u16string>>& fields) {
  std::string out = Counted(kExtraFieldsMarker);
  out.push_back(static_cast<char>(fields.size() & 0xFF));
  out.push_back(static_cast<char>(fields.size() >> 8));
  for (const auto& [name, value] : fields) out += Counted(name) + Counted(value);
  return out;
}

// The stored form: byte i XOR table[i mod 512], the table written out here as
// the index arithmetic the launcher must use.
inline std::string Scrambled(std::string plain) {
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>(static_cast<uint8_t>(plain[i]) ^ kSettingsScrambleTable[i % 512]);
  }
  return plain;
}

// A typical record: the plain bytes.
inline std::string TypicalPlain() {
  return SixFields(u"https://news.example/", u"https://update.example/", u"Play VARNHOLT", u"0", u"1",
                   u"bin\\game.exe");
}
