#include "HelperServer.h"

#include <QTcpSocket>
#include <QThread>

namespace HelperChannel
{
    bool SameToken(const QByteArray& a, const QByteArray& b)
    {
        if (a.size() != b.size() || a.isEmpty())
            return false;
        unsigned char diff = 0;
        for (int i = 0; i < a.size(); ++i)
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    }

    quint16 FreeLoopbackPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool ConnectWithRetries(QTcpSocket& socket, quint16 port, int attempts, const std::function<bool()>& alive)
    {
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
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

    ClientBase::ClientBase(QTcpSocket* socket, const QByteArray& token) : socket_(socket), token_(token)
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &ClientBase::OnData, Qt::UniqueConnection);
    }

    void ClientBase::Send(const QByteArray& message)
    {
        socket_->write(message);
    }

    bool ClientBase::Admit(bool isTokenMessage, const QByteArray& token)
    {
        if (authenticated_)
            return !isTokenMessage; // presented once is enough
        if (!isTokenMessage || !SameToken(token, token_))
        {
            // Anything else first ends the connection with no effect.
            socket_->abort();
            return false;
        }
        authenticated_ = true;
        emit Authenticated(this);
        return false;
    }

    NetworkBase::NetworkBase(quint16 port, QObject* parent)
        : QObject(parent), port_(port), server_(new QTcpServer(this))
    {
        connect(server_, &QTcpServer::newConnection, this, &NetworkBase::OnNewConnection);
        server_->listen(QHostAddress::LocalHost, port_);
    }

    NetworkBase::~NetworkBase()
    {
        server_->close();
        served_ = nullptr;
        qDeleteAll(clients_);
        clients_.clear();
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
            ClientBase* client = CreateClient(socket);
            clients_.append(client);
            connect(client, &ClientBase::Authenticated, this, &NetworkBase::OnAuthenticated);
            connect(socket, &QTcpSocket::disconnected, this, [this, client]() {
                if (client == served_)
                    QMetaObject::invokeMethod(this, &NetworkBase::ServedConnectionLost, Qt::QueuedConnection);
                else
                {
                    clients_.removeOne(client);
                    client->deleteLater();
                }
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
        OnServed(client);
    }
}
