/*
 * Reads the CA file at run time and registers its bytes under the bundle's resource id.
 */
#include "TestResources.h"

#include "TestSite.h"
#include "platform/Headless.h"
#include "platform/Resources.h"

void InstallTestResources() {
  Headless::RegisterRcData(kCaBundleResourceId, ReadWholeFile(LAUNCHER_TEST_CA_FILE));
}
