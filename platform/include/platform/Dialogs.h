// Message boxes without owner window. They may be shown from any thread; the
// window thread keeps pumping while one is open.
#pragma once

#include "platform/String.h"

enum class MsgIcon { None, Error, Warning, Information };

// Shows the box and returns when the user has closed it.
void MessageBoxNoOwner(const String& text, const String& caption, MsgIcon icon);
