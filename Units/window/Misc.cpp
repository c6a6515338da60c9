/*
 * Makes the desktop shortcut that starts the running program in its own folder, giving up quietly
 * when there is no name or no desktop.
 */
#include "Misc.h"

#include "platform/Shell.h"
#include "platform/SysUtils.h"

void PlaceLauncherShortcut(bool skipShortcut, const String& shortcutName) {
  if (skipShortcut) return;
  CreateDesktopIcon(ApplicationExeName(), shortcutName, ApplicationFolder(), u"Play VARNHOLT");
}

void CreateDesktopIcon(String Target, String LinkName, String WorkDir, String Description) {
  if (LinkName.empty()) return;
  const String desktop = DesktopFolder();
  // No desktop folder: nowhere to put the shortcut, which is no error.
  if (desktop.empty()) return;
  const String linkFile = desktop + u"\\" + LinkName + u".lnk";
  // Target fills two fields: the program to start and the file that supplies icon 0.
  const ShellLinkFields fields{Description, Target, WorkDir, Target, 0};
  if (SaveShellLink(linkFile, fields) == ShellLinkResult::IconRefused) {
    RaiseAssertion("Assertion failure", "Units\\Misc", 34);
  }
}
