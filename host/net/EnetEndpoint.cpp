#include "EnetEndpoint.h"
#include "LoggingFunctions.h"

#include <enet/enet.h>
#include <enet/protocol.h>
#include <enet/time.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace DariziLogic
{

namespace
{
    bool EnsureEnetInitialized()
    {
        static bool ok = enet_initialize() == 0;
        return ok;
    }

    /// A listening endpoint's peer that is still in the connection handshake.
    bool IsHandshaking(const ENetPeer* p)
    {
        return p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || p->state == ENET_PEER_STATE_CONNECTION_PENDING ||
               p->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
    }

    /// The endpoint in Service() (ENet's intercept callback has no context
    /// of its own; datagrams are only taken in there).
    thread_local const EnetEndpoint* servicingEndpoint = nullptr;
}

void EnetEndpoint::PacketFreed(ENetPacket* packet)
{
    // Counts a packet's bytes off its peer's queue when ENet frees it.
    if (Slot* slot = static_cast<Slot*>(packet->userData))
        slot->queued -= packet->dataLength;
}

EnetEndpoint::Slot* EnetEndpoint::SlotOf(ENetPeer* peer)
{
    const size_t i = size_t(peer - host_->peers);
    return i < slots_.size() ? &slots_[i] : nullptr;
}

void EnetEndpoint::DropHeld(Slot& slot)
{
    for (const auto& h : slot.held)
    {
        slot.queued -= h.first->dataLength;
        enet_packet_destroy(h.first);
    }
    slot.held.clear();
    slot.disconnectLater = false;
}

void EnetEndpoint::Feed(ENetPeer* peer, Slot& slot)
{
    if (slot.held.empty())
        return;
    if (peer->state != ENET_PEER_STATE_CONNECTED || peer->connectID != slot.connectId)
    {
        DropHeld(slot); // ENet drops what it holds for such a peer too
        return;
    }
    // What ENet holds for the peer and has not sent yet (a short list: this
    // keeps it so); it is given more while that is less than the peer's
    // window of data in transit (as ENet works it out), so that the next
    // window is always ready, and fewer than MaxUnsentCommands commands.
    size_t unsentBytes = 0, unsentCommands = 0;
    for (ENetListIterator it = enet_list_begin(&peer->outgoingCommands); it != enet_list_end(&peer->outgoingCommands);
         it = enet_list_next(it))
    {
        unsentBytes += reinterpret_cast<const ENetOutgoingCommand*>(it)->fragmentLength;
        ++unsentCommands;
    }
    const size_t window =
        std::max<size_t>(size_t(peer->packetThrottle) * peer->windowSize / ENET_PEER_PACKET_THROTTLE_SCALE, peer->mtu);
    while (!slot.held.empty())
    {
        ENetPacket* packet = slot.held.front().first;
        if (unsentCommands > 0 && (unsentCommands >= MaxUnsentCommands || unsentBytes + packet->dataLength > window))
            break;
        const u8 channel = slot.held.front().second;
        slot.held.pop_front();
        packet->userData = &slot;
        packet->freeCallback = &EnetEndpoint::PacketFreed;
        if (enet_peer_send(peer, channel, packet) != 0)
        {
            packet->freeCallback = nullptr;
            slot.queued -= packet->dataLength;
            enet_packet_destroy(packet);
            continue;
        }
        unsentBytes += packet->dataLength;
        unsentCommands += 1 + packet->dataLength / peer->mtu; // its fragments
    }
    if (slot.held.empty() && slot.disconnectLater)
    {
        slot.disconnectLater = false;
        enet_peer_disconnect_later(peer, 0);
    }
}

void EnetEndpoint::FeedAll()
{
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].held.empty())
            Feed(&host_->peers[i], slots_[i]);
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
    slots_.assign(host_->peerCount, Slot());
    // Serviced when the socket has data and when ENet has something due
    // (a retransmission, a ping, a time-out), not on a fixed beat: an idle
    // endpoint sleeps.
    notifier_ = new QSocketNotifier(qintptr(host_->socket), QSocketNotifier::Read, this);
    // A server of many peers services at most every MinServiceGapMs: ENet
    // walks every peer's queue on each service, and a service per arriving
    // acknowledgement cost more than the sending. The first datagram after
    // a pause is taken at once; with few peers every one is (a wait there
    // would only outlast ENet's short loopback retransmission time-outs).
    connect(notifier_, &QSocketNotifier::activated, this, [this]() {
        const qint64 since = sinceService_.isValid() ? sinceService_.elapsed() : MinServiceGapMs;
        if (!listening_ || host_->connectedPeers < ManyPeers || since >= MinServiceGapMs)
        {
            ++wakeups_;
            Service();
            return;
        }
        notifier_->setEnabled(false);
        const int soon = int(MinServiceGapMs - since);
        if (!timer_->isActive() || timer_->remainingTime() > soon)
            ArmTimer(soon);
    });
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this]() {
        ++wakeups_;
        Service();
    });
    ArmTimer(0); // the first service sends the connection request
}

void EnetEndpoint::ArmTimer(int ms)
{
    ExcludeStall();
    if (ms < 0)
    {
        timer_->stop();
        dueSet_ = false;
        return;
    }
    timer_->start(ms);
    dueAt_ = enet_time_get() + u32(ms);
    dueSet_ = true;
}

void EnetEndpoint::ExcludeStall()
{
    if (!host_ || !dueSet_)
        return;
    const enet_uint32 now = enet_time_get();
    if (!ENET_TIME_LESS(dueAt_, now))
        return;
    const enet_uint32 late = ENET_TIME_DIFFERENCE(now, dueAt_);
    if (late < StallMs)
        return;
    dueAt_ = now; // counted off once
    // ENet counts a peer lost when a reliable command has waited its
    // time-out since it was sent (or since the first one went
    // unacknowledged), and checks that before it reads the socket: after
    // a stall every peer would be lost, answered or not. The commands
    // count as sent that much later.
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer* p = &host_->peers[i];
        if (p->state == ENET_PEER_STATE_DISCONNECTED || enet_list_empty(&p->sentReliableCommands))
            continue;
        for (ENetListIterator it = enet_list_begin(&p->sentReliableCommands); it != enet_list_end(&p->sentReliableCommands);
             it = enet_list_next(it))
            reinterpret_cast<ENetOutgoingCommand*>(it)->sentTime += late;
        if (p->earliestTimeout != 0)
            p->earliestTimeout += late;
    }
}

int EnetEndpoint::NextServiceMs() const
{
    if (!host_)
        return -1;
    const enet_uint32 now = enet_time_get();
    bool any = false;
    enet_uint32 next = 0;
    auto consider = [&](enet_uint32 due) {
        if (!any || ENET_TIME_LESS(due, next))
            next = due;
        any = true;
    };
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        const ENetPeer* p = &host_->peers[i];
        if (p->state == ENET_PEER_STATE_DISCONNECTED)
            continue;
        // What waits for the window goes out as acknowledgements arrive,
        // which wake the endpoint through its socket.
        if (!enet_list_empty(&p->sentReliableCommands))
            consider(p->nextTimeout);
        // ENet waits twice as long after each try; a connection request
        // goes again every ConnectRetryMs (CapRetransmissions).
        if (p->state == ENET_PEER_STATE_CONNECTING && !enet_list_empty(&p->sentReliableCommands))
        {
            const ENetOutgoingCommand* c = reinterpret_cast<const ENetOutgoingCommand*>(enet_list_begin(&p->sentReliableCommands));
            consider(c->sentTime + std::min<enet_uint32>(c->roundTripTimeout, ConnectRetryMs));
        }
        else if (p->state == ENET_PEER_STATE_CONNECTED)
            consider(p->lastReceiveTime + p->pingInterval);
        if (p->state == ENET_PEER_STATE_ZOMBIE)
            consider(now);
        // Handshakes get their short time-out from the sweep.
        else if (p->state != ENET_PEER_STATE_CONNECTED && listening_ && handshakeMs_ > 0)
            consider(enet_uint32(lastHandshakeSweep_) + HandshakeSweepMs);
    }
    if (!any)
        return -1;
    const int wait = ENET_TIME_LESS(next, now) ? 0 : int(ENET_TIME_DIFFERENCE(next, now));
    // ENet's service time is in whole milliseconds: one more keeps a due
    // timeout from being found a hair early and waited for again.
    return std::min(wait + 1, int(MaxServiceWaitMs));
}

void EnetEndpoint::ScheduleService()
{
    if (!timer_)
        return;
    int wait = NextServiceMs();
    // Data waiting on the socket (its notifier paused) is taken in soon.
    if (notifier_ && !notifier_->isEnabled())
    {
        if (timer_->isActive() && timer_->remainingTime() <= MinServiceGapMs)
            return;
        wait = wait < 0 ? MinServiceGapMs : std::min(wait, MinServiceGapMs);
    }
    ArmTimer(wait);
}

bool EnetEndpoint::Listen(u16 port, size_t maxPeers, QString& errorText, const EnetLimits& limits)
{
    Close();
    if (!EnsureEnetInitialized())
    {
        errorText = "ENet could not be initialized";
        return false;
    }
    if (maxPeers < 1 || maxPeers > MaxEnetPeers)
    {
        errorText = QString("Could not listen on UDP port %1: %2 peers asked for, ENet holds 1 to %3")
                        .arg(port).arg(maxPeers).arg(MaxEnetPeers);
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
    // A server takes the datagrams of many peers between two services
    // (the system may grant less).
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, int(ServerSocketBufferBytes));
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_SNDBUF, int(ServerSocketBufferBytes));
    listening_ = true;
    handshakeMs_ = limits.handshakeMs;
    handshakesPerAddress_ = limits.handshakesPerAddress < 1 ? 1 : limits.handshakesPerAddress;
    handshakes_ = limits.handshakes;
    // Datagrams as large as each client asks for (ENet agrees on the
    // smaller of the two sides' sizes): loopback clients ask for the most.
    SetDatagramBytes(LoopbackDatagramBytes);
    host_->intercept = &EnetEndpoint::InterceptReceived;
    StartServicing();
    return true;
}

_ENetPeer* EnetEndpoint::Connect(const QString& hostName, u16 port, QString& errorText, const QString& localAddress)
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
    ENetAddress local;
    local.port = 0;
    if (!localAddress.isEmpty() && enet_address_set_host_ip(&local, localAddress.toUtf8().constData()) != 0)
    {
        errorText = QString("Not an address to send from: %1").arg(localAddress);
        return nullptr;
    }
    host_ = enet_host_create(localAddress.isEmpty() ? nullptr : &local, 1, NumEnetChannels, 0, 0);
    if (!host_)
    {
        errorText = "Could not create a UDP socket";
        return nullptr;
    }
    host_->maximumPacketSize = MaxEnetPacketBytes;
    host_->maximumWaitingData = EnetLimits().waitingBytesPerPeer;
    listening_ = false;
    // Loopback carries ENet's largest datagrams whole; other paths keep
    // ENet's default, which fits common links without IP fragments.
    if ((ENET_NET_TO_HOST_32(address.host) >> 24) == 127)
        SetDatagramBytes(LoopbackDatagramBytes);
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
    delete notifier_;
    notifier_ = nullptr;
    dueSet_ = false;
    if (host_)
    {
        FeedAll();
        for (Slot& slot : slots_)
            DropHeld(slot);
        enet_host_flush(host_);
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    slots_.clear();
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
    Slot* slot = SlotOf(peer);
    if (slot && slot->disconnectLater)
    {
        enet_packet_destroy(packet);
        return false; // the peer is leaving
    }
    // Reliable messages wait here, in order, while ENet already holds a
    // window's worth for the peer (see MaxUnsentCommands).
    if (slot && reliable && peer->state == ENET_PEER_STATE_CONNECTED)
    {
        if (!slot->held.empty() && slot->connectId != peer->connectID)
            DropHeld(*slot); // of an earlier connection in this slot
        slot->connectId = peer->connectID;
        slot->queued += packet->dataLength;
        slot->held.emplace_back(packet, u8(channel));
        Feed(peer, *slot);
        SendSoon();
        return true;
    }
    if (slot)
    {
        slot->queued += packet->dataLength;
        packet->userData = slot;
        packet->freeCallback = &EnetEndpoint::PacketFreed;
    }
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0)
    {
        if (slot)
        {
            packet->freeCallback = nullptr;
            slot->queued -= packet->dataLength;
        }
        enet_packet_destroy(packet);
        return false;
    }
    SendSoon();
    return true;
}

void EnetEndpoint::SendSoon()
{
    // Sent with the next service, or on the next turn of the event loop
    // when the owner does not flush before.
    if (!servicing_ && timer_ && timer_->remainingTime() != 0)
        ArmTimer(0);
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
    SendSoon();
    return true;
}

void EnetEndpoint::DisconnectPeer(_ENetPeer* peer)
{
    if (host_ && peer)
    {
        // ENet drops what it holds for the peer; so do we.
        if (Slot* slot = SlotOf(peer))
            DropHeld(*slot);
        enet_peer_disconnect(peer, 0);
        SendSoon();
    }
}

void EnetEndpoint::DisconnectPeerLater(_ENetPeer* peer)
{
    if (!host_ || !peer)
        return;
    Slot* slot = SlotOf(peer);
    if (slot && !slot->held.empty() && peer->state == ENET_PEER_STATE_CONNECTED)
        slot->disconnectLater = true; // once the held packets are in ENet
    else
        enet_peer_disconnect_later(peer, 0);
    SendSoon();
}

void EnetEndpoint::ResetPeer(_ENetPeer* peer)
{
    if (host_ && peer)
    {
        if (Slot* slot = SlotOf(peer))
            DropHeld(*slot);
        enet_peer_reset(peer);
    }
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
    return slot < slots_.size() ? slots_[slot].queued : 0;
}

void EnetEndpoint::Flush()
{
    if (host_ && !servicing_)
    {
        FeedAll();
        enet_host_flush(host_);
        ScheduleService();
    }
}

void EnetEndpoint::SetDatagramBytes(u32 bytes)
{
    // A peer asks for (and agrees to) its own size, set when the host was
    // made; a reset peer takes the host's.
    host_->mtu = bytes;
    for (size_t i = 0; i < host_->peerCount; ++i)
        host_->peers[i].mtu = bytes;
}

u32 EnetEndpoint::DatagramBytes(_ENetPeer* peer) const
{
    return peer ? peer->mtu : 0;
}

int EnetEndpoint::InterceptReceived(_ENetHost* host, _ENetEvent*)
{
    const EnetEndpoint* e = servicingEndpoint;
    // 1: ENet forgets the datagram; 0: it takes it in as usual.
    return e && e->host_ == host && !e->AdmitsReceived() ? 1 : 0;
}

bool EnetEndpoint::AdmitsReceived() const
{
    // Only connection requests come without a peer id of ours; whatever
    // else does, ENet drops itself.
    if (host_->receivedDataLength < sizeof(enet_uint16))
        return true;
    enet_uint16 peerId = 0;
    memcpy(&peerId, host_->receivedData, sizeof(peerId));
    peerId = ENET_NET_TO_HOST_16(peerId) & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return true;
    // Unanswered, the request holds nothing here; its peer sends it again
    // and gets in once one of its address's handshakes has finished. A
    // request accepted and dropped at the next sweep instead left the
    // client believing it was connected, and its login timed out.
    const enet_uint32 from = host_->receivedAddress.host;
    size_t handshaking = 0;
    for (size_t i = 0; i < host_->peerCount; ++i)
        if (IsHandshaking(&host_->peers[i]) && host_->peers[i].address.host == from)
            ++handshaking;
    if (handshaking >= handshakesPerAddress_)
        return false;
    return !admitConnection || admitConnection(from, handshaking);
}

void EnetEndpoint::SweepHandshakes()
{
    if (!host_ || !listening_ || handshakeMs_ == 0)
        return;
    const qint64 now = qint64(enet_time_get());
    if (now - lastHandshakeSweep_ < HandshakeSweepMs && now >= lastHandshakeSweep_)
        return;
    lastHandshakeSweep_ = now;
    std::unordered_map<enet_uint32, size_t> perAddress;
    size_t all = 0;
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer* p = &host_->peers[i];
        const bool handshaking = IsHandshaking(p);
        if (handshaking && (++perAddress[p->address.host] > handshakesPerAddress_ || (handshakes_ > 0 && ++all > handshakes_)))
        {
            enet_peer_reset(p);
            continue;
        }
        // Connected peers get their own timeout from the owner
        // (SetPeerTimeout); until then the handshake's short one holds.
        if (handshaking && p->timeoutMaximum != handshakeMs_)
            enet_peer_timeout(p, 0, handshakeMs_, handshakeMs_);
    }
}

void EnetEndpoint::CapRetransmissions()
{
    // ENet doubles a reliable command's retransmission timeout each time it
    // goes unacknowledged, without a ceiling, and counts a peer as lost only
    // while nothing at all is acknowledged: a peer that acknowledges its
    // pings but lost the same fragment (or its acknowledgement) a few times
    // running got it again only after minutes, and its ordered channel and
    // window waited for it meanwhile. That is what left clients with part of
    // their scene when a hundred caught up at once and the server's or the
    // clients' socket buffers overflowed. With a ceiling the command is
    // retried at least every MaxRetransmitMs while the peer lives; a peer
    // that acknowledges nothing still goes after its own timeout.
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer* p = &host_->peers[i];
        if (p->state == ENET_PEER_STATE_DISCONNECTED || enet_list_empty(&p->sentReliableCommands))
            continue;
        // A connection request goes again soon: a busy server leaves it
        // unanswered until it has room.
        const enet_uint32 most = p->state == ENET_PEER_STATE_CONNECTING ? ConnectRetryMs : MaxRetransmitMs;
        enet_uint32 next = 0;
        bool any = false;
        for (ENetListIterator it = enet_list_begin(&p->sentReliableCommands); it != enet_list_end(&p->sentReliableCommands);
             it = enet_list_next(it))
        {
            ENetOutgoingCommand* c = reinterpret_cast<ENetOutgoingCommand*>(it);
            if (c->roundTripTimeout > most)
                c->roundTripTimeout = most;
            const enet_uint32 due = c->sentTime + c->roundTripTimeout;
            if (!any || ENET_TIME_LESS(due, next))
                next = due;
            any = true;
        }
        if (any && ENET_TIME_LESS(next, p->nextTimeout))
            p->nextTimeout = next;
    }
}

void EnetEndpoint::Service()
{
    if (!host_ || servicing_)
        return;
    servicing_ = true;
    const EnetEndpoint* outer = servicingEndpoint;
    servicingEndpoint = this;
    sinceService_.start();
    ExcludeStall();
    dueSet_ = false; // what was due is done now; the end arms the next
    SweepHandshakes();
    CapRetransmissions();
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
            if (Slot* slot = SlotOf(event.peer))
                DropHeld(*slot);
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
    {
        // What the acknowledgements just taken in made room for.
        FeedAll();
        enet_host_flush(host_);
    }
    servicingEndpoint = outer;
    servicing_ = false;
    if (notifier_)
        notifier_->setEnabled(true);
    ScheduleService();
}

}
