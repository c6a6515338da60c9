// Message boxes the process has shown, for tests on both backends.
//
// Headless: the backend records every box and answers it at once.
// Windows: a watcher thread finds each real message box of this process,
// records its text, caption and icon, and presses its button.
#pragma once

#include <vector>

#include "platform/Dialogs.h"
#include "platform/String.h"

struct ShownBox {
  String text;
  String caption;
  MsgIcon icon;
};

// Call once from the test program's main, before any test runs (death-test
// children run main too, so their boxes are answered as well).
void StartAnsweringMessageBoxes();

// Every box shown since the last call, oldest first.
std::vector<ShownBox> TakeShownBoxes();
