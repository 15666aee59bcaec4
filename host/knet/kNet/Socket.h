// The transport under a message connection, as far as callers look at it:
// its transport layer, open state and end points. The network layer fills it
// in; tests set it directly.
#pragma once

#include "Types.h"

#include <string>

namespace kNet
{
enum SocketTransportLayer
{
    InvalidTransportLayer = 0,
    SocketOverUDP,
    SocketOverTCP
};

/// "UDP", "TCP" or "Invalid".
std::string SocketTransportLayerToString(SocketTransportLayer layer);

/// An IPv4 address (four bytes, most significant first as written) and a port.
struct EndPoint
{
    u8 ip[4] = {0, 0, 0, 0};
    u16 port = 0;

    static EndPoint FromIPv4(u8 a, u8 b, u8 c, u8 d, u16 port);
    /// "a.b.c.d:port"
    std::string ToString() const;
    /// "a.b.c.d"
    std::string IPToString() const;
    bool operator==(const EndPoint& other) const;
    bool operator!=(const EndPoint& other) const { return !(*this == other); }
};

class Socket
{
public:
    Socket() = default;
    virtual ~Socket() = default;

    SocketTransportLayer TransportLayer() const { return transport_; }
    bool Connected() const { return connected_; }
    bool IsReadOpen() const { return readOpen_; }
    bool IsWriteOpen() const { return writeOpen_; }
    EndPoint RemoteEndPoint() const { return remote_; }
    EndPoint LocalEndPoint() const { return local_; }

    void SetTransportLayer(SocketTransportLayer layer) { transport_ = layer; }
    void SetConnected(bool connected) { connected_ = connected; }
    void SetReadOpen(bool open) { readOpen_ = open; }
    void SetWriteOpen(bool open) { writeOpen_ = open; }
    void SetRemoteEndPoint(const EndPoint& e) { remote_ = e; }
    void SetLocalEndPoint(const EndPoint& e) { local_ = e; }

private:
    SocketTransportLayer transport_ = InvalidTransportLayer;
    bool connected_ = false;
    bool readOpen_ = false;
    bool writeOpen_ = false;
    EndPoint remote_;
    EndPoint local_;
};
}
