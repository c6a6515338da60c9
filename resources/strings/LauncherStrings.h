// The launcher's string table as the headless build carries it: generated
// from strings.rc, which the Windows build compiles as its STRINGTABLE.
#pragma once

#include <vector>

#include "platform/String.h"

struct LauncherString {
  int id;
  const char16_t* text;
};

const std::vector<LauncherString>& LauncherStrings();

// Registers every text as a string resource of the running program (the
// headless backend's stand-in for the compiled table).
void RegisterLauncherStrings();
