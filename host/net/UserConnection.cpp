#include "UserConnection.h"
#include "NetMessageIds.h"
#include "SceneSyncState.h"

UserConnection::UserConnection() : protocolVersion(DariziLogic::DefaultProtocolVersion)
{
}

UserConnection::~UserConnection()
{
}

QString UserConnection::ConnectionType() const
{
    return "knet";
}

void UserConnection::Send(kNet::message_id_t id, bool reliable, bool inOrder, const kNet::DataSerializer& buffer,
                          unsigned long priority, unsigned long contentId)
{
    Send(id, buffer.GetData(), buffer.BytesFilled(), reliable, inOrder, priority, contentId);
}

void UserConnection::DenyConnection(const QString& reason)
{
    denied_ = true;
    denyReason_ = reason;
}
