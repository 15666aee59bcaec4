// Two clients build one replicated avatar entity of a world server (a real
// "Darizi --server --headless" on loopback): this test's own host and a
// second Darizi client process (Qt offscreen, windowless rendering), each
// with the model import and components plug-ins. Each builds the avatar for
// itself; nothing of the build reaches the server or the other client.
#include "ComponentsTestSupport.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_AnimationController.h"
#include "EC_OrvaniteAvatar.h"
#include "HostProcess.h"
#include "HttpTestServer.h"
#include "TestSupport.h"

class TestComponentsAvatarNet : public QObject
{
    Q_OBJECT
    std::unique_ptr<RenderTestFramework> t_;
    LoopbackHttpServer http_;
    HostProcess server_, other_;
    QTemporaryDir dir_;

    DariziLogic::Client* Client() const { return t_->fw->GetModule<DariziLogic::DariziLogicModule>()->GetClient(); }
    EntityPtr Avatar() const
    {
        ScenePtr scene = Client()->GetScene();
        return scene ? scene->EntityById(1) : EntityPtr();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        QVERIFY(http_.Start());
        QFile rig(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/avatars/rig.dae");
        QVERIFY(rig.open(QIODevice::ReadOnly));
        http_.Serve("/avatars/rig.dae", rig.readAll());
        // The world: one replicated entity with the avatar component only.
        const QString scene = dir_.filePath("avatar.txml");
        RenderTest::WriteFile(scene, QString("<!DOCTYPE Scene>\n<scene>\n <entity id=\"1\">\n"
                                             "  <component type=\"EC_OrvaniteAvatar\" sync=\"1\"><attribute value=\"%1\" "
                                             "name=\"Appearance ref\" id=\"appearanceRef\"/></component>\n"
                                             " </entity>\n</scene>\n")
                                         .arg(http_.Url("/avatars/rig.dae"))
                                         .toUtf8());
        server_.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
        port_ = server_.WaitFor("Server started on UDP port (\\d+)", 20000);
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));
    }
    void cleanupTestCase()
    {
        if (t_ && Client()->IsConnected())
            Client()->Logout();
        t_.reset();
        other_.Stop();
        server_.Stop();
    }

    void twoClientsSendNothing()
    {
        // The other client: its importer's debug line tells that it built the avatar.
        const QString config = dir_.filePath("client.json");
        RenderTest::WriteFile(config, R"({"plugins": ["OrvaniteAssimpPlugin", "OrvaniteComponents"]})");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DISPLAY", "");
        env.insert("DARIZI_USER_DATA_DIR", dir_.filePath("other"));
        other_.process.setProcessEnvironment(env);
        other_.process.setWorkingDirectory(dir_.path());
        other_.Start({"--config", config, "--connect", "127.0.0.1:" + port_, "--username", "bob", "--loglevel", "debug"});
        // (The file server answers from this test's event loop.)
        QElapsedTimer wait;
        wait.start();
        while (!other_.output.contains("Import completed") && wait.elapsed() < 60000 &&
               other_.process.state() != QProcess::NotRunning)
        {
            QTest::qWait(20);
            other_.output += QString::fromUtf8(other_.process.readAll());
        }
        QVERIFY2(other_.output.contains("Import completed"), qPrintable(other_.output.right(3000)));

        // This client joins and builds it too.
        t_.reset(new RenderTestFramework);
        for (const char* plugin : {"/libOrvaniteAssimpPlugin.so", "/libOrvaniteComponents.so"})
            QVERIFY(t_->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + plugin));
        t_->fw->InitializeModules();
        Client()->Login("127.0.0.1", quint16(port_.toUInt()), "alice", QString(), "udp");
        QVERIFY(PumpFramesUntil(t_->fw.get(), [this]() {
            EntityPtr e = Avatar();
            auto mesh = e ? e->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
            return Client()->IsConnected() && mesh && mesh->OgreEntity() && e->Component<EC_AnimationController>();
        }, 60000));
        // Time for anything either client sent to come back through the server.
        PumpFrames(t_->fw.get(), 1500);
        EntityPtr e = Avatar();
        QVERIFY(e->IsReplicated());
        int replicated = 0;
        for (const ComponentPtr& c : e->Components())
            if (c->IsReplicated())
            {
                ++replicated;
                QCOMPARE(c->TypeName(), QString("EC_OrvaniteAvatar"));
            }
        QCOMPARE(replicated, 1);
        for (const char* type : {"EC_Placeable", "EC_Mesh", "EC_AnimationController"})
        {
            int n = 0;
            for (const ComponentPtr& c : e->Components())
                n += c->TypeName() == type ? 1 : 0;
            QCOMPARE(n, 1);
        }
        auto mesh = e->Component<EC_Mesh>();
        QVERIFY(mesh->IsLocal());
        QCOMPARE(mesh->meshRef.Get().ref,
                 "generated://127.0.0.1:" + QString::number(http_.Port()) + "/avatars/rig.mesh");
        // The server refused nothing and applied nothing of either client.
        server_.output += QString::fromUtf8(server_.process.readAll());
        QVERIFY2(!server_.output.contains("refused message"), qPrintable(server_.output.right(2000)));
        QVERIFY(other_.process.state() == QProcess::Running);
    }

private:
    QString port_;
};

QTEST_GUILESS_MAIN(TestComponentsAvatarNet)
#include "TestComponentsAvatarNet.moc"
