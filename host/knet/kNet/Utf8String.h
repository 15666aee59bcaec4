// Strings in message bodies: a u16 little-endian byte count, then that many
// bytes of UTF-8, no terminator.
#pragma once

#include "DataSerializer.h"
#include "DataDeserializer.h"

#include <QString>

/// Writes text; a text whose UTF-8 form exceeds 65535 bytes throws
/// kNet::NetException and writes nothing.
void WriteUtf8String(kNet::DataSerializer& dst, const QString& text);
/// Reads one string; a short body throws kNet::NetException and leaves the
/// read position unchanged.
QString ReadUtf8String(kNet::DataDeserializer& src);
/// Bytes WriteUtf8String writes for text.
size_t Utf8StringSize(const QString& text);
