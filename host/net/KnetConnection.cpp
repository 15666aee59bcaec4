/*
 * Carries kNet messages over one ENet peer and shows that peer to kNet code as a UDP socket with
 * end points and statistics. A send passes from the user connection through the message connection
 * to the endpoint and is counted on the way; received messages are counted when the caller reports
 * them. A regular statistics call turns those counts into rates and copies ENet's own figures.
 * Peer and endpoint are checked before use, because the peer becomes null on detaching and the
 * endpoint may be destroyed first.
 */
#include "KnetConnection.h"
#include "EnetEndpoint.h"
#include "LoggingFunctions.h"

#include "kNet/Clock.h"

#include <enet/enet.h>

namespace DariziLogic
{

namespace
{
    // Errors of sending in the kNet layer go to the host log.
    void LogKnetError(const std::string& text)
    {
        LogError(QString::fromStdString(text));
    }
    // The comma expression registers the handler during static initialisation and then yields true
    // as the constant's value.
    const bool knetErrorsLogged = (kNet::MessageConnection::SetErrorHandler(LogKnetError), true);
}

size_t KnetMessageConnection::MaxMessageBodyBytes() const
{
    // The 2 is the message id, the same two bytes that SendMessage adds to its byte counts.
    return MaxNativeMessageBytes - 2;
}

KnetMessageConnection::KnetMessageConnection(EnetEndpoint* endpoint, _ENetPeer* peer)
    : endpoint_(endpoint), peer_(peer)
{
    socket_.SetTransportLayer(kNet::SocketOverUDP);
    SetSocket(&socket_);
    if (endpoint && peer)
    {
        kNet::EndPoint remote;
        endpoint->RemoteAddress(peer, remote.ip, remote.port);
        socket_.SetRemoteEndPoint(remote);
        UpdateLocalEndPoint();
    }
}

void KnetMessageConnection::UpdateLocalEndPoint()
{
    // Once the port is known the lookup stops; until then UpdateStatistics repeats it on each
    // call.
    if (localEndPointKnown_ || !endpoint_ || !peer_)
        return;
    kNet::EndPoint local;
    endpoint_->LocalAddress(peer_, local.ip, local.port);
    socket_.SetLocalEndPoint(local);
    // A client's socket is bound by its first send: asked again until then.
    localEndPointKnown_ = local.port != 0;
}

void KnetMessageConnection::SendMessage(kNet::message_id_t id, bool reliable, bool inOrder, u32 /*priority*/,
                                        u32 /*contentID*/, const char* data, size_t numBytes,
                                        const std::string& /*debugLabel*/)
{
    if (!peer_ || !endpoint_)
        return;
    // A body of exactly the limit still passes.
    if (numBytes > MaxMessageBodyBytes())
    {
        // Every one: a message this side cannot send is its own fault, and
        // the peer must not be left waiting for it without a word.
        LogError(QString("Refused to send message %1 of %2 bytes to %3: over the transport's limit of %4 bytes")
                     .arg(id).arg(numBytes + 2).arg(RemoteEndPoint()).arg(MaxNativeMessageBytes));
        return;
    }
    // Totals and window counts grow only when the endpoint accepts the message, so refused and
    // failed sends do not show in the rates.
    if (endpoint_->Send(peer_, static_cast<u32>(id), data, numBytes, reliable, inOrder))
    {
        Statistics().bytesOutTotal += numBytes + 2;
        ++msgsOutWindow_;
        bytesOutWindow_ += numBytes + 2;
    }
    else if (!sendFailureLogged_)
    {
        // Once per connection: a peer that cannot take messages would flood the log.
        sendFailureLogged_ = true;
        LogWarning(QString("Could not send message %1 (%2 bytes) to %3").arg(id).arg(numBytes).arg(RemoteEndPoint()));
    }
}

void KnetMessageConnection::UpdateStatistics()
{
    if (!peer_ || !endpoint_)
        return;
    UpdateLocalEndPoint();
    kNet::ConnectionStatistics& s = Statistics();
    kNet::UDPConnectionStatistics& u = UdpStatistics();
    s.roundTripTime = static_cast<float>(endpoint_->RoundTripTime(peer_));
    u.smoothedRtt = s.roundTripTime;
    u.rttVariation = static_cast<float>(peer_->roundTripTimeVariance);
    // With a round trip of 50 ms and a variation of 5 ms this gives 70 ms.
    u.retransmissionTimeout = u.smoothedRtt + 4.f * u.rttVariation;
    const enet_uint32 enetNow = enet_time_get();
    // Both times are unsigned, so a receive time later than the clock reading would wrap to a huge
    // age; it is reported as 0 instead.
    s.lastHeardTime = static_cast<float>(enetNow >= peer_->lastReceiveTime ? enetNow - peer_->lastReceiveTime : 0);
    // ENet keeps the loss as an integer share of the scale, so the division gives a fraction from
    // 0 to 1.
    u.packetLossRate = static_cast<float>(peer_->packetLoss) / float(ENET_PEER_PACKET_LOSS_SCALE);
    // ENet restarts its count every loss period.
    u.packetLossCount += peer_->packetsLost >= lastPacketsLost_ ? peer_->packetsLost - lastPacketsLost_ : peer_->packetsLost;
    // Kept for the next difference: counts of 5 and then 7 add 2, and a following 3, after a
    // restart, adds all 3.
    lastPacketsLost_ = peer_->packetsLost;
    u.numOutboundUnackedDatagrams = enet_list_size(&peer_->sentReliableCommands);
    s.numOutboundMessagesPending = enet_list_size(&peer_->outgoingCommands);

    const kNet::tick_t now = kNet::Clock::Tick();
    // Zero means that no window has begun; the first call starts one and so computes no rates yet.
    if (windowStart_ == 0)
        windowStart_ = now;
    const double seconds = kNet::Clock::TicksToSecondsD(now - windowStart_);
    // The window may run past one second, so the counts are divided by its real length: 30
    // messages in 1.5 seconds give 20 per second.
    if (seconds >= 1.0)
    {
        s.msgsInPerSec = s.packetsInPerSec = float(double(msgsInWindow_) / seconds);
        s.msgsOutPerSec = s.packetsOutPerSec = float(double(msgsOutWindow_) / seconds);
        s.bytesInPerSec = float(double(bytesInWindow_) / seconds);
        s.bytesOutPerSec = float(double(bytesOutWindow_) / seconds);
        // Counts and start are reset together, or the next rates would mix two windows.
        msgsInWindow_ = msgsOutWindow_ = bytesInWindow_ = bytesOutWindow_ = 0;
        windowStart_ = now;
    }
}

void KnetMessageConnection::CountReceived(size_t numBytes)
{
    Statistics().bytesInTotal += numBytes;
    ++msgsInWindow_;
    bytesInWindow_ += numBytes;
}

void KnetMessageConnection::Detach()
{
    // Clearing the pointer first makes IsOpen false and turns later sends and statistics updates
    // into no-ops, so the ENet peer is not touched again from here.
    peer_ = nullptr;
    SetConnectionState(kNet::ConnectionClosed);
    socket_.SetConnected(false);
    socket_.SetReadOpen(false);
    socket_.SetWriteOpen(false);
}

QString KnetMessageConnection::RemoteEndPoint() const
{
    // Kept from the start, so that it still names a peer that is gone.
    return QString::fromStdString(socket_.RemoteEndPoint().ToString());
}

KnetUserConnection::KnetUserConnection(EnetEndpoint* endpoint, _ENetPeer* peer)
    : connection_(new KnetMessageConnection(endpoint, peer))
{
    if (kNet::Socket* socket = connection_->GetSocket())
        SetRemoteAddress(QString::fromStdString(socket->RemoteEndPoint().IPToString()));
}

KnetUserConnection::~KnetUserConnection()
{
}

void KnetUserConnection::Send(kNet::message_id_t id, const char* data, size_t numBytes, bool reliable, bool inOrder,
                              unsigned long priority, unsigned long contentId)
{
    connection_->SendMessage(id, reliable, inOrder, priority, contentId, data, numBytes);
}

qint64 KnetUserConnection::QueuedBytes() const
{
    // RelayPacer reads 0 as nothing waiting, so a detached connection holds no relayed messages
    // back; SendMessage then drops them.
    if (!connection_->IsOpen() || !connection_->Endpoint())
        return 0;
    return qint64(connection_->Endpoint()->QueuedBytes(connection_->Peer()));
}

void KnetUserConnection::Disconnect()
{
    // Close makes the same request, and after Detach both do nothing.
    if (connection_->IsOpen() && connection_->Endpoint())
        connection_->Endpoint()->DisconnectPeerLater(connection_->Peer());
}

void KnetUserConnection::Close()
{
    // A graceful disconnect that is not waited for; the server drops the
    // user when the peer's disconnect event arrives.
    if (connection_->IsOpen() && connection_->Endpoint())
        connection_->Endpoint()->DisconnectPeerLater(connection_->Peer());
}

}
