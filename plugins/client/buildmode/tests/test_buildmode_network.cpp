// Build mode over the network: a world server process with the stand-in on
// 127.0.0.1 and two clients; what one client builds, clones, deletes and
// undoes reaches the other, and opening build mode sends nothing.
#include "HostProcess.h"
#include "TestSupport.h"
#include "WorldClient.h"
#include "TravikBuildEditor.h"

#include "Client.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoManager.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
// The world both clients load. Entity 1 gives the test a "Ground" with a mesh component to clone.
// Entity 2 already bears the name TravikEnvironment, so opening build mode can find its
// environment entity instead of making one, which would count among the entities bob hears of.
const char* cWorld =
    "<!DOCTYPE Scene>\n<scene>\n"
    " <entity id=\"1\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"Ground\" name=\"Name\" id=\"name\"/></component>\n"
    "  <component type=\"EC_Placeable\" sync=\"1\"><attribute value=\"0,0,0,0,0,0,1,1,1\" name=\"Transform\" "
    "id=\"transform\"/></component>\n"
    "  <component type=\"EC_Mesh\" sync=\"1\"/>\n"
    " </entity>\n"
    " <entity id=\"2\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"TravikEnvironment\" name=\"Name\" "
    "id=\"name\"/></component>\n"
    " </entity>\n"
    "</scene>\n";
}

// Plays one scenario in a fixed order on two clients in the same process: alice edits through a
// TravikBuildEditor, and the checks read bob's scene, which changes only through the server. Each
// edit is awaited on bob's side before the next one starts, because the undo steps at the end rely
// on the order create, clone, delete.
class TestBuildModeNetwork : public QObject
{
    Q_OBJECT

    Framework* Fw() const { return Framework::instance; }

private slots:
    void buildsReachTheOtherClient()
    {
        QTemporaryDir dir;
        HostProcess server;
        const QString port = StartTestWorldServer(server, dir, cWorld);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        using World = TestWorldClient;
        auto join = [&](const QString& name) { return JoinTestWorld(Fw(), name, port); };
        auto avatar = [](const World& w, const World& of) { return w.AvatarOf(of); };
        World a = join("alice");
        World b = join("bob");
        // Both clients must see both avatars and the world's entities before the listening starts,
        // otherwise entities that belong to joining would be taken for results of the editing.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return a.client->IsConnected() && b.client->IsConnected() && avatar(a, a) && avatar(a, b) &&
                   avatar(b, a) && avatar(b, b) && a.scene->EntityByName("Ground") &&
                   b.scene->EntityByName("TravikEnvironment");
        }, 30000), qPrintable(server.output));

        // Everything bob's scene hears from now on, by entity.
        QList<entity_id_t> heard;
        // Keeps an id once, in the order of first hearing, so the several signals a single new
        // entity raises add one entry.
        auto hear = [&](Entity* e) {
            if (e && !heard.contains(e->Id()))
                heard << e->Id();
        };
        connect(b.scene.get(), &Scene::EntityCreated, this, [&](Entity* e) { hear(e); });
        connect(b.scene.get(), &Scene::ComponentAdded, this, [&](Entity* e) { hear(e); });
        connect(b.scene.get(), &Scene::AttributeChanged, this,
                [&](IComponent* c) { hear(c ? c->ParentEntity() : nullptr); });
        // Names are looked up when the list is read, not when the signal comes, since a new entity
        // may not have its name yet at that moment. An id whose entity is gone stays in the list
        // and would still fail the comparison.
        auto ignoreAvatars = [&]() {
            QList<entity_id_t> ids;
            for (entity_id_t id : heard)
            {
                EntityPtr e = b.scene->EntityById(id);
                if (!e || !e->Name().startsWith("Avatar"))
                    ids << id;
            }
            return ids;
        };

        OrvaniteUser user;
        user.SetClientConnectionId(a.client->ConnectionId());
        user.SetPermissionLevel(Orvanite::Elevated, false);
        TravikBuildEditor editor(Fw(), nullptr, &user, nullptr, nullptr);
        // Both clients' scenes live in this one framework. The main camera is placed in alice's
        // scene, and the editor is expected to work on that one.
        EntityPtr camera = a.scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        editor.ShowBuildWidget(true);
        QVERIFY(editor.IsOpen());
        QCOMPARE(editor.CurrentScene(), a.scene);
        // The world's own environment entity: nothing new is made.
        QCOMPARE(editor.EnvironmentEntity(), a.scene->EntityByName("TravikEnvironment"));

        // A block: the first thing bob hears of after opening build mode.
        auto name = Fw()->Scene()->CreateComponent<EC_Name>(a.scene.get());
        // The component belongs to no entity yet, so the value is set without signalling a change.
        name->name.Set("Brick", AttributeChange::Disconnected);
        auto placeable = Fw()->Scene()->CreateComponent<EC_Placeable>(a.scene.get());
        placeable->SetPosition(float3(3, 0, 0));
        auto mesh = Fw()->Scene()->CreateComponent<EC_Mesh>(a.scene.get());
        QVERIFY(editor.CreateBlock({name, placeable, mesh}));
        // Asks for the mesh, the placeable and the position together, so the waits below end only
        // when the whole block has arrived.
        auto brickAt = [&](const World& w) {
            EntityPtr e = w.scene->EntityByName("Brick");
            return e && e->Component<EC_Mesh>() && e->Component<EC_Placeable>() &&
                   e->Component<EC_Placeable>()->Position().Distance(float3(3, 0, 0)) < 1e-3f;
        };
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return brickAt(b); }, 20000), qPrintable(server.output));
        // The list has been collecting since before the editor was made, so a single id proves
        // that opening build mode sent nothing.
        QCOMPARE(ignoreAvatars(), QList<entity_id_t>{b.scene->EntityByName("Brick")->Id()});

        // A clone of the ground.
        auto grounds = [](const World& w) { return w.scene->FindEntitiesByName("Ground").size(); };
        QVERIFY(editor.CloneBlock(a.scene->EntityByName("Ground"), true, true));
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return grounds(b) == 2; }, 20000), qPrintable(server.output));

        // Deleting the brick, then undoing all three steps.
        editor.SetSelection(a.scene->EntityByName("Brick"));
        editor.DeleteSelection(false);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return !b.scene->EntityByName("Brick"); }, 20000),
                 qPrintable(server.output));
        // Create, clone and delete make three steps, undone last first: the brick returns at its
        // old position, the grounds go from 2 back to 1, and then the brick disappears again.
        QCOMPARE(editor.Undos()->Count(), 3);
        QVERIFY(editor.Undo());
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return brickAt(b); }, 20000), qPrintable(server.output));
        QVERIFY(editor.Undo());
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return grounds(b) == 1; }, 20000), qPrintable(server.output));
        QVERIFY(editor.Undo());
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return !b.scene->EntityByName("Brick"); }, 20000),
                 qPrintable(server.output));
        QVERIFY(!a.scene->EntityByName("Brick"));
        QCOMPARE(grounds(a), 1);

        editor.ShowBuildWidget(false);
        // The renderer lets go of alice's camera before her scene is left.
        Fw()->Renderer()->SetMainCamera(nullptr);
        LeaveTestWorld(Fw(), {&a, &b});
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildModeNetwork>(argc, argv);
}

#include "test_buildmode_network.moc"
