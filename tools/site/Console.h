// The few calls whose form differs between Windows and POSIX systems. The
// implementations are Console_win.cpp and Console_posix.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace site {

// fopen for a path of any script (Windows needs the wide-character call).
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

bool IsTerminal(std::FILE* stream);

// The program's arguments as UTF-8. Windows hands main() the ANSI code page,
// which cannot name a Cyrillic folder on a Western system, so the Windows
// version reads the wide command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Lets the console show the UTF-8 text this program writes.
void PrepareConsole();

}  // namespace site
