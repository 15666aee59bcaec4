// The sky kit: everything a program uses.
#pragma once

#include "Allocator.h"
#include "Atmosphere.h"
#include "AtmosphericConditions.h"
#include "CloudLayer.h"
#include "LocalTime.h"
#include "WindVolume.h"
