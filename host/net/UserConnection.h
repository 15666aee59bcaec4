// One user of the world server: a native (ENet) client or an external one
// (e.g. a WebSocket client handed over through Server::AddExternalUser).
#pragma once

#include "CoreTypes.h"
#include "KnetTypes.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <list>
#include <memory>

class SceneSyncState;
class Entity;

class UserConnection : public QObject
{
    Q_OBJECT
public:
    UserConnection();
    ~UserConnection() override;

    /// The id the server gave the connection; 0 until it is accepted.
    u32 ConnectionId() const { return connectionId; }
    /// Login properties: the login JSON's members plus "authenticated", set by
    /// the server.
    QVariantMap Properties() const { return properties; }
    QVariant Property(const QString& key) const { return properties.value(key); }
    bool HasProperty(const QString& key) const { return properties.contains(key); }
    void SetProperty(const QString& key, const QVariant& value) { properties[key] = value; }
    u32 ProtocolVersion() const { return protocolVersion; }
    void SetProtocolVersion(u32 v) { protocolVersion = v; }
    bool IsAuthenticated() const { return properties.value("authenticated").toBool(); }

    /// Replication state on the server; null before the connection is accepted
    /// and on connections that do not take part in replication.
    SceneSyncState* SyncState() const { return syncState.get(); }

    /// The connection as a kNet message connection: the native one for native
    /// users, for others an adapter whose SendMessage goes through Send. It
    /// is the source of this user's messages in
    /// KnetProtocolModule::NetworkMessageReceived.
    virtual kNet::MessageConnection* GetMessageConnection();

    /// Sends a body that a DataSerializer holds.
    void Send(kNet::message_id_t id, bool reliable, bool inOrder, const kNet::DataSerializer& buffer,
              unsigned long priority = 100, unsigned long contentId = 0);
    /// Sends a message struct (Size, SerializeTo, messageID, reliable, inOrder,
    /// priority) through GetMessageConnection(): false, with an error logged,
    /// when it cannot be serialised or is too large for the transport.
    template <typename T> bool SendStruct(const T& msg)
    {
        kNet::MessageConnection* c = GetMessageConnection();
        return c && c->SendStruct(msg);
    }

    /// Bytes sent to this user that it has not taken yet, or -1 when the
    /// transport does not tell (then the server does not pace the user).
    virtual qint64 QueuedBytes() const { return -1; }

    /// The peer's address without its port ("127.0.0.2", "::1"), empty when
    /// the transport does not tell; limits per address count by it.
    QString RemoteAddress() const { return remoteAddress; }
    void SetRemoteAddress(const QString& address) { remoteAddress = address; }

    /// Called by a handler of Server::UserAboutToConnect to refuse the login.
    void DenyConnection(const QString& reason = QString());
    bool IsConnectionDenied() const { return denied_; }
    QString DenyReason() const { return denyReason_; }
    /// Clears an earlier refusal (the server does it before each login decision).
    void ClearDenial() { denied_ = false; denyReason_.clear(); }

    /// Fields, public for subclasses and the server.
    u32 connectionId = 0;
    QVariantMap properties;
    u32 protocolVersion;
    QString remoteAddress;
    std::unique_ptr<SceneSyncState> syncState;

public slots:
    /// "knet" for native clients; subclasses name their transport.
    virtual QString ConnectionType() const;
    /// Sends one message; the body excludes the id.
    virtual void Send(kNet::message_id_t id, const char* data, size_t numBytes, bool reliable, bool inOrder,
                      unsigned long priority = 100, unsigned long contentId = 0) = 0;
    /// Ends the connection gracefully.
    virtual void Disconnect() = 0;
    /// Ends the connection at once.
    virtual void Close() = 0;

signals:
    /// An entity action arrived from this user for an entity it may see.
    void ActionTriggered(UserConnection* connection, Entity* entity, const QString& action, const QStringList& params);

private:
    std::unique_ptr<kNet::MessageConnection> adapter_;
    bool denied_ = false;
    QString denyReason_;
};

typedef boost::shared_ptr<UserConnection> UserConnectionPtr;
typedef boost::weak_ptr<UserConnection> UserConnectionWeakPtr;
typedef std::list<UserConnectionPtr> UserConnectionList;

Q_DECLARE_METATYPE(UserConnection*)
Q_DECLARE_METATYPE(UserConnectionPtr)
