// The world server stand-in in a real world server process (Darizi with
// server.json): every login gets its avatar "Avatar<id>" with the demo
// avatar mesh, seen by every client; a logout or a lost connection removes
// it. The clients are real: two in this process (offscreen, windowless
// renderer, so the mesh really loads) and one Darizi process.
#include "Client.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>

using namespace DariziLogic;

namespace
{
    const char* SceneText = R"(<!DOCTYPE Scene>
<scene>
 <entity id="1">
  <component type="EC_Name" sync="1"><attribute value="Ground" name="Name" id="name"/></component>
 </entity>
</scene>
)";
}

class TestWorldServer : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    HostProcess server;
    QString port;

    struct World
    {
        std::unique_ptr<Client> client;
        ScenePtr scene;
    };

    World Join(const QString& name, const QString& user)
    {
        World w;
        Framework* fw = Framework::instance;
        w.scene = fw->Scene()->CreateScene(name, true, false);
        w.client.reset(new Client(fw));
        w.client->SetScene(w.scene);
        w.client->Login("127.0.0.1", quint16(port.toUInt()), user, QString(), "udp");
        return w;
    }

    static EntityPtr Avatar(const World& w, u32 id)
    {
        return w.scene->EntityByName(QString("Avatar%1").arg(id));
    }

    /// The avatar is there with its mesh, and the mesh has loaded.
    static bool HasAvatarWithMesh(const World& w, u32 id)
    {
        const EntityPtr avatar = Avatar(w, id);
        const auto mesh = avatar ? avatar->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
        return mesh && avatar->GetComponent("EC_Placeable") && mesh->OgreEntity() &&
               mesh->meshRef.Get().ref == "Ogre Media:DemoAvatar.mesh";
    }

    static int NumAvatars(const World& w)
    {
        return w.scene->FindEntities("Avatar*").size();
    }

    bool Frames(const std::function<bool()>& done, int ms = 10000)
    {
        return PumpFramesUntil(Framework::instance, done, ms);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Framework::instance->Renderer());
        const QString scene = dir.filePath("scene.txml");
        QFile f(scene);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(SceneText);
        f.close();
        server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
        port = server.WaitFor("Server started on UDP port (\\d+)", 15000);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
    }
    void cleanupTestCase() { server.Stop(); }

    void avatarsComeAndGo()
    {
        World a = Join("A", "alice");
        QVERIFY(Frames([&]() { return a.client->IsConnected(); }));
        const u32 idA = a.client->ConnectionId();
        QVERIFY2(Frames([&]() { return HasAvatarWithMesh(a, idA); }), qPrintable(server.output));

        // A second user: both see both avatars, each with its mesh.
        World b = Join("B", "bob");
        QVERIFY(Frames([&]() { return b.client->IsConnected(); }));
        const u32 idB = b.client->ConnectionId();
        QVERIFY(idB != idA);
        QVERIFY(Frames([&]() {
            return HasAvatarWithMesh(a, idA) && HasAvatarWithMesh(a, idB) && HasAvatarWithMesh(b, idA) &&
                   HasAvatarWithMesh(b, idB);
        }));
        QCOMPARE(NumAvatars(a), 2);
        // The avatars are the server's entities, not local ones.
        QVERIFY(Avatar(a, idB)->IsReplicated());
        QCOMPARE(Avatar(a, idB)->Id(), Avatar(b, idB)->Id());

        // A third, in a process of its own whose connection is then lost.
        HostProcess third;
        third.Start({"--headless", "--connect", "127.0.0.1:" + port, "--username", "carol"});
        const QString idText = third.WaitFor("joined the world as connection (\\d+)", 10000);
        QVERIFY2(!idText.isEmpty(), qPrintable(third.output));
        const u32 idC = idText.toUInt();
        QVERIFY(Frames([&]() { return HasAvatarWithMesh(a, idC) && HasAvatarWithMesh(b, idC); }));
        QVERIFY2(!third.WaitFor(QString("received entity \\d+ \"Avatar%1\" with EC_Name, EC_Placeable, EC_Mesh").arg(idC))
                      .isEmpty(),
                 qPrintable(third.output));
        ::kill(pid_t(third.process.processId()), SIGKILL);
        third.process.waitForFinished(5000);
        // Gone once the server counts the connection as lost (its peer timeout).
        QVERIFY(Frames([&]() { return !Avatar(a, idC) && !Avatar(b, idC); }, 40000));

        // A logout removes the avatar for the others; their own stays.
        b.client->Logout();
        QVERIFY(Frames([&]() { return !Avatar(a, idB); }));
        QVERIFY(Avatar(a, idA));
        QCOMPARE(NumAvatars(a), 1);

        // Logging in again gives a new avatar under the new id.
        b.client->Login("127.0.0.1", quint16(port.toUInt()), "bob", QString(), "udp");
        QVERIFY(Frames([&]() { return b.client->IsConnected(); }));
        const u32 idB2 = b.client->ConnectionId();
        QVERIFY(Frames([&]() { return HasAvatarWithMesh(a, idB2) && HasAvatarWithMesh(b, idB2); }));
        QCOMPARE(NumAvatars(b), 2);
        a.client->Logout();
        b.client->Logout();
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    framework.InitializeModules();
    int result;
    {
        TestWorldServer test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_worldserver.moc"
