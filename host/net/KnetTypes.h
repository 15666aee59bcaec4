// The kNet layer as the network part uses it.
#pragma once

#include "CoreTypes.h"
#include "kNet.h"
