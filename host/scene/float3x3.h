// float3x3: see MathTypes.h.
#pragma once
#include "MathTypes.h"
