/*
 * Does nothing, since the bundle is already part of the program.
 */
#include "TestResources.h"

void InstallTestResources() {}
