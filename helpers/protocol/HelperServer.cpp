/*
 * Runs the loopback server end of a helper channel, plus the starter's port choice, connection
 * retries and token message. A new socket is wrapped in a client, which holds its input to the
 * size of the token message until that message has arrived whole and matched. Its signal then
 * makes the network record the client as served, hand it over to OnServed and close the others;
 * only after that does the client pass later bytes to Receive. A closed socket reports back to the
 * network, which drops waiting clients but keeps the served one until its own destruction.
 */
#include "HelperServer.h"

#include "HelperChannel.h"

#include <QTcpSocket>
#include <QThread>

namespace HelperChannel
{
    bool SameToken(const QByteArray& a, const QByteArray& b)
    {
        if (a.size() != b.size() || a.isEmpty())
            return false;
        // Differing bits pile up here and cannot be cleared again: 0x41 against 0x43 leaves 0x02
        // whatever follows. The loop therefore runs its full length wherever the mismatch is.
        unsigned char diff = 0;
        for (int i = 0; i < a.size(); ++i)
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    }

    quint16 FreeLoopbackPort()
    {
        QTcpServer probe;
        // Port 0 lets the system choose. The probe closes on return, which frees the port for the
        // program to be started; if listening fails, the result is 0.
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool ConnectWithRetries(QTcpSocket& socket, quint16 port, int attempts, const std::function<bool()>& alive)
    {
        // One attempt can wait 1000 ms and then sleep 50 ms, so 20 attempts take up to 21 seconds
        // when nothing answers, but about one second when each is refused at once.
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            // Clears what the previous failed attempt left, since a new connection has to start
            // from an unconnected socket.
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(1000))
                return true;
            if (alive && !alive())
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    QByteArray TokenMessage(const QByteArray& token)
    {
        return Build(TokenType, [&token](QDataStream& s) { s << token; });
    }

    WaitLimits DefaultWaitLimits()
    {
        WaitLimits limits;
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("TRAVIK_HELPER_TOKEN_WAIT_MS", &ok);
        // A missing, non-numeric, zero or negative value leaves the default wait in place.
        if (ok && ms > 0)
            limits.waitMs = ms;
        return limits;
    }

    ClientBase::ClientBase(QTcpSocket* socket, const QByteArray& token, int waitMs)
        : socket_(socket), expected_(TokenMessage(token))
    {
        // The socket now lives and dies with this client instead of with the server that accepted
        // it.
        socket_->setParent(this);
        // Nothing beyond the token message is taken in before the token.
        socket_->setReadBufferSize(expected_.size());
        connect(socket_, &QTcpSocket::readyRead, this, &ClientBase::OnData, Qt::UniqueConnection);
        wait_.setSingleShot(true);
        connect(&wait_, &QTimer::timeout, this, [this]() {
            if (!authenticated_)
                socket_->abort();
        });
        wait_.start(waitMs);
    }

    void ClientBase::Send(const QByteArray& message)
    {
        socket_->write(message);
    }

    void ClientBase::OnData()
    {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return;
        if (!authenticated_)
        {
            // Asks only for what is still lacking, so `received_` cannot outgrow the token
            // message: for a 16-byte token that is 1 + 4 + 16 = 21 bytes.
            received_ += socket_->read(expected_.size() - received_.size());
            // The type byte and the length tell at once a connection that
            // sends anything else; the token itself is compared whole.
            const int head = qMin(received_.size(), 5);
            if (received_.left(head) != expected_.left(head))
            {
                socket_->abort();
                return;
            }
            if (received_.size() < expected_.size())
                return;
            if (!SameToken(received_, expected_))
            {
                socket_->abort();
                return;
            }
            authenticated_ = true;
            wait_.stop();
            received_.clear();
            // 0 lifts the size limit set in the constructor; channel messages may be longer than
            // the token message.
            socket_->setReadBufferSize(0);
            emit Authenticated(this);
            // The signal's receivers run before `emit` returns and may have closed this socket, as
            // OnAuthenticated does when another client is already served.
            if (socket_->state() != QAbstractSocket::ConnectedState)
                return;
        }
        if (socket_->bytesAvailable() > 0)
            Receive(socket_->readAll());
    }

    NetworkBase::NetworkBase(quint16 port, const QByteArray& token, const WaitLimits& limits, QObject* parent)
        : QObject(parent), port_(port), token_(token), limits_(limits), server_(new QTcpServer(this))
    {
        connect(server_, &QTcpServer::newConnection, this, &NetworkBase::OnNewConnection);
        server_->listen(QHostAddress::LocalHost, port_);
    }

    NetworkBase::~NetworkBase()
    {
        server_->close();
        served_ = nullptr;
        QList<ClientBase*> clients;
        clients.swap(clients_);
        for (ClientBase* client : clients)
        {
            // Their closing is no news any more.
            client->Socket()->disconnect(this);
            delete client;
        }
    }

    void NetworkBase::Send(const QByteArray& message)
    {
        if (served_)
            served_->Send(message);
    }

    void NetworkBase::OnNewConnection()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection())
        {
            if (served_)
            {
                // One connection is served; later ones are closed at once.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // At most maxWaiting wait for their token: the oldest give way.
            QList<ClientBase*> waiting;
            for (ClientBase* client : clients_)
                if (client->Socket()->state() == QAbstractSocket::ConnectedState)
                    waiting.append(client);
            // With 8 waiting and a limit of 8 only i = 0 runs: the oldest goes and the new one
            // makes 8 again. The loop uses its own list because an abort takes the client out of
            // `clients_`.
            for (int i = 0; i <= waiting.size() - limits_.maxWaiting; ++i)
                waiting[i]->Socket()->abort();

            ClientBase* client = CreateClient(socket);
            clients_.append(client);
            connect(client, &ClientBase::Authenticated, this, &NetworkBase::OnAuthenticated);
            // This can run inside the client's own OnData, so the client is deleted later and the
            // loss signal is queued. A lost served client stays in `served_`, so further
            // connections are still refused.
            connect(socket, &QTcpSocket::disconnected, this, [this, client]() {
                if (client == served_)
                    QMetaObject::invokeMethod(this, &NetworkBase::ServedConnectionLost, Qt::QueuedConnection);
                else if (clients_.removeOne(client))
                    client->deleteLater();
            });
            // Data that came with the connection is read at once.
            QMetaObject::invokeMethod(client, &ClientBase::OnData, Qt::QueuedConnection);
        }
    }

    void NetworkBase::OnAuthenticated(ClientBase* client)
    {
        if (served_)
        {
            client->Socket()->abort();
            return;
        }
        served_ = client;
        // Everyone still waiting to present a token is turned away.
        for (ClientBase* other : clients_)
            if (other != client)
                other->Socket()->abort();
        // Must be done before returning to OnData, which may at once pass on requests that arrived
        // right behind the token.
        OnServed(client);
        emit ConnectionServed();
    }
}
