// Shared types of the WebSocket gateway.
#pragma once

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace WebSocket
{
    class Server;
    class UserConnection;

    /// The library's socket connection that also counts the bytes it is
    /// writing: the library's own figure (get_buffered_amount) leaves out
    /// the batch handed to the socket, which for a slow reader is most of
    /// what waits.
    template <typename TransportConfig>
    class CountingSocketConnection : public websocketpp::transport::asio::connection<TransportConfig>
    {
        typedef websocketpp::transport::asio::connection<TransportConfig> Base;

    public:
        CountingSocketConnection(bool isServer, const websocketpp::lib::shared_ptr<typename Base::alog_type>& alog,
                                 const websocketpp::lib::shared_ptr<typename Base::elog_type>& elog)
            : Base(isServer, alog, elog)
        {
        }

        /// Bytes handed to the socket whose write has not completed (any thread).
        size_t WritingBytes() const { return writing_.load(); }

        void async_write(const char* buf, size_t len, websocketpp::transport::write_handler handler)
        {
            Base::async_write(buf, len, Counted(len, handler));
        }
        void async_write(const std::vector<websocketpp::transport::buffer>& bufs, websocketpp::transport::write_handler handler)
        {
            size_t len = 0;
            for (const websocketpp::transport::buffer& b : bufs)
                len += b.len;
            Base::async_write(bufs, Counted(len, handler));
        }

    private:
        // The library keeps the connection alive until its write handler
        // has run, so the handler may count on this.
        websocketpp::transport::write_handler Counted(size_t len, websocketpp::transport::write_handler handler)
        {
            writing_ += len;
            return [this, len, handler](const websocketpp::lib::error_code& ec) {
                writing_ -= len;
                if (handler)
                    handler(ec);
            };
        }

        std::atomic<size_t> writing_{0};
    };

    template <typename TransportConfig>
    class CountingSocketEndpoint : public websocketpp::transport::asio::endpoint<TransportConfig>
    {
    public:
        typedef CountingSocketConnection<TransportConfig> transport_con_type;
    };

    /// The library's plain (no TLS) server configuration on counting sockets.
    struct ServerConfig : public websocketpp::config::asio
    {
        typedef ServerConfig type;
        typedef websocketpp::config::asio base;
        typedef CountingSocketEndpoint<base::transport_config> transport_type;
    };

    typedef websocketpp::server<ServerConfig> ServerEndpoint;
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
