/*
 * Runs the host's network side: it takes ENet peers, logs them in as users, passes their messages
 * to handlers and to scene replication, and sends the scene's changes out. A native peer enters
 * peers_ and pendingSince_ when it connects, and its accepted login adds it to users_, which users
 * of other transports join through AddExternalUser. The frame loop and the pass timer both lead to
 * OnFrame, which services the endpoint, replicates and then flushes. Stop takes all users out of
 * the world before it closes the endpoint.
 */
#include "Server.h"

#include "ConfigAPI.h"
#include "DariziJson.h"
#include "EnetEndpoint.h"
#include "Application.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "KnetConnection.h"
#include "KnetProtocolModule.h"
#include "LoggingFunctions.h"
#include "PositiveSetting.h"
#include "NetMessageIds.h"
#include "SceneReplication.h"
#include "SceneSyncState.h"
#include "WireFormat.h"

#include <enet/enet.h>

#include <QTimer>

#include <algorithm>

namespace DariziLogic
{

namespace
{
    QByteArray JoinedBody(UserConnection* c)
    {
        WireWriter w;
        w.AddVLE(c->ConnectionId());
        w.AddString(c->Property("username").toString());
        return w.Bytes();
    }

    QByteArray LeftBody(u32 id)
    {
        WireWriter w;
        w.AddVLE(id);
        return w.Bytes();
    }
}

void ServerLimits::ReadSetting(Framework* framework, const char* key, int& value)
{
    ReadPositiveSetting(framework ? framework->Config() : nullptr, ConfigAPI::FILE_FRAMEWORK, "server limits", key,
                        value, "Server");
}

ServerLimits ServerLimits::FromSettings(Framework* framework)
{
    // Starts from the built-in defaults; each read gets a reference to the member and changes it
    // in place.
    ServerLimits l;
    auto read = [framework](const char* key, int& value) { ReadSetting(framework, key, value); };
    read("peers", l.maxPeers);
    read("peers per address", l.maxPeersPerAddress);
    read("pending logins", l.maxPendingLogins);
    read("pending logins per address", l.maxPendingLoginsPerAddress);
    read("users per address", l.maxUsersPerAddress);
    read("login time ms", l.loginTimeMs);
    read("handshake time ms", l.handshakeTimeMs);
    read("handshakes", l.maxHandshakes);
    read("waiting bytes per peer", l.maxWaitingBytesPerPeer);
    read("entities per message", l.maxEntitiesPerMessage);
    read("components per message", l.maxComponentsPerMessage);
    read("entities per minute", l.maxEntitiesPerPeriod);
    read("components per minute", l.maxComponentsPerPeriod);
    read("warnings per connection", l.warningBurst);
    read("send budget per connection", l.sendBudgetBytes);
    read("relay bytes per connection", l.maxRelayBytesPerConnection);
    read("largest coordinate", l.maxCoordinate);
    return l;
}

Server::Server(Framework* framework, QObject* parent)
    : QObject(parent), framework_(framework), replication_(new SceneReplication(framework, this, nullptr)),
      relays_(new RelayPacer([this](UserConnection* to, const QString& text) {
          WarnAbout(to, "Server: " + text + " (a slow reader)");
      }))
{
    timer_.start();
    // Reaches into relays_ and replication_, which is why both are created in the initializer
    // list.
    SetLimits(ServerLimits::FromSettings(framework));
    // Qt needs these types registered to carry them as arguments of queued signals.
    qRegisterMetaType<UserConnection*>("UserConnection*");
    qRegisterMetaType<UserConnectionPtr>("UserConnectionPtr");
    qRegisterMetaType<UserConnectedResponseData*>("UserConnectedResponseData*");
    qRegisterMetaType<entity_id_t>("entity_id_t");
    if (framework_ && framework_->Frame())
        connect(framework_->Frame(), &FrameAPI::Updated, this, [this](float) { OnFrame(); });
    // Replication also runs without a frame loop (tests) and between idle
    // frames, shortly after something is to be sent and while users catch up.
    passTimer_ = new QTimer(this);
    passTimer_->setSingleShot(true);
    passTimer_->setInterval(10);
    connect(passTimer_, &QTimer::timeout, this, [this]() {
        ++passWakeups_;
        OnFrame();
    });
    loginTimer_ = new QTimer(this);
    loginTimer_->setSingleShot(true);
    connect(loginTimer_, &QTimer::timeout, this, [this]() {
        ++passWakeups_;
        // Dropping the late ones may leave younger connections waiting, so the single-shot timer
        // is set again for the oldest of those.
        DropLateLogins();
        ScheduleLoginCheck();
        if (endpoint_)
            endpoint_->Flush();
    });
    replication_->onPendingWork = [this]() { SchedulePass(); };
    // Statistics and held warnings, also between idle frames.
    housekeepingTimer_ = new QTimer(this);
    housekeepingTimer_->setInterval(HousekeepingMs);
    connect(housekeepingTimer_, &QTimer::timeout, this, [this]() {
        ++passWakeups_;
        for (auto& kv : peers_)
            kv.second->Connection()->UpdateStatistics();
        replication_->FlushWarnings();
        if (endpoint_)
            endpoint_->Flush();
    });
    housekeepingTimer_->start();
}

// Asks for a pass soon. The activity is noted even with automatic replication off, when the timer
// stays untouched.
void Server::SchedulePass()
{
    NoteActivity();
    // A running timer is not restarted: a steady stream of changes shares one pass about 10 ms
    // after the first, instead of pushing the pass back again and again.
    if (autoReplication_ && !passTimer_->isActive())
        passTimer_->start();
}

void Server::SetAutomaticReplication(bool on)
{
    autoReplication_ = on;
    // Resumed: users still catching up (or changes made meanwhile) are
    // served by the next pass, not only after the next incoming packet.
    if (on && replication_->HasPendingWork() && !users_.empty())
        SchedulePass();
}

// Sets the timer for the connection that has waited longest, or stops it when none waits. It has
// to run again after a new connection arrives or late ones are dropped.
void Server::ScheduleLoginCheck()
{
    if (pendingSince_.empty())
    {
        loginTimer_->stop();
        return;
    }
    qint64 oldest = pendingSince_.begin()->second;
    // The entries are keyed by peer and not ordered by time, so finding the oldest takes a full
    // scan.
    for (const auto& kv : pendingSince_)
        oldest = std::min(oldest, kv.second);
    // With a login time of 5000 ms, an oldest arrival at 1000 and a clock at 4000, this gives 2000
    // + 1 = 2001 ms. The extra millisecond aims past the deadline, and a deadline already behind
    // gives 1 ms instead of a negative interval.
    loginTimer_->start(int(std::max<qint64>(0, oldest + limits_.loginTimeMs - NowMs())) + 1);
}

void Server::NoteActivity()
{
    if (framework_ && framework_->App())
        framework_->App()->NoteActivity();
}

quint64 Server::Wakeups() const
{
    return passWakeups_ + (endpoint_ ? endpoint_->Wakeups() : 0);
}

Server::~Server()
{
    Stop();
}

bool Server::Start(unsigned short port)
{
    // Starting a running server restarts it: its users leave and its peers are detached first.
    Stop();
    endpoint_.reset(new EnetEndpoint());
    QString error;
    EnetLimits enetLimits;
    enetLimits.peersPerAddress = size_t(limits_.maxPeersPerAddress);
    enetLimits.waitingBytesPerPeer = size_t(limits_.maxWaitingBytesPerPeer);
    // A handshake gets no more time than a login would, even when its own setting is larger.
    enetLimits.handshakeMs = u32(std::min(limits_.handshakeTimeMs, limits_.loginTimeMs));
    enetLimits.handshakesPerAddress = size_t(limits_.maxPendingLogins);
    enetLimits.handshakes = size_t(limits_.maxHandshakes);
    if (!endpoint_->Listen(port, size_t(limits_.maxPeers), error, enetLimits))
    {
        LogError(QString("Server: %1").arg(error));
        // Without an endpoint IsRunning is false and Port gives 0, the same state as before a
        // first start.
        endpoint_.reset();
        return false;
    }
    endpoint_->onConnected = [this](_ENetPeer* p) { OnPeerConnected(p); };
    endpoint_->onDisconnected = [this](_ENetPeer* p) { OnPeerDisconnected(p); };
    endpoint_->onPacket = [this](_ENetPeer* p, int, const u8* d, size_t n) { OnPacket(p, d, n); };
    // Users behind one address arrive many at once: a connection request
    // from an address whose connections waiting to log in (and in the
    // handshake) fill "pending logins per address" waits unanswered, and
    // its client's request gets in once one of them has logged in, rather
    // than being accepted and disconnected at once (a failed login).
    endpoint_->admitConnection = [this](u32 address, size_t handshaking) {
        // With a limit of 4, one handshake and three connections waiting to log in make 4, and 4 <
        // 4 fails, so a further request waits. One login brings the count to 3 and lets it in.
        size_t waiting = handshaking;
        for (const auto& kv : pendingSince_)
            if (kv.first->address.host == address)
                ++waiting;
        return waiting < size_t(limits_.maxPendingLoginsPerAddress);
    };
    // A scene given through SetScene, or kept from an earlier run, is used again; the default one
    // is fetched just when there is none.
    if (!scene_)
        scene_ = SceneReplication::ServerScene(framework_, true);
    replication_->SetScene(scene_);
    // Applies while the server runs; Stop sets it back to 0.
    if (framework_ && framework_->App())
        framework_->App()->SetIdleFpsLimit(IdleFps);
    LogInfo(QString("Server started on UDP port %1").arg(endpoint_->LocalPort()));
    emit ServerStarted();
    return true;
}

// Does nothing without an endpoint, so the destructor and Start can call it whatever the state.
void Server::Stop()
{
    if (!endpoint_)
        return;
    // Everyone goes; external users stay with their transport but leave the world.
    const UserConnectionList users = users_;
    // Loops over a copy, because RemoveUser erases from users_. The endpoint is still open here,
    // so the users not yet removed can be told of each one that leaves.
    for (const UserConnectionPtr& u : users)
        RemoveUser(u);
    // Each connection was made with a plain pointer to the endpoint, and others may still share
    // ownership of it, so all are detached before the endpoint is destroyed.
    for (auto& kv : peers_)
        kv.second->Connection()->Detach();
    peers_.clear();
    pendingSince_.clear();
    endpoint_->Close();
    endpoint_.reset();
    // Replication lets go of the scene, while scene_ keeps it for the next Start.
    replication_->SetScene(boost::shared_ptr<Scene>());
    loginTimer_->stop();
    if (framework_ && framework_->App())
        framework_->App()->SetIdleFpsLimit(0);
    LogInfo("Server stopped");
    emit ServerStopped();
}

bool Server::IsRunning() const
{
    return endpoint_ && endpoint_->IsOpen();
}

unsigned short Server::Port() const
{
    return endpoint_ ? endpoint_->LocalPort() : 0;
}

void Server::SetScene(const boost::shared_ptr<Scene>& scene)
{
    scene_ = scene;
    // On a stopped server the scene is just remembered; Start hands it to replication.
    if (IsRunning())
        replication_->SetScene(scene_);
}

boost::shared_ptr<Scene> Server::GetScene() const
{
    return scene_;
}

UserConnectionPtr Server::GetUserConnection(u32 connectionId) const
{
    for (const UserConnectionPtr& u : users_)
        if (u->ConnectionId() == connectionId)
            return u;
    return UserConnectionPtr();
}

UserConnectionPtr Server::UserForConnection(kNet::MessageConnection* connection) const
{
    // A null connection finds no one, even if a user's own GetMessageConnection is null.
    for (const UserConnectionPtr& u : users_)
        if (connection && u->GetMessageConnection() == connection)
            return u;
    return UserConnectionPtr();
}

UserConnectionList Server::AuthenticatedUsers() const
{
    return users_;
}

// On a running server the limits handed to the endpoint in Start stay as they were until the next
// Start, while those read from limits_ at each check, such as the pending logins, apply from the
// next check on.
void Server::SetLimits(const ServerLimits& limits)
{
    limits_ = limits;
    if (limits_.maxPeers > int(MaxEnetPeers))
    {
        LogWarning(QString("Server: \"peers\" of %1 is more than ENet holds; using %2").arg(limits_.maxPeers).arg(MaxEnetPeers));
        // The lowered value is stored, so RoomProblem and Start work with the same number of
        // peers.
        limits_.maxPeers = int(MaxEnetPeers);
    }
    relays_->SetBudget(limits_.sendBudgetBytes);
    relays_->SetMaxWaitingBytes(limits_.maxRelayBytesPerConnection);
    replication_->Warnings().SetBurst(limits_.warningBurst);
    replication_->Warnings().SetPeriod(limits_.warningPeriodMs);
    replication_->RefusalWarnings().SetPeriod(limits_.warningPeriodMs);
}

// Replaces the time source of the login deadlines and of both warning limiters; an empty function
// brings NowMs back to the built-in timer. Arrival times already in pendingSince_ are not
// converted, so set it before peers connect.
void Server::SetClock(const std::function<qint64()>& clock)
{
    clock_ = clock;
    replication_->Warnings().SetClock(clock);
    replication_->RefusalWarnings().SetClock(clock);
}

qint64 Server::NowMs() const
{
    return clock_ ? clock_() : timer_.elapsed();
}

namespace
{
    /// The server's own work (a peer's packet, a login, a user leaving),
    /// also when it runs while a user's script lets the event loop turn: no
    /// script's scope applies to it (see SceneReplication::BeginScriptScope).
    struct ServersOwnWork
    {
        explicit ServersOwnWork(SceneReplication* r) : replication(r) { replication->BeginScriptScope(0); }
        ~ServersOwnWork() { replication->EndScriptScope(); }
        // A copy's destructor would end the same scope a second time and upset the nesting.
        ServersOwnWork(const ServersOwnWork&) = delete;
        ServersOwnWork& operator=(const ServersOwnWork&) = delete;
        SceneReplication* replication;
    };

    QString WarningKey(const UserConnection* c)
    {
        // The key is the object's address in hex. A later connection may be created at the same
        // address, so the key has to be forgotten when its connection goes, or the newcomer would
        // inherit the old one's count.
        return QString::number(quintptr(c), 16);
    }
}

void Server::WarnAbout(UserConnection* c, const QString& text)
{
    replication_->Warnings().Warn(WarningKey(c), Describe(c), text);
}

void Server::Relay(const UserConnectionPtr& to, kNet::message_id_t id, const QByteArray& body,
                   const RelayPacer::Options& options)
{
    relays_->Relay(to, id, body, options);
}

void Server::WarnAboutAddress(const QString& address, const QString& text)
{
    // By address: a flood of connections is one peer's doing.
    replication_->Warnings().Warn("address " + address, address, text);
}

int Server::NumPendingLogins() const
{
    return int(pendingSince_.size());
}

size_t Server::WaitingBytes() const
{
    return endpoint_ ? endpoint_->WaitingBytes() : 0;
}

// Names a connection for the log, as in "connection 7 (knet from host:port)"; the endpoint part
// appears for native connections alone. Accepts null.
QString Server::Describe(UserConnection* c) const
{
    if (!c)
        return "(no connection)";
    QString where;
    if (KnetUserConnection* k = qobject_cast<KnetUserConnection*>(c))
        where = " from " + k->Connection()->RemoteEndPoint();
    return QString("connection %1 (%2%3)").arg(c->ConnectionId()).arg(c->ConnectionType()).arg(where);
}

void Server::OnPeerConnected(_ENetPeer* peer)
{
    // Connections that have not logged in are limited per address (one past
    // the limit goes at once) and overall (the one waiting longest makes
    // room, so that a newcomer that logs in at once still gets in).
    int fromAddress = 0;
    // The new peer is not in pendingSince_ yet, so with a limit of 4 the fourth connection sees 3
    // and passes, and the fifth sees 4 and is refused.
    for (const auto& kv : pendingSince_)
        if (kv.first->address.host == peer->address.host)
            ++fromAddress;
    if (fromAddress >= limits_.maxPendingLoginsPerAddress)
    {
        u8 ip[4];
        u16 port = 0;
        endpoint_->RemoteAddress(peer, ip, port);
        const QString address = QString::fromStdString(kNet::EndPoint::FromIPv4(ip[0], ip[1], ip[2], ip[3], 0).IPToString());
        WarnAboutAddress(address, QString("Server: refused a connection from %1:%2: %3 connections from that address are waiting to log in")
                                      .arg(address).arg(port).arg(fromAddress));
        // ENet raises no disconnect event for this call. None is needed here, as the peer has not
        // been entered in peers_ or pendingSince_.
        enet_peer_disconnect_now(peer, 0);
        return;
    }
    if (int(pendingSince_.size()) >= limits_.maxPendingLogins)
    {
        auto oldest = pendingSince_.begin();
        // A linear search for the earliest arrival; on equal times the one met first goes.
        for (auto it = pendingSince_.begin(); it != pendingSince_.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        // The peer is passed by value, so it stays usable after DropPending erases the entry that
        // oldest points to.
        DropPending(oldest->first, QString("%1 connections are waiting to log in").arg(pendingSince_.size()));
    }
    boost::shared_ptr<KnetUserConnection> c(new KnetUserConnection(endpoint_.get(), peer));
    c->Connection()->SetConnectionState(kNet::ConnectionOK);
    endpoint_->SetPeerTimeout(peer, peerTimeoutMs_);
    endpoint_->SetPeerThrottle(peer);
    // Both tables are filled together: peers_ keeps the connection until the peer goes,
    // pendingSince_ just until its login is accepted.
    peers_[peer] = c;
    pendingSince_[peer] = NowMs();
    ScheduleLoginCheck();
    NoteActivity();
}

// Throws out a peer that has not logged in. It erases from pendingSince_ and peers_, so a caller
// must not be iterating over either.
void Server::DropPending(_ENetPeer* p, const QString& why)
{
    pendingSince_.erase(p);
    auto it = peers_.find(p);
    if (it == peers_.end())
        return;
    // This copy keeps the connection alive after its entry in peers_ is erased, for the warning
    // and the detach below.
    boost::shared_ptr<KnetUserConnection> c = it->second;
    peers_.erase(it);
    // The port is cut off, so that connections from many ports of one address share one warning
    // key.
    WarnAboutAddress(c->Connection()->RemoteEndPoint().section(':', 0, 0),
                     QString("Server: dropped %1 before its login: %2").arg(Describe(c.get())).arg(why));
    replication_->Warnings().Forget(WarningKey(c.get()));
    // Detached while the peer is still valid, since the next call makes ENet reset it at once,
    // without a disconnect event that would lead to OnPeerDisconnected.
    c->Connection()->Detach();
    enet_peer_disconnect_now(p, 0);
}

void Server::DropLateLogins()
{
    if (pendingSince_.empty())
        return;
    const qint64 now = NowMs();
    // Late peers are collected first, because DropPending erases from the map being looped over.
    std::vector<_ENetPeer*> late;
    // The deadline itself counts as late: an arrival at 1000 with a login time of 5000 is dropped
    // once the clock shows 6000.
    for (const auto& kv : pendingSince_)
        if (now - kv.second >= limits_.loginTimeMs)
            late.push_back(kv.first);
    for (_ENetPeer* p : late)
        DropPending(p, QString("no login within %1 ms").arg(limits_.loginTimeMs));
}

// Handles a peer that has gone, logged in or not: for one without an accepted login RemoveUser
// finds nothing to do. A peer that is no longer in peers_ is ignored.
void Server::OnPeerDisconnected(_ENetPeer* peer)
{
    const ServersOwnWork own(replication_.get());
    auto it = peers_.find(peer);
    if (it == peers_.end())
        return;
    boost::shared_ptr<KnetUserConnection> c = it->second;
    peers_.erase(it);
    pendingSince_.erase(peer);
    c->Connection()->Detach();
    RemoveUser(c);
    // Comes last, so that warnings raised while the user leaves do not bring the key back.
    replication_->Warnings().Forget(WarningKey(c.get()));
}

void Server::OnPacket(_ENetPeer* peer, const u8* data, size_t numBytes)
{
    const ServersOwnWork own(replication_.get());
    auto it = peers_.find(peer);
    if (it == peers_.end())
        return;
    // Shares ownership while the message is handled, since handlers may cause the peer's entry to
    // be erased.
    boost::shared_ptr<KnetUserConnection> c = it->second;
    c->Connection()->CountReceived(numBytes);
    if (numBytes < 2)
    {
        WarnAbout(c.get(), QString("Server: dropped a message of %1 bytes without a complete id from %2")
                               .arg(numBytes).arg(Describe(c.get())));
        return;
    }
    if (numBytes > MaxNativeMessageBytes)
    {
        WarnAbout(c.get(), QString("Server: dropped an oversized message (%1 bytes) from %2").arg(numBytes).arg(Describe(c.get())));
        return;
    }
    // Noted after the size checks, so that dropped runts and oversized messages do not count as
    // activity.
    NoteActivity();
    // The id is two bytes, low byte first: 0x2C 0x01 gives 0x012C, which is 300. The body starts
    // at the third byte and may be empty.
    const u32 id = u32(data[0]) | (u32(data[1]) << 8);
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t bodyBytes = numBytes - 2;
    if (id == Msg::Login)
    {
        HandleLogin(c.get(), body, bodyBytes);
        return;
    }
    // Login is handled above, so it is the one message a peer can get through before it is
    // authenticated.
    if (!c->IsAuthenticated())
    {
        WarnAbout(c.get(), QString("Server: dropped message %1 from %2 before login").arg(id).arg(Describe(c.get())));
        return;
    }
    HandleMessage(c.get(), id, body, bodyBytes, true);
}

void Server::HandleLogin(KnetUserConnection* c, const char* data, size_t numBytes)
{
    if (c->IsAuthenticated())
    {
        // Login properties are fixed once the user is in the world.
        WarnAbout(c, QString("Server: dropped a second login from %1").arg(Describe(c)));
        return;
    }
    QString json;
    // Stands when the login ends after its JSON string, as the version field is optional.
    u32 version = DefaultProtocolVersion;
    try
    {
        // Reading past the end throws, and the catch drops the login without a reply, leaving the
        // peer waiting to log in.
        WireReader r(data, numBytes);
        json = r.ReadString();
        if (!r.AtEnd())
            version = r.ReadVLE();
    }
    catch (const std::exception& e)
    {
        WarnAbout(c, QString("Server: dropped a malformed login from %1: %2").arg(Describe(c)).arg(e.what()));
        return;
    }
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(json.toUtf8(), &ok);
    if (!ok || parsed.type() != QVariant::Map)
    {
        // Unlike a refused login, this one leaves the connection open: the client may send another
        // until its login time runs out.
        WarnAbout(c, QString("Server: dropped a login that is not a JSON object from %1").arg(Describe(c)));
        WireWriter w;
        // The first byte of a LoginReply tells the outcome: 0 is followed by a reason, 1 by the
        // connection id and the response data.
        w.AddU8(0);
        w.AddString("Malformed login");
        c->Send(Msg::LoginReply, w.Bytes().constData(), size_t(w.Size()), true, true);
        return;
    }
    const QVariantMap members = parsed.toMap();
    for (auto it = members.begin(); it != members.end(); ++it)
        c->properties[it.key()] = it.value();
    c->protocolVersion = version;

    // Fetches the owning pointer, because users_ shares ownership and c is a plain pointer.
    // OnPacket has just found this peer in peers_, so the lookup adds no empty entry.
    boost::shared_ptr<KnetUserConnection> ptr = peers_[c->Connection()->Peer()];
    UserConnectedResponseData response;
    if (!AcceptUser(ptr, response))
    {
        WireWriter w;
        w.AddU8(0);
        w.AddString(c->DenyReason().isEmpty() ? QString("Login refused") : c->DenyReason());
        c->Send(Msg::LoginReply, w.Bytes().constData(), size_t(w.Size()), true, true);
        // The entry in pendingSince_ stays, so if the refused peer lingers, DropLateLogins removes
        // it at the login deadline.
        c->Disconnect();
        return;
    }
    // The login is done, so the deadline no longer applies and the place among the pending logins
    // becomes free.
    pendingSince_.erase(c->Connection()->Peer());
}

// Lets handlers of UserAboutToConnect decide on a login, for a first one as well as a repeated
// one. They answer during the emit by denying the connection; with no denial the login is
// accepted.
bool Server::DecideLogin(const UserConnectionPtr& c)
{
    // The connection id and "authenticated" are the server's: whatever the
    // login said about them is overwritten here.
    if (c->connectionId == 0)
        c->connectionId = nextConnectionId_++;
    // Set before the signal, so that handlers see the properties as they will stand if they
    // accept; a refusal takes the flag back below.
    c->properties["authenticated"] = true;
    c->properties["connectionId"] = c->connectionId;
    // Without this, a denial left from an earlier login would refuse this one too.
    c->ClearDenial();
    currentSender_ = c.get();
    emit UserAboutToConnect(c->connectionId, c.get());
    currentSender_ = nullptr;
    if (!c->IsConnectionDenied())
        return true;
    c->properties["authenticated"] = false;
    // Limited by address: a peer that logs in again and again is refused
    // again and again.
    NoteAboutLogin(c.get(), QString("Server: refused the login of %1%2")
                                .arg(Describe(c.get()))
                                .arg(c->DenyReason().isEmpty() ? QString() : ": " + c->DenyReason()));
    return false;
}

void Server::NoteAboutLogin(UserConnection* c, const QString& text)
{
    // By address: a peer may log in, and be refused, again and again.
    const QString address = c->RemoteAddress().isEmpty() ? Describe(c) : c->RemoteAddress();
    replication_->Warnings().Note(LogChannel::Info, "logins " + address, address, text);
}

// Returns why there is no room for another user, or an empty string when there is.
QString Server::RoomProblem(const UserConnection* c) const
{
    // A table no larger than the pending logins keeps no room apart.
    const int room = limits_.maxPeers > limits_.maxPendingLogins ? limits_.maxPeers - limits_.maxPendingLogins : limits_.maxPeers;
    // With 100 peers and 20 pending logins, users fill at most 80 places, which leaves 20 for
    // connections still logging in. With 20 and 20 the whole table is open to users. Users of
    // other transports count here as well.
    if (int(users_.size()) >= room)
        return QString("the world is full (%1 users)").arg(users_.size());
    const QString address = c->RemoteAddress();
    // Connections that report no address are not held to the limit per address.
    if (address.isEmpty())
        return QString();
    const int fromAddress = usersPerAddress_.value(address);
    if (fromAddress >= limits_.maxUsersPerAddress)
        return QString("%1 users from that address are in the world").arg(fromAddress);
    return QString();
}

bool Server::AcceptUser(const UserConnectionPtr& c, UserConnectedResponseData& response)
{
    // The caps come before the host's decision: a login past them is not
    // offered to it.
    const QString full = RoomProblem(c.get());
    if (!full.isEmpty())
    {
        c->properties["authenticated"] = false;
        c->DenyConnection(full);
        NoteAboutLogin(c.get(), QString("Server: refused the login of %1: %2").arg(Describe(c.get())).arg(full));
        return false;
    }
    if (!DecideLogin(c))
        return false;
    // A connection that comes with a sync state keeps it, including which entities are hidden from
    // it; just the id is brought up to date.
    if (!c->syncState)
        c->syncState.reset(new SceneSyncState(c->connectionId));
    else
        c->syncState->connectionId_ = c->connectionId;
    connect(c->syncState.get(), &SceneSyncState::Changed, this, [this]() { SchedulePass(); });
    // From here on the user counts as in the world: lookups by id find it, and broadcasts reach it
    // unless it is excepted.
    users_.push_back(c);
    ++usersPerAddress_[c->RemoteAddress()];

    response.responseData["connectionId"] = c->connectionId;
    // Emitted before the reply is written, so that handlers can add to the response data the
    // client receives.
    emit UserConnected(c->connectionId, c.get(), &response);

    // Other transports get no LoginReply from here.
    if (c->ConnectionType() == "knet")
    {
        WireWriter w;
        w.AddU8(1);
        w.AddVLE(c->connectionId);
        w.AddString(QString::fromUtf8(DariziJson::Serialize(response.responseData)));
        c->Send(Msg::LoginReply, w.Bytes().constData(), size_t(w.Size()), true, true);
    }
    // Who is here already, then the newcomer to everyone else.
    for (const UserConnectionPtr& other : users_)
        if (other != c)
        {
            const QByteArray b = JoinedBody(other.get());
            c->Send(Msg::ClientJoined, b.constData(), size_t(b.size()), true, true);
        }
    Broadcast(Msg::ClientJoined, JoinedBody(c.get()), c.get());
    // Comes after the login reply and the list of users, so that what replication sends this user
    // follows them.
    replication_->UserAccepted(c.get());
    LogInfo(QString("Server: %1 logged in as \"%2\"").arg(Describe(c.get())).arg(c->Property("username").toString()));
    return true;
}

// Takes a user out of the world. For a null pointer or someone not in users_ it does nothing, so
// several paths may call it for the same user.
void Server::RemoveUser(const UserConnectionPtr& c)
{
    if (!c)
        return;
    auto it = std::find(users_.begin(), users_.end(), c);
    if (it == users_.end())
        return;
    // c is a reference and is used further down, so callers must pass a pointer of their own, not
    // the element of users_ erased here.
    users_.erase(it);
    auto count = usersPerAddress_.find(c->RemoteAddress());
    // Undoes the count made in AcceptUser, and drops the entry at zero so that the table does not
    // grow with addresses long gone.
    if (count != usersPerAddress_.end() && --count.value() <= 0)
        usersPerAddress_.erase(count);
    const u32 id = c->ConnectionId();
    relays_->Forget(id);
    replication_->UserRemoved(c.get());
    Broadcast(Msg::ClientLeft, LeftBody(id), c.get());
    LogInfo(QString("Server: %1 left").arg(Describe(c.get())));
    // Emitted once the bookkeeping is done: a handler that looks up this id finds no user, and the
    // others have already been sent ClientLeft.
    emit UserDisconnected(id, c.get());
}

void Server::Broadcast(u32 messageId, const QByteArray& body, UserConnection* except)
{
    for (const UserConnectionPtr& u : users_)
        if (u.get() != except)
            u->Send(messageId, body.constData(), size_t(body.size()), true, true);
}

bool Server::AddExternalUser(UserConnectionPtr connection)
{
    const ServersOwnWork own(replication_.get());
    if (!connection)
        return false;
    if (std::find(users_.begin(), users_.end(), connection) != users_.end())
    {
        // A further login of a user in the world: its new properties are
        // decided on like a first login's. Refused, the user leaves.
        if (!DecideLogin(connection))
        {
            RemoveUser(connection);
            return false;
        }
        NoteAboutLogin(connection.get(), QString("Server: %1 logged in again as \"%2\"")
                                             .arg(Describe(connection.get()))
                                             .arg(connection->Property("username").toString()));
        // The user never left, so it is not counted, announced or run through RoomProblem again,
        // and UserConnected is not emitted.
        return true;
    }
    UserConnectedResponseData response;
    return AcceptUser(connection, response);
}

void Server::RemoveExternalUser(UserConnectionPtr connection)
{
    const ServersOwnWork own(replication_.get());
    RemoveUser(connection);
}

// The way in for messages that do not come through OnPacket. The source is matched by pointer
// against users_, so a connection that has left, or was never accepted, is dropped with a warning.
void Server::EmitNetworkMessageReceived(UserConnection* source, kNet::packet_id_t packetId, kNet::message_id_t messageId,
                                        const char* data, size_t numBytes)
{
    const ServersOwnWork own(replication_.get());
    (void)packetId;
    if (!source)
        return;
    bool known = false;
    for (const UserConnectionPtr& u : users_)
        if (u.get() == source)
            known = true;
    if (!known || !source->IsAuthenticated())
    {
        WarnAbout(source, QString("Server: dropped message %1 from %2, which is not logged in").arg(messageId).arg(Describe(source)));
        return;
    }
    if (messageId == Msg::Login)
    {
        WarnAbout(source, QString("Server: dropped a second login from %1").arg(Describe(source)));
        return;
    }
    HandleMessage(source, messageId, data, numBytes, false);
}

void Server::HandleMessage(UserConnection* source, u32 messageId, const char* data, size_t numBytes, bool native)
{
    (void)native;
    // Keep the user alive while its message is handled, whatever handlers do.
    UserConnectionPtr keep;
    for (const UserConnectionPtr& u : users_)
        if (u.get() == source)
            keep = u;
    if (!keep)
        return;
    // Handlers may let the event loop turn and another message be handled inside this one, so the
    // outer sender is saved and put back at the end.
    UserConnection* previous = currentSender_;
    currentSender_ = source;
    try
    {
        // Handlers hear the message before replication applies it, so they still see the scene as
        // it was. One that throws is logged and does not keep replication from getting the
        // message.
        emit MessageReceived(source, 0, messageId, data, numBytes);
        // Plug-ins hear every user's messages here, whatever its transport.
        if (KnetProtocolModule* m = KnetProtocolModule::Instance(framework_))
            m->EmitMessage(source->GetMessageConnection(), 0, messageId, data, numBytes);
    }
    catch (const std::exception& e)
    {
        LogWarning(QString("Server: a handler of message %1 from %2 failed: %3").arg(messageId).arg(Describe(source)).arg(e.what()));
    }
    // A handler may have taken the user out of the world.
    const bool stillHere = std::find(users_.begin(), users_.end(), keep) != users_.end();
    // Ids outside the host's own are left to the handlers above, without a warning.
    if (stillHere && IsHostMessageId(messageId))
    {
        try
        {
            // Relies on the scene messages having consecutive ids from CreateEntities to
            // EntityAction; an id added between them would go to replication as well.
            if (messageId >= Msg::CreateEntities && messageId <= Msg::EntityAction)
                replication_->HandleMessageFromUser(source, messageId, data, numBytes);
            else
                WarnAbout(source, QString("Server: dropped message %1 from %2: the host does not take it from clients")
                                      .arg(messageId).arg(Describe(source)));
        }
        catch (const std::exception& e)
        {
            WarnAbout(source, QString("Server: dropped malformed message %1 (%2 bytes) from %3: %4")
                                  .arg(messageId).arg(numBytes).arg(Describe(source)).arg(e.what()));
        }
    }
    currentSender_ = previous;
}

void Server::SendReplication()
{
    // Users of other transports can be in the world without an open endpoint, and they are served
    // too.
    if (IsRunning() || !users_.empty())
        replication_->ServerPass(users_);
}

// One round of the server's work, run by the frame loop or the pass timer. Incoming packets come
// first, so that changes they make can go out in the same round, and the flush follows replication
// to send what it queued.
void Server::OnFrame()
{
    if (endpoint_)
    {
        endpoint_->Service();
        // Runs after Service, so that a login that has already arrived is handled before its
        // deadline is checked.
        DropLateLogins();
        for (auto& kv : peers_)
            kv.second->Connection()->UpdateStatistics();
    }
    if (autoReplication_)
        SendReplication();
    if (endpoint_)
        endpoint_->Flush();
    replication_->FlushWarnings();
    // Users still catching up are served again shortly, frames or not.
    if (autoReplication_ && replication_->HasPendingWork() && !users_.empty())
        SchedulePass();
}

}
