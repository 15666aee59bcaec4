// A world server started with server.json (a real Darizi process on
// loopback) loads a scene of the five components; this client joins it,
// receives them with their attributes, and reads its surface limits again
// at each connect. The scene is data/five-components.txml.
#include "ComponentsTestSupport.h"

#include "Client.h"
#include "ConfigAPI.h"
#include "DariziLogicModule.h"
#include "HostProcess.h"
#include "Server.h"
#include "TestSupport.h"


// Takes one client through two sessions with a separate server process and checks what arrives in
// its scene and in the components module. Setup starts the server, reads the port from its output
// and then builds the fixture. The two test slots depend on their order: the first opens the
// session that the second logs out of. Both write their config values before calling Join(),
// because the limits are taken over at connect.
class TestComponentsNet : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;
    HostProcess server_;
    QString port_;

    DariziLogic::Client* Client() const
    {
        return f_->Fw()->GetModule<DariziLogic::DariziLogicModule>()->GetClient();
    }
    // Null until the client has a scene and the named entity is in it, so it can be polled while a
    // login is still under way.
    EntityPtr Received() const
    {
        ScenePtr scene = Client()->GetScene();
        return scene ? scene->EntityByName("Everything") : EntityPtr();
    }
    bool Join()
    {
        Client()->Login("127.0.0.1", quint16(port_.toUInt()), "alice", QString(), "udp");
        // Being connected is not enough, as the entity and its components may arrive some frames
        // later.
        return PumpFramesUntil(f_->Fw(), [this]() {
            EntityPtr e = Received();
            return Client()->IsConnected() && e && e->GetComponent("EC_Orvanite3DText") && e->GetComponent("EC_WebBrowser");
        }, 20000);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        const QString scene = qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/five-components.txml";
        // Port 0 lets the system choose a free port; the real number is then taken from the
        // server's output.
        server_.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
        port_ = server_.WaitFor("Server started on UDP port (\\d+)", 20000);
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));
        f_.reset(new ComponentsFixture);
    }
    void cleanupTestCase()
    {
        // f_ is still null if setup failed before making the fixture, and Client() would
        // dereference it.
        if (f_ && Client()->IsConnected())
            Client()->Logout();
        f_.reset();
        server_.Stop();
    }

    void clientReceivesTheComponents()
    {
        QVERIFY(!server_.output.contains("OrvaniteComponents\" not found"));
        f_->Fw()->Config()->Write("halvorsoft", "clientplugin", "numprocessesweb", 2);
        QVERIFY2(Join(), qPrintable(server_.output));
        EntityPtr e = Received();
        const QList<QPair<QString, QStringList>> expected = {
            {"EC_OrvaniteAvatar", {"appearanceRef=local://me.orvaniteavatar"}},
            {"EC_WebBrowser", {"url=http://127.0.0.1/page", "size=640 480", "synchronizedClient=4", "enabled=true"}},
            {"EC_MediaBrowser", {"sourceRef=file:///clip.mp4", "looping=true", "spatialRadius=12", "audioOnly=false"}},
            {"EC_OrvaniteTeleport", {"destinationScene=harbour", "destinationPos=1 2 3", "teleportProximity=9",
                                     "confirmTeleport=true"}},
            {"EC_Orvanite3DText", {"text=Hello", "pointSize=36", "color=1 0 0 1", "style=0"}},
        };
        for (const auto& c : expected)
        {
            ComponentPtr component = e->GetComponent(c.first);
            QVERIFY2(component, qPrintable(c.first));
            for (const QString& pair : c.second)
            {
                // None of the values above contains a second '=', so "size=640 480" splits into
                // exactly the name "size" and the text "640 480".
                const QStringList kv = pair.split('=');
                QVERIFY2(component->GetAttribute(kv[0]), qPrintable(kv[0]));
                QCOMPARE(component->GetAttribute(kv[0])->ToString(), kv[1]);
            }
        }
        // The module follows the received scene with the limits read at this connect.
        QCOMPARE(f_->Module()->MaxWebProcesses(), 2);
        QCOMPARE(int(f_->Module()->WebSurfaces().size()), 1);
        QCOMPARE(int(f_->Module()->MediaSurfaces().size()), 1);
    }

    void limitsReadAgainAtReconnect()
    {
        Client()->Logout();
        QVERIFY(PumpFramesUntil(f_->Fw(), [this]() { return !Client()->IsConnected(); }));
        // The list must be empty here, or the single surface found after the second join could be
        // one left from the first session.
        QVERIFY(f_->Module()->WebSurfaces().empty());
        f_->Fw()->Config()->Write("halvorsoft", "clientplugin", "numprocessesweb", 40);
        f_->Fw()->Config()->Write("halvorsoft", "clientplugin", "numprocessesmedia", 0);
        // Created before Join(), so that it catches the warning logged during the connect.
        LogRecorder log;
        QVERIFY2(Join(), qPrintable(server_.output));
        // The 40 written above is cut to the upper limit of 32 with one warning, while 0 is kept
        // as a valid limit for media.
        QCOMPARE(f_->Module()->MaxWebProcesses(), 32);
        QCOMPARE(f_->Module()->MaxMediaProcesses(), 0);
        QCOMPARE(log.WarningsContaining("\"numprocessesweb\" is 40"), 1);
        // Join() waits only for the components in the scene, so the module's own list is polled
        // separately.
        QVERIFY(PumpFramesUntil(f_->Fw(), [this]() { return f_->Module()->WebSurfaces().size() == 1; }));
    }
};

QTEST_GUILESS_MAIN(TestComponentsNet)
#include "TestComponentsNet.moc"
