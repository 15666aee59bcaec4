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
    /// Brings the statistics up to date (called every frame). From ENet's
    /// peer: round-trip time (its smoothed mean) and variation, the time
    /// since the peer was last heard, the packet-loss rate of reliable
    /// packets, the retransmission timeout ENet uses (rtt + 4 variation),
    /// unacknowledged reliable commands in flight and commands waiting to go
    /// out. Counted by the connection: messages (one per packet) and bytes
    /// per second, each over the last whole second, and the totals. Loss
    /// count: ENet's lost reliable packets, added up across its 10-second
    /// loss periods. Figures ENet does not keep (datagram send rate, received
    /// unacknowledged datagrams, inbound messages pending, accept queue)
    /// stay 0.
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
    /// The socket's local end point: this side's address toward the peer and
    /// its port, once the port is bound.
    void UpdateLocalEndPoint();

    QPointer<EnetEndpoint> endpoint_;
    _ENetPeer* peer_;
    kNet::Socket socket_;
    bool sendFailureLogged_ = false;
    bool localEndPointKnown_ = false;
    kNet::tick_t windowStart_ = 0;
    u64 msgsInWindow_ = 0, msgsOutWindow_ = 0, bytesInWindow_ = 0, bytesOutWindow_ = 0;
    u32 lastPacketsLost_ = 0;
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
