#include "EnetEndpoint.h"
#include "LoggingFunctions.h"

#include <enet/enet.h>

#include <QTimer>

#include <cerrno>
#include <cstring>

namespace DariziLogic
{

namespace
{
    bool EnsureEnetInitialized()
    {
        static bool ok = enet_initialize() == 0;
        return ok;
    }

    /// Counts a packet's bytes off its peer's queue when ENet frees it.
    void PacketFreed(ENetPacket* packet)
    {
        if (packet->userData)
            *static_cast<size_t*>(packet->userData) -= packet->dataLength;
    }
}

EnetEndpoint::EnetEndpoint(QObject* parent) : QObject(parent)
{
}

EnetEndpoint::~EnetEndpoint()
{
    Close();
}

void EnetEndpoint::StartServicing()
{
    queued_.assign(host_->peerCount, 0);
    timer_ = new QTimer(this);
    timer_->setInterval(5);
    connect(timer_, &QTimer::timeout, this, [this]() { Service(); });
    timer_->start();
}

bool EnetEndpoint::Listen(u16 port, size_t maxPeers, QString& errorText, const EnetLimits& limits)
{
    Close();
    if (!EnsureEnetInitialized())
    {
        errorText = "ENet could not be initialized";
        return false;
    }
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = port;
    host_ = enet_host_create(&address, maxPeers, NumEnetChannels, 0, 0);
    if (!host_)
    {
        errorText = QString("Could not bind UDP port %1: %2").arg(port).arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    host_->maximumPacketSize = MaxEnetPacketBytes;
    host_->maximumWaitingData = limits.waitingBytesPerPeer;
    host_->duplicatePeers = limits.peersPerAddress < 1 ? 1 : limits.peersPerAddress;
    listening_ = true;
    handshakeMs_ = limits.handshakeMs;
    StartServicing();
    return true;
}

_ENetPeer* EnetEndpoint::Connect(const QString& hostName, u16 port, QString& errorText)
{
    Close();
    if (!EnsureEnetInitialized())
    {
        errorText = "ENet could not be initialized";
        return nullptr;
    }
    ENetAddress address;
    if (enet_address_set_host(&address, hostName.toUtf8().constData()) != 0)
    {
        errorText = QString("Could not resolve host %1").arg(hostName);
        return nullptr;
    }
    address.port = port;
    host_ = enet_host_create(nullptr, 1, NumEnetChannels, 0, 0);
    if (!host_)
    {
        errorText = "Could not create a UDP socket";
        return nullptr;
    }
    host_->maximumPacketSize = MaxEnetPacketBytes;
    host_->maximumWaitingData = EnetLimits().waitingBytesPerPeer;
    listening_ = false;
    ENetPeer* peer = enet_host_connect(host_, &address, NumEnetChannels, 0);
    if (!peer)
    {
        errorText = "No free ENet peer for the connection";
        Close();
        return nullptr;
    }
    StartServicing();
    return peer;
}

void EnetEndpoint::Close()
{
    delete timer_;
    timer_ = nullptr;
    if (host_)
    {
        enet_host_flush(host_);
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    queued_.clear();
}

u16 EnetEndpoint::LocalPort() const
{
    if (!host_)
        return 0;
    ENetAddress address;
    if (enet_socket_get_address(host_->socket, &address) != 0)
        return host_->address.port;
    return address.port;
}

bool EnetEndpoint::Send(_ENetPeer* peer, u32 messageId, const char* data, size_t numBytes, bool reliable, bool inOrder)
{
    if (!host_ || !peer || messageId > 0xFFFF || numBytes + 2 > MaxNativeMessageBytes)
        return false;
    enet_uint32 flags = 0;
    int channel = ChannelUnreliable;
    if (reliable)
    {
        flags = ENET_PACKET_FLAG_RELIABLE;
        channel = inOrder ? ChannelReliableOrdered : ChannelReliable;
    }
    else if (!inOrder)
        flags = ENET_PACKET_FLAG_UNSEQUENCED;
    ENetPacket* packet = enet_packet_create(nullptr, numBytes + 2, flags);
    if (!packet)
        return false;
    packet->data[0] = static_cast<enet_uint8>(messageId & 0xFF);
    packet->data[1] = static_cast<enet_uint8>(messageId >> 8);
    if (numBytes)
        memcpy(packet->data + 2, data, numBytes);
    const size_t slot = size_t(peer - host_->peers);
    if (slot < queued_.size())
    {
        queued_[slot] += packet->dataLength;
        packet->userData = &queued_[slot];
        packet->freeCallback = PacketFreed;
    }
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0)
    {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

bool EnetEndpoint::SendRaw(_ENetPeer* peer, const QByteArray& bytes, int channel, bool reliable)
{
    if (!host_ || !peer)
        return false;
    ENetPacket* packet = enet_packet_create(bytes.constData(), static_cast<size_t>(bytes.size()),
                                            reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet)
        return false;
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0)
    {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

void EnetEndpoint::DisconnectPeer(_ENetPeer* peer)
{
    if (host_ && peer)
        enet_peer_disconnect(peer, 0);
}

void EnetEndpoint::ResetPeer(_ENetPeer* peer)
{
    if (host_ && peer)
        enet_peer_reset(peer);
}

void EnetEndpoint::SetPeerTimeout(_ENetPeer* peer, u32 timeoutMs)
{
    if (!peer)
        return;
    // Minimum and maximum alike: a peer counts as lost only after timeoutMs
    // without acknowledgements. A small minimum would drop a peer as soon as
    // its retransmissions run out, which a burst (a whole scene to many
    // clients at once) on a busy machine can cause within milliseconds.
    enet_peer_timeout(peer, 0, timeoutMs, timeoutMs);
}

void EnetEndpoint::SetPeerThrottle(_ENetPeer* peer)
{
    if (!peer)
        return;
    // ENet narrows a peer's window of reliable data in transit, down to one
    // datagram, while acknowledgements come slower than the round trip it
    // took as the peer's baseline, and takes a new baseline only once per
    // interval (5 s by default). A receiver held up for a moment (a busy
    // machine, many clients starting at once) then got its scene at one
    // datagram per round trip for seconds. With a short interval the
    // throttle still backs off and recovers as before, but from a baseline
    // at most half a second old.
    peer->packetThrottleInterval = PeerThrottleIntervalMs;
}

u32 EnetEndpoint::RoundTripTime(_ENetPeer* peer) const
{
    return peer ? peer->roundTripTime : 0;
}

void EnetEndpoint::RemoteAddress(_ENetPeer* peer, u8 ip[4], u16& port) const
{
    memset(ip, 0, 4);
    port = 0;
    if (!peer)
        return;
    const enet_uint32 h = peer->address.host; // network byte order
    memcpy(ip, &h, 4);
    port = peer->address.port;
}

void EnetEndpoint::LocalAddress(_ENetPeer* peer, u8 ip[4], u16& port) const
{
    memset(ip, 0, 4);
    port = 0;
    if (!host_)
        return;
    ENetAddress bound;
    if (enet_socket_get_address(host_->socket, &bound) != 0 || bound.port == 0)
        return;
    port = bound.port;
    if (bound.host != ENET_HOST_ANY)
    {
        memcpy(ip, &bound.host, 4);
        return;
    }
    if (!peer)
        return;
    // A UDP socket connected to the peer (connecting sends nothing) is given
    // the local address the system routes to it from.
    const ENetSocket probe = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (probe == ENET_SOCKET_NULL)
        return;
    ENetAddress toward;
    if (enet_socket_connect(probe, &peer->address) == 0 && enet_socket_get_address(probe, &toward) == 0)
        memcpy(ip, &toward.host, 4);
    enet_socket_destroy(probe);
}

size_t EnetEndpoint::WaitingBytes() const
{
    size_t total = 0;
    if (host_)
        for (size_t i = 0; i < host_->peerCount; ++i)
            total += host_->peers[i].totalWaitingData;
    return total;
}

size_t EnetEndpoint::QueuedBytes(_ENetPeer* peer) const
{
    if (!host_ || !peer)
        return 0;
    const size_t slot = size_t(peer - host_->peers);
    return slot < queued_.size() ? queued_[slot] : 0;
}

void EnetEndpoint::Flush()
{
    if (host_ && !servicing_)
        enet_host_flush(host_);
}

void EnetEndpoint::SweepHandshakes()
{
    if (!host_ || !listening_ || handshakeMs_ == 0)
        return;
    const qint64 now = qint64(enet_time_get());
    if (now - lastHandshakeSweep_ < 50 && now >= lastHandshakeSweep_)
        return;
    lastHandshakeSweep_ = now;
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer* p = &host_->peers[i];
        const bool handshaking = p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
                                 p->state == ENET_PEER_STATE_CONNECTION_PENDING ||
                                 p->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
        // Connected peers get their own timeout from the owner
        // (SetPeerTimeout); until then the handshake's short one holds.
        if (handshaking && p->timeoutMaximum != handshakeMs_)
            enet_peer_timeout(p, 0, handshakeMs_, handshakeMs_);
    }
}

void EnetEndpoint::Service()
{
    if (!host_ || servicing_)
        return;
    servicing_ = true;
    SweepHandshakes();
    ENetEvent event;
    // Drain everything waiting; each callback may close the endpoint.
    while (host_)
    {
        const int r = enet_host_service(host_, &event, 0);
        if (r <= 0)
            break;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            if (onConnected)
                onConnected(event.peer);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (onDisconnected)
                onDisconnected(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (onPacket)
                onPacket(event.peer, event.channelID, event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
    if (host_)
        enet_host_flush(host_);
    servicing_ = false;
}

}
