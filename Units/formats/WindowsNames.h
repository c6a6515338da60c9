// Which names Windows can store as a file or folder. The launcher refuses a
// manifest path with a name outside these rules, and the site builder refuses
// to publish one, so both read them from here. Header-only and free of the
// platform layer, so the site tools can include it on their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace windows_names {

// Longest file or folder name on Windows file systems, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

enum class NameFault {
  None,
  Empty,               // "" (an empty component, such as in "a\\\\b")
  DotName,             // "." or "..": the folder itself or its parent
  Control,             // a character below U+0020, or U+007F
  Colon,               // ":" selects a drive or an alternate data stream
  Star,                // "*" is also the item separator of download.php
  Separator,           // "\\" or "/" inside what should be one name
  ForbiddenCharacter,  // one of < > " | ?
  TooLong,             // more than kMaxNameUnits UTF-16 units
  TrailingDotOrSpace,  // Windows drops it, so "x." and "x " land on "x"
  DeviceName,          // CON, NUL, COM1... with or without an extension
  // U+FFFE or U+FFFF: XML cannot carry them, so no manifest names them; the
  // launcher keeps U+FFFF for the names of its unfinished downloads.
  NotXmlCharacter,
};

namespace detail {

template <class Char>
Char Upper(Char c) {
  return (c >= Char('a') && c <= Char('z')) ? Char(c - 32) : c;
}

template <class Char>
bool EqualsAsciiNoCase(std::basic_string_view<Char> name, std::string_view ascii) {
  if (name.size() != ascii.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != Char(static_cast<unsigned char>(ascii[i]))) return false;
  }
  return true;
}

// Windows opens a device for these names whatever follows the first dot, and
// ignores spaces before that dot.
template <class Char>
bool IsDeviceName(std::basic_string_view<Char> name) {
  std::basic_string_view<Char> stem = name.substr(0, name.find(Char('.')));
  while (!stem.empty() && stem.back() == Char(' ')) stem.remove_suffix(1);
  // Every device name below is 3, 4, 6 or 7 units long; most names are not.
  const size_t length = stem.size();
  if (length != 3 && length != 4 && length != 6 && length != 7) return false;
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsAsciiNoCase(stem, device)) return true;
  }
  if (stem.size() != 4) return false;
  const std::basic_string_view<Char> prefix = stem.substr(0, 3);
  if (!EqualsAsciiNoCase(prefix, "COM") && !EqualsAsciiNoCase(prefix, "LPT")) return false;
  // Digits, and the superscripts one to three, which Windows also maps to
  // the ports.
  const Char last = stem[3];
  return (last >= Char('0') && last <= Char('9')) || last == Char(0xB9) || last == Char(0xB2) ||
         last == Char(0xB3);
}

}  // namespace detail

// The fault of one name (no separators expected; a separator inside is a
// fault). Char is char16_t for UTF-16 names or char32_t for code points; the
// length limit counts UTF-16 units either way.
template <class Char>
NameFault CheckName(std::basic_string_view<Char> name) {
  if (name.empty()) return NameFault::Empty;
  if (name.size() <= 2 && name.find_first_not_of(Char('.')) == std::basic_string_view<Char>::npos) {
    return NameFault::DotName;
  }
  size_t utf16Units = 0;
  for (const Char c : name) {
    utf16Units += (sizeof(Char) > 2 && c >= Char(0x10000)) ? 2 : 1;
    if (c < Char(0x20) || c == Char(0x7F)) return NameFault::Control;
    if (c == Char(':')) return NameFault::Colon;
    if (c == Char('*')) return NameFault::Star;
    if (c == Char('\\') || c == Char('/')) return NameFault::Separator;
    if (c == Char('<') || c == Char('>') || c == Char('"') || c == Char('|') || c == Char('?')) {
      return NameFault::ForbiddenCharacter;
    }
    if (c == Char(0xFFFE) || c == Char(0xFFFF)) return NameFault::NotXmlCharacter;
  }
  if (utf16Units > kMaxNameUnits) return NameFault::TooLong;
  if (name.back() == Char('.') || name.back() == Char(' ')) return NameFault::TrailingDotOrSpace;
  if (detail::IsDeviceName(name)) return NameFault::DeviceName;
  return NameFault::None;
}

}  // namespace windows_names
