// A client's start from the command line, in a process with a display
// (offscreen) and the windowless renderer: the login waits for the first
// frame, so modules initialized after the host's see its signals; a web
// service link is left to the plug-ins; "--file" loads a local scene; a
// joined or loaded scene gets a free camera that the 3D view's keys and
// mouse move; the scene commands of the console are there from the start.
#include "Client.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "FreeLookCameraControl.h"
#include "IModule.h"
#include "InputAPI.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "Server.h"
#include "TestSupport.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiProxyWidget.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace DariziLogic;

namespace
{
    const char* SceneText = R"(<!DOCTYPE Scene>
<scene>
 <entity id="1">
  <component type="EC_Name" sync="1"><attribute value="Box" name="Name" id="name"/></component>
  <component type="EC_Placeable" sync="1"/>
 </entity>
 <entity id="2">
  <component type="EC_Name" sync="1"><attribute value="Lamp" name="Name" id="name"/></component>
  <component type="EC_Camera" sync="1"/>
 </entity>
</scene>
)";
}

/// A module registered after the host's, as a plug-in's would be: records
/// the host client's signals from its Initialize on.
class ProbeModule : public IModule
{
    Q_OBJECT
public:
    ProbeModule() : IModule("ProbeModule") {}
    QStringList seen;
    void Initialize() override
    {
        Client* client = framework_->GetModule<DariziLogicModule>()->GetClient();
        connect(client, &Client::AboutToConnect, this, [this]() { seen << "AboutToConnect"; });
        connect(client, &Client::LoginFailed, this, [this](const QString&) { seen << "LoginFailed"; });
        connect(client, &Client::Connected, this, [this](UserConnectedResponseData*) { seen << "Connected"; });
        seen << "Initialize";
    }
};

class TestClientStart : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<QByteArray> bytes;
    std::vector<char*> argv;
    std::unique_ptr<Framework> fw;
    ProbeModule* probe = nullptr;

    /// A client framework of the arguments, with the rendering module and
    /// the probe, its modules initialized; no frame has run yet.
    void StartFramework(const QStringList& args)
    {
        bytes.clear();
        argv.clear();
        bytes.push_back("tst_ClientStart");
        for (const QString& a : args)
            bytes.push_back(a.toUtf8());
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        fw.reset(new Framework(int(argv.size() - 1), argv.data()));
        QVERIFY(!fw->IsHeadless());
        QVERIFY(fw->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"));
        probe = new ProbeModule;
        fw->RegisterModule(probe);
        fw->InitializeModules();
        QVERIFY(fw->Renderer());
    }

    bool Pump(const std::function<bool()>& done, int ms = 5000) { return PumpFramesUntil(fw.get(), done, ms); }

    QString WriteScene()
    {
        const QString path = dir.filePath("start.txml");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(SceneText);
        return path;
    }

    static EntityPtr FreeLookCamera(const ScenePtr& scene)
    {
        return scene ? scene->EntityByName("FreeLookCamera") : EntityPtr();
    }

private slots:
    void init()
    {
        qputenv("DARIZI_USER_DATA_DIR", dir.filePath("user").toLocal8Bit());
        qRegisterMetaType<UserConnectedResponseData*>("UserConnectedResponseData*");
    }
    void cleanup()
    {
        if (fw)
            fw->UninitializeModules();
        fw.reset();
        probe = nullptr;
    }

    // The login of "--login" or "--connect" starts on the first frame: a
    // module initialized after the host's sees AboutToConnect and, from a
    // world that does not answer, LoginFailed.
    void loginStartsOnTheFirstFrame_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--login") << "--login";
        QTest::newRow("--connect") << "--connect";
    }
    void loginStartsOnTheFirstFrame()
    {
        QFETCH(QString, option);
        // A UDP port of ours that nobody answers on.
        const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(silent >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        socklen_t length = sizeof a;
        QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length) == 0);
        struct Closer { int fd; ~Closer() { ::close(fd); } } closer{silent};
        const QString address = "127.0.0.1:" + QString::number(ntohs(a.sin_port));
        const QString value = option == "--login" ? "darizi://" + address + "/?username=alice" : address;
        StartFramework({option, value, "--loginTimeout", "300"});
        QCOMPARE(probe->seen, QStringList{"Initialize"});
        LogCapture log;
        fw->ProcessOneFrame();
        QCOMPARE(probe->seen, (QStringList{"Initialize", "AboutToConnect"}));
        QVERIFY(Pump([this]() { return probe->seen.contains("LoginFailed"); }));
        QCOMPARE(probe->seen, (QStringList{"Initialize", "AboutToConnect", "LoginFailed"}));
        // A client with a display stays up after a failed login.
        QVERIFY(!fw->IsExiting());
    }

    // An http or https "--login" is a web service link: the host starts no
    // login and says so in one debug line.
    void webServiceLinkIsLeftToPlugins_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("http") << "http://127.0.0.1:9/darizilaunch/?id=F1";
        QTest::newRow("https with user") << "HTTPS://alice:s3cret@127.0.0.1:9/darizilaunch/?id=F1";
    }
    void webServiceLinkIsLeftToPlugins()
    {
        QFETCH(QString, link);
        StartFramework({"--login", link});
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        LogCapture log;
        for (int i = 0; i < 5; ++i)
            fw->ProcessOneFrame();
        SetEnabledLogChannels(channels);
        QCOMPARE(probe->seen, QStringList{"Initialize"});
        QCOMPARE(log.CountStartingWith("Debug: DariziLogicModule: --login"), 1);
        QCOMPARE(log.Count("is a web service link, not a world address"), 1);
        QVERIFY2(!log.Contains("s3cret"), qPrintable(log.lines.join('\n')));
        QCOMPARE(fw->GetModule<DariziLogicModule>()->GetClient()->LoginState(), Client::NotConnected);
    }

    // "--file" in a client: a local scene "DariziServer" (view enabled,
    // authority) with the file's entities, loaded on the first frame, and the
    // free camera as the renderer's main camera.
    void fileLoadsIntoLocalScene()
    {
        StartFramework({"--file", WriteScene()});
        QVERIFY(!fw->Scene()->GetScene("DariziServer"));
        QSignalSpy added(fw->Scene(), SIGNAL(SceneAdded(QString)));
        fw->ProcessOneFrame();
        QCOMPARE(added.count(), 1);
        const ScenePtr scene = fw->Scene()->GetScene("DariziServer");
        QVERIFY(scene);
        QVERIFY(scene->ViewEnabled());
        QVERIFY(scene->IsAuthority());
        QVERIFY(scene->EntityByName("Box"));
        QVERIFY(scene->EntityByName("Lamp"));
        const EntityPtr camera = FreeLookCamera(scene);
        QVERIFY(camera);
        QVERIFY(camera->IsLocal());
        QVERIFY(camera->Component<EC_Camera>()->IsActive());
        QVERIFY(camera->GetComponent("EC_Placeable"));
        QCOMPARE(fw->Renderer()->MainCamera(), camera.get());
        QCOMPARE(fw->Scene()->MainCameraScene(), scene.get());
        // The scene's own camera was not active, and no second free camera comes.
        QVERIFY(!scene->EntityByName("Lamp")->Component<EC_Camera>()->IsActive());
        QCOMPARE(DariziLogicModule::EnsureFreeLookCamera(fw.get(), scene.get()), 0u);
        QCOMPARE(scene->FindEntities("FreeLookCamera").size(), 1);
    }

private:
    // What the view's input does to the free camera, in the camera's own
    // frame: ahead (+1) or back (-1), right (+1) or left (-1), turned left
    // (+1) or right (-1), up (+1) or down (-1); and whether it rose (+1) or
    // sank (-1).
    struct Motion
    {
        int ahead = 0, side = 0, yaw = 0, pitch = 0, rise = 0;
    };
    static int Sign(float v, float eps = 1e-3f) { return v > eps ? 1 : v < -eps ? -1 : 0; }
    static Motion MotionBetween(const Transform& from, const Transform& to)
    {
        const float3 delta = to.pos - from.pos;
        Motion m;
        m.ahead = Sign(delta.Dot(from.Orientation() * float3(0, 0, -1)));
        m.rise = Sign(delta.y);
        m.side = Sign(delta.Dot(from.Orientation() * float3(1, 0, 0)));
        m.yaw = Sign(to.rot.y - from.rot.y);
        m.pitch = Sign(to.rot.x - from.rot.x);
        return m;
    }

    /// A client with a loaded scene and its free camera, the window shown.
    EntityPtr StartWithFreeCamera()
    {
        StartFramework({"--file", WriteScene()});
        fw->ProcessOneFrame();
        const EntityPtr camera = FreeLookCamera(fw->Scene()->GetScene("DariziServer"));
        fw->Ui()->MainWindow()->activateWindow();
        if (!QTest::qWaitForWindowActive(fw->Ui()->MainWindow()))
            return EntityPtr();
        fw->Ui()->GraphicsView()->setFocus();
        return camera;
    }
    Transform CameraTransform(const EntityPtr& camera) const { return camera->Component<EC_Placeable>()->transform.Get(); }

    void SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        QKeyEvent e(type, key, modifiers, QKeySequence(key).toString().toLower(), autoRepeat);
        QApplication::sendEvent(fw->Ui()->GraphicsView(), &e);
    }
    void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, at, fw->Ui()->GraphicsView()->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(fw->Ui()->GraphicsView()->viewport(), &e);
    }
    void SendWheel(int delta)
    {
        const QPointF at(200, 150);
        QWheelEvent e(at, fw->Ui()->GraphicsView()->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(fw->Ui()->GraphicsView()->viewport(), &e);
    }
    /// A drag from (200, 150) by (dx, dy) in a few moves, with the button held.
    void Drag(Qt::MouseButton button, int dx, int dy)
    {
        QPoint at(200, 150);
        SendMouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        SendMouse(QEvent::MouseButtonPress, at, button, button);
        for (int i = 0; i < 4; ++i)
        {
            at += QPoint(dx / 4, dy / 4);
            SendMouse(QEvent::MouseMove, at, Qt::NoButton, button);
        }
        SendMouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }

private slots:
    // The free camera moves on the view's keys and mouse, and stands still
    // once they are let go: W/A/S/D and the arrows step, the right button
    // held turns, the wheel moves ahead or back; a key with a modifier is a
    // shortcut, and a left drag turns nothing.
    void freeCameraMovesOnKeysAndMouse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("yaw");
        QTest::addColumn<int>("pitch");
        QTest::addColumn<int>("rise");
        QTest::newRow("W") << "key W" << 1 << 0 << 0 << 0 << 0;
        QTest::newRow("Up") << "key Up" << 1 << 0 << 0 << 0 << 0;
        QTest::newRow("S") << "key S" << -1 << 0 << 0 << 0 << 0;
        QTest::newRow("Down") << "key Down" << -1 << 0 << 0 << 0 << 0;
        QTest::newRow("A") << "key A" << 0 << -1 << 0 << 0 << 0;
        QTest::newRow("Left") << "key Left" << 0 << -1 << 0 << 0 << 0;
        QTest::newRow("D") << "key D" << 0 << 1 << 0 << 0 << 0;
        QTest::newRow("Right") << "key Right" << 0 << 1 << 0 << 0 << 0;
        QTest::newRow("Ctrl+S") << "key Ctrl+S" << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("wheel up") << "wheel 240" << 1 << 0 << 0 << 0 << -1;
        QTest::newRow("wheel down") << "wheel -120" << -1 << 0 << 0 << 0 << 1;
        QTest::newRow("right drag left") << "right -80 0" << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("right drag right") << "right 80 0" << 0 << 0 << -1 << 0 << 0;
        QTest::newRow("right drag up") << "right 0 -80" << 0 << 0 << 0 << 1 << 0;
        QTest::newRow("left drag") << "left -80 -80" << 0 << 0 << 0 << 0 << 0;
    }
    void freeCameraMovesOnKeysAndMouse()
    {
        QFETCH(QString, input);
        QFETCH(int, ahead);
        QFETCH(int, side);
        QFETCH(int, yaw);
        QFETCH(int, pitch);
        QFETCH(int, rise);
        const EntityPtr camera = StartWithFreeCamera();
        QVERIFY(camera);
        // It starts where it always did, looking down at the harbour.
        const Transform start = CameraTransform(camera);
        QCOMPARE(start.pos, float3(0, 3, 10));
        QCOMPARE(start.rot, float3(-15, 0, 0));
        const QStringList words = input.split(' ');
        const bool moves = ahead || side || yaw || pitch;
        if (words[0] == "key")
        {
            const QKeySequence sequence(words[1]);
            const int key = sequence[0] & ~int(Qt::KeyboardModifierMask);
            const auto modifiers = Qt::KeyboardModifiers(sequence[0] & int(Qt::KeyboardModifierMask));
            SendKey(QEvent::KeyPress, key, modifiers);
            if (moves)
                QVERIFY(Pump([&]() { return CameraTransform(camera).pos != start.pos; }));
            else
                PumpFrames(fw.get(), 200);
            // The key held long: auto-repeat's releases and presses keep it held.
            SendKey(QEvent::KeyRelease, key, modifiers, true);
            SendKey(QEvent::KeyPress, key, modifiers, true);
            fw->ProcessOneFrame();
            const Transform repeating = CameraTransform(camera);
            if (moves)
                QVERIFY(Pump([&]() { return CameraTransform(camera).pos != repeating.pos; }));
            SendKey(QEvent::KeyRelease, key, modifiers);
        }
        else if (words[0] == "wheel")
            SendWheel(words[1].toInt());
        else
            Drag(words[0] == "right" ? Qt::RightButton : Qt::LeftButton, words[1].toInt(), words[2].toInt());
        fw->ProcessOneFrame();
        const Transform moved = CameraTransform(camera);
        const Motion m = MotionBetween(start, moved);
        QCOMPARE(m.ahead, ahead);
        QCOMPARE(m.side, side);
        QCOMPARE(m.yaw, yaw);
        QCOMPARE(m.pitch, pitch);
        // The keys walk level; the wheel goes where the camera looks (down).
        QCOMPARE(m.rise, rise);
        QVERIFY(!fw->GetModule<DariziLogicModule>()->FreeCamera()->IsTurning());
        // Let go, it stays.
        PumpFrames(fw.get(), 150);
        QCOMPARE(CameraTransform(camera), moved);
    }

    // A right click that turns nothing stays a click for the contexts below
    // the camera's; the release of a turn is the camera's.
    void rightClickStaysAClick()
    {
        const EntityPtr camera = StartWithFreeCamera();
        QVERIFY(camera);
        InputContextPtr below = fw->Input()->RegisterInputContext("below", 10);
        int releases = 0;
        connect(below.get(), &InputContext::MouseRightReleased, [&releases](MouseEvent*) { ++releases; });
        Drag(Qt::RightButton, 0, 0);
        QCOMPARE(releases, 1);
        Drag(Qt::RightButton, 40, 0);
        QCOMPARE(releases, 1);
        fw->ProcessOneFrame();
        QCOMPARE(MotionBetween(Transform(float3(0, 3, 10), float3(-15, 0, 0), float3(1, 1, 1)), CameraTransform(camera)).yaw, -1);
    }

    // While a panel has the keyboard the keys are the panel's: the camera
    // does not move, also when the panel took the keyboard with a key held;
    // once the panel lets the keyboard go, the keys move the camera again.
    // Another window taking the keyboard ends a step too.
    void freeCameraStillWhileAPanelHasTheKeyboard()
    {
        const EntityPtr camera = StartWithFreeCamera();
        QVERIFY(camera);
        QLineEdit* edit = new QLineEdit;
        UiProxyWidget* panel = fw->Ui()->AddWidgetToScene(edit);
        panel->setPos(300, 250);
        panel->show();
        // A click on the bare 3D view takes the keyboard back from the panel
        // that came up with it.
        SendMouse(QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseButtonRelease, QPoint(200, 150), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!fw->Ui()->GraphicsScene()->focusItem());
        const Transform start = CameraTransform(camera);

        // A key held, then the panel takes the keyboard: the step ends.
        SendKey(QEvent::KeyPress, Qt::Key_W);
        QVERIFY(Pump([&]() { return CameraTransform(camera).pos != start.pos; }));
        // The user clicks into the panel.
        SendMouse(QEvent::MouseButtonPress, QPoint(310, 260), Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseButtonRelease, QPoint(310, 260), Qt::LeftButton, Qt::NoButton);
        QVERIFY(fw->Ui()->GraphicsScene()->focusItem());
        fw->ProcessOneFrame();
        const Transform held = CameraTransform(camera);
        PumpFrames(fw.get(), 150);
        QCOMPARE(CameraTransform(camera), held);
        SendKey(QEvent::KeyRelease, Qt::Key_W);

        // Keys typed into the panel move nothing.
        SendKey(QEvent::KeyPress, Qt::Key_D);
        PumpFrames(fw.get(), 150);
        SendKey(QEvent::KeyRelease, Qt::Key_D);
        QCOMPARE(edit->text(), QString("d"));
        QCOMPARE(CameraTransform(camera), held);

        // The panel lets go: the keys are the camera's again.
        SendMouse(QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseButtonRelease, QPoint(200, 150), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!fw->Ui()->GraphicsScene()->focusItem());
        SendKey(QEvent::KeyPress, Qt::Key_D);
        QVERIFY(Pump([&]() { return CameraTransform(camera).pos != held.pos; }));
        SendKey(QEvent::KeyRelease, Qt::Key_D);
        QCOMPARE(MotionBetween(held, CameraTransform(camera)).side, 1);

        // Another window takes the keyboard with a key held: the step ends.
        SendKey(QEvent::KeyPress, Qt::Key_S);
        fw->ProcessOneFrame();
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        fw->ProcessOneFrame();
        const Transform away = CameraTransform(camera);
        PumpFrames(fw.get(), 150);
        QCOMPARE(CameraTransform(camera), away);
    }

    void badFileLoadsNothing()
    {
        StartFramework({"--file", dir.filePath("missing.txml")});
        LogCapture log;
        fw->ProcessOneFrame();
        QCOMPARE(log.CountStartingWith("Error: DariziLogicModule: cannot read the scene file"), 1);
        QVERIFY(log.Contains("; no scene is loaded."));
        QVERIFY(!fw->Scene()->GetScene("DariziServer"));
        QVERIFY(!fw->IsExiting());
    }

    // A client that joins a world gets a local free camera in the received
    // scene; the server never hears of it. "--file" beside "--connect" is
    // not loaded.
    void joinedSceneGetsFreeCamera()
    {
        StartFramework({"--connect", "127.0.0.1:1", "--file", WriteScene(), "--loginTimeout", "300"});
        ScenePtr served(new Scene("Served", fw.get(), false, true));
        served->CreateEntity(0, {"EC_Name"})->Component<EC_Name>()->name.Set("Ground", AttributeChange::Default);
        Server server(fw.get());
        server.SetScene(served);
        QVERIFY(server.Start(0));
        LogCapture log;
        fw->ProcessOneFrame(); // the command line's login fails (port 1)
        QCOMPARE(log.Count("Warning: DariziLogicModule: this client joins a world; --file is not loaded."), 1);
        QVERIFY(Pump([this]() { return probe->seen.contains("LoginFailed"); }));
        QVERIFY(!fw->Scene()->GetScene("DariziServer"));

        Client* client = fw->GetModule<DariziLogicModule>()->GetClient();
        client->Login("127.0.0.1", server.Port(), "alice", QString(), "udp");
        QVERIFY(Pump([&]() { return client->IsConnected() && client->GetScene() &&
                                    client->GetScene()->EntityByName("Ground"); }));
        const ScenePtr scene = client->GetScene();
        QCOMPARE(scene, fw->Scene()->GetScene("DariziServer"));
        const EntityPtr camera = FreeLookCamera(scene);
        QVERIFY(camera);
        QVERIFY(camera->IsLocal());
        QCOMPARE(fw->Renderer()->MainCamera(), camera.get());
        PumpFrames(fw.get(), 300);
        QCOMPARE(served->NumEntities(), 1);
        client->Logout();
        QVERIFY(!fw->Renderer()->MainCamera());
    }

    // The scene commands are there from the start, with their usage texts,
    // and run the module's slots with the console's parameters.
    void sceneCommandsAtStart()
    {
        StartFramework({});
        ConsoleAPI* console = fw->Console();
        const QMap<QString, QString> usage{
            {"saveScene", "Usage: saveScene(filename,asBinary=false,saveTemporaryEntities=false,saveLocalEntities=true)"},
            {"loadScene", "Usage: loadScene(filename,clearScene=true,useEntityIDsFromFile=true)"},
            {"importScene", "Usage: importScene(filename,clearScene=false,replace=true)"},
            {"importMesh", "Usage: importMesh(filename, pos = 0 0 0, rot = 0 0 0, scale = 1 1 1, "
                           "inspectForMaterialsAndSkeleton=true)"}};
        for (auto it = usage.begin(); it != usage.end(); ++it)
        {
            ConsoleCommand* cmd = console->Command(it.key());
            QVERIFY2(cmd, qPrintable(it.key()));
            QCOMPARE(cmd->Name(), it.key());
            QVERIFY2(cmd->Description().endsWith(it.value()), qPrintable(cmd->Description()));
        }
        const QString file = WriteScene();
        QVERIFY(console->ExecuteCommand("loadScene(" + file + ", true, false)"));
        const ScenePtr scene = fw->Scene()->GetScene("DariziServer");
        QVERIFY(scene && scene->EntityByName("Box"));
        const QString saved = dir.filePath("saved scene.txml");
        QVERIFY(console->ExecuteCommand("saveScene(" + saved + ")"));
        QFile out(saved);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll().contains("Lamp"));
        // A mesh file as a new entity, placed as given; its own material beside it.
        const QString media = qEnvironmentVariable("TRAVIK_BIN_DIR") + "/media";
        QVERIFY(QFile::copy(media + "/DemoBox.mesh", dir.filePath("crate.mesh")));
        QVERIFY(QFile::copy(media + "/DemoBox.material", dir.filePath("crate.material")));
        QVERIFY(console->ExecuteCommand("importMesh(" + dir.filePath("crate.mesh") + ", 1 2 3, 0 90 0, 2 2 2, true)"));
        const EntityPtr crate = scene->EntityByName("crate");
        QVERIFY(crate);
        const Transform t = crate->Component<EC_Placeable>()->transform.Get();
        QCOMPARE(t.pos, float3(1, 2, 3));
        QCOMPARE(t.rot, float3(0, 90, 0));
        QCOMPARE(t.scale, float3(2, 2, 2));
        const auto mesh = crate->Component<EC_Mesh>();
        QCOMPARE(mesh->meshRef.Get().ref, dir.filePath("crate.mesh"));
        QCOMPARE(mesh->meshMaterial.Get().Refs(), QStringList{dir.filePath("crate.material")});
        {
            LogCapture loading;
            QVERIFY2(Pump([&]() { return mesh->OgreEntity() != nullptr; }), qPrintable(loading.lines.join('\n')));
        }
        {
            LogCapture log;
            QVERIFY(!console->ExecuteCommand("importMesh(" + file + ", 1 2, 0 0 0, 1 1 1, true)"));
            QVERIFY(log.Contains("parameter 2 \"1 2\" is no float3"));
            QVERIFY(console->ExecuteCommand("importMesh(" + dir.filePath("nothing.mesh") + ")"));
            QVERIFY(log.Contains("Error: DariziLogicModule: ImportMesh: there is no file"));
        }
        QCOMPARE(scene->NumEntities(), 3);
        scene->RemoveEntity(crate->Id());

        // Too few parameters for loadScene: refused, nothing loaded.
        LogCapture log;
        QVERIFY(!console->ExecuteCommand("loadScene(" + file + ")"));
        QCOMPARE(log.Count("Error: Console command \"loadScene\" takes 3 parameters, not 1."), 1);
        QCOMPARE(scene->NumEntities(), 2);
    }
};

QTEST_APPLESS_MAIN(TestClientStart)
#include "tst_ClientStart.moc"
