// AssetReferenceList: see AssetReference.h.
#pragma once
#include "AssetReference.h"
