// Sends the client's two custom messages to the world server: asset reload
// (400) and layer update (402), on the host client's connection.
#pragma once

#include "CoreTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TravikPlugin;

class TravikNetworking : public QObject
{
    Q_OBJECT

public:
    explicit TravikNetworking(TravikPlugin* plugin);

public slots:
    /// Nothing for a reference that is blank after trimming; else the list
    /// form with the reference as given.
    void SendAssetReloadMsg(const QString& assetReference);
    /// Every reference that is not blank, as given, in list order; more than
    /// 255 go in several messages of at most 255 each. A reference too long
    /// for a message string is left out with an error line.
    void SendAssetReloadMsg(const QStringList& assetReferences);
    /// Asks the world server to show or hide one layer for this client.
    void SendLayerUpdateMsg(u32 layerId, bool visible);

private:
    TravikPlugin* plugin_;
    QString logPrefix_;
};
