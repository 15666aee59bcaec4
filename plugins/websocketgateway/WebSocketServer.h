// The gateway's WebSocket server: a network thread runs the endpoint, the
// host's main thread handles its events as soon as it is free (the network
// thread wakes it) and in every frame.
#pragma once

#include "WebSocketFwd.h"
#include "WebSocketOutbox.h"
#include "KnetTypes.h"
#include "RepeatedWarningLimiter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QThread>

#include <boost/enable_shared_from_this.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <unordered_set>

class Framework;
class QScriptEngine;
class QSocketNotifier;
namespace kNet { class DataSerializer; }

namespace WebSocket
{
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
        /// Main-thread processing of one frame: expired connections, the
        /// login times and the queued events.
        void Update(float frametime);

        unsigned short Port() const { return port_; }
        /// The port actually listened on (differs from Port() when that is 0).
        unsigned short ListeningPort() const { return listeningPort_; }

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
        /// Queues an event (after dropping what waits of its connection,
        /// when `purge`) and wakes the main thread if it needs waking.
        void Queue(SocketEvent event, bool purge);
        /// After an event was queued: whether the main thread needs waking
        /// for it (it has not been woken since it last found the queue
        /// empty); it counts as woken from here on (lock held).
        bool TakeWake();
        /// Closes a connection whose messages passed a queue bound, with one
        /// warning, and drops what of it waits (lock held).
        void CloseOverQueue(const ConnectionPtr& connection, const QString& text);

        /// Asks the main thread to handle the queue (any thread).
        void WakeMainThread();
        /// The same once the network thread has run the handlers of what
        /// its sockets have ready now (network thread).
        void WakeMainThreadAfterRound();
        /// The main thread woke for the queue: the host's loop runs at its
        /// full rate again, as for a native packet, and the queue is handled.
        void OnWake();

        // Main thread.
        /// Handles the queued events, oldest first, batch after batch until
        /// the queue is empty (a few batches at most, then the main thread
        /// wakes itself for the rest). A call from within the handling (a
        /// handler's nested event loop) leaves the events to the outer one.
        void HandleQueuedEvents();
        struct Share;
        /// Handles one batch; its replies and the batch itself go to the
        /// network thread together. What its messages held of the queue
        /// bounds is added to `handled`.
        void HandleBatch(SocketEventList& batch, std::unordered_map<const Connection*, Share>& handled);
        void HandleData(const ConnectionPtr& connection, const std::string& payload);
        void RemoveFromHost(const UserConnectionPtr& user);
        /// Takes a user that leaves connections_ out of the indexes below.
        void Untrack(const UserConnectionPtr& user);

        /// Logs a line about a peer, the first few per address and period
        /// (the host's limiter); from any thread.
        void Note(int channel, const QString& address, const QString& text);
        /// The same for a connection on the network thread (which alone may
        /// ask its socket for the address).
        void NoteFrom(int channel, const ConnectionPtr& connection, const QString& text);
        /// Closes web connections that have not logged in within the login
        /// time; looks at the connections only once one may be due.
        void CloseSilentConnections();
        /// Milliseconds of clock_ at which the next connection may be due
        /// for its login time (-1: none is waiting to log in).
        qint64 silentCheckDueMs_ = -1;
        QElapsedTimer clock_;
        /// Connections from the address that have not logged in.
        int NotLoggedInFrom(const QString& address) const;

    public:
        /// What messages of one connection that wait for the frame may take
        /// at most: their bytes, each counted with what its entry in the
        /// queue costs (setting "web queue bytes per connection"), and their
        /// number ("web queue messages per connection"). Past either the
        /// connection is closed.
        static const int DefaultMaxQueuedBytes = 8 * 1024 * 1024;
        static const int DefaultMaxQueuedMessages = 8192;
        int MaxQueuedBytes() const { return maxQueuedBytes_; }
        void SetMaxQueuedBytes(int bytes) { maxQueuedBytes_ = bytes < 1 ? 1 : bytes; }
        void SetMaxQueuedMessages(int messages) { maxQueuedMessages_ = messages < 1 ? 1 : messages; }
        /// The same for the messages of all connections ("web queue bytes",
        /// "web queue messages"): past either, the connection with the most
        /// waiting is closed.
        static const int DefaultMaxTotalQueuedBytes = 64 * 1024 * 1024;
        static const int DefaultMaxTotalQueuedMessages = 262144;
        void SetMaxTotalQueued(int bytes, int messages)
        {
            maxTotalQueuedBytes_ = bytes < 1 ? 1 : bytes;
            maxTotalQueuedMessages_ = messages < 1 ? 1 : messages;
        }
        /// What one waiting message costs beside its payload: its event and
        /// its place in the queue.
        static const size_t QueuedMessageOverhead = sizeof(SocketEvent) + 32;
        /// Bytes that wait at most to be sent to one slow reader (setting
        /// "web send bytes per connection"); past it the connection is closed.
        static const int DefaultMaxSendBytes = 32 * 1024 * 1024;
        void SetMaxSendBytes(int bytes) { maxSendBytes_ = bytes < 1 ? 1 : bytes; }
        /// Web connections at once, and from one address (the native
        /// "peers" and "peers per address"); one past them is closed.
        void SetConnectionCaps(int total, int perAddress) { maxConnections_ = total; maxConnectionsPerAddress_ = perAddress; }
        /// A web connection that has not logged in within `loginTimeMs` is
        /// closed, and one address may hold `perAddress` such connections
        /// at once, one past them closed at once (the native "login time
        /// ms" and "pending logins per address").
        void SetLoginLimits(int loginTimeMs, int perAddress)
        {
            loginTimeMs_ = loginTimeMs < 1 ? 1 : loginTimeMs;
            maxNotLoggedInPerAddress_ = perAddress;
            silentCheckDueMs_ = 0;
        }
        /// Bytes (overhead included) and number of the messages that wait
        /// for the frame or are being handled, all connections.
        size_t QueuedBytes();
        size_t QueuedMessages();
        /// The library's endpoint while started (its error log is ours).
        ServerEndpointPtr Endpoint() const { return endpoint_; }

    private:
        const QString LC;
        int maxQueuedBytes_ = DefaultMaxQueuedBytes;
        int maxQueuedMessages_ = DefaultMaxQueuedMessages;
        int maxTotalQueuedBytes_ = DefaultMaxTotalQueuedBytes;
        int maxTotalQueuedMessages_ = DefaultMaxTotalQueuedMessages;
        int maxSendBytes_ = DefaultMaxSendBytes;
        int maxConnections_ = 0;
        int maxConnectionsPerAddress_ = 0;
        int loginTimeMs_ = 5000;
        int maxNotLoggedInPerAddress_ = 0;
        /// What messages hold of the queue bounds, from the network thread's
        /// append until the main thread has handled them (lock held).
        struct Share
        {
            size_t messages = 0;
            size_t bytes = 0;
            ConnectionWeakPtr connection; ///< whose share it is (entries of shares_)
        };
        std::unordered_map<const Connection*, Share> shares_;
        Share total_;
        /// Gives back what handled or dropped messages of a connection held (lock held).
        void Release(const Connection* connection, const Share& share);
        std::mutex noteLock_;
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
        unsigned short listeningPort_ = 0;
        Framework* framework_;
        ServerEndpointPtr endpoint_;
        UserConnectionList connections_;
        /// connections_ by the library's connection, and how many are open
        /// from each address (main thread).
        std::unordered_map<const Connection*, UserConnectionPtr> byConnection_;
        QHash<QString, int> perAddress_;
        /// Connections closed for want of a login, until their entry goes.
        std::unordered_set<const WebSocket::UserConnection*> silenced_;
        ServerThread thread_;
        BriefLock eventLock_;
        SocketEventList events_;
        /// The main thread has been woken for the queue and has not found
        /// it empty since (eventLock_): events queued meanwhile need no
        /// wake-up of their own.
        bool wakePosted_ = false;
        /// The wake-up itself: an event counter the network thread writes
        /// and the main thread's loop watches (no Qt object crosses over).
        int wakeFd_ = -1;
        QSocketNotifier* wakeNotifier_ = nullptr;
        /// The main thread's sends and closes on their way to the network thread.
        OutboxPtr outbox_ = std::make_shared<Outbox>();
        bool handlingEvents_ = false;
        /// Room for the queue after the next batch is taken (main thread).
        SocketEventList spareEvents_;
        size_t lastBatchSize_ = 0;
    };
}

Q_DECLARE_METATYPE(WebSocket::Server*)
Q_DECLARE_METATYPE(WebSocketServerPtr)
