// Files addressed by Windows-style paths (backslash-separated UTF-16).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "platform/String.h"

// Creates or truncates the file and writes data to it. Raises EFCreateError
// "Cannot create file "<path>". <reason>" when the file cannot be created and
// Exception when it cannot be written.
void WriteFileBytes(const String& path, std::string_view data);

bool FileExists(const String& path);
