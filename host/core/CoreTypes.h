// Fixed-size integer names used across the host and its plug-ins; the sized
// ones are the kNet layer's own.
#pragma once

#include "kNet/Types.h"

typedef unsigned int uint;
typedef u32 entity_id_t;
typedef u32 component_id_t;
