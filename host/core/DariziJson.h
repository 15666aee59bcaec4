// JSON reading and writing over QVariant.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

/// Objects become QVariantMap, arrays QVariantList, strings QString, true and
/// false bool, null a null QVariant. A number written without fraction or
/// exponent becomes an integer (int when it fits 32 bits, else qlonglong, or
/// qulonglong above that); any other number becomes a double. Any value may
/// stand at the top level. Empty or invalid input gives a null QVariant with
/// *ok false.
namespace DariziJson
{
    QVariant Parse(const QByteArray& data, bool* ok = nullptr);
    /// Where parsing failed: a human-readable error with the byte offset.
    QVariant Parse(const QByteArray& data, bool* ok, QString* errorText);
    /// UTF-8 JSON. indent 0 writes compact text; any other value writes one
    /// member per line, indented by that many blanks per level. *ok is false
    /// for values that have no JSON form (their place is written as null).
    QByteArray Serialize(const QVariant& value, int indent = 0, bool* ok = nullptr);
}
