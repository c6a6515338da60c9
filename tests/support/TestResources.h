// Resources the test programs carry as the launcher would: the test CA bundle.
#pragma once

// Headless: registers the bundle that the build made; Windows: nothing to do,
// the bundle is compiled into the test program.
void InstallTestResources();
