/*
 * Hands each entry of the launcher's string table to the headless backend.
 */
#include "platform/Headless.h"
#include "LauncherStrings.h"

void RegisterLauncherStrings() {
  for (const LauncherString& s : LauncherStrings()) Headless::RegisterString(s.id, s.text);
}
