/*
 * Splits text into lines and loads a list from a stream. LoadFromStream picks the decoding by the
 * byte order mark, falls back to the ANSI code page, and passes the result to SetText, which
 * replaces the items held. Access by index is range-checked and throws EStringListError.
 */
#include "platform/Classes.h"
#include "platform/SysUtils.h"

const String& TStringList::Strings(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  }
  return items_[static_cast<size_t>(index)];
}

void TStringList::SetText(StringView text) {
  items_.clear();
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = start;
    while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
    items_.emplace_back(text.substr(start, end - start));
    // CR LF, a lone CR and a lone LF each end one line; a break at the very end adds no empty
    // item.
    if (end < n && text[end] == u'\r') ++end;
    if (end < n && text[end] == u'\n') ++end;
    start = end;
  }
}

namespace {

String DecodeUtf16(std::string_view bytes, bool bigEndian) {
  String out;
  out.reserve(bytes.size() / 2);
  // An odd byte at the end is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return out;
}

}  // namespace

void TStringList::LoadFromStream(TMemoryStream& stream) {
  std::string_view bytes = stream.Remaining();
  stream.SetPosition(stream.Size());
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    SetText(Utf8ToString(bytes.substr(3)));
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    SetText(DecodeUtf16(bytes.substr(2), false));
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    SetText(DecodeUtf16(bytes.substr(2), true));
  } else {
    SetText(AnsiToString(bytes));
  }
}
