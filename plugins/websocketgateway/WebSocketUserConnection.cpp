#include "WebSocketUserConnection.h"

#include "kNet/DataSerializer.h"

#include <QTimer>

namespace WebSocket
{
    UserConnection::UserConnection(const ConnectionPtr& connection)
        : connection_(connection), key_(connection.get()), waiting_(connection ? connection->WaitingCounter() : Connection::Counter())
    {
        opened_.start();
    }

    UserConnection::~UserConnection() = default;

    ConnectionPtr UserConnection::WebSocketConnection() const
    {
        return connection_.lock();
    }

    QString UserConnection::ConnectionType() const
    {
        return QStringLiteral("websocket");
    }

    void UserConnection::Send(kNet::message_id_t id, const char* data, size_t numBytes, bool /*reliable*/,
                              bool /*inOrder*/, unsigned long /*priority*/, unsigned long /*contentId*/)
    {
        // A WebSocket connection is reliable and ordered: the delivery flags,
        // priority and content id have no use here.
        std::string payload;
        payload.reserve(numBytes + 2);
        payload.push_back(char(id & 0xFF));
        payload.push_back(char((id >> 8) & 0xFF));
        if (numBytes > 0)
            payload.append(data, numBytes);
        SendPayload(std::move(payload));
    }

    void UserConnection::Send(const kNet::DataSerializer& data)
    {
        if (data.BytesFilled() == 0)
            return;
        SendPayload(std::string(data.GetData(), data.BytesFilled()));
    }

    void UserConnection::SendPayload(std::string payload)
    {
        if (overflowed_)
            return;
        // Handed on to the network thread below, which lets it go there.
        ConnectionPtr connection = connection_.lock();
        if (!connection)
            return;
        // Framed here, so that the network thread only hands it over.
        MessagePtr message = PreparedBinaryMessage(std::move(payload));
        const long long frame = WireBytes(message);
        if (maxQueued_ > 0 && Connection::WaitingBytes(waiting_) + size_t(frame) > maxQueued_)
        {
            // A reader this slow would make the server hold all it is sent.
            overflowed_ = true;
            if (onOverflow_)
                onOverflow_(QString("[WebSocketServer]: Closed connection %1: a slow reader with over %2 bytes waiting to be sent")
                                .arg(ConnectionId()).arg(qulonglong(maxQueued_)));
            CloseConnection(connection, websocketpp::close::status::policy_violation, "too slow");
            return;
        }
        // The network thread sends it; a connection that is closing by then
        // refuses the send, and the message is lost.
        *waiting_ += frame;
        if (outbox_)
        {
            outbox_->Send(std::move(connection), std::move(message), frame);
            return;
        }
        Connection::Counter waiting = waiting_;
        OnNetworkThread(connection, [message = std::move(message), frame, waiting](const ConnectionPtr& c) {
            if (c->send(message))
                *waiting -= frame;
        });
    }

    void UserConnection::CloseConnection(const ConnectionPtr& connection, websocketpp::close::status::value code,
                                         const std::string& reason)
    {
        // Through the outbox, after what was sent before it.
        if (outbox_)
            outbox_->Close(connection, code, reason);
        else
            CloseOnNetworkThread(connection, code, reason);
    }

    qint64 UserConnection::QueuedBytes() const
    {
        // Handed to the network thread, in the library's queue, and being
        // written to the socket; nothing once the connection has gone.
        return connection_.expired() ? 0 : qint64(Connection::WaitingBytes(waiting_));
    }

    void UserConnection::Disconnect()
    {
        // A close refused because the connection is already closing is harmless.
        CloseConnection(connection_.lock(), websocketpp::close::status::normal, "ok");
    }

    void UserConnection::Close()
    {
        Disconnect();
    }

    void UserConnection::DisconnectDelayed(int msec)
    {
        QTimer::singleShot(msec < 0 ? 1 : msec, this, SLOT(Disconnect()));
    }

    void UserConnection::DisconnectDelayed()
    {
        DisconnectDelayed(1000);
    }
}
