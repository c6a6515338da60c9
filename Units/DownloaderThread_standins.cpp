// Placeholders for the steps after the manifest until they are built: they
// refuse the work instead of pretending to do it.
#include "Units/DownloaderThread.h"
#include "platform/SysUtils.h"

int SelfUpdate(TDownloaderThread&, File self) {
  throw Exception(u"Replacing the launcher is not available in this build (" + self.path + u")");
}

