// What both helper programs and their starters share around the channel:
// the program's server, which serves the first connection that presents the
// token and closes every other one, and the starter's side (a free port, a
// connection tried again while the program is still coming up).
//
// Before its token a connection may send only the token message, of the real
// token's size: anything else, more, or nothing for too long closes it. At
// most a few connections wait for their token at once; a new one makes the
// oldest waiting give way.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <utility>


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

    /// The type of the token message on both channels.
    constexpr qint8 TokenType = 13;
    /// The token message exactly as a peer must send it: type 13 and the
    /// token as a QByteArray field.
    QByteArray TokenMessage(const QByteArray& token);

    /// What a connection may cost before it has presented the token.
    struct WaitLimits
    {
        /// Connections waiting for their token at once.
        int maxWaiting = 8;
        /// How long one may wait, in milliseconds.
        int waitMs = 5000;
    };
    /// The limits above; the wait can be shortened through
    /// TRAVIK_HELPER_TOKEN_WAIT_MS (tests).
    WaitLimits DefaultWaitLimits();

    /// One accepted connection. Until the token it reads nothing but the
    /// token message's bytes; what follows goes to Receive.
    class ClientBase : public QObject
    {
        Q_OBJECT

    public:
        ClientBase(QTcpSocket* socket, const QByteArray& token, int waitMs);
        QTcpSocket* Socket() const { return socket_; }
        void Send(const QByteArray& message);
        bool IsAuthenticated() const { return authenticated_; }

    signals:
        void Authenticated(HelperChannel::ClientBase* client);

    public slots:
        /// Reads what arrived.
        void OnData();

    protected:
        /// Bytes received after the token: the channel decodes them.
        virtual void Receive(const QByteArray& bytes) = 0;

        QTcpSocket* socket_;

    private:
        /// The token message this connection must send first.
        QByteArray expected_;
        QByteArray received_;
        bool authenticated_ = false;
        QTimer wait_;
    };

    /// A connection of a channel whose `Reader` returns a list of messages
    /// with a `type` member; the served connection's messages go to the
    /// handler (a later token message is passed over).
    template <typename Reader>
    class Client : public ClientBase
    {
    public:
        using Message = typename decltype(std::declval<Reader&>().Append(QByteArray()))::value_type;
        using Handler = std::function<void(const Message&)>;

        Client(QTcpSocket* socket, const QByteArray& token, int waitMs, Reader reader)
            : ClientBase(socket, token, waitMs), reader_(std::move(reader))
        {
        }
        void SetHandler(Handler handler) { handler_ = std::move(handler); }

    protected:
        void Receive(const QByteArray& bytes) override
        {
            for (const Message& m : reader_.Append(bytes))
            {
                if (qint8(m.type) != TokenType && handler_)
                    handler_(m);
                // A request may have ended the connection.
                if (socket_->state() != QAbstractSocket::ConnectedState)
                    return;
            }
            if (reader_.Failed())
                socket_->abort();
        }

    private:
        Reader reader_;
        Handler handler_;
    };

    /// The program's server on 127.0.0.1.
    class NetworkBase : public QObject
    {
        Q_OBJECT

    public:
        NetworkBase(quint16 port, const QByteArray& token, const WaitLimits& limits, QObject* parent);
        ~NetworkBase() override;
        bool IsListening() const { return server_->isListening(); }
        quint16 Port() const { return port_; }
        bool HasServed() const { return served_ != nullptr; }
        /// Sends to the served connection; nothing without one.
        void Send(const QByteArray& message);

    signals:
        /// A connection presented the token and is served from now on.
        void ConnectionServed();
        /// The served connection closed (delivered later, on the event loop).
        void ServedConnectionLost();

    protected:
        /// The channel's client for a new connection.
        virtual ClientBase* CreateClient(QTcpSocket* socket) = 0;
        /// The client presented the token: connect its requests.
        virtual void OnServed(ClientBase* client) = 0;
        QByteArray Token() const { return token_; }
        int WaitMs() const { return limits_.waitMs; }

    private slots:
        void OnNewConnection();

    private:
        void OnAuthenticated(ClientBase* client);

        quint16 port_;
        QByteArray token_;
        WaitLimits limits_;
        QTcpServer* server_;
        ClientBase* served_ = nullptr;
        /// Every connection not yet closed, oldest first.
        QList<ClientBase*> clients_;
    };

    /// The server of one channel: the served connection's messages go to
    /// `handler`.
    template <typename Reader>
    class Network : public NetworkBase
    {
    public:
        using ClientType = Client<Reader>;
        using Handler = typename ClientType::Handler;

        Network(quint16 port, const QByteArray& token, Reader prototype, Handler handler, QObject* parent,
                const WaitLimits& limits = DefaultWaitLimits())
            : NetworkBase(port, token, limits, parent), prototype_(std::move(prototype)), handler_(std::move(handler))
        {
        }

    protected:
        ClientBase* CreateClient(QTcpSocket* socket) override
        {
            return new ClientType(socket, Token(), WaitMs(), prototype_);
        }
        void OnServed(ClientBase* client) override { static_cast<ClientType*>(client)->SetHandler(handler_); }

    private:
        Reader prototype_;
        Handler handler_;
    };
}
