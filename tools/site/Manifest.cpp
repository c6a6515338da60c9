/*
 * Builds the manifest text by plain string appending, without an XML library. AppendCommon leaves
 * its element open, so that the caller can add further attributes and must then write the closing
 * " />". Of the attribute values only the path goes through XmlEscape.
 */
#include "Manifest.h"

namespace site {

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

// Lower-case hex without prefix or leading zeros: 255 gives "ff". The do-while runs at least once,
// so 0 gives "0" and not an empty text.
std::string Hex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return text;
}

void AppendCommon(std::string& out, const char* element, const ManifestEntry& e) {
  out += '<';
  out += element;
  out += " path=\"" + XmlEscape(e.path) + "\" size=\"" + std::to_string(e.size) + "\" hash=\"" +
         HexDigest(e.md5) + '"';
}

}  // namespace

std::string ManifestXml(const ManifestEntry* self, const std::vector<ManifestEntry>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  if (self) {
    AppendCommon(out, "self", *self);
    out += " />\n";
  }
  for (const ManifestEntry& e : entries) {
    AppendCommon(out, e.critical ? "critical" : "normal", e);
    out += " timestamp=\"" + Hex(e.timestamp) + '"';
    if (e.once) out += " once=\"once\"";
    out += " />\n";
  }
  out += "</files>\n";
  return out;
}

}  // namespace site
