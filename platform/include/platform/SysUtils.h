// Exceptions, assertions, process exit and the few system services that the
// portable code needs (performance counter, locale-aware comparison).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/String.h"

// The platform's exception class. Its message is what the application's
// standard exception display shows.
class Exception : public std::exception {
 public:
  explicit Exception(String message);
  const String& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  String message_;
  std::string utf8_;
};

class EConvertError : public Exception {
  using Exception::Exception;
};
class EStringListError : public Exception {
  using Exception::Exception;
};
class EAssertionFailed : public Exception {
  using Exception::Exception;
};
class EFCreateError : public Exception {
  using Exception::Exception;
};

// Raises EAssertionFailed "<expression> (<file>, line <n>)". The file is the
// unit's name as the program names it (for example Units\file_utils), so the
// report does not depend on where the sources were built.
[[noreturn]] void RaiseAssertion(const char* expression, const char* unit, int line);

#define ASSERT_UNIT(expr, unit, line) \
  do {                                \
    if (!(expr)) RaiseAssertion(#expr, unit, line); \
  } while (0)

// Converts a Delphi-style integer literal ("123", "-5", "0x1F", "$1F") to a
// signed 64-bit value. Hexadecimal literals take up to 64 bits and wrap into
// the sign bit. Raises EConvertError "'<text>' is not a valid integer value".
int64_t StrToInt64(StringView text);

// True when text begins with prefix, ASCII letters compared without regard
// to case (for scheme prefixes such as "https://").
bool StartsText(StringView prefix, StringView text);

// Compares two texts without regard to case under the user's default locale:
// <0, 0 or >0.
int CompareTextLocale(StringView a, StringView b);

int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// The logical processors this process may run on (its affinity), at least 1:
// how many threads busy work is spread over. A process held to fewer
// processors than the machine has (by the user, a job object or taskset)
// gains nothing from more threads than it may run at once.
unsigned LogicalProcessorCount();

// The application's standard exception display: a message box with the
// application's title as caption and the error icon.
void ShowException(const Exception& e);
// Inside a catch block: shows the exception being handled as ShowException
// does (another kind's message as its what(), an unknown one as an empty
// message). Never throws; for the places where no exception may pass (a
// window procedure, a COM callback).
void ShowCurrentException() noexcept;

// Ends the process at once with the given exit code; no destructors run.
[[noreturn]] void ExitProcessNow(int exitCode);

// The running executable: full path, its folder with a trailing separator,
// its title (file name without extension), and the process id.
String ApplicationExeName();
String ApplicationFolder();
String ApplicationTitle();
uint32_t CurrentProcessId();

// Folder part of a path, trailing delimiter included ("" when there is none).
// Delimiters are the backslash and the drive colon.
String ExtractFilePath(StringView path);
// File name part of a path.
String ExtractFileName(StringView path);
