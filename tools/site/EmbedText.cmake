# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P EmbedText.cmake
# Writes site::EmbeddedDownloadPhp() returning the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by EmbedText.cmake.
#include <string_view>

#include \"SiteBuilder.h\"

namespace site {

std::string_view EmbeddedDownloadPhp() {
  static const char kText[] = {
${bytes}};
  return {kText, sizeof kText};
}

}  // namespace site
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
