// A teleport to another world with the real client plug-in, the stand-in
// web service and a real world server (with the avatar stand-in): the
// teleport's request reaches the client core, which asks the web service to
// start the world, leaves this one and joins it again; a refused start
// (signed out) comes back to the open dialog, which shows the client core's
// text and "Close". The client runs offscreen on the windowless renderer.
#include "Client.h"
#include "EC_OrvaniteTeleport.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "TestSupport.h"
#include "TravikPlugin.h"
#include "WebServiceProcess.h"
#include "WorldTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    const char* SceneText = R"(<!DOCTYPE Scene>
<scene>
 <entity id="1">
  <component type="EC_Name" sync="1"><attribute value="Gate" name="Name" id="name"/></component>
  <component type="EC_Placeable" sync="1"><attribute value="0,0,-5,0,0,0,1,1,1" name="Transform" id="transform"/></component>
  <component type="EC_OrvaniteTeleport" sync="1">
   <attribute value="harbour" name="Destination Scene" id="destinationScene"/>
   <attribute value="Harbour" name="Destination Name" id="destinationName"/>
   <attribute value="1 2 3" name="Destination Pos" id="destinationPos"/>
  </component>
 </entity>
</scene>
)";
}

class TestTeleportWorld : public QObject
{
    Q_OBJECT
    TravikPlugin* plugin = nullptr;
    Framework* fw = nullptr;

    DariziLogic::Client* Client() const { return plugin->GetDariziClient(); }
    bool Frames(const std::function<bool()>& done, int ms = 20000) { return PumpFramesUntil(fw, done, ms); }
    /// The gate's teleport in the world the main camera shows.
    EC_OrvaniteTeleport* Gate() const
    {
        Scene* scene = fw->Renderer() ? fw->Renderer()->MainCameraScene() : nullptr;
        EntityPtr gate = scene ? scene->EntityByName("Gate") : EntityPtr();
        return gate ? gate->Component<EC_OrvaniteTeleport>().get() : nullptr;
    }
    static QPushButton* Button(EC_OrvaniteTeleport* t, const char* name)
    {
        return t->DialogWidget()->findChild<QPushButton*>(name);
    }
    static QString Message(EC_OrvaniteTeleport* t) { return t->DialogWidget()->findChild<QLabel*>("labelMessage")->text(); }

private slots:
    void initTestCase()
    {
        fw = Framework::instance;
        plugin = qobject_cast<TravikPlugin*>(fw->ModuleByName("TravikPlugin"));
        QVERIFY(plugin && plugin->Lobby() && plugin->Backend());
        QVERIFY(fw->ModuleByName("OrvaniteComponents"));
        plugin->Backend()->SetBootDelays({0, 0, 0});
        QTRY_VERIFY(plugin->Lobby()->isVisible());
        WorldTest::SignIn(plugin);
        QVERIFY(plugin->Backend()->RequestStartup(QString("harbour")));
        QVERIFY2(Frames([this]() { return Client()->IsConnected() && Gate(); }), qPrintable(WorldTest::LoaderMessage(fw)));
    }

    // Yes: the request goes to the client core, the web service starts
    // the world and the client joins it again; the old world's dialog goes
    // with its scene.
    void teleportLeavesAndJoinsAgain()
    {
        EC_OrvaniteTeleport* gate = Gate();
        const u32 connection = Client()->ConnectionId();
        QSignalSpy state(plugin, &TravikPlugin::ConnectionStateChanged);
        QSignalSpy replies(plugin->Backend(), &OrvaniteBackend::Response);
        gate->ShowConfirmDialog();
        QVERIFY(gate->IsShowingDialog());
        QCOMPARE(Message(gate), QString("Do you want to launch teleport to Harbour?"));
        QPointer<QWidget> dialog = gate->DialogWidget();
        Button(gate, "buttonYes")->click();
        QVERIFY(Frames([&]() {
            for (const QList<QVariant>& r : replies)
                if (r.at(0).toUrl().toString().startsWith(QUrl(Orvanite::UrlStart).toString()))
                    return true;
            return false;
        }));
        QVERIFY2(Frames([&]() { return Client()->IsConnected() && Client()->ConnectionId() != connection && Gate(); }),
                 qPrintable(QString("states %1 connection %2").arg(state.size()).arg(Client()->ConnectionId())));
        QVERIFY(!state.isEmpty());
        QCOMPARE(state.first().at(0).toBool(), false);
        QVERIFY(dialog.isNull());
    }

    // Signed out: the client core cannot start the world and says why in
    // the waiting dialog, which then reads "Close".
    void refusedStartShownInTheDialog()
    {
        EC_OrvaniteTeleport* gate = Gate();
        QVERIFY(gate);
        plugin->Backend()->Unauthenticate();
        QVERIFY(Frames([this]() { return plugin->Backend()->UserRecord().hash.isEmpty(); }));
        gate->ShowConfirmDialog();
        QVERIFY(gate->IsShowingDialog());
        Button(gate, "buttonYes")->click();
        QVERIFY(Frames([&]() { return gate->IsShowingDialog() && Button(gate, "buttonNo")->text() == "Close"; }));
        QCOMPARE(Message(gate), QString("Authentication is required for teleportation"));
        QVERIFY(Button(gate, "buttonYes")->isHidden());
        QVERIFY(Client()->IsConnected());
        Button(gate, "buttonNo")->click();
        QVERIFY(Frames([&]() { return !gate->IsShowingDialog(); }));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.txml");
    {
        QFile f(scene);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(SceneText);
    }
    HostProcess server;
    server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
    const QString port = server.WaitFor("Server started on UDP port (\\d+)", 20000);
    if (port.isEmpty())
    {
        qWarning("%s", qPrintable(server.output));
        return 1;
    }
    WebServiceProcess webService;
    if (!webService.Start(QStringList{"--world", "127.0.0.1:" + port}))
        return 1;

    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    webService.Configure();
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    // The components before the plug-in: its start finds their module.
    for (const QString& library : {qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteHttpPlugin.so",
                                   qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteComponents.so"})
        if (!framework.LoadPlugin(library))
            return 1;
    framework.RegisterModule(new TravikPlugin());
    framework.InitializeModules();
    int result;
    {
        TestTeleportWorld test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_teleport_world.moc"
