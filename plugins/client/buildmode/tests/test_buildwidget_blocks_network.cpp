// The blocks page's functionality over the network: a world server process
// on 127.0.0.1 and two clients; a web surface given to a block in edit mode,
// and its new address, reach the other client.
#include "HostProcess.h"
#include "TestSupport.h"
#include "WorldClient.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"

#include "Client.h"
#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Starts a world server process and two clients, edits a block through the first client's build
// panel and waits until the second client's scene shows the same change. The world below is what
// the server loads: one synced entity, "Wall", which both clients look up by name. An edit goes
// from the panel to a's EC_WebBrowser and through the server to b's copy of the entity, so each
// check on b pumps frames until it holds or times out. Lambdas take the place of the prompts, so
// the typed address comes from a local variable.
const char* cWorld =
    "<!DOCTYPE Scene>\n<scene>\n"
    " <entity id=\"1\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"Wall\" name=\"Name\" id=\"name\"/></component>\n"
    "  <component type=\"EC_Placeable\" sync=\"1\"><attribute value=\"0,0,0,0,0,0,1,1,1\" name=\"Transform\" "
    "id=\"transform\"/></component>\n"
    "  <component type=\"EC_Mesh\" sync=\"1\"/>\n"
    " </entity>\n"
    "</scene>\n";
}

class TestBuildWidgetBlocksNetwork : public QObject
{
    Q_OBJECT

    Framework* Fw() const { return Framework::instance; }

private slots:
    void editedSurfaceReachesTheOtherClient()
    {
        SceneAPI* scenes = Fw()->Scene();
        // The framework is shared, so the factory is added only if the type is not registered yet.
        if (!scenes->IsComponentTypeRegistered(EC_WebBrowser::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_WebBrowser>>());
        // Declared before the server object, so the directory is destroyed after it on every way
        // out of the function.
        QTemporaryDir dir;
        HostProcess server;
        const QString port = StartTestWorldServer(server, dir, cWorld);
        // An empty port means the server did not start; its output then becomes the failure
        // message.
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        TestWorldClient a = JoinTestWorld(Fw(), "alice", port);
        TestWorldClient b = JoinTestWorld(Fw(), "bob", port);
        // Being connected is not enough: the entity must have arrived in both scenes, because the
        // lines below use it without another check.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return a.client->IsConnected() && b.client->IsConnected() && a.scene->EntityByName("Wall") &&
                   b.scene->EntityByName("Wall");
        }, 30000), qPrintable(server.output));

        OrvaniteUser user;
        // The editor acts for client a: its user carries a's connection id, and the main camera
        // set below stands in a's scene.
        user.SetClientConnectionId(a.client->ConnectionId());
        user.SetPermissionLevel(Orvanite::Elevated, false);
        TravikBuildEditor editor(Fw(), nullptr, &user, nullptr, nullptr);
        EntityPtr camera = a.scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        editor.ShowBuildWidget(true);
        TravikBuildWidget* panel = editor.BuildWidget();
        QVERIFY(panel && editor.BlockPlacer());
        QString typed = "https://example.com/first";
        TravikBuildWidget::Prompts prompts;
        // Captures typed by reference, so assigning a new address later changes what the next
        // prompt returns.
        prompts.getText = [&](const QString&, const QString&, const QString&, bool* ok) {
            *ok = true;
            return typed;
        };
        prompts.getInt = [](const QString&, const QString&, int value, int, int, bool* ok) {
            *ok = true;
            return value;
        };
        prompts.inform = [](const QString&, const QString&) {};
        panel->SetPrompts(prompts);
        panel->SetMode(TravikBuildWidget::BlocksMode);
        panel->SetBlockPlacerMode(TravikBlockPlacer::EditBlock);
        EntityPtr wall = a.scene->EntityByName("Wall");
        editor.SetSelection(wall);

        // The functionality button adds the surface to the block for everyone.
        auto* button = qobject_cast<QPushButton*>(panel->ComponentButtons()->button(int(EC_WebBrowser::TypeIdStatic())));
        QVERIFY(button);
        button->click();
        auto web = wall->Component<EC_WebBrowser>();
        QVERIFY(web);
        // Looks the entity up anew on each call and gives null while the entity or its component
        // is not there.
        auto webAt = [](const TestWorldClient& w) {
            EntityPtr e = w.scene->EntityByName("Wall");
            return e ? e->Component<EC_WebBrowser>() : boost::shared_ptr<EC_WebBrowser>();
        };
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return bool(webAt(b)); }, 20000), qPrintable(server.output));

        // Its new address follows.
        panel->AddWebBrowserFunctionality(web);
        QCOMPARE(web->url.Get(), typed);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return webAt(b)->url.Get() == typed; }, 20000),
                 qPrintable(server.output));
        // Differs from the first address, so the wait below cannot be met by the value b already
        // has.
        typed = "http://example.com/second";
        panel->AddWebBrowserFunctionality(web);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return webAt(b)->url.Get() == typed; }, 20000),
                 qPrintable(server.output));

        editor.ShowBuildWidget(false);
        // The camera belongs to a's scene, so the renderer lets go of it before the clients leave.
        Fw()->Renderer()->SetMainCamera(nullptr);
        LeaveTestWorld(Fw(), {&a, &b});
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetBlocksNetwork>(argc, argv);
}

#include "test_buildwidget_blocks_network.moc"
