// The gateway's WebSocket server: a network thread runs the endpoint, the
// host's main thread handles its events once a frame.
#pragma once

#include "WebSocketFwd.h"
#include "KnetTypes.h"
#include "RepeatedWarningLimiter.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <boost/enable_shared_from_this.hpp>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>

class Framework;
class QScriptEngine;
namespace kNet { class DataSerializer; }

namespace WebSocket
{
    /// What crosses from the network thread to the main thread.
    struct SocketEvent
    {
        enum Type { Connected = 1, Disconnected = 2, Data = 3 };

        SocketEvent(const ConnectionPtr& c, int t) : connection(c), type(t) {}

        ConnectionPtr connection;
        std::string data; ///< whole payload, id bytes included (moved out of the library's message); Data only
        int type;
    };

    /// Runs the endpoint's event loop.
    class ServerThread : public QThread
    {
    public:
        ServerEndpointPtr endpoint;
    protected:
        void run() override;
    };

    class Server : public QObject, public boost::enable_shared_from_this<Server>
    {
        Q_OBJECT
    public:
        explicit Server(Framework* framework);
        ~Server() override;

        /// Builds the endpoint and starts the network thread; false when the
        /// port cannot be listened on.
        bool Start();
        /// Stops the endpoint, joins the thread, removes every user from the
        /// host and empties the list.
        void Stop();
        /// Empties the list and releases the endpoint.
        void Reset();
        /// Main-thread processing of the queued events.
        void Update(float frametime);

        unsigned short Port() const { return port_; }
        /// The port actually listened on (differs from Port() when that is 0).
        unsigned short ListeningPort() const;

    public slots:
        WebSocket::UserConnectionPtr UserConnection(uint connectionId);
        WebSocket::UserConnectionPtr GetUserConnection(uint connectionId);
        WebSocket::UserConnectionPtr UserConnection(WebSocket::ConnectionPtr connection);
        WebSocket::UserConnectionList UserConnections() const;

    signals:
        void ServerStarted();
        void ServerStopped();
        /// A message of an authenticated web client; the body follows the id
        /// and is valid during the emission only.
        void NetworkMessageReceived(WebSocket::UserConnection* source, kNet::message_id_t id, const char* data,
                                    size_t numBytes);

    private slots:
        void OnScriptEngineCreated(QScriptEngine* engine);

    private:
        // Network thread.
        void OnConnected(websocketpp::connection_hdl hdl);
        void OnDisconnected(websocketpp::connection_hdl hdl);
        void OnMessage(websocketpp::connection_hdl hdl, MessagePtr msg);
        void OnSocketInit(websocketpp::connection_hdl hdl, boost::asio::ip::tcp::socket& socket);
        void OnTcpPostInit(websocketpp::connection_hdl hdl);
        void PurgeEvents(const ConnectionPtr& connection); // lock held

        // Main thread.
        void HandleData(const ConnectionPtr& connection, const std::string& payload);
        void RemoveFromHost(const UserConnectionPtr& user);
        /// Takes a user that leaves connections_ out of the indexes below.
        void Untrack(const UserConnectionPtr& user);

        /// Logs a line about a peer, the first few per address and period
        /// (the host's limiter); from any thread.
        void Note(int channel, const ConnectionPtr& connection, const QString& text);

    public:
        /// Bytes of messages from one connection that wait for the frame
        /// at most (setting "web queue bytes per connection"); past it the
        /// connection is closed.
        static const int DefaultMaxQueuedBytes = 8 * 1024 * 1024;
        int MaxQueuedBytes() const { return maxQueuedBytes_; }
        void SetMaxQueuedBytes(int bytes) { maxQueuedBytes_ = bytes < 1 ? 1 : bytes; }
        /// Bytes that wait at most to be sent to one slow reader (setting
        /// "web send bytes per connection"); past it the connection is closed.
        static const int DefaultMaxSendBytes = 32 * 1024 * 1024;
        void SetMaxSendBytes(int bytes) { maxSendBytes_ = bytes < 1 ? 1 : bytes; }
        /// Web connections at once, and from one address (the native
        /// "peers" and "peers per address"); one past them is closed.
        void SetConnectionCaps(int total, int perAddress) { maxConnections_ = total; maxConnectionsPerAddress_ = perAddress; }
        /// Bytes of messages waiting for the frame, all connections.
        size_t QueuedBytes();
        /// The library's endpoint while started (its error log is ours).
        ServerEndpointPtr Endpoint() const { return endpoint_; }

    private:
        const QString LC;
        int maxQueuedBytes_ = DefaultMaxQueuedBytes;
        int maxSendBytes_ = DefaultMaxSendBytes;
        int maxConnections_ = 0;
        int maxConnectionsPerAddress_ = 0;
        /// Bytes of each connection's messages in events_ (lock held).
        std::map<const Connection*, size_t> queuedBytes_;
        QMutex noteLock_;
        DariziLogic::RepeatedWarningLimiter notes_;
        /// The library's error log, one line at a time, into the limiter:
        /// a failing accept (no file descriptors left) is retried at once
        /// and would log each time.
        class LogLines : public std::streambuf
        {
        public:
            explicit LogLines(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

        protected:
            int overflow(int c) override;
            std::streamsize xsputn(const char* s, std::streamsize n) override;

        private:
            std::function<void(const std::string&)> sink_;
            std::string line_;
        };
        std::unique_ptr<LogLines> libraryLogLines_;
        std::unique_ptr<std::ostream> libraryLog_;
        unsigned short port_;
        Framework* framework_;
        ServerEndpointPtr endpoint_;
        UserConnectionList connections_;
        /// connections_ by the library's connection, and how many are open
        /// from each address (main thread).
        std::unordered_map<const Connection*, UserConnectionPtr> byConnection_;
        QHash<QString, int> perAddress_;
        ServerThread thread_;
        QMutex eventLock_;
        QList<SocketEvent*> events_;
    };
}

Q_DECLARE_METATYPE(WebSocket::Server*)
Q_DECLARE_METATYPE(WebSocketServerPtr)
