#include "HostilePaths.h"

// Paths a hostile or careless site could publish, none of which may be
// written anywhere, as attribute text: XML cannot carry most control
// characters raw, so those are character references the parser expands.
std::vector<std::string> HostilePaths() {
  std::vector<std::string> paths = {
      "..", "..\\x", "a\\..\\..\\x", "a/../x", "../x", "a\\..", ".", ".\\x", "a\\.\\b", "a/./b",
      "\\x", "/x", "\\\\server\\share\\x", "//server/share/x", "\\\\?\\C:\\x", "\\\\.\\COM1",
      "\\??\\C:\\x", "C:x", "C:\\x", "c:/x", "Z:", "a\\C:\\x", "x:y", "file.txt::$DATA",
      "file.txt:stream", "a\\b:zone.identifier", "", "a\\\\b", "a\\", "a/",
      "CON", "con", "PRN", "AUX", "NUL", "nul.txt", "aux.dat", "Con.tar.gz", "COM1", "com9.log", "LPT1", "lpt9",
      "COM0", "LPT0", "CONIN$", "conout$.txt", "data\\NUL\\x", "data\\aux\\x.dat", "nul .txt", "COM\xC2\xB9",
      "x.", "x ", "x...", "data.\\x", "data \\x", "a\\b. ", "...", "x..\\y",
      "a*b", "a?b", "a&lt;b", "a&gt;b", "a|b", "a&quot;b", "*", "a*b.txt*c.txt",
      std::string(256, 'n'), "data\\" + std::string(300, 'd') + "\\x",
  };
  for (int c = 1; c < 32; ++c) {
    paths.push_back("a&#" + std::to_string(c) + ";b");  // expanded by the parser
  }
  paths.push_back("a\x7F" "b");
  return paths;
}

