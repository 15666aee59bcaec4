// float2: see MathTypes.h.
#pragma once
#include "MathTypes.h"
