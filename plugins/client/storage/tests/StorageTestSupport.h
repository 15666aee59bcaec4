// Helpers of the storage tests: the keys of a folder tree, and a client whose
// requests all fail (nothing listens on its port).
#pragma once

#include "OrvaniteStorageItemWidget.h"
#include "qs3.h"

#include <QStringList>
#include <QTcpServer>

namespace StorageTest
{
/// Every key below node, depth-first in child order (node's own key left out).
inline QStringList TreeKeys(const OrvaniteStorageItemWidget* node)
{
    QStringList keys;
    if (!node)
        return keys;
    for (const OrvaniteStorageItemWidget* child : node->childItems)
    {
        keys << child->object.key;
        keys << TreeKeys(child);
    }
    return keys;
}

/// A port on 127.0.0.1 that nothing listens on (taken from the OS, then let go).
inline quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

/// A client whose every request fails with "NetworkError".
inline QS3Config FailingConfig()
{
    QS3Config config("key", "secret", "travik-test", QS3Config::EUWest1);
    config.setEndpointUrl(QUrl(QString("http://127.0.0.1:%1").arg(ClosedPort())));
    config.setPathStyle(true);
    config.setTimeoutMs(5000);
    return config;
}
}
