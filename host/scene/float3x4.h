// float3x4: see MathTypes.h.
#pragma once
#include "MathTypes.h"
