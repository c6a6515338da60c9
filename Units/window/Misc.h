// Small helpers of the window: the desktop shortcut.
#pragma once

#include "platform/String.h"

// Puts a shortcut named LinkName (".lnk" added) on the user's desktop that
// starts Target in WorkDir with Target's first icon. Nothing happens for an
// empty name or when the shell gives no desktop; a link that cannot be saved
// is not reported. Raises the assertion "Assertion failure" when the link
// object refuses the icon.
void CreateDesktopIcon(String Target, String LinkName, String WorkDir, String Description);

// What the launcher does at every start: the shortcut to itself, named as the
// settings say, unless they say to skip it.
void PlaceLauncherShortcut(bool skipShortcut, const String& shortcutName);
