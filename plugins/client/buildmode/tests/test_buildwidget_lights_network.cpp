// The build panel's lights, teleports and physics pages over the network: a
// world server process with the stand-in on 127.0.0.1 and two clients, each
// with its own panel. Another user's removal of one light leaves the
// entity's other lights; new lights, teleports and bodies reach the other
// client; debug flags and the destination marker stay local.
#include "HostProcess.h"
#include "TestSupport.h"
#include "WorldClient.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "Client.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Name.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
// The two lights of Lamps carry different names, so the test can remove "one" and know that "two"
// must stay. Torch has a placeable and no body, which means a rigid body seen on it later can only
// come from the apply button.
const char* cWorld =
    "<!DOCTYPE Scene>\n<scene>\n"
    " <entity id=\"1\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"Lamps\" name=\"Name\" id=\"name\"/></component>\n"
    "  <component type=\"EC_Placeable\" sync=\"1\"/>\n"
    "  <component type=\"EC_Light\" sync=\"1\" name=\"one\"/>\n"
    "  <component type=\"EC_Light\" sync=\"1\" name=\"two\"/>\n"
    " </entity>\n"
    " <entity id=\"2\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"Torch\" name=\"Name\" id=\"name\"/></component>\n"
    "  <component type=\"EC_Placeable\" sync=\"1\"/>\n"
    " </entity>\n"
    "</scene>\n";

/// One client's panel on its scene.
struct Builder
{
    // The order of these members matters: they are destroyed from the last to the first, so the
    // panel goes before the editor it was built on, and the editor before the user it holds the
    // address of.
    OrvaniteUser user;
    std::unique_ptr<TravikBuildEditor> editor;
    std::unique_ptr<TravikBuildWidget> panel;
    Builder(Framework* fw, const ScenePtr& scene)
    {
        editor.reset(new TravikBuildEditor(fw, nullptr, &user, nullptr, nullptr));
        panel.reset(new TravikBuildWidget(fw, editor.get()));
        panel->SetScene(scene);
        panel->SetMode(TravikBuildWidget::EnvironmentMode);
        panel->SetMode(TravikBuildWidget::LightsMode);
    }
};

// A missing entity counts as 0 lights and not as an error, so the waits below can poll for an
// entity such as "Light" before it has arrived.
size_t LightsOf(const ScenePtr& scene, const QString& name)
{
    const EntityPtr e = scene->EntityByName(name);
    return e ? e->ComponentsOfType<EC_Light>().size() : 0;
}
}  // namespace

// Runs one long scenario in which each step builds on the scene the previous one left. A change
// made on one client travels through the server process, so its arrival at the other is awaited
// with PumpFramesUntil and a time limit. For things that must not arrive there is nothing to wait
// for; there the test pumps frames for a while and then looks. Failed waits print the server's
// output, as the cause may lie in that process.
class TestBuildWidgetLightsNetwork : public QObject
{
    Q_OBJECT

    Framework* Fw() const { return Framework::instance; }

private slots:
    void pagesOverTheNetwork()
    {
        QTemporaryDir dir;
        HostProcess server;
        // An empty port is the sign that the server did not come up, so nothing may join before
        // this has been checked.
        const QString port = StartTestWorldServer(server, dir, cWorld);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        TestWorldClient a = JoinTestWorld(Fw(), "alice", port);
        TestWorldClient b = JoinTestWorld(Fw(), "bob", port);
        // Waits for the content as well as the connection. The list count checked right after the
        // panels are built needs both lights to be there, and the later steps use Torch without a
        // null check.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return a.client->IsConnected() && b.client->IsConnected() && LightsOf(a.scene, "Lamps") == 2 &&
                   LightsOf(b.scene, "Lamps") == 2 && b.scene->EntityByName("Torch") &&
                   a.scene->EntityByName("Torch");
        }, 30000), qPrintable(server.output));
        EntityPtr camera = a.scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        Builder alice(Fw(), a.scene);
        Builder bob(Fw(), b.scene);
        // The list has one row per entity, not per light: Lamps holds two lights and gives 1.
        QCOMPARE(alice.panel->Form()->lightListWidget->count(), 1);

        // Bob removes one of the two lights: alice's page drops nothing,
        // and neither client loses the other light.
        EntityPtr lamps = b.scene->EntityByName("Lamps");
        // Removing by name on bob's side makes this a remote change for alice, whose panel is
        // showing the lights page at that moment.
        lamps->RemoveComponent(lamps->Component<EC_Light>("one"));
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return LightsOf(a.scene, "Lamps") == 1; }, 20000),
                 qPrintable(server.output));
        // The wait above ends as soon as the count reads 1. Pumping on gives a wrong second
        // removal, set off by the first, the time to show up before the counts are compared.
        PumpFrames(Fw(), 300);
        QCOMPARE(LightsOf(a.scene, "Lamps"), size_t(1));
        QCOMPARE(LightsOf(b.scene, "Lamps"), size_t(1));
        QCOMPARE(alice.panel->Form()->lightListWidget->count(), 1);

        // Alice's new light reaches bob's list.
        alice.panel->Form()->newLightButton->click();
        // Bob's scene has no entity called "Light" until the new one arrives, so the count goes
        // from 0 to 1. His list then holds Lamps and Light, hence 2.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return LightsOf(b.scene, "Light") == 1; }, 20000),
                 qPrintable(server.output));
        QCOMPARE(bob.panel->Form()->lightListWidget->count(), 2);

        // A new teleport reaches bob; its destination marker does not.
        alice.panel->SetMode(TravikBuildWidget::TeleportsMode);
        alice.panel->Form()->newTeleportButton->click();
        QVERIFY(alice.panel->TeleportDestinationMarker());
        // The proximity flag is part of the condition, so the teleport counts as arrived once its
        // attribute value is there too, not merely the entity or the component.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            const EntityPtr t = b.scene->EntityByName("Teleport");
            return t && t->Component<EC_OrvaniteTeleport>() &&
                   t->Component<EC_OrvaniteTeleport>()->teleportOnProximity.Get();
        }, 20000), qPrintable(server.output));
        PumpFrames(Fw(), 200);
        QVERIFY(!b.scene->EntityByName("BuildModeTeleportDestination"));

        // A body reaches bob; alice's debug flag stays hers.
        alice.panel->SetMode(TravikBuildWidget::PhysicsMode);
        alice.editor->SetSelection(a.scene->EntityByName("Torch"));
        alice.panel->Form()->physicsApplyButton->click();
        // The flag is not set by the click itself but some frames later, so it has to be waited
        // for. The body is used without a null check, as the click must already have created it.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            return a.scene->EntityByName("Torch")->Component<EC_RigidBody>()->drawDebug.Get();
        }));
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return bool(b.scene->EntityByName("Torch")->Component<EC_RigidBody>());
        }, 20000), qPrintable(server.output));
        // With no selection the debug button stands for the bodies of the scene. It has to be
        // unchecked here, or the click below would switch drawing off and not on.
        alice.editor->SetSelection(EntityPtr());
        alice.panel->RefreshPhysicsPage();
        QVERIFY(!alice.panel->Form()->physicsDebugButton->isChecked());
        alice.panel->Form()->physicsDebugButton->click();
        QVERIFY(a.scene->EntityByName("Torch")->Component<EC_RigidBody>()->drawDebug.Get());
        PumpFrames(Fw(), 300);
        // Bob has the body since the wait above, so a flag that was sent along would have reached
        // him during these frames.
        QVERIFY(!b.scene->EntityByName("Torch")->Component<EC_RigidBody>()->drawDebug.Get());

        // The panels go while their scenes and clients still exist, and the renderer lets go of
        // the camera before the scene that owns it is left. The server stops last, after both
        // clients have said goodbye.
        alice.panel.reset();
        bob.panel.reset();
        Fw()->Renderer()->SetMainCamera(nullptr);
        LeaveTestWorld(Fw(), {&a, &b});
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetLightsNetwork>(argc, argv, {"libOrvaniteComponents.so"});
}

#include "test_buildwidget_lights_network.moc"
