// What both helper programs and their starters share around the channel:
// the program's server, which serves the first connection that presents the
// token and closes every other one, and the starter's side (a free port, a
// connection tried again while the program is still coming up).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace HelperChannel
{
    /// Compares without telling through timing how much of a token matched.
    bool SameToken(const QByteArray& a, const QByteArray& b);
    /// A port of 127.0.0.1 that is free now.
    quint16 FreeLoopbackPort();
    /// Connects to 127.0.0.1:port, again every 50 ms while refused, at most
    /// `attempts` times; gives up early once `alive` says the program ended.
    bool ConnectWithRetries(QTcpSocket& socket, quint16 port, int attempts,
                            const std::function<bool()>& alive = std::function<bool()>());

    /// One accepted connection; the channel's client derives from it.
    class ClientBase : public QObject
    {
        Q_OBJECT

    public:
        ClientBase(QTcpSocket* socket, const QByteArray& token);
        QTcpSocket* Socket() const { return socket_; }
        void Send(const QByteArray& message);
        bool IsAuthenticated() const { return authenticated_; }

    signals:
        void Authenticated(HelperChannel::ClientBase* client);

    public slots:
        /// Reads what arrived; the channel decodes it.
        virtual void OnData() = 0;

    protected:
        /// Before the token, every message must be the token message: true
        /// when `message` may be acted on, false when it was the token (or
        /// the connection was closed for not presenting it).
        bool Admit(bool isTokenMessage, const QByteArray& token);

        QTcpSocket* socket_;

    private:
        QByteArray token_;
        bool authenticated_ = false;
    };

    /// The program's server on 127.0.0.1.
    class NetworkBase : public QObject
    {
        Q_OBJECT

    public:
        NetworkBase(quint16 port, QObject* parent);
        ~NetworkBase() override;
        bool IsListening() const { return server_->isListening(); }
        quint16 Port() const { return port_; }

    signals:
        /// The served connection closed (delivered later, on the event loop).
        void ServedConnectionLost();

    protected:
        /// The channel's client for a new connection.
        virtual ClientBase* CreateClient(QTcpSocket* socket) = 0;
        /// The client presented the token: connect its requests.
        virtual void OnServed(ClientBase* client) = 0;
        ClientBase* Served() const { return served_; }

    private slots:
        void OnNewConnection();

    private:
        void OnAuthenticated(ClientBase* client);

        quint16 port_;
        QTcpServer* server_;
        ClientBase* served_ = nullptr;
        QList<ClientBase*> clients_;
    };
}
