// The native connection: a kNet::MessageConnection over one ENet peer, and
// the server's UserConnection for a native client.
#pragma once

#include "KnetTypes.h"
#include "UserConnection.h"

#include <QPointer>

struct _ENetPeer;

namespace DariziLogic
{
class EnetEndpoint;

class KnetMessageConnection : public kNet::UDPMessageConnection
{
public:
    KnetMessageConnection(EnetEndpoint* endpoint, _ENetPeer* peer);

    void SendMessage(kNet::message_id_t id, bool reliable, bool inOrder, u32 priority, u32 contentID,
                     const char* data, size_t numBytes, const std::string& debugLabel = std::string()) override;
    /// The transport's limit: MaxNativeMessageBytes less the id.
    size_t MaxMessageBodyBytes() const override;
    /// Brings the statistics and the socket's state up to date.
    void UpdateStatistics();
    /// Counts one received message of numBytes.
    void CountReceived(size_t numBytes);

    _ENetPeer* Peer() const { return peer_; }
    EnetEndpoint* Endpoint() const { return endpoint_; }
    /// "a.b.c.d:port" of the other end.
    QString RemoteEndPoint() const;
    /// Called when the peer is gone; later sends do nothing.
    void Detach();
    bool IsOpen() const { return peer_ != nullptr; }

private:
    QPointer<EnetEndpoint> endpoint_;
    _ENetPeer* peer_;
    kNet::Socket socket_;
    bool sendFailureLogged_ = false;
};

/// The server's view of a native client.
class KnetUserConnection : public UserConnection
{
    Q_OBJECT
public:
    KnetUserConnection(EnetEndpoint* endpoint, _ENetPeer* peer);
    ~KnetUserConnection() override;

    KnetMessageConnection* Connection() const { return connection_.get(); }
    kNet::MessageConnection* GetMessageConnection() override { return connection_.get(); }
    qint64 QueuedBytes() const override;

public slots:
    QString ConnectionType() const override { return "knet"; }
    void Send(kNet::message_id_t id, const char* data, size_t numBytes, bool reliable, bool inOrder,
              unsigned long priority = 100, unsigned long contentId = 0) override;
    void Disconnect() override;
    void Close() override;

private:
    std::unique_ptr<KnetMessageConnection> connection_;
};
}
