// Program paths (backslashes, UTF-16) as the headless backend opens them.
#pragma once

#include <string>

#include "platform/String.h"

inline std::string NativePath(const String& path) {
  std::string native = StringToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}
