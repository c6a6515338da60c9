// What the Windows shell does for the launcher: shell links, the desktop
// folder, starting programs.
#pragma once

#include "platform/String.h"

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
