// Controls of the headless backend for tests: what a screen would show is
// recorded here instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/String.h"

namespace Headless {

struct MessageBoxRecord {
  String text;
  String caption;
  MsgIcon icon;
};

// Every box shown so far, oldest first; Take also forgets them.
std::vector<MessageBoxRecord> TakeMessageBoxes();

// 1252 (the default) or 1251.
void SetAnsiCodePage(int codePage);

// Paths of the running "executable"; defaults to the test binary itself.
void SetApplicationExeName(const String& path);

void RegisterRcData(int id, std::string bytes);

// Programs StartHidden was asked to start, oldest first; Take forgets them.
std::vector<String> TakeStartedPrograms();
// While set, StartHidden fails as the shell does for a program it cannot run.
void RefuseToStartPrograms(bool refuse);

// The folder DesktopFolder gives (an empty one: the shell has none).
void SetDesktopFolder(const String& folder);

}  // namespace Headless
