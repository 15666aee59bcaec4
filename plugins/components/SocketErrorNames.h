// The names of socket errors in the surfaces' log lines.
#pragma once

#include <QAbstractSocket>
#include <QMetaEnum>
#include <QString>

/// The Qt enumerator's name, such as "ConnectionRefusedError";
/// "UnknownSocketError" for a value Qt does not name.
inline QString QAbstractSocketErrorToString(QAbstractSocket::SocketError error)
{
    const char* key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(int(error));
    return key ? QString::fromLatin1(key) : QStringLiteral("UnknownSocketError");
}
