// AttributeChange::Type: see AttributeChange.h.
#pragma once
#include "AttributeChange.h"
