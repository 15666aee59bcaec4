// The world server stand-in in a real world server process (Darizi with
// server.json): every login gets its avatar "Avatar<id>" with the demo
// avatar mesh, seen by every client; a logout or a lost connection removes
// it. The clients are real: two in this process (offscreen, windowless
// renderer, so the mesh really loads) and one Darizi process.
#include "Client.h"
#include "EC_DynamicComponent.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "HttpTestServer.h"
#include "NetMessageIds.h"
#include "OrvaniteCommon.h"
#include "OrvaniteNetworkMessages.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneMessages.h"
#include "WireFormat.h"
#include "TestSupport.h"
#include "kNet/MessageConnection.h"
#include "RawWebClient.h"
#include "WsTestClient.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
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

    /// A scene file of one entity of the given name.
    QByteArray OneEntityScene(const QString& name)
    {
        return QString(SceneText).replace("Ground", name).toUtf8();
    }

    /// What one client received of the custom messages 400 to 404.
    struct Received
    {
        QList<Orvanite::Network::MsgUserPermissions> permissions;
        QList<Orvanite::Network::MsgLayerUpdate> layers;
        QList<Orvanite::Network::MsgPermissionDenied> denied;
        QList<Orvanite::Network::MsgStorageInformation> storage;
        QList<QStringList> reloads;

        void Take(kNet::message_id_t id, const char* data, size_t n)
        {
            namespace N = Orvanite::Network;
            switch (id)
            {
            case N::MsgAssetReload::messageID: { N::MsgAssetReload m; if (N::TryDecode(data, n, m)) { QStringList l; for (const QString& r : m.assetReferences) l << r; reloads << l; } break; }
            case N::MsgUserPermissions::messageID: { N::MsgUserPermissions m; if (N::TryDecode(data, n, m)) permissions << m; break; }
            case N::MsgLayerUpdate::messageID: { N::MsgLayerUpdate m; if (N::TryDecode(data, n, m)) layers << m; break; }
            case N::MsgPermissionDenied::messageID: { N::MsgPermissionDenied m; if (N::TryDecode(data, n, m)) denied << m; break; }
            case N::MsgStorageInformation::messageID: { N::MsgStorageInformation m; if (N::TryDecode(data, n, m)) storage << m; break; }
            default: break;
            }
        }
        /// The last 402 about the layer of that name, or one with id 0.
        Orvanite::Network::MsgLayerUpdate Layer(const QString& name) const
        {
            for (int i = layers.size() - 1; i >= 0; --i)
                if (layers[i].name == name)
                    return layers[i];
            return Orvanite::Network::MsgLayerUpdate();
        }
        /// What arrived, for a failure's message.
        QString Describe() const
        {
            QStringList l;
            for (const auto& m : permissions)
                l << QString("401 %1=%2").arg(m.connectionId).arg(m.permissionLevel);
            for (const auto& m : layers)
                l << QString("402 %1 \"%2\" exists %3 visible %4").arg(m.layerId).arg(m.name).arg(m.layerExists).arg(m.visible);
            for (const auto& m : storage)
                l << QString("404 %1").arg(m.storageUrl);
            return l.isEmpty() ? QString("nothing") : l.join(", ");
        }
        int LevelOf(u32 connectionId) const
        {
            for (int i = permissions.size() - 1; i >= 0; --i)
                if (permissions[i].connectionId == connectionId)
                    return int(permissions[i].permissionLevel);
            return -1;
        }
    };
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

    World Join(const QString& name, const QString& user, const QString& atPort = QString())
    {
        World w;
        Framework* fw = Framework::instance;
        w.scene = fw->Scene()->CreateScene(name, true, false);
        w.client.reset(new Client(fw));
        w.client->SetScene(w.scene);
        w.client->Login("127.0.0.1", quint16((atPort.isEmpty() ? port : atPort).toUInt()), user, QString(), "udp");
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

    /// A world server with the layers of a served space and the stand-in's
    /// configuration file; returns its port.
    QString StartConfigured(HostProcess& p, LoopbackHttpServer& http, const QByteArray& config)
    {
        const QString cfg = dir.filePath(QString("worldserver-%1.json").arg(qHash(config)));
        QFile f(cfg);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(config);
        f.close();
        if (!http.Start())
            return QString();
        const QString base = http.Url("/");
        QByteArray spaces = R"([{"Id": "s", "Name": "Space", "Url": "BASE/space.txml",
             "Layers": [{"Name": "Boats", "IconUrl": "BASE/boats.png", "Url": "BASE/boats.txml", "DefaultVisible": true},
                        {"Name": "Lights", "Url": "BASE/lights.txml", "DefaultVisible": true},
                        {"Name": "Fog", "Url": "BASE/fog.txml", "DefaultVisible": false}]}])";
        spaces.replace("BASE/", base.toUtf8());
        http.Serve("/spaces.json", spaces, 200, "application/json");
        http.Serve("/space.txml", OneEntityScene("SpaceGround"));
        http.Serve("/boats.txml", OneEntityScene("Boat"));
        http.Serve("/lights.txml", OneEntityScene("Lamp"));
        http.Serve("/fog.txml", OneEntityScene("Fog"));
        p.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", dir.filePath("scene.txml"),
                 "--orvaniteLoadSpaces", http.Url("/spaces.json"), "--worldServerConfig", cfg});
        const QString at = p.WaitFor("Server started on UDP port (\\d+)", 15000);
        // The space is served from this process: its events run meanwhile.
        if (at.isEmpty() || !Frames([&]() { return !p.WaitFor("Scene layers ready", 20).isEmpty(); }, 20000))
            return QString();
        return at;
    }

    static void Listen(World& w, Received& r)
    {
        QObject::connect(w.client.get(), &Client::NetworkMessageReceived, w.client.get(),
                         [&r](kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) { r.Take(id, data, n); });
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
        // Its information line names the avatar and the connection.
        QVERIFY2(!server.WaitFor(QString("WorldServerStandIn: Avatar%1 \\(entity \\d+\\) for connection %1\n").arg(idA), 5000)
                      .isNull(),
                 qPrintable(server.output));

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

    // The login's "avatarurl" goes on the avatar as the world's appearance
    // data, for every user to see; only an http(s) address of bounded length.
    void avatarAppearanceData_data()
    {
        QTest::addColumn<QString>("avatarUrl");
        QTest::addColumn<bool>("kept");
        QTest::newRow("http address") << "http://127.0.0.1:9/avatars/deckhand.avatar" << true;
        QTest::newRow("none") << QString() << false;
        QTest::newRow("a local file") << "file:///etc/passwd" << false;
        QTest::newRow("too long") << "https://127.0.0.1/" + QString(2048, 'a') + ".avatar" << false;
    }
    void avatarAppearanceData()
    {
        QFETCH(QString, avatarUrl);
        QFETCH(bool, kept);
        World a;
        a.scene = Framework::instance->Scene()->CreateScene("Wearer", true, false);
        a.client.reset(new Client(Framework::instance));
        a.client->SetScene(a.scene);
        QUrl login("darizi://127.0.0.1:" + port + "/");
        QUrlQuery query;
        query.addQueryItem("username", "alice");
        if (!avatarUrl.isNull())
            query.addQueryItem("avatarurl", avatarUrl);
        login.setQuery(query);
        a.client->Login(login);
        World b = Join("Onlooker", "bob");
        QVERIFY(a.scene && b.scene);
        QVERIFY(Frames([&]() { return a.client->IsConnected() && b.client->IsConnected(); }));
        const u32 id = a.client->ConnectionId();
        QVERIFY(Frames([&]() { return Avatar(a, id) && Avatar(b, id); }));
        for (const World* w : {&a, &b})
        {
            const auto data = Avatar(*w, id)->GetComponent<EC_DynamicComponent>("HalvoAvatarData");
            QCOMPARE(bool(data), kept);
            if (data)
                QCOMPARE(data->GetAttribute("AvatarUrl").toString(), avatarUrl);
        }
        if (!avatarUrl.isEmpty() && !kept)
            QVERIFY2(!server.WaitFor(QString("the avatar URL of connection %1 is not an http or https address").arg(id))
                          .isEmpty(),
                     qPrintable(server.output));
        a.client->Logout();
        QVERIFY(Frames([&]() { return !Avatar(b, id); }));
        b.client->Logout();
        Framework::instance->Scene()->RemoveScene("Wearer");
        Framework::instance->Scene()->RemoveScene("Onlooker");
    }

    // An avatar is changed only by its user and the server, the names
    // "Avatar<n>" are the stand-in's, no client sets a transform that is not
    // finite or beyond the largest coordinate, and an avatar goes with its
    // user whatever it is called by then.
    void avatarsBelongToTheirUsers()
    {
        namespace M = DariziLogic::SceneMessages;
        using DariziLogic::AttributeData;
        using DariziLogic::EditAttributesData;
        Received ra;
        World a = Join("VA", "mallory");
        Listen(a, ra);
        World b = Join("VB", "bob");
        QVERIFY(Frames([&]() { return a.client->IsConnected() && b.client->IsConnected(); }));
        const u32 idA = a.client->ConnectionId(), idB = b.client->ConnectionId();
        QVERIFY(Frames([&]() { return Avatar(a, idA) && Avatar(a, idB) && Avatar(b, idB) && Avatar(b, idA); }));
        const entity_id_t own = Avatar(a, idA)->Id(), other = Avatar(a, idB)->Id();
        const QString otherPlace = Avatar(b, idB)->GetComponent("EC_Placeable")->AttributeById("transform")->ToString();
        auto edit = [](entity_id_t id, const QString& type, const QString& attr, const QString& value) {
            return M::EncodeEditAttributes(EditAttributesData{id, type, "", {AttributeData{attr, "", value}}});
        };
        auto named = [](const QString& name) {
            DariziLogic::EntityData e;
            e.id = 0x40000001;
            e.components << DariziLogic::ComponentData{"EC_Name", "", false, false, false, {AttributeData{"name", "", name}}};
            DariziLogic::WireWriter w;
            M::WriteEntity(w, e);
            return M::EncodeCreateEntities({w.Bytes()});
        };
        struct Hostile
        {
            const char* what;
            u32 id;
            QByteArray body;
            entity_id_t refusedEntity;
        };
        const QList<Hostile> hostile{
            {"rename another's avatar", DariziLogic::Msg::EditAttributes, edit(other, "EC_Name", "name", "Mine"), other},
            {"move another's avatar", DariziLogic::Msg::EditAttributes, edit(other, "EC_Placeable", "transform", "5,0,0,0,0,0,1,1,1"), other},
            {"remove another's avatar", DariziLogic::Msg::RemoveEntity, M::EncodeRemoveEntity(other), other},
            {"strip another's avatar", DariziLogic::Msg::RemoveComponent, M::EncodeRemoveComponent({other, "EC_Mesh", ""}), other},
            {"give another's avatar's name", DariziLogic::Msg::EditAttributes, edit(own, "EC_Name", "name", QString("Avatar%1").arg(idB)), own},
            {"make an avatar of its own", DariziLogic::Msg::CreateEntities, named(QString("Avatar%1").arg(idB + 100)), 0x40000001},
            {"move to 1e30", DariziLogic::Msg::EditAttributes, edit(own, "EC_Placeable", "transform", "1e30,0,0,0,0,0,1,1,1"), own},
            {"move to nan", DariziLogic::Msg::EditAttributes, edit(own, "EC_Placeable", "transform", "nan,0,0,0,0,0,1,1,1"), own},
            {"scale by inf", DariziLogic::Msg::EditAttributes, edit(own, "EC_Placeable", "transform", "0,0,0,0,0,0,inf,1,1"), own},
        };
        for (int i = 0; i < hostile.size(); ++i)
        {
            const Hostile& h = hostile[i];
            const int before = ra.denied.size();
            a.client->GetConnection()->SendMessage(h.id, true, true, 100, 0, h.body.constData(), size_t(h.body.size()));
            QVERIFY2(Frames([&]() { return ra.denied.size() > before; }), h.what);
            QVERIFY2(ra.denied.last().entityId == u32(h.refusedEntity), h.what);
        }
        // A's own changes of its avatar within bounds stand.
        const QByteArray rename = edit(own, "EC_Name", "name", "Mallory");
        a.client->GetConnection()->SendMessage(DariziLogic::Msg::EditAttributes, true, true, 100, 0, rename.constData(), size_t(rename.size()));
        const QByteArray move = edit(own, "EC_Placeable", "transform", "1000,0,0,0,0,0,1,1,1");
        a.client->GetConnection()->SendMessage(DariziLogic::Msg::EditAttributes, true, true, 100, 0, move.constData(), size_t(move.size()));
        QVERIFY(Frames([&]() {
            const EntityPtr e = b.scene->EntityById(own);
            return e && e->Name() == "Mallory" &&
                   e->GetComponent("EC_Placeable")->AttributeById("transform")->ToString().startsWith("1000,");
        }));
        const int denied = ra.denied.size();
        QCOMPARE(denied, hostile.size());
        // B's avatar is as it was, and there is no second one.
        QCOMPARE(Avatar(b, idB)->Id(), other);
        QVERIFY(Avatar(b, idB)->GetComponent("EC_Mesh"));
        QCOMPARE(Avatar(b, idB)->GetComponent("EC_Placeable")->AttributeById("transform")->ToString(), otherPlace);
        QCOMPARE(b.scene->FindEntities("Avatar*").size(), 1);
        // Renamed, the avatar still goes with its user.
        a.client->Logout();
        QVERIFY(Frames([&]() { return !b.scene->EntityById(own); }));
        b.client->Logout();
    }

    // Levels, layers, storage, relayed reloads and refused changes, between
    // a Basic user and an Elevated one.
    void customMessages()
    {
        namespace N = Orvanite::Network;
        HostProcess p;
        LoopbackHttpServer http;
        const QString at = StartConfigured(p, http, "{\"defaultLevel\": 0, \"levels\": {\"eve\": \"Elevated\"},"
            " \"txmlUrl\": \"http:/" "/worlds.s3.local/w/scene.txml\", \"storageUrl\": \"http:/" "/worlds.s3.local/\"}");
        QVERIFY2(!at.isEmpty(), qPrintable(p.output));
        Received ra, rb;
        World a = Join("CA", "bob", at);
        Listen(a, ra);
        QVERIFY(Frames([&]() { return a.client->IsConnected(); }));
        World b = Join("CB", "eve", at);
        Listen(b, rb);
        QVERIFY(Frames([&]() { return b.client->IsConnected(); }));
        const u32 idA = a.client->ConnectionId(), idB = b.client->ConnectionId();

        // After the login: own level, the loaded layers (visible), storage.
        QVERIFY2(Frames([&]() {
            return ra.LevelOf(idA) == 0 && rb.LevelOf(idB) == 1 && rb.LevelOf(idA) == 0 && ra.LevelOf(idB) == 1 &&
                   ra.Layer("Boats").layerId && ra.Layer("Lights").layerId && rb.Layer("Boats").layerId && !rb.storage.isEmpty();
        }, 30000), qPrintable(QString("A (%1): %2\nB (%3): %4\n%5").arg(idA).arg(ra.Describe()).arg(idB).arg(rb.Describe()).arg(p.output)));
        const N::MsgLayerUpdate boats = ra.Layer("Boats");
        QVERIFY(boats.layerExists && boats.visible);
        QVERIFY(boats.iconUrl.endsWith("/boats.png"));
        QCOMPARE(rb.storage.size(), 1);
        QCOMPARE(rb.storage[0].txmlUrl, QString("http://worlds.s3.local/w/scene.txml"));
        QCOMPARE(rb.storage[0].storageUrl, QString("http://worlds.s3.local/"));
        QVERIFY(Frames([&]() { return a.scene->EntityByName("Boat") && b.scene->EntityByName("Boat"); }));
        // A layer the space does not show by default starts hidden for each
        // user; A shows it for itself.
        QVERIFY(Frames([&]() { return ra.Layer("Fog").layerId && rb.Layer("Fog").layerId; }));
        QVERIFY(ra.Layer("Fog").layerExists && !ra.Layer("Fog").visible);
        QVERIFY(Frames([&]() { return !a.scene->EntityByName("Fog") && !b.scene->EntityByName("Fog"); }));
        N::MsgLayerUpdate show;
        show.layerId = ra.Layer("Fog").layerId;
        show.visible = 1;
        a.client->GetConnection()->SendStruct(show);
        QVERIFY(Frames([&]() { return a.scene->EntityByName("Fog") && ra.Layer("Fog").visible; }));
        QVERIFY(!b.scene->EntityByName("Fog"));

        // A hides the boats for itself: the answer is the new state, once;
        // B still has them.
        const int layersBefore = ra.layers.size();
        N::MsgLayerUpdate hide;
        hide.layerId = boats.layerId;
        hide.visible = 0;
        a.client->GetConnection()->SendStruct(hide);
        QVERIFY(Frames([&]() { return ra.layers.size() > layersBefore && !a.scene->EntityByName("Boat"); }));
        QCOMPARE(ra.layers.last().layerId, boats.layerId);
        QVERIFY(ra.layers.last().layerExists && !ra.layers.last().visible);
        QVERIFY(b.scene->EntityByName("Boat"));

        // 400 from the Basic user reaches no one (one warning); from the
        // Elevated one it reaches the others.
        N::MsgAssetReload reload;
        reload.assetReferences.push_back("http://127.0.0.1/basic.png");
        a.client->GetConnection()->SendStruct(reload);
        QVERIFY2(Frames([&]() { return !p.WaitFor("dropped asset reload 400 from connection " + QString::number(idA) + " ", 20).isEmpty(); }),
                 qPrintable(p.output));
        reload.assetReferences[0] = "http://127.0.0.1/elevated.png";
        b.client->GetConnection()->SendStruct(reload);
        QVERIFY(Frames([&]() { return !ra.reloads.isEmpty(); }));
        QCOMPARE(ra.reloads, QList<QStringList>{{"http://127.0.0.1/elevated.png"}});
        QVERIFY(rb.reloads.isEmpty());

        // A change the host refuses brings 403: an edit of a missing entity.
        const QByteArray edit = DariziLogic::SceneMessages::EncodeEditAttributes(
            DariziLogic::EditAttributesData{4242, "EC_Name", "", {DariziLogic::AttributeData{"description", "", "x"}}});
        a.client->GetConnection()->SendMessage(DariziLogic::Msg::EditAttributes, true, true, 100, 0, edit.constData(), size_t(edit.size()));
        QVERIFY(Frames([&]() { return !ra.denied.isEmpty(); }));
        QCOMPARE(ra.denied[0].entityId, u32(4242));
        QCOMPARE(int(ra.denied[0].reason), int(Orvanite::DenyModifyEntity));
        QVERIFY(rb.denied.isEmpty());
        // The hide request was answered once (not again by the stand-in).
        int hidden = 0;
        for (const N::MsgLayerUpdate& m : ra.layers)
            hidden += m.layerId == boats.layerId && !m.visible;
        QCOMPARE(hidden, 1);
        QCOMPARE(p.output.count("dropped asset reload 400"), 1);
        a.client->Logout();
        b.client->Logout();
        p.Stop();
    }

    // What build mode offers a level is what the server takes from it: a
    // Basic user's client creates, renames, removes and strips nothing of
    // the world, each message refused whole (403, one log line for the
    // user however many it sends); its own avatar stays its own to change.
    // An Elevated user builds; neither sets a number that is not finite.
    void permissionLevelsGateChanges()
    {
        namespace M = DariziLogic::SceneMessages;
        using DariziLogic::AttributeData;
        using DariziLogic::ComponentData;
        HostProcess p;
        LoopbackHttpServer http;
        const QString at = StartConfigured(p, http, "{\"defaultLevel\": 0, \"levels\": {\"eve\": \"Elevated\"}}");
        QVERIFY2(!at.isEmpty(), qPrintable(p.output));
        Received ra, rb;
        World a = Join("PA", "bob", at);
        Listen(a, ra);
        World b = Join("PB", "eve", at);
        Listen(b, rb);
        QVERIFY(Frames([&]() { return a.client->IsConnected() && b.client->IsConnected(); }));
        const u32 idA = a.client->ConnectionId(), idB = b.client->ConnectionId();
        QVERIFY2(Frames([&]() {
            return ra.LevelOf(idA) == 0 && rb.LevelOf(idB) == 1 && a.scene->EntityByName("SpaceGround") &&
                   a.scene->EntityByName("Boat") && Avatar(a, idA) && Avatar(b, idA) && Avatar(a, idB);
        }, 30000), qPrintable(p.output));
        const entity_id_t ground = a.scene->EntityByName("SpaceGround")->Id(), boat = a.scene->EntityByName("Boat")->Id();
        const entity_id_t own = Avatar(a, idA)->Id(), others = Avatar(a, idB)->Id();
        auto edit = [](entity_id_t id, const QString& type, const QString& attr, const QString& value) {
            return M::EncodeEditAttributes(DariziLogic::EditAttributesData{id, type, "", {AttributeData{attr, "", value}}});
        };
        auto dynamic = [](entity_id_t id, const QString& type, const QString& value) {
            return M::EncodeCreateComponents(id, {ComponentData{"EC_DynamicComponent", "D", false, true, false,
                                                                {AttributeData{"n", type, value}}}});
        };
        DariziLogic::EntityData shed;
        shed.id = 0x40000010;
        shed.components << ComponentData{"EC_Name", "", false, false, false, {AttributeData{"name", "", "Shed"}}};
        DariziLogic::WireWriter w;
        M::WriteEntity(w, shed);
        const QByteArray create = M::EncodeCreateEntities({w.Bytes()});
        auto send = [](World& from, u32 id, const QByteArray& body) {
            from.client->GetConnection()->SendMessage(id, true, true, 100, 0, body.constData(), size_t(body.size()));
        };
        struct Refused
        {
            const char* what;
            u32 id;
            QByteArray body;
            entity_id_t entity;
        };
        const QList<Refused> basic{
            {"create an entity", DariziLogic::Msg::CreateEntities, create, 0x40000010},
            {"rename the ground", DariziLogic::Msg::EditAttributes, edit(ground, "EC_Name", "name", "Mine"), ground},
            {"remove the ground", DariziLogic::Msg::RemoveEntity, M::EncodeRemoveEntity(ground), ground},
            {"strip the boat", DariziLogic::Msg::RemoveComponent, M::EncodeRemoveComponent({boat, "EC_Name", ""}), boat},
            {"add to the boat", DariziLogic::Msg::CreateComponents, dynamic(boat, "string", "x"), boat},
            {"move another's avatar", DariziLogic::Msg::EditAttributes, edit(others, "EC_Placeable", "transform", "5,0,0,0,0,0,1,1,1"), others},
            {"a number that is not one, on its own avatar", DariziLogic::Msg::CreateComponents, dynamic(own, "real", "nan"), own},
        };
        for (const Refused& r : basic)
        {
            const int before = ra.denied.size();
            send(a, r.id, r.body);
            QVERIFY2(Frames([&]() { return ra.denied.size() > before; }), r.what);
            QVERIFY2(ra.denied.last().entityId == u32(r.entity), r.what);
        }
        // Its own avatar is its own: renamed, and given data.
        send(a, DariziLogic::Msg::EditAttributes, edit(own, "EC_Name", "name", "Bob"));
        send(a, DariziLogic::Msg::CreateComponents, dynamic(own, "real", "2.5"));
        // The Elevated user builds: renames the ground, makes a shed; numbers
        // that are not finite it sets nowhere either.
        send(b, DariziLogic::Msg::EditAttributes, edit(ground, "EC_Name", "name", "Eve's ground"));
        send(b, DariziLogic::Msg::CreateEntities, create);
        const QList<Refused> elevated{
            {"a float3 at infinity", DariziLogic::Msg::CreateComponents, dynamic(boat, "float3", "1 inf 0"), boat},
            {"a real that is nan", DariziLogic::Msg::CreateComponents, dynamic(ground, "real", "nan"), ground},
            {"a colour that is nan", DariziLogic::Msg::CreateComponents, dynamic(ground, "Color", "nan 0 0 1"), ground},
        };
        // (A sender's own changes are not sent back to it: the other sees them.)
        QVERIFY2(Frames([&]() {
            const EntityPtr mine = b.scene->EntityById(own);
            return mine && mine->Name() == "Bob" && mine->GetComponent("EC_DynamicComponent", "D") &&
                   a.scene->EntityByName("Eve's ground") && a.scene->EntityByName("Shed");
        }), qPrintable(p.output.right(3000)));
        for (const Refused& r : elevated)
        {
            const int before = rb.denied.size();
            send(b, r.id, r.body);
            QVERIFY2(Frames([&]() { return rb.denied.size() > before; }), r.what);
            QVERIFY2(rb.denied.last().entityId == u32(r.entity), r.what);
        }
        QVERIFY(!a.scene->EntityById(boat)->GetComponent("EC_DynamicComponent", "D"));
        QVERIFY(!a.scene->EntityById(ground)->GetComponent("EC_DynamicComponent", "D"));
        QCOMPARE(b.scene->EntityById(own)->GetComponent("EC_DynamicComponent", "D")->GetAttribute("n")->ToString(), QString("2.5"));
        // Nothing of what the Basic user sent changed the world.
        QVERIFY(b.scene->EntityById(ground) && b.scene->EntityById(boat)->GetComponent("EC_Name"));
        QCOMPARE(b.scene->FindEntities("Shed").size(), 1);
        // One line about the refusals of the Basic user's changes (the rest
        // are counted).
        QVERIFY2(!p.WaitFor(QString("refused message %1 from connection %2 .*\"n\" of EC_DynamicComponent is not finite").arg(DariziLogic::Msg::CreateComponents).arg(idB), 10000).isEmpty(), qPrintable(p.output.right(3000)));
        const QRegularExpression aboutA(QString("refused message \\d+ from connection %1 [^\n]*(Basic user|avatar of)").arg(idA));
        QVERIFY2(p.output.count(aboutA) == 1, qPrintable(p.output.right(4000)));
        a.client->Logout();
        b.client->Logout();
        p.Stop();
    }

    // A crowd of web users from one address against lowered caps, in a real
    // world server whose stand-in gives each its avatar: as many get in as
    // the caps say, the connections past them are closed, and an honest web
    // user from another address still gets in and is sent every avatar.
    void webCrowdWithinTheCaps()
    {
        const int users = 60, connections = 80, crowdSize = 120;
        const QString data = dir.filePath("crowd");
        QDir().mkpath(data + "/configuration");
        {
            QSettings settings(data + "/configuration/darizi.ini", QSettings::IniFormat);
            settings.setValue("server limits/users per address", users);
            settings.setValue("server limits/peers per address", connections);
            // The whole crowd arrives before any of it has logged in.
            settings.setValue("server limits/pending logins per address", connections);
        }
        HostProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DARIZI_USER_DATA_DIR", data);
        p.process.setProcessEnvironment(env);
        p.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", dir.filePath("scene.txml")});
        const QString webPort = p.WaitFor("WebSocket server listening on ws://0\\.0\\.0\\.0:(\\d+)/", 15000);
        QVERIFY2(!webPort.isEmpty(), qPrintable(p.output));
        const QRegularExpression avatarLine("WorldServerStandIn: Avatar\\d+ \\(entity \\d+\\) for connection");
        auto avatarsMade = [&] {
            p.output += QString::fromUtf8(p.process.readAll());
            return p.output.count(avatarLine);
        };

        WsTestClient web;
        std::vector<WsTestClient::ConnectionPtr> crowd;
        std::vector<bool> loggedIn(size_t(crowdSize), false);
        for (int i = 0; i < crowdSize; ++i)
            crowd.push_back(web.Connect("ws://127.0.0.1:" + webPort.toStdString() + "/", false));
        int closed = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 90000 && !(closed >= crowdSize - connections && avatarsMade() == users))
        {
            closed = 0;
            for (size_t i = 0; i < crowd.size(); ++i)
            {
                closed += crowd[i]->closed.load();
                if (!loggedIn[i] && crowd[i]->open.load() && !crowd[i]->closed.load())
                {
                    web.SendBinary(crowd[i], WsTestClient::LoginFrame("{\"username\":\"crowd" + std::to_string(i) + "\"}"));
                    loggedIn[i] = true;
                }
            }
            p.process.waitForReadyRead(20);
        }
        QVERIFY2(closed >= crowdSize - connections && avatarsMade() == users,
                 qPrintable(QString("%1 closed, %2 avatars\n%3").arg(closed).arg(avatarsMade()).arg(p.output.right(3000))));

        RawWebClient honest;
        QVERIFY(honest.Open(quint16(webPort.toUInt()), "127.0.0.2"));
        honest.SendBinary(WsTestClient::LoginFrame(R"({"username":"honest"})"));
        const QRegularExpression avatarName("Avatar\\d+");
        QSet<QString> seen;
        t.restart();
        while (t.elapsed() < 60000 && seen.size() < users + 1 && honest.socket.state() == QAbstractSocket::ConnectedState)
        {
            honest.socket.waitForReadyRead(50);
            for (const QByteArray& frame : honest.ReadFrames())
                // (the bytes as they are: the names are plain text in the
                // entity records, and there are zero bytes around them)
                for (auto it = avatarName.globalMatch(QString::fromLatin1(frame.constData(), frame.size())); it.hasNext();)
                    seen.insert(it.next().captured(0));
        }
        QVERIFY2(seen.size() == users + 1, qPrintable(QString("%1 avatars seen by the honest user").arg(seen.size())));
        // Its own is the one avatar made since (the line may come a little
        // after the entity).
        t.restart();
        while (t.elapsed() < 10000 && avatarsMade() < users + 1)
            p.process.waitForReadyRead(20);
        QCOMPARE(avatarsMade(), users + 1);
        QCOMPARE(p.process.state(), QProcess::Running);
        p.Stop();
    }

    // A configuration that does not read: one error naming the file, and
    // everyone is Basic with no storage.
    void brokenConfiguration()
    {
        HostProcess p;
        LoopbackHttpServer http;
        const QString at = StartConfigured(p, http, "{\"levels\": {\"eve\": \"Chief\"}, \"storageUrl\": \"http:/" "/x.s3.local/\"}");
        QVERIFY2(!at.isEmpty(), qPrintable(p.output));
        QCOMPARE(p.output.count("cannot use the configuration file"), 1);
        QVERIFY(p.output.contains(QRegularExpression("cannot use the configuration file [^ ]*worldserver-\\d+\\.json")));
        Received r;
        World w = Join("CX", "eve", at);
        Listen(w, r);
        QVERIFY2(Frames([&]() { return w.client->IsConnected() && r.LevelOf(w.client->ConnectionId()) == 0 && r.Layer("Lights").layerId; }),
                 qPrintable(QString("%1: %2\n%3").arg(w.client->ConnectionId()).arg(r.Describe()).arg(p.output)));
        QVERIFY(r.storage.isEmpty());
        w.client->Logout();
        p.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestWorldServer>(argc, argv);
}

#include "test_worldserver.moc"
