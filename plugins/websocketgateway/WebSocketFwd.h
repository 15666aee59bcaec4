// Shared types of the WebSocket gateway.
#pragma once

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <QString>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

namespace WebSocket
{
    class Server;
    class UserConnection;

    /// The library's socket connection that also counts the bytes that wait
    /// to be written: those of messages handed over for the network thread
    /// (AddWaiting) until the socket has written them. The library's own
    /// figure (get_buffered_amount) leaves out the batch handed to the
    /// socket, which for a slow reader is most of what waits, and may not be
    /// read off the network thread.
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

        /// Bytes handed over that the socket has not written yet, counted
        /// up as they are handed over (any thread) and down as they are
        /// written; shared, so that it can be read without the connection.
        typedef std::shared_ptr<std::atomic<long long>> Counter;
        const Counter& WaitingCounter() const { return waiting_; }
        static size_t WaitingBytes(const Counter& counter)
        {
            const long long n = counter ? counter->load() : 0;
            return n > 0 ? size_t(n) : 0;
        }

        void async_write(const char* buf, size_t len, websocketpp::transport::write_handler handler)
        {
            Base::async_write(buf, len, Counted(len, std::move(handler)));
        }
        void async_write(const std::vector<websocketpp::transport::buffer>& bufs, websocketpp::transport::write_handler handler)
        {
            size_t len = 0;
            for (const websocketpp::transport::buffer& b : bufs)
                len += b.len;
            Base::async_write(bufs, Counted(len, std::move(handler)));
        }

    private:
        // The library writes one batch at a time on a connection (its
        // transport keeps one buffer list) and keeps the connection alive
        // until the write's handler has run, so the handler may count on
        // this and the batch's figures wait here: nothing is allocated per
        // write. The library's own frames (close, pong) are written too
        // without being handed over: the count may go below zero by them,
        // which reads as nothing.
        websocketpp::transport::write_handler Counted(size_t len, websocketpp::transport::write_handler handler)
        {
            writing_ = len;
            written_ = std::move(handler);
            return [this](const websocketpp::lib::error_code& ec) {
                *waiting_ -= (long long)writing_;
                writing_ = 0;
                websocketpp::transport::write_handler done = std::move(written_);
                written_ = nullptr;
                if (done)
                    done(ec);
            };
        }

        size_t writing_ = 0;
        websocketpp::transport::write_handler written_;
        Counter waiting_ = std::make_shared<std::atomic<long long>>(0);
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

    /// What crosses from the network thread to the main thread; held by
    /// value in the queue (no allocation of its own).
    struct SocketEvent
    {
        enum Type { Connected = 1, Disconnected = 2, Data = 3 };

        SocketEvent(const ConnectionPtr& c, int t) : connection(c), type(t) {}

        ConnectionPtr connection;
        std::string data; ///< whole payload, id bytes included (moved out of the library's message); Data only
        QString address;  ///< the peer's address, read on the network thread; Connected only
        size_t cost = 0;  ///< what the event holds of the queue bounds, its own size included; Data only
        int type;
    };
    typedef std::vector<SocketEvent> SocketEventList;

    /// A binary message of the payload with its frame header made: the
    /// network thread hands it to the connection as it stands (a server's
    /// frames are not masked, and nothing is compressed).
    inline MessagePtr PreparedBinaryMessage(std::string payload)
    {
        typedef ServerConfig::message_type Message;
        const auto op = websocketpp::frame::opcode::binary;
        MessagePtr message = std::make_shared<Message>(Message::con_msg_man_ptr(), op, 0);
        message->set_header(websocketpp::frame::prepare_header(websocketpp::frame::basic_header(op, payload.size(), true, false),
                                                               websocketpp::frame::extended_header(payload.size())));
        message->get_raw_payload() = std::move(payload);
        message->set_prepared(true);
        return message;
    }
    /// Bytes the socket writes for a prepared message.
    inline long long WireBytes(const MessagePtr& message)
    {
        return (long long)(message->get_header().size() + message->get_payload().size());
    }

    typedef boost::shared_ptr<UserConnection> UserConnectionPtr;

    /// A lock for a few instructions at a time between the network thread
    /// and the main thread: it spins a little before it sleeps, since a
    /// sleep and a wake-up for each time the other thread holds it would
    /// cost both threads more than the work it guards.
    class BriefLock
    {
    public:
        BriefLock()
        {
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init(&attributes);
            pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
            pthread_mutex_init(&mutex_, &attributes);
            pthread_mutexattr_destroy(&attributes);
        }
        ~BriefLock() { pthread_mutex_destroy(&mutex_); }
        BriefLock(const BriefLock&) = delete;
        BriefLock& operator=(const BriefLock&) = delete;
        void lock() { pthread_mutex_lock(&mutex_); }
        bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
        void unlock() { pthread_mutex_unlock(&mutex_); }

    private:
        pthread_mutex_t mutex_;
    };

    /// Runs `work` on the network thread of the connection's endpoint: every
    /// operation on a connection (send, close) goes there, so none starts
    /// on a socket another thread is closing. The task holds the connection
    /// alive, and lets it go there; one still queued when the endpoint stops
    /// goes with it.
    template <typename Work>
    void OnNetworkThread(const ConnectionPtr& connection, Work work)
    {
        if (!connection)
            return;
        boost::asio::post(connection->get_raw_socket().get_executor(),
                         [connection, work = std::move(work)]() mutable { work(connection); });
    }

    /// Lets go of a reference to a connection on the network thread, so
    /// that a connection (and its socket) is never destroyed on another
    /// thread while the network thread may still be working on it.
    inline void ReleaseOnNetworkThread(ConnectionPtr& connection)
    {
        OnNetworkThread(connection, [](const ConnectionPtr&) {});
        connection.reset();
    }

    /// Asks the connection to close with a code and reason, on the network
    /// thread; a connection that is closing already is left as it is.
    inline void CloseOnNetworkThread(const ConnectionPtr& connection, websocketpp::close::status::value code,
                                     const std::string& reason)
    {
        OnNetworkThread(connection, [code, reason](const ConnectionPtr& c) {
            websocketpp::lib::error_code ec;
            if (c->get_state() == websocketpp::session::state::open)
                c->close(code, reason, ec);
        });
    }
    typedef std::vector<UserConnectionPtr> UserConnectionList;

    /// Id of the host's login message.
    const unsigned short LoginMessageId = 100;

    /// Largest WebSocket message a peer may send; the library's default
    /// (32 MB) would let one peer make the server allocate without bound.
    const size_t MaxMessageSize = 1024 * 1024;
}

typedef boost::shared_ptr<WebSocket::Server> WebSocketServerPtr;
