// The Windows entry: arguments arrive as UTF-16 and go on as UTF-8, as on
// other systems.
#include <iostream>

#include "Moltrane.h"
#include "platform/String.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(StringToUtf8(StringView(reinterpret_cast<const char16_t*>(argv[i]))));
  }
  return RunMoltrane(args, std::cout, std::cerr);
}
