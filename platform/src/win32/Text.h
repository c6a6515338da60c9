// UTF-16 at the Win32 boundary, and system error texts, for the Win32 backend.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/String.h"

namespace Win32 {

// On Windows wchar_t is UTF-16 too: the program's texts go to the W functions
// as they are.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");

inline const wchar_t* Wide(const String& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline String FromWide(const wchar_t* text, size_t length) {
  return String(reinterpret_cast<const char16_t*>(text), length);
}

// The system's text for an error number, without the trailing period and
// line break FormatMessage adds, so that it can end a sentence of ours
// (as in: Cannot create file "x". Access is denied). Never empty: an
// unknown number gives "System error <n>".
String SystemErrorMessage(DWORD code);

}  // namespace Win32
