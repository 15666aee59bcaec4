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
/// As ReadUtf8String, into out: reuses out's buffer when it is unshared and
/// large enough, so reading into the same QStrings again allocates nothing
/// for ASCII texts. A short body throws and leaves out and the read position
/// unchanged.
void ReadUtf8String(kNet::DataDeserializer& src, QString& out);
/// The same, through a cursor (same bytes, same checks).
void WriteUtf8String(kNet::WriteCursor& dst, const QString& text);
void ReadUtf8String(kNet::ReadCursor& src, QString& out);
/// For writers of their own: narrows text into out (text.size() bytes) when
/// it is all ASCII, its UTF-8 form; false (out then partly written) when not.
bool NarrowAsciiText(const QString& text, char* out);
/// For readers of their own: out becomes the text of n UTF-8 bytes, ASCII
/// widened without the UTF-8 decoder (out's buffer reused when unshared).
void AssignUtf8Text(const char* bytes, size_t n, QString& out);
/// Bytes WriteUtf8String writes for text.
size_t Utf8StringSize(const QString& text);
