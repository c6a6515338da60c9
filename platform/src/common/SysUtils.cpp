/*
 * Builds exceptions and their messages, parses integers, tests prefixes, splits paths and displays
 * the exception being handled. The application's folder and title are both cut out of
 * ApplicationExeName by the two path functions. Messages are composed in UTF-16, and each
 * exception keeps a UTF-8 copy for what().
 */
#include "platform/SysUtils.h"

#include <limits>

// message_ is declared before utf8_, so the UTF-8 copy is made from the member, after the
// parameter was moved into it.
Exception::Exception(String message)
    : message_(std::move(message)), utf8_(StringToUtf8(message_)) {}

void RaiseAssertion(const char* expression, const char* unit, int line) {
  throw EAssertionFailed(AsciiToString(expression) + u" (" + AsciiToString(unit) + u", line " +
                         IntToStr(line) + u")");
}

namespace {

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

[[noreturn]] void RaiseInvalidInteger(StringView text) {
  throw EConvertError(u"'" + String(text) + u"' is not a valid integer value");
}

}  // namespace

int64_t StrToInt64(StringView text) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  bool hex = false;
  if (i < text.size() && text[i] == u'$') {
    hex = true, ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true, i += 2;
  }
  // No digit follows the sign or prefix: "", "-" and "0x" all end here.
  if (i == text.size()) RaiseInvalidInteger(text);

  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigitValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (digit < 0) RaiseInvalidInteger(text);
    const uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, because unsigned overflow would wrap unnoticed. Sixteen hex
    // digits F just pass; a seventeenth is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base) {
      RaiseInvalidInteger(text);
    }
    value = value * base + static_cast<uint64_t>(digit);
  }
  if (!hex) {
    // A decimal must fit the signed range: -9223372036854775808 passes and 9223372036854775808
    // does not, while $FFFFFFFFFFFFFFFF skips this check and becomes -1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (value > limit) RaiseInvalidInteger(text);
  }
  // Hexadecimal literals fill all 64 bits; the conversion wraps.
  const auto bits = negative ? uint64_t{0} - value : value;
  return static_cast<int64_t>(bits);
}

bool StartsText(StringView prefix, StringView text) {
  if (text.size() < prefix.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

String ExtractFilePath(StringView path) {
  // For "C:a.txt" the cut is at the colon, giving "C:"; a forward slash does not count as a
  // delimiter.
  const size_t cut = path.find_last_of(u"\\:");
  return cut == StringView::npos ? String() : String(path.substr(0, cut + 1));
}

String ExtractFileName(StringView path) {
  const size_t cut = path.find_last_of(u"\\:");
  return String(cut == StringView::npos ? path : path.substr(cut + 1));
}

String ApplicationFolder() { return ExtractFilePath(ApplicationExeName()); }

String ApplicationTitle() {
  String name = ExtractFileName(ApplicationExeName());
  // Only the last extension goes: "a.b.exe" becomes "a.b".
  const size_t dot = name.find_last_of(u'.');
  if (dot != String::npos) name.resize(dot);
  return name;
}

void ShowCurrentException() noexcept {
  try {
    try {
      // Rethrows the exception being handled so that its type can be matched below; with none
      // being handled, this ends the process through std::terminate.
      throw;
    } catch (const Exception& e) {
      ShowException(e);
    } catch (const std::exception& e) {
      ShowException(Exception(Utf8ToString(e.what())));
    } catch (...) {
      ShowException(Exception(String()));
    }
  } catch (...) {
    // Showing failed (no memory for the message): nothing more to do.
  }
}
