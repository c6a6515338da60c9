// Text types and the conversions at the program's boundaries.
//
// Texts are UTF-16 inside the program (String). Byte strings come in three
// flavours that share std::string: UTF-8 (manifest values, request names),
// text in the system ANSI code page (URLs handed to libcurl, 8-bit messages)
// and raw bytes. Every conversion between them happens in one function here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using String = std::u16string;
using StringView = std::u16string_view;

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD (and unpaired surrogates
// the same on the way back), as the system conversions do.
String Utf8ToString(std::string_view utf8);
// The same into out, reusing its storage: for converting many texts one after
// the other without an allocation each.
void Utf8ToString(std::string_view utf8, String& out);
std::string StringToUtf8(StringView text);

// The system ANSI code page: CP_ACP on Windows; the headless backend uses a
// single-byte page (Windows-1252 unless a test chose another).
String AnsiToString(std::string_view ansi);
std::string StringToAnsi(StringView text);

// True when every byte survives AnsiToString followed by StringToAnsi, so a
// byte string can be passed through the code page unchanged.
bool AnsiRoundTripsAllBytes();

// Convenience for ASCII literals and numbers in messages.
String AsciiToString(std::string_view ascii);
String IntToStr(int64_t value);
