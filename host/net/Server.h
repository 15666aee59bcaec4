// The world server: accepts native clients over ENet and external users
// (other transports), logs them in, tells everyone who joined and left, and
// replicates the server scene to every user.
#pragma once

#include "CoreTypes.h"
#include "KnetTypes.h"
#include "RelayPacer.h"
#include "SceneMessages.h"
#include "UserConnection.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <boost/shared_ptr.hpp>

#include <QElapsedTimer>

class QTimer;

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Entity;
class Framework;
class Scene;
struct _ENetPeer;

/// What the server tells a client on a successful login (JSON object);
/// handlers of Server::UserConnected may add members.
struct UserConnectedResponseData
{
    QVariantMap responseData;
};
Q_DECLARE_METATYPE(UserConnectedResponseData*)

namespace DariziLogic
{
/// What one peer cannot exceed on a world server. Every limit is a setting:
/// the server reads it from the file "darizi", section "server limits",
/// under the key named with each member (defaults below).
struct ServerLimits
{
    /// "peers": native connections at once, the size of ENet's peer table,
    /// which ENet walks on every service: room for 256 logged-in users plus
    /// the 64 pending logins below.
    int maxPeers = 256 + 64;
    /// "peers per address": native connections from one address, logged in
    /// or not: 256 users behind one address (a LAN party, a test rig, one
    /// NAT). Connections still in their handshake are held to
    /// maxPendingLogins per address whatever this says.
    int maxPeersPerAddress = 256;
    int maxPendingLogins = 64;            ///< "pending logins": connections that have not logged in yet (the oldest makes room)
    /// "users per address": logged-in users from one address, native and
    /// web alike: an eighth of the 256 seats, so that a few addresses cannot
    /// take the world. Logged-in users in all are held to maxPeers less
    /// maxPendingLogins (when that leaves any), so that logins always find
    /// room.
    int maxUsersPerAddress = 32;
    /// "pending logins per address": as many users behind one address may
    /// arrive at once while the server is busy serving others.
    int maxPendingLoginsPerAddress = 32;
    int loginTimeMs = 5000;               ///< "login time ms": a connection that has not logged in by then is dropped
    /// "handshake time ms": a peer that has not finished ENet's connection
    /// handshake by then is dropped (a real client takes a round trip).
    int handshakeTimeMs = 2000;
    /// "handshakes": peers in ENet's handshake at once from all addresses;
    /// those past it are dropped at the next sweep, so half-open handshakes
    /// from many addresses cannot fill the table.
    int maxHandshakes = 64;
    int maxWaitingBytesPerPeer = 4 << 20; ///< "waiting bytes per peer": unfinished and undelivered packets a peer may hold
    int maxEntitiesPerMessage = 1000;     ///< "entities per message": entities one client message may create
    int maxComponentsPerMessage = 10000;  ///< "components per message": components one client message may create or replace
    int maxEntitiesPerPeriod = 10000;     ///< "entities per minute": entities one client may create per period
    int maxComponentsPerPeriod = 100000;  ///< "components per minute"
    int creationPeriodMs = 60000;         ///< the period of the two above
    int sendBudgetBytes = 256 * 1024;     ///< "send budget per connection": the scene is handed to a catching-up client as it takes this much
    /// "relay bytes per connection": what one user's messages relayed to
    /// another (entity actions, the plug-ins' relays) may hold waiting for
    /// it; past it the receiver, a slow reader, is closed.
    int maxRelayBytesPerConnection = RelayPacer::DefaultMaxWaitingBytes;
    int warningBurst = 5;                 ///< "warnings per connection": warnings about one peer logged per period, then a count
    int warningPeriodMs = 60000;          ///< the period of warnings
    /// "largest coordinate": a transform from a client with a position,
    /// rotation or scale beyond this (or not finite) is refused.
    int maxCoordinate = 1000000000;

    /// The limits of the settings file, defaults for what it does not set.
    static ServerLimits FromSettings(Framework* framework);
    /// Reads one positive number of the section into value (transports
    /// with limits of their own keep them beside these); a value that is
    /// not a positive number keeps value with a warning.
    static void ReadSetting(Framework* framework, const char* key, int& value);
};

class EnetEndpoint;
class KnetUserConnection;
class SceneReplication;

class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(Framework* framework, QObject* parent = nullptr);
    ~Server() override;

    /// Listens on the UDP port (0 picks a free one; read it with Port()).
    /// Returns false with an error logged when the port cannot be bound.
    bool Start(unsigned short port);
    void Stop();
    bool IsRunning() const;
    /// The port the server listens on (the actual one after Start(0)).
    unsigned short Port() const;

    /// The scene the server replicates. By default the scene "DariziServer" of
    /// the framework's SceneAPI, created when missing at Start.
    void SetScene(const boost::shared_ptr<Scene>& scene);
    boost::shared_ptr<Scene> GetScene() const;

    /// Peer timeout of native clients in milliseconds (default 5000).
    void SetPeerTimeout(u32 ms) { peerTimeoutMs_ = ms; }
    /// Runs one replication pass now (the frame loop and a timer do it anyway).
    void SendReplication();
    /// With false, replication passes run only through SendReplication()
    /// (benchmarks, tests that need several users served in one pass); true
    /// again schedules a pass for what waits.
    void SetAutomaticReplication(bool on);
    SceneReplication* Replication() const { return replication_.get(); }

    /// The connection that sent the message (or action) being handled, else null.
    UserConnection* ActionSender() const { return currentSender_; }

    /// A rule of what users may change, beside the server's own: given the
    /// user, the entity (null for one the message creates) and the component
    /// records the message creates or changes (empty for a removal), it gives
    /// the reason to refuse, or an empty text to allow.
    typedef std::function<QString(UserConnection* user, const Entity* entity, const ComponentRecords& records)> ChangeRule;
    void AddChangeRule(const ChangeRule& rule) { changeRules_.push_back(rule); }
    const std::vector<ChangeRule>& ChangeRules() const { return changeRules_; }

    /// Limits of what peers may do; set before Start for the ENet limits.
    void SetLimits(const ServerLimits& limits);
    const ServerLimits& Limits() const { return limits_; }
    /// Milliseconds of a monotonic clock; tests give their own.
    void SetClock(const std::function<qint64()>& clock);
    qint64 NowMs() const;
    /// Logs a warning about a peer, at most a few per period and peer (see
    /// ServerLimits::warningBurst); the rest are counted.
    void WarnAbout(UserConnection* connection, const QString& text);
    /// Messages relayed from one user to others: each receiver gets them as
    /// it takes what it was sent (within "send budget per connection"), the
    /// rest waits in order, and one past "relay bytes per connection" of
    /// waiting relays is closed with one warning.
    void Relay(const UserConnectionPtr& to, kNet::message_id_t id, const QByteArray& body,
               const RelayPacer::Options& options = RelayPacer::Options());
    RelayPacer& Relays() { return *relays_; }
    /// "connection 3 (knet from 127.0.0.1:40000)".
    QString Describe(UserConnection* connection) const;
    /// Native connections that have not logged in yet.
    int NumPendingLogins() const;
    /// Bytes ENet holds for peers in packets not yet delivered whole.
    size_t WaitingBytes() const;
    /// Times the server woke up by itself: its socket had data, ENet had
    /// something due, a replication pass or a login's time was due.
    quint64 Wakeups() const;
    /// The rate a world server's frame loop idles at while nothing happens.
    static constexpr double IdleFps = 2.0;

public slots:
    /// Null when the id is unknown.
    UserConnectionPtr GetUserConnection(u32 connectionId) const;
    /// Logged-in users, in order of arrival.
    UserConnectionList AuthenticatedUsers() const;
    /// The logged-in user whose message connection this is (the source in
    /// KnetProtocolModule::NetworkMessageReceived), or null.
    UserConnectionPtr UserForConnection(kNet::MessageConnection* connection) const;
    /// Native and external users that are logged in, by id.
    UserConnectionList UserConnections() const { return AuthenticatedUsers(); }

    /// Takes a user of another transport into the world. The login decision
    /// (UserAboutToConnect) is the host's; on acceptance the connection
    /// carries its id, others get 102 and it gets the scene. False when
    /// refused or null. A user already in the world (a further login with
    /// new properties) goes through the same decision again: accepted it
    /// stays with its id and scene, refused it leaves the world (103).
    bool AddExternalUser(UserConnectionPtr connection);
    /// Takes a user out (103 to the others); also one never accepted.
    void RemoveExternalUser(UserConnectionPtr connection);
    /// Handles a message of an external user like a native one. The body
    /// excludes the id.
    void EmitNetworkMessageReceived(UserConnection* source, kNet::packet_id_t packetId, kNet::message_id_t messageId,
                                    const char* data, size_t numBytes);

signals:
    void ServerStarted();
    void ServerStopped();
    /// Before a login is accepted; call connection->DenyConnection(reason)
    /// to refuse it. The connection's properties hold the login members.
    void UserAboutToConnect(u32 connectionId, UserConnection* connection);
    /// A user was accepted; responseData goes back to it in the login reply.
    void UserConnected(u32 connectionId, UserConnection* connection, UserConnectedResponseData* responseData);
    /// A logged-in user left (also on a lost connection).
    void UserDisconnected(u32 connectionId, UserConnection* connection);
    /// A user's scene change that the server's rules refused (once per
    /// refused message): id is the entity it concerned (for a creation the
    /// sender's id of its first new entity), kind 1 for a creation, 2 for a
    /// change of an existing entity (removal, components, attributes, action).
    void ChangeRefused(UserConnection* source, entity_id_t id, int kind);
    /// Every message of a logged-in user, the host's own included.
    void MessageReceived(UserConnection* source, kNet::packet_id_t packetId, kNet::message_id_t messageId,
                         const char* data, size_t numBytes);

private:
    friend class SceneReplication;
    void OnPeerConnected(_ENetPeer* peer);
    void OnPeerDisconnected(_ENetPeer* peer);
    void OnPacket(_ENetPeer* peer, const u8* data, size_t numBytes);
    void HandleMessage(UserConnection* source, u32 messageId, const char* data, size_t numBytes, bool native);
    void HandleLogin(KnetUserConnection* connection, const char* data, size_t numBytes);
    /// An information line about a login, limited per address.
    void NoteAboutLogin(UserConnection* connection, const QString& text);
    /// Why a new user finds no room (the users' caps), or empty.
    QString RoomProblem(const UserConnection* connection) const;
    /// The login decision and what follows acceptance; false when refused.
    bool AcceptUser(const UserConnectionPtr& connection, UserConnectedResponseData& response);
    /// The host's decision on a login (UserAboutToConnect); false, with the
    /// connection no longer authenticated, when a handler refused it.
    bool DecideLogin(const UserConnectionPtr& connection);
    void RemoveUser(const UserConnectionPtr& connection);
    void Broadcast(u32 messageId, const QByteArray& body, UserConnection* except);
    void OnFrame();
    /// Drops connections that did not log in within the login time.
    void DropLateLogins();
    /// A warning about connections from one address, limited like WarnAbout.
    void WarnAboutAddress(const QString& address, const QString& text);
    /// Drops a connection that has not logged in, with a warning saying why.
    void DropPending(_ENetPeer* peer, const QString& why);

    Framework* framework_;
    std::unique_ptr<EnetEndpoint> endpoint_;
    std::unique_ptr<SceneReplication> replication_;
    std::unique_ptr<RelayPacer> relays_;
    /// Native connections by peer, logged in or not.
    std::map<_ENetPeer*, boost::shared_ptr<KnetUserConnection>> peers_;
    /// Logged-in users in order of arrival.
    UserConnectionList users_;
    /// Logged-in users by address (RemoteAddress), kept with users_: a
    /// login's check does not grow with the users in.
    QHash<QString, int> usersPerAddress_;
    UserConnection* currentSender_ = nullptr;
    u32 nextConnectionId_ = 1;
    u32 peerTimeoutMs_ = 5000;
    bool autoReplication_ = true;
    ServerLimits limits_;
    std::function<qint64()> clock_;
    QElapsedTimer timer_;
    /// When each native connection that has not logged in came.
    std::map<_ENetPeer*, qint64> pendingSince_;
    /// Replication passes while a pass has something to do, and the next
    /// late login: an idle server sleeps.
    QTimer* passTimer_ = nullptr;
    QTimer* loginTimer_ = nullptr;
    QTimer* housekeepingTimer_ = nullptr;
    static const int HousekeepingMs = 500;
    quint64 passWakeups_ = 0;
    void SchedulePass();
    void ScheduleLoginCheck();
    /// The frame loop follows what happens at its full rate.
    void NoteActivity();
    boost::shared_ptr<Scene> scene_;
    std::vector<ChangeRule> changeRules_;
};
}
