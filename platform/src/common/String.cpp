/*
 * Converts texts between UTF-16 and UTF-8 by way of code points, and turns ASCII and numbers into
 * String. Both UTF directions replace what they cannot decode with U+FFFD and go on, so malformed
 * text raises no error. The Utf8ToString that returns a String wraps the one that fills the
 * caller's.
 */
#include "platform/String.h"

#include <cstdio>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes cp at out as one or two UTF-16 units; returns the position after.
char16_t* PutUtf16(char16_t* out, uint32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600: its high ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give
    // 0xDE00.
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

}  // namespace

String Utf8ToString(std::string_view utf8) {
  String out;
  Utf8ToString(utf8, out);
  return out;
}

void Utf8ToString(std::string_view utf8, String& out) {
  // Never more UTF-16 units than UTF-8 bytes: one unit for one byte or for a
  // sequence, two for a sequence of four. Room for all of them, then the text
  // is cut to what was written.
  out.resize(utf8.size());
  char16_t* const begin = out.data();
  char16_t* o = begin;
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    if (b0 < 0x80) {
      *o++ = static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra) && i + j < n; ++j) {
      const auto b = static_cast<uint8_t>(utf8[i + j]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (j != static_cast<size_t>(extra) + 1 || cp < min || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = kReplacement;
      // j counts the lead byte and the continuation bytes accepted, so the byte that broke the
      // sequence is decoded afresh: E2 82 41 gives one U+FFFD, then A.
      i += j;
      continue;
    }
    o = PutUtf16(o, cp);
    i += j;
  }
  out.resize(static_cast<size_t>(o - begin));
}

std::string StringToUtf8(StringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate pairs only with a low one right after it; a lone one of either kind falls
    // to the next branch. D83D DE00 gives back U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

String AsciiToString(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

String IntToStr(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminator.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  return AsciiToString(buffer);
}
