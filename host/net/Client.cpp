/*
 * Logs in to a world server over ENet, mirrors the server's scene and reports the outcome through
 * signals. Both Login overloads fill the login properties and go through StartConnection; from
 * there the endpoint's callbacks move loginState_ from Handshaking to LoggingIn to LoggedIn, and
 * that state decides which packets, timers and callbacks still count. Once logged in, packets go
 * to listeners first and then to replication, while timed passes send local changes back. Failure,
 * logout and destruction all end in TearDown, which must run before a new connection starts.
 * Signals that report an end are emitted after it, so their receivers see a client that is not
 * connected.
 */
#include "Client.h"
#include "AssetAPI.h"
#include "CoreStringUtils.h"
#include "DariziJson.h"
#include "EnetEndpoint.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "KnetConnection.h"
#include "KnetProtocolModule.h"
#include "LoggingFunctions.h"
#include "NetMessageIds.h"
#include "SceneReplication.h"
#include "Server.h"
#include "WireFormat.h"
#include "Scene.h"

#include <QTimer>
#include <QUrlQuery>

namespace DariziLogic
{

Client::Client(Framework* framework, QObject* parent)
    : QObject(parent), framework_(framework), replication_(new SceneReplication(framework, nullptr, this)),
      loginTimer_(new QTimer(this)), passTimer_(nullptr)
{
    // Queued connections and QSignalSpy can only carry the pointer argument of Connected if its
    // type is registered.
    qRegisterMetaType<UserConnectedResponseData*>("UserConnectedResponseData*");
    loginTimer_->setSingleShot(true);
    connect(loginTimer_, &QTimer::timeout, this, [this]() {
        if (loginState_ != LoggedIn && loginState_ != NotConnected)
            Fail(QString("Timed out connecting to %1").arg(serverName_));
    });
    if (framework_ && framework_->Frame())
        connect(framework_->Frame(), &FrameAPI::Updated, this, [this](float) { SendReplication(); });
    // Drives passes about every 10 ms, besides those on frame updates. TearDown does not stop this
    // timer: the first tick that finds NotConnected does. Ticks during the handshake or login do
    // nothing, because SendReplication requires LoggedIn.
    passTimer_ = new QTimer(this);
    passTimer_->setInterval(10);
    connect(passTimer_, &QTimer::timeout, this, [this]() {
        if (loginState_ == NotConnected)
            passTimer_->stop();
        else
            SendReplication();
    });
}

Client::~Client()
{
    TearDown();
}

kNet::MessageConnection* Client::GetConnection() const
{
    // The connection object exists from StartConnection on, but is handed out only after the
    // server has accepted the login.
    return loginState_ == LoggedIn ? connection_.get() : nullptr;
}

void Client::SetLoginProperty(const QString& key, const QVariant& value)
{
    properties_[key] = value;
}

QVariant Client::LoginProperty(const QString& key) const
{
    return properties_.value(key);
}

bool Client::HasLoginProperty(const QString& key) const
{
    // A property set to an empty string counts as missing here, although LoginProperty still
    // returns it and the login message still carries it.
    return properties_.contains(key) && !properties_.value(key).toString().isEmpty();
}

void Client::SetScene(const boost::shared_ptr<Scene>& scene)
{
    // Takes effect at the next accepted login; a scene already being mirrored is not exchanged.
    givenScene_ = scene;
}

boost::shared_ptr<Scene> Client::GetScene() const
{
    return scene_;
}

QString Client::UrlForLog(const QUrl& url)
{
    // Without user information and with the password hidden, the way the
    // HTTP client logs URLs.
    const QString text = ::UrlForLog(url, QUrl::RemoveUserInfo, QStringList{QStringLiteral("password")});
    return text.isEmpty() && !url.isEmpty() ? QString("(unreadable)") : text;
}

void Client::Login(const QUrl& loginUrl)
{
    if (!loginUrl.isValid() || loginUrl.host().isEmpty())
    {
        emit LoginFailed(QString("Invalid login URL \"%1\"").arg(UrlForLog(loginUrl)));
        return;
    }
    // Query items are merged into the existing properties: a repeated key keeps its last value,
    // and keys from an earlier login stay and are sent again unless overwritten or cleared. For
    // "?username=ann&username=bob" the server gets "bob".
    QUrlQuery query(loginUrl);
    for (const auto& item : query.queryItems(QUrl::FullyDecoded))
        properties_[item.first] = item.second;
    const int port = loginUrl.port(DefaultPort);
    StartConnection(loginUrl.host(), static_cast<unsigned short>(port));
}

void Client::Login(const QString& host, unsigned short port, const QString& user, const QString& password,
                   const QString& protocol)
{
    properties_["username"] = user;
    properties_["password"] = password;
    QString p = protocol.trimmed().toLower();
    if (p.isEmpty())
        p = "udp";
    // The comparison uses the trimmed, lower-case text, so " UDP " passes without a warning, while
    // "tcp" is logged and replaced. The server therefore gets "udp" in the properties from this
    // overload.
    if (p != "udp")
    {
        LogWarning(QString("Client: protocol \"%1\" is not served natively; using udp").arg(protocol));
        p = "udp";
    }
    properties_["protocol"] = p;
    StartConnection(host, port ? port : DefaultPort);
}

void Client::StartConnection(const QString& host, unsigned short port)
{
    // A new login replaces the current one. Receivers get Disconnected if that one was logged in;
    // a login still under way is dropped without LoginFailed.
    if (loginState_ != NotConnected)
        DoLogout(false);
    serverName_ = QString("%1:%2").arg(host).arg(port);
    emit AboutToConnect();
    endpoint_.reset(new EnetEndpoint());
    QString error;
    _ENetPeer* peer = endpoint_->Connect(host, port, error);
    if (!peer)
    {
        // loginState_ is still NotConnected and no timer has started, so dropping the endpoint is
        // all the cleanup needed.
        endpoint_.reset();
        emit LoginFailed(error);
        return;
    }
    endpoint_->SetPeerTimeout(peer, peerTimeoutMs_);
    endpoint_->onConnected = [this](_ENetPeer* p) { OnPeerConnected(p); };
    endpoint_->onDisconnected = [this](_ENetPeer* p) { OnPeerDisconnected(p); };
    endpoint_->onPacket = [this](_ENetPeer* p, int, const u8* d, size_t n) { OnPacket(p, d, n); };
    connection_.reset(new KnetMessageConnection(endpoint_.get(), peer));
    loginState_ = Handshaking;
    // One timer spans handshake and reply: with 5000 ms, a handshake of 3000 ms leaves 2000 ms for
    // the reply.
    loginTimer_->start(loginTimeoutMs_);
    passTimer_->start();
    // Only sends the connection request: taking in replies here could run
    // the whole handshake and login (on a busy machine the server often
    // answers between our send and receive), and the caller would get
    // Connected and the first messages before Login returns, before it has
    // connected to them. Everything arrives from the event loop instead.
    endpoint_->Flush();
}

void Client::OnPeerConnected(_ENetPeer* /*peer*/)
{
    if (loginState_ != Handshaking)
        return;
    connection_->SetConnectionState(kNet::ConnectionOK);
    if (kNet::Socket* s = connection_->GetSocket())
    {
        s->SetConnected(true);
        s->SetReadOpen(true);
        s->SetWriteOpen(true);
    }
    // Set before the login message goes out, since HandleLoginReply ignores replies in any other
    // state. The message holds the properties as a JSON string, then the protocol version.
    loginState_ = LoggingIn;
    WireWriter w;
    w.AddString(QString::fromUtf8(DariziJson::Serialize(properties_)));
    w.AddVLE(DefaultProtocolVersion);
    connection_->SendMessage(Msg::Login, true, true, 100, 0, w.Bytes().constData(), size_t(w.Size()));
}

void Client::OnPeerDisconnected(_ENetPeer* /*peer*/)
{
    // Losing the peer means Disconnected after a login and LoginFailed before it.
    if (loginState_ == LoggedIn)
    {
        LogInfo(QString("Client: connection to %1 lost").arg(serverName_));
        DoLogout(false);
    }
    else if (loginState_ != NotConnected)
        Fail(QString("Could not connect to %1").arg(serverName_));
}

void Client::OnPacket(_ENetPeer* /*peer*/, const u8* data, size_t numBytes)
{
    if (numBytes < 2)
    {
        replication_->Warnings().Warn("server", serverName_, QString("Client: dropped a message without a complete id from %1").arg(serverName_));
        return;
    }
    connection_->CountReceived(numBytes);
    // The id is the first two bytes, low byte first: 0x2C 0x01 gives 0x012C, that is 300. A
    // message of exactly two bytes is valid and has an empty body.
    const u32 id = u32(data[0]) | (u32(data[1]) << 8);
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t bodyBytes = numBytes - 2;
    // Handled before the LoggedIn check because it arrives while still LoggingIn. Listeners of
    // NetworkMessageReceived do not see it.
    if (id == Msg::LoginReply)
    {
        HandleLoginReply(body, bodyBytes);
        return;
    }
    if (loginState_ != LoggedIn)
        return;
    // A listener may log out while handling the message, which destroys the connection behind this
    // pointer. That is why the state is tested again before each later step.
    kNet::MessageConnection* source = connection_.get();
    try
    {
        emit NetworkMessageReceived(0, id, body, bodyBytes);
        if (loginState_ == LoggedIn)
            if (KnetProtocolModule* m = KnetProtocolModule::Instance(framework_))
                m->EmitMessage(source, 0, id, body, bodyBytes);
        if (loginState_ == LoggedIn && IsHostMessageId(id))
            replication_->HandleMessageFromServer(id, body, bodyBytes);
    }
    catch (const std::exception& e)
    {
        // A malformed message costs only itself: the connection stays up and the next packet is
        // handled as usual.
        replication_->Warnings().Warn("server", serverName_, QString("Client: dropped malformed message %1 (%2 bytes) from %3: %4")
                                                                 .arg(id).arg(bodyBytes).arg(serverName_).arg(e.what()));
    }
}

void Client::HandleLoginReply(const char* data, size_t numBytes)
{
    if (loginState_ != LoggingIn)
        return;
    try
    {
        // The reply starts with a success byte. After 0 comes an optional reason, so the single
        // byte 0 reports "Login refused"; after any other value come the connection id and an
        // optional JSON string.
        WireReader r(data, numBytes);
        const u8 success = r.ReadU8();
        if (!success)
        {
            const QString reason = r.AtEnd() ? QString("Login refused") : r.ReadString();
            Fail(reason);
            return;
        }
        connectionId_ = r.ReadVLE();
        const QString json = r.AtEnd() ? QString() : r.ReadString();
        replyData_ = DariziJson::Parse(json.toUtf8()).toMap();
    }
    catch (const std::exception& e)
    {
        // The connection id may already be set when the JSON part throws; Fail goes through
        // TearDown, which sets it back to 0.
        Fail(QString("Malformed login reply from %1: %2").arg(serverName_).arg(e.what()));
        return;
    }
    loginTimer_->stop();
    loginState_ = LoggedIn;
    if (givenScene_)
    {
        scene_ = givenScene_;
        ownScene_ = false;
    }
    else
    {
        scene_ = SceneReplication::ServerScene(framework_, false);
        ownScene_ = true;
        if (scene_ && scene_->IsAuthority())
        {
            // This process serves "DariziServer" itself: mirror into a scene
            // of our own instead of into the served one.
            LogWarning("Client: this process serves the scene \"DariziServer\"; the received scene is kept apart");
            // Made here and not by ServerScene, so it is flagged like a given scene when TearDown
            // hands it to ReleaseClientScene.
            scene_.reset(new Scene("DariziServer", framework_, false, false));
            ownScene_ = false;
        }
    }
    replication_->SetScene(scene_);
    LogInfo(QString("Client: connected to %1 as connection %2").arg(serverName_).arg(connectionId_));
    // Scene and storage are set up before Connected is emitted, so receivers can use both at once.
    TakeWorldStorage();
    UserConnectedResponseData response;
    response.responseData = replyData_;
    // The response lives on this stack frame: receivers must read it during the signal and not
    // keep the pointer.
    emit Connected(&response);
}

const char* const Client::DefaultStorageKey = "defaultStorage";

void Client::TakeWorldStorage()
{
    DropWorldStorage();
    const QVariant named = replyData_.value(DefaultStorageKey);
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!named.isValid() || !assets)
        return;
    const QString description = named.toString().trimmed();
    // The reply is bounded by the message size; a description is a line.
    const int maxDescription = 4096;
    // The type is checked as well because toString would turn a JSON number such as 5 into the
    // text "5". Trimming came first, so only a line break inside the text is refused; 4096
    // characters pass, 4097 do not.
    if (named.type() != QVariant::String || description.isEmpty() || description.size() > maxDescription ||
        description.contains('\n'))
    {
        LogWarning(QString("Client: %1 named a default asset storage that is not a storage description; none is used")
                       .arg(serverName_));
        return;
    }
    // Refuses local folders and the names of this process's own storages.
    const AssetStoragePtr storage = assets->DeserializeAssetStorageFromString(description, true);
    if (!storage)
    {
        LogWarning(QString("Client: refused the default asset storage \"%1\" named by %2").arg(description, serverName_));
        return;
    }
    // The type can be asked only once the storage exists, so one of another kind is taken out
    // again by name.
    if (storage->Type() != QLatin1String("HttpAssetStorage"))
    {
        assets->RemoveAssetStorage(storage->Name());
        LogWarning(QString("Client: refused the default asset storage \"%1\" named by %2: only http and https")
                       .arg(description, serverName_));
        return;
    }
    assets->SetDefaultAssetStorage(storage);
    // Held weakly: WorldStorage returns null once the storage itself is gone.
    worldStorage_ = storage;
    LogInfo(QString("Client: the world's default asset storage is \"%1\" (%2)").arg(storage->Name(), storage->BaseURL()));
}

void Client::DropWorldStorage()
{
    const AssetStoragePtr storage = worldStorage_.lock();
    worldStorage_.reset();
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    // Only while it is still the one added here (not replaced since).
    if (storage && assets && assets->AssetStorageByName(storage->Name()) == storage)
        assets->RemoveAssetStorage(storage->Name());
}

void Client::Fail(const QString& reason)
{
    // Read before TearDown, which resets the state. A client that was logged in emits Disconnected
    // and the reason is not reported.
    const bool wasConnected = loginState_ == LoggedIn;
    TearDown();
    if (wasConnected)
        emit Disconnected();
    else
    {
        LogWarning(QString("Client: login failed: %1").arg(reason));
        emit LoginFailed(reason);
    }
}

void Client::Logout()
{
    DoLogout(false);
}

void Client::DoLogout(bool fail)
{
    if (loginState_ == NotConnected)
        return;
    if (fail)
    {
        Fail("Logged out");
        return;
    }
    const bool wasConnected = loginState_ == LoggedIn;
    TearDown();
    if (wasConnected)
        emit Disconnected();
}

// Can run in any state, also twice or from the destructor, since each member is tested before use.
// It emits none of this client's signals; callers do that afterwards.
void Client::TearDown()
{
    loginTimer_->stop();
    if (endpoint_ && connection_ && connection_->Peer())
    {
        // Sent, nothing taken in: the server's answer (on a busy machine it
        // can come between our send and receive) would otherwise arrive here
        // as a lost connection and a second Disconnected.
        endpoint_->DisconnectPeer(connection_->Peer());
        endpoint_->Flush();
    }
    if (connection_)
        connection_->Detach();
    loginState_ = NotConnected;
    connectionId_ = 0;
    DropWorldStorage();
    // Replication lets go of the scene before it is released, so it is no longer attached while
    // the scene is emptied or removed.
    replication_->SetScene(boost::shared_ptr<Scene>());
    if (scene_)
        SceneReplication::ReleaseClientScene(framework_, scene_, ownScene_);
    scene_.reset();
    // The endpoint may be the caller of this (a callback): let it go later.
    if (endpoint_)
    {
        EnetEndpoint* e = endpoint_.release();
        // Cleared because the old endpoint lives on until the event loop deletes it, and by then a
        // new login may be using this client; a late event must not reach it.
        e->onConnected = nullptr;
        e->onDisconnected = nullptr;
        e->onPacket = nullptr;
        e->deleteLater();
    }
    connection_.reset();
}

void Client::SendReplication()
{
    if (loginState_ == LoggedIn && connection_)
    {
        connection_->UpdateStatistics();
        replication_->ClientPass(connection_.get());
        // Tested again after the pass, because a logout in the meantime leaves endpoint_ null.
        if (endpoint_)
            endpoint_->Service();
    }
}

}
