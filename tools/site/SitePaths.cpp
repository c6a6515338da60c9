/*
 * Turns UTF-8 path text into code points and answers two questions about it: can the name be used,
 * and does a pattern select it. Everything that needs characters goes through one strict decoder,
 * which also reports malformed input. For matching, a pattern is normalized and case-folded once
 * at construction, a path is folded on each call, and the two are compared by a memoized
 * recursion. The usability checks split a path at backslashes and pass each name to the shared
 * Windows name rules, returning the reason as text, or an empty string when there is none.
 */
#include "SitePaths.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "WindowsCase.h"
#include "WindowsNames.h"

namespace site {

namespace {

// Encodes one code point known to be valid.
void AppendUtf8(std::string& out, char32_t c) {
  // The lead byte carries the length mark and the top bits, and each later byte carries six bits:
  // U+00E9 gives 0xE9 >> 6 = 3 and 0xE9 & 0x3F = 0x29, so C3 A9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the well-formed sequence at text[i], 0 when there is none.
size_t SequenceLength(std::string_view text, size_t i, char32_t& value) {
  // The caller must pass i < text.size(), because the lead byte is read before any length check.
  // value is set only on success.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes and F5 upward would
  // exceed U+10FFFF, so none of them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Tested before the loop so that a sequence cut off by the end of the text is never read past
  // it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone cannot rule out everything: E0 80 80 decodes to 0, below the minimum of
  // 0x800, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is 0x110000.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  value = c;
  return length;
}

// Folding replaces one code point by one, so lengths and backslash positions stay as they were.
std::u32string FoldAll(std::u32string text) {
  for (char32_t& c : text) c = FoldCase(c);
  return text;
}

std::u32string Normalize(std::string_view pattern, bool& anchored) {
  std::u32string points;
  if (!DecodeUtf8(pattern, points)) throw std::invalid_argument("pattern is not valid UTF-8");
  std::replace(points.begin(), points.end(), U'/', U'\\');
  while (!points.empty() && points.back() == U'\\') points.pop_back();
  // Trailing separators are gone by now, so "logs/" has become "logs" and stays unanchored, while
  // "/readme.txt" becomes "readme.txt" and is anchored.
  anchored = false;
  if (!points.empty() && points.front() == U'\\') {
    anchored = true;
    // The last character is not a backslash here, so the search always finds a place to stop.
    points.erase(0, points.find_first_not_of(U'\\'));
  }
  if (points.empty()) throw std::invalid_argument("empty pattern");
  if (points.find(U'\\') != std::u32string::npos) anchored = true;
  return FoldAll(std::move(points));
}

}  // namespace

// On failure out holds the points decoded before the bad sequence, so a caller must not use it
// without testing the result.
bool DecodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = SequenceLength(text, i, c);
    if (length == 0) return false;
    out.push_back(c);
    i += length;
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = SequenceLength(text, i, c);
    // Controls below 0x20 and 0x7F are one byte long, and a malformed sequence is skipped by one
    // byte only, so decoding picks up again at the next valid character.
    if (length == 0 || c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t>(text[i]));
      out += escaped;
      ++i;
    } else {
      AppendUtf8(out, c);
      i += length;
    }
  }
  return out;
}

char32_t FoldCase(char32_t c) { return windows_names::Upcase(c); }

std::u32string FoldKey(std::string_view utf8) {
  std::u32string points;
  if (!DecodeUtf8(utf8, points)) {
    // Bytes of a malformed name map to lone surrogates, which no valid name
    // contains, so the key stays distinct and ordered.
    points.clear();
    // The cast matters where char is signed: byte 0xFF must become 0xDCFF, not 0xDBFF.
    for (char c : utf8) points.push_back(0xDC00 + static_cast<uint8_t>(c));
    return points;
  }
  return FoldAll(std::move(points));
}

std::string WhyNameUnusable(std::string_view name) {
  if (name.empty()) return "empty name";
  std::u32string points;
  if (!DecodeUtf8(name, points)) return "name is not valid UTF-8";
  // The launcher refuses a manifest holding a name outside these rules: the
  // one check decides for both.
  using windows_names::NameFault;
  switch (windows_names::CheckName(std::u32string_view(points))) {
    case NameFault::None: return {};
    case NameFault::Empty: return "empty name";
    case NameFault::DotName: return R"("." and ".." are not names)";
    case NameFault::Control: return "control character in name";
    case NameFault::Colon: return "\":\" in name (a drive or stream to Windows)";
    case NameFault::Star: return "\"*\" in name (the item separator of download.php)";
    case NameFault::Separator:
      return points.find(U'\\') != std::u32string::npos ? R"("\" in name (a folder separator to the launcher))"
                                                          : "character Windows does not allow in file names";
    case NameFault::ForbiddenCharacter: return "character Windows does not allow in file names";
    case NameFault::TooLong: return "name longer than 255 characters (Windows' limit)";
    case NameFault::TrailingDotOrSpace: return "name ends with a dot or space (Windows drops it)";
    case NameFault::NotXmlCharacter: return "U+FFFE or U+FFFF in name (XML cannot carry it)";
    case NameFault::DeviceName: return "reserved device name on Windows";
  }
  // Every case above returns, so this is reached only for a fault the switch does not list.
  return "name Windows cannot store";
}

std::string WhyPathUnusable(std::string_view path) {
  if (path.size() > kMaxPathBytes) return "path longer than " + std::to_string(kMaxPathBytes) + " bytes";
  size_t start = 0;
  for (;;) {
    // A leading, trailing or doubled backslash yields an empty component, as does an empty path,
    // and is refused as "empty name".
    const size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    std::string why = WhyNameUnusable(name);
    if (!why.empty()) return why;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

bool GlobMatch(std::u32string_view pattern, std::u32string_view text) {
  // memo[i * (n + 1) + j]: 0 unknown, 1 no, 2 yes — whether pattern[i..]
  // matches text[j..]. Keeps "**" and "*" runs linear instead of exponential.
  const size_t m = pattern.size();
  const size_t n = text.size();
  // One entry for each pair of positions, ends included: a pattern of 7 and a text of 5 characters
  // need 8 * 6 = 48 bytes.
  std::vector<uint8_t> memo((m + 1) * (n + 1), 0);
  const auto match = [&](auto&& self, size_t i, size_t j) -> bool {
    uint8_t& known = memo[i * (n + 1) + j];
    if (known != 0) return known == 2;
    bool result = false;
    if (i == m) {
      result = j == n;
    } else if (pattern[i] == U'*' && i + 1 < m && pattern[i + 1] == U'*') {
      result = self(self, i + 2, j) || (j < n && self(self, i, j + 1)) ||
               (i + 2 < m && pattern[i + 2] == U'\\' && self(self, i + 3, j));
    } else if (pattern[i] == U'*') {
      // A single star either ends here or takes one more character, but it cannot cross a
      // backslash.
      result = self(self, i + 1, j) || (j < n && text[j] != U'\\' && self(self, i, j + 1));
    } else if (pattern[i] == U'?') {
      result = j < n && text[j] != U'\\' && self(self, i + 1, j + 1);
    } else {
      result = j < n && text[j] == pattern[i] && self(self, i + 1, j + 1);
    }
    // Recursive calls only move i or j forward, so an entry is not looked up while it is still
    // being worked out.
    known = result ? 2 : 1;
    return result;
  };
  return match(match, 0, 0);
}

Pattern::Pattern(std::string_view text) : text_(text), folded_(Normalize(text, anchored_)) {}

bool Pattern::Matches(std::string_view path) const {
  const std::u32string key = FoldKey(path);
  const std::u32string_view whole(key);
  if (anchored_) {
    // The whole path, then each folder that contains the file.
    if (GlobMatch(folded_, whole)) return true;
    // For "data\maps" and the path "data\maps\a.map", the prefix "data" fails at k = 4 and
    // "data\maps" matches at k = 9.
    for (size_t k = 0; k < whole.size(); ++k) {
      if (whole[k] == U'\\' && GlobMatch(folded_, whole.substr(0, k))) return true;
    }
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = whole.find(U'\\', start);
    const std::u32string_view name =
        whole.substr(start, end == std::u32string_view::npos ? end : end - start);
    if (GlobMatch(folded_, name)) return true;
    if (end == std::u32string_view::npos) return false;
    start = end + 1;
  }
}

bool AnyMatches(const std::vector<Pattern>& patterns, std::string_view path) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) { return p.Matches(path); });
}

}  // namespace site
