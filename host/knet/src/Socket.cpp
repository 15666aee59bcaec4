/*
 * Turns transport layers and IPv4 end points into text, and compares end points by port and all
 * four address bytes. ip[0] is the first number of the dotted form.
 */
#include "kNet/Socket.h"

namespace kNet
{
std::string SocketTransportLayerToString(SocketTransportLayer layer)
{
    switch (layer)
    {
    case SocketOverUDP: return "UDP";
    case SocketOverTCP: return "TCP";
    default: return "Invalid";
    }
}

EndPoint EndPoint::FromIPv4(u8 a, u8 b, u8 c, u8 d, u16 port)
{
    EndPoint e;
    e.ip[0] = a;
    e.ip[1] = b;
    e.ip[2] = c;
    e.ip[3] = d;
    e.port = port;
    return e;
}

std::string EndPoint::IPToString() const
{
    // std::to_string has no character overload, so a byte of 10 prints as "10".
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

std::string EndPoint::ToString() const
{
    return IPToString() + ":" + std::to_string(port);
}

bool EndPoint::operator==(const EndPoint& other) const
{
    return port == other.port && ip[0] == other.ip[0] && ip[1] == other.ip[1] && ip[2] == other.ip[2] &&
           ip[3] == other.ip[3];
}
}
