/*
 * Looks up the host client's connection afresh for each send, so no connection pointer is kept
 * between calls. When the framework, logic module, client or connection is missing, a send logs an
 * error and drops its message; nothing is queued for later. Asset reloads also pass through a
 * filter that leaves out unusable references before the rest is split into messages.
 */
#include "TravikNetworking.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteNetworkMessages.h"

#include <kNet/MessageConnection.h>

namespace
{
    /// The host client's connection when it can carry a message, else null.
    kNet::MessageConnection* ValidConnection(Framework* framework)
    {
        DariziLogic::Client* client = TravikNetworking::HostClient(framework);
        if (!client || !client->IsConnected())
            return nullptr;
        return client->GetConnection();
    }
}

TravikNetworking::TravikNetworking(Framework* framework) : framework_(framework), logPrefix_("[TravikNetworking]: ")
{
}

DariziLogic::Client* TravikNetworking::HostClient(Framework* framework)
{
    DariziLogic::DariziLogicModule* logic = framework ? framework->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
    return logic ? logic->GetClient() : nullptr;
}

bool TravikNetworking::IsConnectedToServer(Framework* framework)
{
    DariziLogic::Client* client = HostClient(framework);
    return client && client->IsConnected();
}

void TravikNetworking::SendAssetReloadMsg(const QString& assetReference)
{
    if (assetReference.trimmed().isEmpty())
        return;
    // The one-entry list selects the list overload, which does the checking and sending.
    SendAssetReloadMsg(QStringList() << assetReference);
}

void TravikNetworking::SendAssetReloadMsg(const QStringList& assetReferences)
{
    // Leaves before the connection check, so an empty list logs no error even while disconnected.
    if (assetReferences.isEmpty())
        return;
    kNet::MessageConnection* connection = ValidConnection(framework_);
    if (!connection)
    {
        LogError(logPrefix_ + "Cannot send asset reload message. Server connection not valid.");
        return;
    }

    // One bad reference does not stop the others: from "a.mesh", a blank and an overlong one, only
    // "a.mesh" is sent.
    QStringList usable;
    for (const QString& reference : assetReferences)
    {
        if (reference.trimmed().isEmpty())
            continue;
        const QString problem = Orvanite::Network::CheckString(reference, "an asset reference");
        if (!problem.isEmpty())
        {
            LogError(logPrefix_ + "Leaving out of the asset reload message a reference beginning with \"" +
                     reference.left(80) + "\": " + problem + ".");
            continue;
        }
        usable << reference;
    }
    if (usable.isEmpty())
        return;

    // At most 255 references go in one message, so 600 usable ones need at least three.
    for (const Orvanite::Network::MsgAssetReload& msg : Orvanite::Network::MsgAssetReload::Split(usable))
        connection->SendStruct(msg);
}

void TravikNetworking::SendLayerUpdateMsg(u32 layerId, bool visible)
{
    kNet::MessageConnection* connection = ValidConnection(framework_);
    if (!connection)
    {
        LogError(logPrefix_ + "Cannot send layer update message. Server connection not valid.");
        return;
    }
    Orvanite::Network::MsgLayerUpdate msg;
    msg.layerId = layerId;
    msg.visible = visible;
    connection->SendStruct(msg);
}
