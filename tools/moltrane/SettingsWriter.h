// The settings record in its stored form, as the launcher reads it (see
// Units/formats/SettingsRecord.h for the layout).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct SettingsFields {
  std::u16string newsAddress;
  std::u16string baseAddress;
  std::u16string shortcutName;
  bool skipShortcut = false;
  bool spareFlag = false;
  std::u16string gamePath;
  // Named fields after the six fixed ones, in the order given; none: the
  // record ends after the game path, as records always did.
  std::vector<std::pair<std::u16string, std::u16string>> extraFields;
};

// The scrambled record. Throws std::length_error for a text of more than
// 65535 UTF-16 units or more than 65535 extra fields, which the counts cannot
// describe.
std::string EncodeSettingsRecord(const SettingsFields& fields);
