#include "WebSocketUserConnection.h"

#include "kNet/DataSerializer.h"

#include <QTimer>

namespace WebSocket
{
    UserConnection::UserConnection(const ConnectionPtr& connection)
        : connection_(connection), key_(connection.get())
    {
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
        kNet::DataSerializer ds(numBytes + 2);
        ds.AddU8(u8(id & 0xFF));
        ds.AddU8(u8((id >> 8) & 0xFF));
        if (numBytes > 0)
            ds.AddAlignedByteArray(data, numBytes);
        Send(ds);
    }

    void UserConnection::Send(const kNet::DataSerializer& data)
    {
        ConnectionPtr connection = connection_.lock();
        if (!connection || data.BytesFilled() == 0 || overflowed_)
            return;
        if (maxQueued_ > 0 && size_t(QueuedBytes()) + data.BytesFilled() > maxQueued_)
        {
            // A reader this slow would make the server hold all it is sent.
            overflowed_ = true;
            if (onOverflow_)
                onOverflow_(QString("[WebSocketServer]: Closed connection %1: a slow reader with over %2 bytes waiting to be sent")
                                .arg(ConnectionId()).arg(qulonglong(maxQueued_)));
            websocketpp::lib::error_code ec;
            connection->close(websocketpp::close::status::policy_violation, "too slow", ec);
            return;
        }
        // A connection that is closing refuses the send; the message is lost.
        connection->send(data.GetData(), data.BytesFilled(), websocketpp::frame::opcode::binary);
    }

    qint64 UserConnection::QueuedBytes() const
    {
        ConnectionPtr connection = connection_.lock();
        // Waiting in the library's queue, and being written to the socket.
        return connection ? qint64(connection->get_buffered_amount() + connection->WritingBytes()) : 0;
    }

    void UserConnection::Disconnect()
    {
        ConnectionPtr connection = connection_.lock();
        if (!connection)
            return;
        websocketpp::lib::error_code ec;
        connection->close(websocketpp::close::status::normal, "ok", ec);
        // A close refused because the connection is already closing is harmless.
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
