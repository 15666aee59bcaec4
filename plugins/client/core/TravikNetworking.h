// Sends the client's two custom messages to the world server: asset reload
// (400) and layer update (402), on the host client's connection.
#pragma once

#include "CoreTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

class Framework;
namespace DariziLogic { class Client; }

class TravikNetworking : public QObject
{
    Q_OBJECT

public:
    explicit TravikNetworking(Framework* framework);

    /// The client of the framework's first DariziLogic::DariziLogicModule, or
    /// null.
    static DariziLogic::Client* HostClient(Framework* framework);
    /// False without the host's logic module or its client, else whether the
    /// client is connected.
    static bool IsConnectedToServer(Framework* framework);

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
    Framework* framework_;
    QString logPrefix_;
};
