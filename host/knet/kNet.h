// Everything of the kNet layer in one include.
#pragma once

#include "kNet/Types.h"
#include "kNet/NetException.h"
#include "kNet/VLEPacker.h"
#include "kNet/DataSerializer.h"
#include "kNet/DataDeserializer.h"
#include "kNet/Clock.h"
#include "kNet/NetworkUtils.h"
#include "kNet/Socket.h"
#include "kNet/MessageConnection.h"
#include "kNet/RecordingMessageConnection.h"
#include "kNet/Utf8String.h"
