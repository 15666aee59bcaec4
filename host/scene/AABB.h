// AABB: see MathTypes.h.
#pragma once
#include "MathTypes.h"
