// The server's relay of the shared browsing: a world server process in
// miniature (headless, "--server", the components plug-in and the WebSocket
// gateway), three native host clients on loopback and one WebSocket user.
// Messages 500 to 502 of the synchronised client reach the other native
// clients, never the sender or the WebSocket user; nothing of another
// client, nothing cut short, nothing for another component.
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_WebBrowser.h"
#include "EC_WebBrowserNetwork.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "Server.h"
#include "TestSupport.h"
#include "UserConnection.h"
#include "WebSocketGatewayModule.h"
#include "WebSocketServer.h"
#include "WsTestClient.h"

#include "kNet/MessageConnection.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ECWebBrowserNetwork;

// The tests share one set-up: initTestCase builds the server, the clients and one surface, and
// each test empties heard_, sends through Send and then pumps frames. Server and native clients
// live in this one process on the same Framework, so a test has to pump frames before it looks for
// a relayed message.
class TestWebBrowserRelay : public QObject
{
    Q_OBJECT
    QTemporaryDir userData_;
    // argv_ points into these byte arrays, so storage_ is filled completely before the first
    // pointer is taken and must not change while the Framework may still read its arguments.
    std::vector<QByteArray> storage_;
    std::vector<char*> argv_;
    std::unique_ptr<Framework> fw_;
    WebSocketGatewayModule* gateway_ = nullptr;
    std::vector<std::unique_ptr<DariziLogic::Client>> clients_;
    /// What each native client received of 500 to 502: (id, body).
    QList<QList<QPair<u32, QByteArray>>> heard_;
    boost::shared_ptr<EC_WebBrowser> web_;
    std::unique_ptr<WsTestClient> ws_;
    WsTestClient::ConnectionPtr wsUser_;

    DariziLogic::Server* HostServer() const
    {
        return fw_->GetModule<DariziLogic::DariziLogicModule>()->GetServer();
    }
    // Looks through everything the WebSocket user has received since it connected. ClearHeard does
    // not touch that list, so one leaked message makes this true for the later tests as well.
    bool WsHeardAny() const
    {
        std::lock_guard<std::mutex> lock(wsUser_->mutex);
        for (const std::string& m : wsUser_->received)
            if (m.size() >= 2)
            {
                // The id is the first two bytes, low byte first: 0xF4 0x01 gives 244 + 256 = 500.
                // Without the uchar casts a signed char would turn 0xF4 into -12 and the id would
                // never match.
                const unsigned id = unsigned(uchar(m[0])) | (unsigned(uchar(m[1])) << 8);
                if (id >= 500 && id <= 502)
                    return true;
            }
        return false;
    }
    void Send(int client, u32 id, const QByteArray& body)
    {
        // Reliable and in order: a message sent later by the same client cannot overtake this one,
        // which notRelayed needs for its marker.
        clients_[size_t(client)]->GetConnection()->SendMessage(id, true, true, 100, 0, body.constData(),
                                                               size_t(body.size()));
    }
    // Empties the three inner lists but keeps them in place, because the receiving lambdas index
    // heard_ by client number.
    void ClearHeard()
    {
        for (auto& h : heard_)
            h.clear();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        qRegisterMetaType<kNet::message_id_t>("kNet::message_id_t");
        qRegisterMetaType<kNet::packet_id_t>("kNet::packet_id_t");
        qRegisterMetaType<size_t>("size_t");
        qputenv("DARIZI_USER_DATA_DIR", userData_.path().toUtf8());
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the clients
        // ask the server for the port it got.
        for (const char* a : {"relay-test", "--server", "--headless", "--port", "0"})
            storage_.push_back(QByteArray(a));
        for (QByteArray& b : storage_)
            argv_.push_back(b.data());
        argv_.push_back(nullptr);
        // The count leaves out the closing null pointer, as in main: five arguments, six entries
        // in argv_.
        fw_.reset(new Framework(int(argv_.size()) - 1, argv_.data()));
        gateway_ = new WebSocketGatewayModule();
        fw_->RegisterModule(gateway_);
        QVERIFY(fw_->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteComponents.so"));
        fw_->InitializeModules();
        QVERIFY(HostServer() && HostServer()->IsRunning());
        QVERIFY(gateway_->GetServer());

        for (int i = 0; i < 3; ++i)
        {
            clients_.emplace_back(new DariziLogic::Client(fw_.get()));
            heard_.append(QList<QPair<u32, QByteArray>>());
            // The list for client i is appended before this connection, since the lambda writes to
            // heard_[i]. The bytes are copied into a QByteArray, so they outlast the call.
            connect(clients_.back().get(), &DariziLogic::Client::NetworkMessageReceived, this,
                    [this, i](kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                        if (id >= 500 && id <= 502)
                            heard_[i] << qMakePair(u32(id), QByteArray(data, int(n)));
                    });
            // The spy exists before Login, so the Connected signal cannot slip past it. Clients
            // log in one after the other, each fully connected before the next starts.
            QSignalSpy connected(clients_.back().get(), SIGNAL(Connected(UserConnectedResponseData*)));
            clients_.back()->Login("127.0.0.1", HostServer()->Port(), QString("user%1").arg(i), "", "udp");
            QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return connected.count() > 0; }));
        }
        ws_.reset(new WsTestClient);
        wsUser_ = ws_->Connect("ws://127.0.0.1:" + std::to_string(gateway_->GetServer()->ListeningPort()) + "/");
        QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return wsUser_->open.load(); }));
        ws_->SendBinary(wsUser_, WsTestClient::LoginFrame(R"({"username":"web"})", "\x05"));
        // Four users are the three native clients and the WebSocket one. Without this wait a test
        // could find the WebSocket user silent merely because it had not logged in yet.
        QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return HostServer()->AuthenticatedUsers().size() == 4; }));

        // The server's copy of a surface, client 0 synchronised (a scene of its own, not replicated).
        ScenePtr scene = fw_->Scene()->CreateScene("Relay", false, true);
        EntityPtr e = scene->CreateEntity();
        web_ = boost::dynamic_pointer_cast<EC_WebBrowser>(fw_->Scene()->CreateComponentByName(scene.get(), "EC_WebBrowser"));
        QVERIFY(web_);
        web_->synchronizedClient.Set(int(clients_[0]->ConnectionId()));
        e->AddComponent(web_);
    }
    void cleanupTestCase()
    {
        web_.reset();
        // Logging out only starts the goodbye; the frames pumped next let server and clients
        // finish it while both still exist. The clients go before the Framework they were built
        // with.
        for (auto& c : clients_)
            c->Logout();
        PumpFrames(fw_.get(), 100);
        clients_.clear();
        ws_.reset();
        if (fw_)
        {
            fw_->Scene()->RemoveScene("Relay");
            fw_->UninitializeModules();
        }
        fw_.reset();
    }

    void oneListenerForAllSurfaces();
    void relayedToTheOtherNativeClients_data();
    void relayedToTheOtherNativeClients();
    void notRelayed_data();
    void notRelayed();
};

namespace
{
    /// Receivers of the server's MessageReceived (QObject keeps the count
    /// to the object's own class: read through a pointer to its member,
    /// which a class of ours may name).
    struct ListenerCount : QObject
    {
        static int Of(DariziLogic::Server* server)
        {
            int (QObject::*receivers)(const char*) const = &ListenerCount::receivers;
            return (static_cast<QObject*>(server)->*receivers)(
                SIGNAL(MessageReceived(UserConnection*,kNet::packet_id_t,kNet::message_id_t,const char*,size_t)));
        }
    };
}

// The server hears the surfaces' messages once however many surfaces it
// holds: two hundred more leave its listeners as they were, and the
// synchronised client's messages still reach the others, once each.
void TestWebBrowserRelay::oneListenerForAllSurfaces()
{
    const int before = ListenerCount::Of(HostServer());
    // With no listener at all the later comparison would be 0 against 0 and prove nothing.
    QVERIFY(before > 0);
    ScenePtr scene = fw_->Scene()->GetScene("Relay");
    std::vector<entity_id_t> added;
    for (int i = 0; i < 200; ++i)
    {
        EntityPtr e = scene->CreateEntity();
        auto surface = fw_->Scene()->CreateComponentByName(scene.get(), "EC_WebBrowser");
        QVERIFY(surface);
        e->AddComponent(surface);
        added.push_back(e->Id());
    }
    QCOMPARE(ListenerCount::Of(HostServer()), before);
    MsgMouseButton button;
    button.entityId = web_->ParentEntity()->Id();
    button.componentId = web_->Id();
    button.button = 1;
    ClearHeard();
    Send(0, MsgMouseButton::messageID, Body(button));
    // A second copy arriving in the same frame makes a size 2, the condition stays false and the
    // wait fails. The frames pumped further down catch a copy that comes later.
    QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return heard_[1].size() == 1 && heard_[2].size() == 1; }));
    // Takes the two hundred surfaces out again, so the following tests run with the single surface
    // of initTestCase.
    for (entity_id_t id : added)
        scene->RemoveEntity(id);
    PumpFrames(fw_.get(), 100);
    QCOMPARE(heard_[1].size(), 1);
    QCOMPARE(heard_[2].size(), 1);
}

void TestWebBrowserRelay::relayedToTheOtherNativeClients_data()
{
    QTest::addColumn<u32>("id");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("relayed");
    // Rows are built after initTestCase, so web_ already has its entity and both ids are the real
    // ones the server compares with.
    const u32 entity = web_->ParentEntity()->Id(), component = web_->Id();
    MsgMouseMove move;
    move.entityId = entity;
    move.componentId = component;
    move.x = 300;
    // The mask keeps the low 16 bits: 70000 - 65536 = 4464.
    move.y = 70000 & 0xFFFF;
    MsgMouseButton button;
    button.entityId = entity;
    button.componentId = component;
    button.button = 1;
    button.clickCountOrDelta = 2;
    MsgBrowserAction action;
    action.entityId = entity;
    action.componentId = component;
    action.action = BrowserActionLoadUrl;
    action.url = "http://127.0.0.1/shared";
    QTest::newRow("500") << u32(500) << Body(move) << Body(move);
    QTest::newRow("501") << u32(501) << Body(button) << Body(button);
    QTest::newRow("502") << u32(502) << Body(action) << Body(action);
    // Only the message's own bytes go on.
    QTest::newRow("502 with bytes after it") << u32(502) << Body(action) + "trailing" << Body(action);
}

void TestWebBrowserRelay::relayedToTheOtherNativeClients()
{
    QFETCH(u32, id);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, relayed);
    ClearHeard();
    Send(0, id, body);
    QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return heard_[1].size() == 1 && heard_[2].size() == 1; }));
    // More frames after the first arrival give a duplicate, an echo to the sender or a leak to the
    // WebSocket user time to show before the checks below.
    PumpFrames(fw_.get(), 100);
    for (int i : {1, 2})
    {
        QCOMPARE(heard_[i].size(), 1);
        QCOMPARE(heard_[i][0].first, id);
        QCOMPARE(heard_[i][0].second.toHex(), relayed.toHex());
    }
    QVERIFY(heard_[0].isEmpty());
    QVERIFY(!WsHeardAny());
}

void TestWebBrowserRelay::notRelayed_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<u32>("id");
    QTest::addColumn<QByteArray>("body");
    const u32 entity = web_->ParentEntity()->Id(), component = web_->Id();
    MsgMouseMove move;
    move.entityId = entity;
    move.componentId = component;
    // Same entity, but a component id one higher than the surface's, so only the component part of
    // the address is wrong.
    MsgMouseMove other = move;
    other.componentId = component + 1;
    QTest::newRow("from a client that is not the synchronised one") << 1 << u32(500) << Body(move);
    QTest::newRow("cut short") << 0 << u32(500) << Body(move).left(11);
    QTest::newRow("empty") << 0 << u32(502) << QByteArray();
    QTest::newRow("for another component") << 0 << u32(500) << Body(other);
    MsgBrowserAction action;
    action.entityId = entity;
    action.componentId = component;
    action.action = BrowserActionLoadUrl;
    action.url = "ab";
    QByteArray overlong = Body(action);
    // Overwrites one byte of a valid message so that the address claims more bytes than the two of
    // "ab" that follow.
    overlong[9] = char(0xFF);
    QTest::newRow("502 whose address runs past the body") << 0 << u32(502) << overlong;
}

void TestWebBrowserRelay::notRelayed()
{
    QFETCH(int, sender);
    QFETCH(u32, id);
    QFETCH(QByteArray, body);
    ClearHeard();
    Send(sender, id, body);
    // A complete message after it is relayed: everything before it has been handled.
    MsgMouseMove marker;
    marker.entityId = web_->ParentEntity()->Id();
    marker.componentId = web_->Id();
    // The rows above leave x unset, so 4242 tells the marker apart from a tested message that was
    // wrongly relayed.
    marker.x = 4242;
    Send(0, 500, Body(marker));
    QVERIFY(PumpFramesUntil(fw_.get(), [&]() { return !heard_[1].isEmpty() && !heard_[2].isEmpty(); }));
    PumpFrames(fw_.get(), 100);
    // Whatever a client heard must equal the marker byte for byte; a relayed copy of the tested
    // body fails here, whichever client it reached.
    for (int i : {0, 1, 2})
        for (const auto& h : heard_[i])
            QCOMPARE(h.second.toHex(), Body(marker).toHex());
    QVERIFY(!WsHeardAny());
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWebBrowserRelay)
#include "TestWebBrowserRelay.moc"
