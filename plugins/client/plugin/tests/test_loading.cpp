// The loading view of a world as a user meets it: a world server without
// the avatar stand-in (no own avatar ends the loading view) whose two meshes
// come from an asset server of the test's own that holds them. Entered
// through its card, the world keeps the loading view with its percentage
// while the first downloads run; once they have ended the world shows with
// its taskbar, long before the hide timer.
#include "HttpTestServer.h"
#include "TravikAssetMonitor.h"
#include "TravikTaskbar.h"
#include "WorldServerSupport.h"
#include "WorldTestSupport.h"

#include <QTemporaryDir>

namespace
{
    HttpTestServer* assets = nullptr;

    QString SceneText(const QString& first, const QString& second)
    {
        QString text = "<!DOCTYPE Scene>\n<scene>\n";
        int id = 1;
        for (const QString& ref : {first, second})
            text += QString(" <entity id=\"%1\">\n"
                            "  <component type=\"EC_Placeable\" sync=\"1\"/>\n"
                            "  <component type=\"EC_Mesh\" sync=\"1\"><attribute id=\"meshRef\" value=\"%2\"/></component>\n"
                            " </entity>\n")
                        .arg(id++)
                        .arg(ref);
        return text + "</scene>\n";
    }
}

class TestWorldLoading : public QObject
{
    Q_OBJECT
    Framework* fw = nullptr;
    TravikPlugin* plugin = nullptr;

    int HeldMeshes() const { return assets->HeldCount(); }

private slots:
    void initTestCase()
    {
        fw = Framework::instance;
        plugin = qobject_cast<TravikPlugin*>(fw->ModuleByName("TravikPlugin"));
        QVERIFY(plugin && plugin->Lobby() && plugin->Backend() && plugin->AssetMonitor());
        plugin->knownServerConnectMsec_ = 5;
        plugin->newServerConnectMsec_ = 5;
        // Only the world's downloads end the loading view here.
        plugin->hideTimerMsec_ = 10 * 60 * 1000;
        plugin->Backend()->SetBootDelays({0, 0, 0});
        QTRY_VERIFY(plugin->Lobby()->isVisible());
        QTRY_VERIFY(!plugin->Lobby()->TransformAnimations()->IsRunning());
        WorldTest::SignIn(plugin);
    }

    void percentageWhileTheFirstDownloadsRun()
    {
        TravikLobby* lobby = plugin->Lobby();
        // The user looks at the card until its pictures have come, so the
        // loader counts the world's downloads alone.
        WorldTest::EnterThroughCard(fw, plugin, "harbour", WorldTest::AtTheCard::WaitForItsDownloads);
        if (QTest::currentTestFailed())
            return;

        // Both meshes asked for and held: the loading view stays.
        QVERIFY(PumpFramesUntil(fw, [this]() { return HeldMeshes() >= 2; }, 15000));
        PumpFrames(fw, 5);
        QVERIFY(lobby->isVisible() && lobby->IsLoaderVisible());
        QVERIFY(!lobby->TransformAnimations()->IsRunning());
        QCOMPARE(WorldTest::LoaderMessage(fw), QString("Loading 3D space..."));
        QVERIFY(plugin->Taskbar() && !plugin->Taskbar()->isVisible());

        // One of two done: half way.
        assets->ReleaseOne();
        TravikLoaderWidget* loader = lobby->GetLoader();
        QVERIFY2(PumpFramesUntil(fw, [loader]() { return loader->Completion() >= 50.0; }, 15000),
                 qPrintable(QString::number(loader->Completion())));
        QCOMPARE(loader->Completion(), 50.0);
        QVERIFY(lobby->isVisible() && lobby->IsLoaderVisible());
        QVERIFY(!plugin->Taskbar()->isVisible());

        // All done: the world with its taskbar (the leave button), the hide
        // timer no longer needed.
        assets->ReleaseAll();
        QVERIFY(PumpFramesUntil(fw, [this]() { return plugin->Taskbar() && plugin->Taskbar()->isVisible(); }, 15000));
        QVERIFY(PumpFramesUntil(fw, [lobby]() { return !lobby->isVisible(); }, 15000));
        QVERIFY(!plugin->hideTimer_.isActive());
        QCOMPARE(plugin->World()->Name(), QString("Harbour"));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    int hostArgc = 1;
    Framework framework(hostArgc, argv);

    // The asset server (it needs the application's event loop): every mesh
    // held until the test lets it go.
    HttpTestServer meshes;
    if (!meshes.Listen())
        return 1;
    meshes.SetHandler([](const TestHttpRequest&) {
        TestHttpResponse r;
        r.body = "not a mesh";
        r.hold = true;
        return r;
    });
    assets = &meshes;

    // A world server of the common plug-in alone: nobody gets an avatar.
    QTemporaryDir dir;
    HostProcess server;
    WebServiceProcess webService;
    if (!WorldTest::StartWorld(server, webService, dir.path(),
                               SceneText(meshes.Url("/boat.mesh"), meshes.Url("/buoy.mesh")).toUtf8(),
                               {"OrvaniteHttpPlugin", "OrvaniteCommon"}))
        return 1;
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so") ||
        !framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteHttpPlugin.so"))
        return 1;
    framework.RegisterModule(new TravikPlugin());
    framework.InitializeModules();
    int result;
    {
        TestWorldLoading test;
        result = QTest::qExec(&test, argc, argv);
    }
    meshes.ReleaseAll();
    framework.UninitializeModules();
    return result;
}

#include "test_loading.moc"
