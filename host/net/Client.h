// The client of a world server: logs in over ENet, receives the server scene
// into the scene "DariziServer" and sends its own changes back.
#pragma once

#include "AssetFwd.h"
#include "CoreTypes.h"
#include "KnetTypes.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <boost/shared_ptr.hpp>

#include <memory>

class Framework;
class Scene;
class QTimer;
struct _ENetPeer;
struct UserConnectedResponseData;

namespace DariziLogic
{
class EnetEndpoint;
class KnetMessageConnection;
class SceneReplication;

class Client : public QObject
{
    Q_OBJECT
public:
    enum ClientLoginState
    {
        NotConnected = 0,
        Handshaking,       ///< ENet handshake under way
        LoggingIn,         ///< login sent, waiting for the reply
        LoggedIn
    };

    explicit Client(Framework* framework, QObject* parent = nullptr);
    ~Client() override;

    /// A login URL as it may be logged: no user information, no password.
    static QString UrlForLog(const QUrl& url);

    ClientLoginState LoginState() const { return loginState_; }
    /// Null when not connected.
    kNet::MessageConnection* GetConnection() const;
    /// The id the server gave this client; 0 when not connected.
    u32 ConnectionId() const { return connectionId_; }
    u32 GetConnectionID() const { return connectionId_; }

    /// Login properties: sent in the login message as JSON members.
    void SetLoginProperty(const QString& key, const QVariant& value);
    QVariant LoginProperty(const QString& key) const;
    bool HasLoginProperty(const QString& key) const;
    QVariantMap LoginProperties() const { return properties_; }
    void ClearLoginProperties() { properties_.clear(); }

    /// Time allowed for the whole login (handshake and reply), default 5000 ms.
    void SetLoginTimeout(int ms) { loginTimeoutMs_ = ms; }
    /// Time after which a silent server counts as lost, default 5000 ms.
    void SetPeerTimeout(u32 ms) { peerTimeoutMs_ = ms; }

    /// By default the client creates the scene "DariziServer" in the
    /// framework's SceneAPI on connect and removes it on disconnect. A scene
    /// given here is used instead and is only emptied, never removed.
    void SetScene(const boost::shared_ptr<Scene>& scene);
    boost::shared_ptr<Scene> GetScene() const;
    SceneReplication* Replication() const { return replication_.get(); }

    /// The server's login reply members.
    QVariantMap LoginReplyData() const { return replyData_; }
    /// The member of the login reply data by which a world server names its
    /// default asset storage: a storage description
    /// ("src=https://host/base/;name=<name>", http or https only).
    static const char* const DefaultStorageKey;
    /// The storage the world named, made the default asset storage while
    /// this client is joined (removed when it leaves); null when it named none
    /// or a refused one.
    AssetStoragePtr WorldStorage() const { return worldStorage_.lock(); }

public slots:
    /// host:port from the URL (port default 2345), query items become login
    /// properties ("username", "password", "protocol", ... as given).
    void Login(const QUrl& loginUrl);
    /// Protocol "udp" (native); "tcp" is served by the WebSocket gateway, not
    /// by this client, and logs a warning and uses udp.
    void Login(const QString& host, unsigned short port, const QString& user, const QString& password,
               const QString& protocol = QString());
    void Logout();
    /// Ends the connection; fail true reports LoginFailed instead of Disconnected.
    void DoLogout(bool fail = false);
    bool IsConnected() const { return loginState_ == LoggedIn; }
    /// Runs one replication pass now.
    void SendReplication();

signals:
    void AboutToConnect();
    void Connected(UserConnectedResponseData* responseData);
    void Disconnected();
    void LoginFailed(const QString& reason);
    void NetworkMessageReceived(kNet::packet_id_t packetId, kNet::message_id_t messageId, const char* data,
                                size_t numBytes);

private:
    void StartConnection(const QString& host, unsigned short port);
    void OnPeerConnected(_ENetPeer* peer);
    void OnPeerDisconnected(_ENetPeer* peer);
    void OnPacket(_ENetPeer* peer, const u8* data, size_t numBytes);
    void HandleLoginReply(const char* data, size_t numBytes);
    void Fail(const QString& reason);
    void TearDown();
    /// Adds the storage the login reply names and makes it the default.
    void TakeWorldStorage();
    void DropWorldStorage();

    Framework* framework_;
    std::unique_ptr<EnetEndpoint> endpoint_;
    std::unique_ptr<KnetMessageConnection> connection_;
    std::unique_ptr<SceneReplication> replication_;
    QTimer* loginTimer_;
    /// Replication passes while connected (a process that is not connected sleeps).
    QTimer* passTimer_;
    ClientLoginState loginState_ = NotConnected;
    QVariantMap properties_;
    QVariantMap replyData_;
    AssetStorageWeakPtr worldStorage_;
    u32 connectionId_ = 0;
    int loginTimeoutMs_ = 5000;
    u32 peerTimeoutMs_ = 5000;
    boost::shared_ptr<Scene> givenScene_;
    boost::shared_ptr<Scene> scene_;
    bool ownScene_ = false;
    QString serverName_;
};
}
