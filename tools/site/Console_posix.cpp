/*
 * Thin POSIX versions of the console calls: paths and arguments go on as the bytes they are,
 * without conversion.
 */
#include <unistd.h>

#include "Console.h"

namespace site {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareConsole() {}

}  // namespace site
