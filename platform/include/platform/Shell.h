// What the Windows shell does for the launcher: shell links, the desktop
// folder, starting programs.
#pragma once

#include <cstdint>

#include "platform/String.h"

class TForm;

// How a started program's or opened document's window is first shown (the
// Windows SW_* values).
enum class TShowCommand : int32_t { Hide = 0, ShowNormal = 1, Show = 5 };

// The current user's desktop folder, without trailing separator; empty when
// the shell gives none.
String DesktopFolder();

struct ShellLinkFields {
  String description;
  String path;
  String workingFolder;
  String iconPath;
  int iconIndex = 0;
};

enum class ShellLinkResult { Saved, IconRefused, Failed };

// Writes a shell link file (.lnk), replacing one of that name. IconRefused
// when the link object refused the icon location (nothing is written then);
// Failed when the link object could not be made or the file not saved.
ShellLinkResult SaveShellLink(const String& linkFile, const ShellLinkFields& fields);

// Reads a link that SaveShellLink wrote; false when there is none.
bool LoadShellLink(const String& linkFile, ShellLinkFields& fields);

// Starts a program or script by its full path, its window hidden, without
// waiting for it. False when it could not be started.
bool StartHidden(const String& path, const String& workingFolder);

// Hands target (an address or a file) to the shell's default action for it,
// the "open" verb, with parent's window as the owner of any message the
// shell shows (null: no owner), no parameters, no working folder, and show
// as the show command. False when the shell reports a failure; callers that
// do not care may ignore it. Headless: recorded (Headless::TakeShellOpens),
// nothing is opened, the result is true.
bool ShellOpen(const String& target, const TForm* parent, TShowCommand show);

// Starts the program file path as it is (the file is run as given; nothing
// is parsed out of it as a command line), with no arguments, the window
// shown with show, in the launcher's current folder, without waiting for
// it. False (error set) when it could not be started. Headless: recorded
// (Headless::TakeProgramStarts), nothing is started, the result is true.
[[nodiscard]] bool StartProgram(const String& path, TShowCommand show, uint32_t& error);
