// The ocean kit: everything a program uses.
#pragma once

#include "Environment.h"
#include "Ocean.h"
#include "ResourceLoader.h"
#include "TritonMath.h"
#include "WindFetch.h"
