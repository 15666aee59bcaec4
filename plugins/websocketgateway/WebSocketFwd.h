// Shared types of the WebSocket gateway.
#pragma once

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <vector>

namespace WebSocket
{
    class Server;
    class UserConnection;

    typedef websocketpp::server<websocketpp::config::asio> ServerEndpoint;
    typedef std::shared_ptr<ServerEndpoint> ServerEndpointPtr;
    typedef ServerEndpoint::connection_type Connection;
    typedef ServerEndpoint::connection_ptr ConnectionPtr;       // std::shared_ptr
    typedef std::weak_ptr<Connection> ConnectionWeakPtr;
    typedef ServerEndpoint::message_ptr MessagePtr;

    typedef boost::shared_ptr<UserConnection> UserConnectionPtr;
    typedef std::vector<UserConnectionPtr> UserConnectionList;

    /// Id of the host's login message.
    const unsigned short LoginMessageId = 100;

    /// Largest WebSocket message a peer may send; the library's default
    /// (32 MB) would let one peer make the server allocate without bound.
    const size_t MaxMessageSize = 1024 * 1024;
}

typedef boost::shared_ptr<WebSocket::Server> WebSocketServerPtr;
