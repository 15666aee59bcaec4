// float3: see MathTypes.h.
#pragma once
#include "MathTypes.h"
