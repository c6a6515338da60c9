// The controls the update job writes to: labels (StdCtrls.h).
#pragma once

#include "platform/StdCtrls.h"
