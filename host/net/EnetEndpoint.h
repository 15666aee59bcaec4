// One ENet host (a listening server or a connecting client), serviced on the
// main thread when its socket has data, when ENet has something due (a
// retransmission, a ping, a time-out) and from the owner's frame; an idle
// endpoint sleeps. A service takes in everything waiting at once.
#pragma once

#include "CoreTypes.h"

#include <QObject>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

struct _ENetEvent;
struct _ENetHost;
struct _ENetPacket;
struct _ENetPeer;
class QSocketNotifier;
class QTimer;

namespace DariziLogic
{

/// Channels of the native transport. Reliable messages go on channel 0 when
/// they must keep their order and on channel 1 otherwise; unreliable ones go
/// on channel 2, sequenced when in order and unsequenced when not.
enum EnetChannel
{
    ChannelReliableOrdered = 0,
    ChannelReliable = 1,
    ChannelUnreliable = 2,
    NumEnetChannels = 3
};

/// Largest message (id + body) that the transport sends or accepts.
static const size_t MaxNativeMessageBytes = 1024 * 1024;
/// What ENet itself accepts: messages up to this size that are too large for
/// the host are dropped by the host with a warning; larger ones ENet refuses.
/// A peer announcing a packet makes ENet reserve its whole size, so this
/// also bounds what one unfinished packet holds.
static const size_t MaxEnetPacketBytes = 2 * MaxNativeMessageBytes;

/// The most peers one ENet endpoint can hold (its peer ids have 12 bits).
static const size_t MaxEnetPeers = 4095;

/// ENet's own limits of a listening endpoint, set explicitly.
struct EnetLimits
{
    /// Peers from one address, in any state (ENet's duplicatePeers).
    size_t peersPerAddress = 256;
    /// Peers from one address still in the connection handshake: a
    /// connection request from an address that has this many is not
    /// answered (it holds nothing; the peer sends it again and gets in once
    /// one of them has finished), so half-open handshakes from one socket
    /// hold no more than this many slots.
    size_t handshakesPerAddress = 64;
    /// Peers still in the handshake from all addresses at once (0: no
    /// bound); those past it are dropped, so that a flood of half-open
    /// handshakes from many addresses leaves the rest of the table free.
    size_t handshakes = 0;
    /// Data one peer may hold in packets not yet delivered whole (ENet's
    /// maximumWaitingData); one more packet may start past it.
    size_t waitingBytesPerPeer = 4 * 1024 * 1024;
    /// A peer that has not finished the connection handshake by then is
    /// dropped (ENet would keep it for up to 30 s).
    u32 handshakeMs = 5000;
};

class EnetEndpoint : public QObject
{
    Q_OBJECT
public:
    explicit EnetEndpoint(QObject* parent = nullptr);
    ~EnetEndpoint() override;

    /// Listens on 127.0.0.1/any address at port (0 picks a free port).
    /// Returns false, with errorText set, when the port cannot be bound.
    bool Listen(u16 port, size_t maxPeers, QString& errorText, const EnetLimits& limits = EnetLimits());
    /// Starts connecting to host:port; the outcome arrives through the
    /// callbacks. Returns the peer, or null when the name does not resolve.
    /// localAddress: the address to send from ("127.0.0.5" for a test's
    /// peer of another loopback address); empty: any.
    _ENetPeer* Connect(const QString& host, u16 port, QString& errorText, const QString& localAddress = QString());
    /// Destroys the ENet host at once; peers are not told.
    void Close();
    bool IsOpen() const { return host_ != nullptr; }
    /// The bound port (useful after Listen(0)).
    u16 LocalPort() const;

    /// Queues one message [u16 id][body]; false when it cannot be queued.
    bool Send(_ENetPeer* peer, u32 messageId, const char* data, size_t numBytes, bool reliable, bool inOrder);
    /// Sends a raw datagram payload as-is (tests use it for hostile bodies).
    bool SendRaw(_ENetPeer* peer, const QByteArray& bytes, int channel, bool reliable);
    /// Gracefully disconnects a peer; its disconnect callback follows.
    void DisconnectPeer(_ENetPeer* peer);
    /// Disconnects a peer once everything queued for it has been sent and
    /// acknowledged (ENet's disconnect later); nothing more is queued for it.
    void DisconnectPeerLater(_ENetPeer* peer);
    /// Drops a peer at once without a callback.
    void ResetPeer(_ENetPeer* peer);
    /// Timeout in milliseconds after which an unanswered peer counts as lost.
    void SetPeerTimeout(_ENetPeer* peer, u32 timeoutMs);
    /// How ENet paces what it sends the peer by the round trips it measures:
    /// its baseline round trip is taken every PeerThrottleIntervalMs (see
    /// EnetEndpoint.cpp).
    void SetPeerThrottle(_ENetPeer* peer);
    static constexpr u32 PeerThrottleIntervalMs = 500;
    /// Round-trip time in milliseconds.
    u32 RoundTripTime(_ENetPeer* peer) const;
    /// Remote address bytes and port.
    void RemoteAddress(_ENetPeer* peer, u8 ip[4], u16& port) const;
    /// This side's address toward the peer and the bound port: a socket
    /// bound to every interface gives the address the system sends to the
    /// peer from. Zeros while the socket is not bound yet.
    void LocalAddress(_ENetPeer* peer, u8 ip[4], u16& port) const;
    /// Bytes ENet holds in incoming packets not yet delivered, over all peers.
    size_t WaitingBytes() const;
    /// Bytes of messages queued for the peer through Send that the peer has
    /// not taken yet (not yet sent, or reliable and not yet acknowledged).
    size_t QueuedBytes(_ENetPeer* peer) const;
    /// Commands ENet holds for one peer and has not sent yet, at most, as
    /// far as reliable messages make them (the rest wait here, in order,
    /// and go to ENet as the peer takes what it was sent): ENet walks the
    /// whole list of a peer's unsent commands each time it fills a datagram
    /// for it, so a long list (a scene's fragments, the news of 200 users
    /// joining) cost more than all the sending.
    static constexpr size_t MaxUnsentCommands = 32;

    /// Runs ENet until no event is waiting; sends what is queued.
    void Service();
    /// Sends what is queued without taking in what arrived.
    void Flush();
    /// Times the endpoint woke up by itself (its socket had data or
    /// something of ENet's was due), for tests and statistics.
    quint64 Wakeups() const { return wakeups_; }
    /// Milliseconds until ENet next has something due, at most
    /// MaxServiceWaitMs; -1 when nothing is (no peers).
    int NextServiceMs() const;
    static constexpr u32 MaxServiceWaitMs = 1000;

    /// Asked before a listening endpoint answers a connection request from
    /// an address (IPv4, network byte order) that has `handshaking` peers in
    /// the handshake, fewer than its limit: false leaves the request
    /// unanswered for now, as past the limit (the owner's own count of
    /// connections from there that have yet to log in, say).
    std::function<bool(u32 address, size_t handshaking)> admitConnection;
    /// Largest datagram ENet sends the peer (agreed in the handshake).
    u32 DatagramBytes(_ENetPeer* peer) const;
    /// Datagrams toward a server on this machine (127.0.0.0/8): loopback
    /// carries ENet's largest whole, so a scene goes in a third as many.
    static constexpr u32 LoopbackDatagramBytes = 4096;
    /// How often a connection request is sent again while unanswered (a
    /// server busy with others answers it once it has room).
    static constexpr u32 ConnectRetryMs = 250;

    std::function<void(_ENetPeer*)> onConnected;
    std::function<void(_ENetPeer*)> onDisconnected;
    /// A packet arrived; the callback must not keep the pointer.
    std::function<void(_ENetPeer*, int channel, const u8* data, size_t numBytes)> onPacket;

private:
    _ENetHost* host_ = nullptr;
    QTimer* timer_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    quint64 wakeups_ = 0;
    /// Per peer slot: what was queued through Send. Sized with the host and
    /// kept until it is destroyed, since ENet frees the packets (and counts
    /// them off here) when it resets its peers.
    struct Slot
    {
        /// Bytes queued through Send and not yet freed: held here or in ENet.
        size_t queued = 0;
        /// Reliable packets not yet handed to ENet, in order, with their channel.
        std::deque<std::pair<_ENetPacket*, u8>> held;
        /// The connection they are for (ENet's connect id of the peer).
        u32 connectId = 0;
        /// DisconnectPeerLater was asked while packets were held.
        bool disconnectLater = false;
    };
    std::vector<Slot> slots_;
    Slot* SlotOf(_ENetPeer* peer);
    /// Hands the peer's held packets to ENet while its window has room.
    void Feed(_ENetPeer* peer, Slot& slot);
    void FeedAll();
    /// Drops the slot's held packets (the peer is gone or reset).
    static void DropHeld(Slot& slot);
    static void PacketFreed(_ENetPacket* packet);
    bool servicing_ = false;
    bool listening_ = false;
    u32 handshakeMs_ = 0;
    size_t handshakesPerAddress_ = 64;
    size_t handshakes_ = 0;
    qint64 lastHandshakeSweep_ = 0;
    void StartServicing();
    /// Arms the timer for what ENet has due next.
    void ScheduleService();
    /// Starts the service timer (or stops it, ms < 0) and notes when it
    /// is due.
    void ArmTimer(int ms);
    /// When the service timer is overdue, the endpoint was not listening
    /// (its thread held: a busy machine, a long task on the event loop)
    /// since it was due: that time is taken off its peers' time-outs, so
    /// that a peer whose answer waits in the socket, or that was held
    /// alike (a client in the serving process), is not counted lost. A
    /// peer that does not answer still goes after its time-out of time
    /// listened.
    void ExcludeStall();
    /// ENet time at which the service timer is due, while dueSet_.
    u32 dueAt_ = 0;
    bool dueSet_ = false;
    /// Shorter lateness is a timer's ordinary jitter and not counted off.
    static constexpr u32 StallMs = 10;
    /// Arms the timer to send what was just queued.
    void SendSoon();
    static constexpr int HandshakeSweepMs = 50;
    static constexpr int MinServiceGapMs = 2;
    static constexpr size_t ManyPeers = 16;
    QElapsedTimer sinceService_;
    /// Socket buffers of a listening endpoint.
    static constexpr size_t ServerSocketBufferBytes = 4 * 1024 * 1024;
    /// Gives peers in the handshake the short handshake timeout.
    void SweepHandshakes();
    /// Whether the datagram just received may be taken in: a connection
    /// request is held back while its address has its handshakes (or the
    /// owner says no).
    bool AdmitsReceived() const;
    static int InterceptReceived(_ENetHost* host, _ENetEvent* event);
    /// The largest datagram this host asks for or agrees to.
    void SetDatagramBytes(u32 bytes);
    /// Keeps ENet's retransmission timeouts at or under MaxRetransmitMs.
    void CapRetransmissions();
public:
    /// The longest a reliable command waits for its acknowledgement before
    /// it is sent again (ENet would double the wait without end).
    static constexpr u32 MaxRetransmitMs = 1000;
};

}
