// A connection that carries kNet messages: the interface plug-ins send on and
// read statistics from. The network layer implements SendMessage (e.g. over
// ENet); the statistics are plain values that the implementation keeps
// current and tests set directly.
#pragma once

#include "Types.h"
#include "DataSerializer.h"
#include "Socket.h"

#include <cstdio>
#include <string>
#include <type_traits>

namespace kNet
{
enum ConnectionState
{
    ConnectionPending = 0, ///< Handshake under way.
    ConnectionOK,          ///< Both directions open.
    ConnectionDisconnecting, ///< We closed our end; reading still possible.
    ConnectionPeerClosed,  ///< The peer closed its end; writing still possible.
    ConnectionClosed       ///< Nothing more passes.
};

/// "ConnectionPending", "ConnectionOK", "ConnectionDisconnecting",
/// "ConnectionPeerClosed", "ConnectionClosed", or "(Invalid ConnectionState)".
std::string ConnectionStateToString(ConnectionState state);

/// The statistics a connection reports.
struct ConnectionStatistics
{
    float roundTripTime = 0.f;   ///< Milliseconds.
    float lastHeardTime = 0.f;   ///< Milliseconds since the peer was last heard.
    size_t numInboundMessagesPending = 0;
    size_t numOutboundMessagesPending = 0;
    size_t outboundAcceptQueueSize = 0;
    float packetsInPerSec = 0.f;
    float packetsOutPerSec = 0.f;
    float msgsInPerSec = 0.f;
    float msgsOutPerSec = 0.f;
    float bytesInPerSec = 0.f;
    float bytesOutPerSec = 0.f;
    u64 bytesInTotal = 0;
    u64 bytesOutTotal = 0;
};

namespace detail
{
template <typename T, typename = void> struct HasName : std::false_type {};
template <typename T> struct HasName<T, std::void_t<decltype(T::Name())>> : std::true_type {};
}

class MessageConnection
{
public:
    static const u32 DefaultPriority = 100;

    MessageConnection() = default;
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;
    virtual ~MessageConnection();

    /// Queues one message: its id, delivery flags and body. contentID 0 means
    /// no content id. debugLabel names the message in profiling and logs.
    virtual void SendMessage(message_id_t id, bool reliable, bool inOrder, u32 priority, u32 contentID,
                             const char* data, size_t numBytes, const std::string& debugLabel = std::string()) = 0;

    /// Sends a message structure: T gives Size(), SerializeTo(DataSerializer&)
    /// const, the message id `messageID` and the members `reliable`,
    /// `inOrder` and `priority` (which are not serialised); an optional
    /// static Name() names it in the label "Name (id)". The body is exactly
    /// what SerializeTo wrote.
    ///
    /// A structure that cannot be serialised (a value its format cannot hold)
    /// or whose body is larger than MaxMessageBodyBytes() is not sent: the
    /// error goes to ReportError and the result is false. True once handed to
    /// SendMessage.
    template <typename T> bool SendStruct(const T& data, u32 contentID = 0)
    {
        const std::string label = DebugLabel<T>(message_id_t(data.messageID));
        DataSerializer body(data.Size());
        try
        {
            data.SerializeTo(body);
        }
        catch (const std::exception& e)
        {
            ReportError("Could not send " + label + ": " + e.what());
            return false;
        }
        const size_t limit = MaxMessageBodyBytes();
        if (limit && body.BytesFilled() > limit)
        {
            ReportError("Could not send " + label + ": its body of " + std::to_string(body.BytesFilled()) +
                        " bytes is over the limit of " + std::to_string(limit) + " bytes");
            return false;
        }
        SendMessage(message_id_t(data.messageID), data.reliable, data.inOrder, u32(data.priority), contentID,
                    body.GetData(), body.BytesFilled(), label);
        return true;
    }

    /// Largest message body the connection's transport carries; 0: no limit.
    virtual size_t MaxMessageBodyBytes() const { return 0; }
    /// Where the errors of sending go (see SetErrorHandler).
    static void ReportError(const std::string& text);
    /// The host sends them to its log; by default they go to standard error.
    typedef void (*ErrorHandler)(const std::string& text);
    static void SetErrorHandler(ErrorHandler handler);

    /// "%s (%u)": the structure's Name() (or "Message") and the id.
    template <typename T> static std::string DebugLabel(message_id_t id)
    {
        const char* name = "Message";
        if constexpr (detail::HasName<T>::value)
            name = T::Name();
        char text[256];
        std::snprintf(text, sizeof(text), "%s (%u)", name, unsigned(id));
        return text;
    }

    // State
    virtual ConnectionState GetConnectionState() const { return state_; }
    /// True in ConnectionOK and ConnectionDisconnecting.
    virtual bool IsReadOpen() const;
    /// True in ConnectionOK and ConnectionPeerClosed.
    virtual bool IsWriteOpen() const;
    /// The transport, or null.
    virtual Socket* GetSocket() const { return socket_; }
    void SetConnectionState(ConnectionState state) { state_ = state; }
    /// Not owned.
    void SetSocket(Socket* socket) { socket_ = socket; }

    // Statistics
    float RoundTripTime() const { return stats_.roundTripTime; }
    float LastHeardTime() const { return stats_.lastHeardTime; }
    size_t NumInboundMessagesPending() const { return stats_.numInboundMessagesPending; }
    size_t NumOutboundMessagesPending() const { return stats_.numOutboundMessagesPending; }
    size_t OutboundAcceptQueueSize() const { return stats_.outboundAcceptQueueSize; }
    float PacketsInPerSec() const { return stats_.packetsInPerSec; }
    float PacketsOutPerSec() const { return stats_.packetsOutPerSec; }
    float MsgsInPerSec() const { return stats_.msgsInPerSec; }
    float MsgsOutPerSec() const { return stats_.msgsOutPerSec; }
    float BytesInPerSec() const { return stats_.bytesInPerSec; }
    float BytesOutPerSec() const { return stats_.bytesOutPerSec; }
    u64 BytesInTotal() const { return stats_.bytesInTotal; }
    u64 BytesOutTotal() const { return stats_.bytesOutTotal; }
    /// The implementation (or a test) updates the values here.
    ConnectionStatistics& Statistics() { return stats_; }
    const ConnectionStatistics& Statistics() const { return stats_; }

private:
    ConnectionState state_ = ConnectionPending;
    Socket* socket_ = nullptr;
    ConnectionStatistics stats_;
};

/// The statistics a reliable-UDP connection adds.
struct UDPConnectionStatistics
{
    float retransmissionTimeout = 0.f; ///< Milliseconds.
    float datagramSendRate = 0.f;      ///< Datagrams per second.
    u64 packetLossCount = 0;
    float packetLossRate = 0.f;        ///< 0..1
    float smoothedRtt = 0.f;           ///< Milliseconds.
    float rttVariation = 0.f;          ///< Milliseconds.
    size_t numReceivedUnackedDatagrams = 0;
    size_t numOutboundUnackedDatagrams = 0;
};

class UDPMessageConnection : public MessageConnection
{
public:
    float RetransmissionTimeout() const { return udpStats_.retransmissionTimeout; }
    float DatagramSendRate() const { return udpStats_.datagramSendRate; }
    u64 PacketLossCount() const { return udpStats_.packetLossCount; }
    float PacketLossRate() const { return udpStats_.packetLossRate; }
    float SmoothedRtt() const { return udpStats_.smoothedRtt; }
    float RttVariation() const { return udpStats_.rttVariation; }
    size_t NumReceivedUnackedDatagrams() const { return udpStats_.numReceivedUnackedDatagrams; }
    size_t NumOutboundUnackedDatagrams() const { return udpStats_.numOutboundUnackedDatagrams; }
    UDPConnectionStatistics& UdpStatistics() { return udpStats_; }
    const UDPConnectionStatistics& UdpStatistics() const { return udpStats_; }

private:
    UDPConnectionStatistics udpStats_;
};
}
