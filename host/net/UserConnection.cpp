/*
 * Shared base of the world server's users: the serializer overload and the kNet adapter both end
 * in the subclass's virtual Send, while a refused login is only stored as a flag and a reason
 * until ClearDenial resets them.
 */
#include "UserConnection.h"
#include "NetMessageIds.h"
#include "SceneSyncState.h"

UserConnection::UserConnection() : protocolVersion(DariziLogic::DefaultProtocolVersion)
{
}

// Deleting syncState needs the complete SceneSyncState, which the class's header only
// forward-declares.
UserConnection::~UserConnection()
{
}

namespace
{
    /// kNet's view of a user of another transport.
    class UserConnectionAdapter : public kNet::MessageConnection
    {
    public:
        explicit UserConnectionAdapter(UserConnection* owner) : owner_(owner) { SetConnectionState(kNet::ConnectionOK); }
        void SendMessage(kNet::message_id_t id, bool reliable, bool inOrder, u32 priority, u32 contentID,
                         const char* data, size_t numBytes, const std::string& /*debugLabel*/) override
        {
            owner_->Send(id, data, numBytes, reliable, inOrder, priority, contentID);
        }

    private:
        // Not owned: the user holds this adapter in adapter_, so the pointer stays valid for the
        // adapter's life.
        UserConnection* owner_;
    };
}

kNet::MessageConnection* UserConnection::GetMessageConnection()
{
    if (!adapter_)
        adapter_.reset(new UserConnectionAdapter(this));
    return adapter_.get();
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
