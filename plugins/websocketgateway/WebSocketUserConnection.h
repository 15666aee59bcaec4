// The host user connection of one web client of the gateway.
#pragma once

#include "WebSocketFwd.h"
#include "WebSocketOutbox.h"
#include "UserConnection.h"

#include <QElapsedTimer>

#include <boost/enable_shared_from_this.hpp>

#include <functional>
#include <string>

namespace kNet { class DataSerializer; }

namespace WebSocket
{
    /// Carries the host's messages over one WebSocket connection: every host
    /// message is one binary WebSocket message of the 16-bit message id (low
    /// byte first) followed by the kNet body.
    class UserConnection : public ::UserConnection, public boost::enable_shared_from_this<UserConnection>
    {
        Q_OBJECT
    public:
        explicit UserConnection(const ConnectionPtr& connection);
        ~UserConnection() override;

        /// The library's connection while it exists, else null. A reference
        /// kept on the main thread goes with ReleaseOnNetworkThread.
        ConnectionPtr WebSocketConnection() const;
        /// True once the library has let the connection go.
        bool Expired() const { return connection_.expired(); }
        /// The library's connection this user was made for, as a key only
        /// (it may be gone).
        const Connection* Key() const { return key_; }

        /// Sends the serializer's bytes as one binary message; nothing when
        /// the connection is gone or the serializer is empty.
        void Send(const kNet::DataSerializer& data);
        using ::UserConnection::Send;

        /// Milliseconds since the server took the connection in.
        qint64 MsecsOpen() const { return opened_.elapsed(); }

        /// Bytes handed to the connection that it has not written to its
        /// socket yet: those on their way to the network thread, in the
        /// library's queue and being written.
        qint64 QueuedBytes() const override;
        /// A send that would leave more than this waiting for a slow reader
        /// closes the connection instead (0: no bound); onOverflow is told
        /// once, with the text of the warning.
        void SetMaxQueuedBytes(size_t bytes, const std::function<void(const QString&)>& onOverflow)
        {
            maxQueued_ = bytes;
            onOverflow_ = onOverflow;
        }
        /// The server's outbox, through which sends and closes go to the
        /// network thread (without one, each goes on its own).
        void SetOutbox(const OutboxPtr& outbox) { outbox_ = outbox; }

    public slots:
        QString ConnectionType() const override;
        void Send(kNet::message_id_t id, const char* data, size_t numBytes, bool reliable, bool inOrder,
                  unsigned long priority = 100, unsigned long contentId = 0) override;
        /// Closes the WebSocket with code 1000 and reason "ok".
        void Disconnect() override;
        void Close() override;
        /// Disconnect() after msec milliseconds (a negative value counts as 1).
        void DisconnectDelayed(int msec);
        void DisconnectDelayed();

    private:
        /// Hands one whole message (id bytes included) to the network thread.
        void SendPayload(std::string payload);
        void CloseConnection(const ConnectionPtr& connection, websocketpp::close::status::value code, const std::string& reason);

        ConnectionWeakPtr connection_;
        OutboxPtr outbox_;
        const Connection* key_ = nullptr;
        /// The connection's count of bytes waiting to be written.
        Connection::Counter waiting_;
        size_t maxQueued_ = 0;
        bool overflowed_ = false;
        std::function<void(const QString&)> onOverflow_;
        QElapsedTimer opened_;
    };
}

Q_DECLARE_METATYPE(WebSocket::UserConnection*)
Q_DECLARE_METATYPE(WebSocket::UserConnectionPtr)
Q_DECLARE_METATYPE(WebSocket::UserConnectionList)
