/*
 * Serialises the settings into one byte string: six texts in fixed order, each a 16-bit count
 * followed by its UTF-16 units, low byte first, then an optional block of named pairs. Scrambling
 * runs last, over the finished bytes.
 */
#include "SettingsWriter.h"

#include <stdexcept>

#include "SettingsRecord.h"

namespace {

void PutUnit(std::string& out, size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The text "1" is stored as 01 00 31 00. The count is of UTF-16 units, so a surrogate pair counts
// as two.
void PutText(std::string& out, const std::u16string& text) {
  if (text.size() > 0xFFFF) throw std::length_error("a setting is longer than 65535 characters");
  PutUnit(out, text.size());
  for (char16_t c : text) PutUnit(out, c);
}

}  // namespace

std::string EncodeSettingsRecord(const SettingsFields& fields) {
  std::string plain;
  PutText(plain, fields.newsAddress);
  PutText(plain, fields.baseAddress);
  PutText(plain, fields.shortcutName);
  PutText(plain, fields.skipShortcut ? u"1" : u"0");
  PutText(plain, fields.spareFlag ? u"1" : u"0");
  PutText(plain, fields.gamePath);
  if (!fields.extraFields.empty()) {
    if (fields.extraFields.size() > 0xFFFF) throw std::length_error("too many extra settings");
    PutText(plain, kExtraFieldsMarker);
    PutUnit(plain, fields.extraFields.size());
    for (const auto& [name, value] : fields.extraFields) {
      PutText(plain, name);
      PutText(plain, value);
    }
  }
  ScrambleSettingsRecord(plain);
  return plain;
}
