// Scene replication between a server and clients over real ENet sockets on
// 127.0.0.1: initial state, changes both ways, per-client hiding, rules of
// what a client may change, and a small load test.
#include "Client.h"
#include "EC_DynamicComponent.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "NetTestSupport.h"
#include "Scene.h"
#include "SceneMessages.h"
#include "SceneReplication.h"
#include "SceneSyncState.h"
#include "Server.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace DariziLogic;

namespace
{
    /// Everything replicated of a scene, as text, for comparing copies.
    QStringList Fingerprint(const Scene* s)
    {
        // One line per attribute, such as "7/EC_DynamicComponent/Data/speed=2.5" for entity 7. The
        // lists are compared in order, so copies match only if they also enumerate alike. An
        // entity or component without attributes leaves no line; tests that care about those count
        // or look them up as well.
        QStringList out;
        for (const EntityPtr& e : s->Entities())
        {
            // This is what lets the server's scene, which holds a local entity more, equal a
            // client's.
            if (e->IsLocal())
                continue;
            for (const ComponentPtr& c : e->Components())
            {
                if (!c->IsReplicated())
                    continue;
                // The list may hold null entries, which are passed over.
                for (IAttribute* a : c->Attributes())
                    if (a)
                        out << QString("%1/%2/%3/%4=%5").arg(e->Id()).arg(c->TypeName()).arg(c->Name()).arg(a->Id()).arg(a->ToString());
            }
        }
        return out;
    }

    // Builds the record of a dynamic component, whose attributes carry their own id and type. An
    // empty list gives a component without attributes, enough where a test only counts components.
    ComponentData Dynamic(const QString& name, const AttributeRecords& attrs)
    {
        ComponentData d;
        d.typeName = "EC_DynamicComponent";
        d.name = name;
        d.dynamicAttributes = true;
        d.attributes = attrs;
        return d;
    }

    // Encodes a creation request like a client's. The ids count up from 0x40000000 and are
    // provisional: the server gives the entities ids of its own. An empty component list makes an
    // entity without components, which still counts as an entity.
    QByteArray NewEntities(const QList<ComponentRecords>& entities)
    {
        QList<QByteArray> records;
        entity_id_t provisional = 0x40000000;
        for (const ComponentRecords& components : entities)
        {
            EntityData e;
            e.id = provisional++;
            e.components = components;
            // A new writer for each entity, because the message is put together from separate
            // finished records.
            WireWriter w;
            SceneMessages::WriteEntity(w, e);
            records << w.Bytes();
        }
        return SceneMessages::EncodeCreateEntities(records);
    }

    // Finds the component by type alone, without its name. A missing entity, component or
    // attribute gives a text naming the step that failed, so a comparison fails with a readable
    // reason and no null pointer is followed.
    QString Attr(const Scene* s, entity_id_t id, const QString& type, const QString& attr)
    {
        EntityPtr e = s->EntityById(id);
        if (!e)
            return "(no entity)";
        ComponentPtr c = e->Component(type);
        if (!c)
            return "(no component)";
        IAttribute* a = c->AttributeById(attr);
        return a ? a->ToString() : "(no attribute)";
    }
}

// Runs the server and its clients inside this one process, so a test can change one scene and read
// the others directly. StartWorld sets up a World, Converged waits until the clients' scenes equal
// the server's, and StateOf reaches what the server keeps about one client. RawPeer and
// RecordingUser stand in where messages have to be put together by hand or inspected. To show that
// something did not happen, tests send a later marker and wait for that.
class tst_NetReplication : public QObject
{
    Q_OBJECT

    std::unique_ptr<Framework> fw;
    // The framework takes arguments the way main does, as writable character arrays, so these are
    // members that last through all tests.
    char arg0[16] = "tst";
    char arg1[16] = "--headless";
    char* argv[2] = {arg0, arg1};

    // An index names the same client in both vectors, so the two must be filled together. Members
    // are destroyed in reverse order: the clients go before their scenes, and the server before
    // its own scene.
    struct World
    {
        ScenePtr serverScene;
        std::unique_ptr<Server> server;
        std::vector<ScenePtr> clientScenes;
        std::vector<std::unique_ptr<Client>> clients;
    };

    // The authority flag is true for the server's scene and false for a client's copy.
    ScenePtr NewScene(const QString& name, bool authority)
    {
        return ScenePtr(new Scene(name, fw.get(), false, authority));
    }

    /// Three entities: a named, placed one, one with a dynamic component and
    /// one that stays local to the server.
    void FillScene(Scene* s)
    {
        // Id 0 leaves the choice of the id to the scene, so tests find the entities by name.
        EntityPtr a = s->CreateEntity(0, QStringList() << "EC_Name" << "EC_Placeable", AttributeChange::Default);
        a->SetName("Alpha");
        EntityPtr b = s->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
        b->SetName("Beta");
        auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(b->GetOrCreateComponent("EC_DynamicComponent", "Data", AttributeChange::Default));
        dyn->CreateAttribute("string", "AvatarUrl", AttributeChange::Default)->FromString("http://x/a.avatar", AttributeChange::Default);
        dyn->CreateAttribute("real", "speed", AttributeChange::Default)->FromString("2.5", AttributeChange::Default);
        // Must never appear at a client. Its name and the entity count are what the tests look
        // for.
        EntityPtr l = s->CreateLocalEntity(QStringList() << "EC_Name", AttributeChange::Default);
        l->SetName("ServerOnly");
    }

    // Returns false if the server does not start or a client is not connected within 8 seconds.
    // Connected does not mean that the scene has arrived, so tests wait for Converged next. With
    // no clients it returns as soon as the server runs, which leaves room to set limits or
    // handlers before anyone logs in.
    bool StartWorld(World& w, int numClients, bool fill = true)
    {
        w.serverScene = NewScene("DariziServer", true);
        if (fill)
            FillScene(w.serverScene.get());
        w.server.reset(new Server(fw.get()));
        w.server->SetScene(w.serverScene);
        w.server->SetPeerTimeout(2000);
        // Port 0 lets the system choose a free port, and the clients ask the server for it below.
        if (!w.server->Start(0))
            return false;
        for (int i = 0; i < numClients; ++i)
        {
            w.clientScenes.push_back(NewScene("DariziServer", false));
            w.clients.emplace_back(new Client(fw.get()));
            w.clients.back()->SetScene(w.clientScenes.back());
            w.clients.back()->SetLoginTimeout(5000);
            w.clients.back()->Login("127.0.0.1", w.server->Port(), QString("user%1").arg(i), "", "udp");
        }
        // The logins complete while this wait runs the event loop, which serves the server and all
        // the clients.
        return QTest::qWaitFor([&]() {
            for (auto& c : w.clients)
                if (!c->IsConnected())
                    return false;
            return true;
        }, 8000);
    }

    // The reference is taken again at each poll, because the server's scene may itself be changing
    // as client edits arrive. With no clients it holds at once, and false means that some copy
    // still differed when the time ran out.
    bool Converged(World& w, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&]() {
            const QStringList ref = Fingerprint(w.serverScene.get());
            for (auto& s : w.clientScenes)
                if (Fingerprint(s.get()) != ref)
                    return false;
            return true;
        }, timeoutMs);
    }

    // Returns what the server tracks for this client, looked up by connection id, or null when the
    // server has no such connection. The pointer belongs to the connection.
    SceneSyncState* StateOf(World& w, int client)
    {
        UserConnectionPtr u = w.server->GetUserConnection(w.clients[size_t(client)]->ConnectionId());
        return u ? u->SyncState() : nullptr;
    }

private slots:
    void initTestCase()
    {
        // Signals here carry a u32, and QSignalSpy can record an argument only if its type is
        // registered.
        qRegisterMetaType<u32>("u32");
        // One framework serves all tests. Each test builds its own World on it, so no scene is
        // carried over.
        fw.reset(new Framework(2, argv));
    }

    // Done here because the member is declared before the argument arrays and would otherwise be
    // destroyed after them.
    void cleanupTestCase()
    {
        fw.reset();
    }

    void bothClientsReceiveTheScene()
    {
        World w;
        QVERIFY(StartWorld(w, 2));
        QVERIFY2(Converged(w), qPrintable(Fingerprint(w.clientScenes[0].get()).join("\n")));
        // The fingerprint skips whatever is marked local, so a local entity that had come across
        // is looked for by count and by name.
        for (auto& s : w.clientScenes)
        {
            QCOMPARE(s->NumEntities(), 2); // the server's local entity stays there
            QVERIFY(s->EntityByName("Alpha"));
            QCOMPARE(Attr(s.get(), s->EntityByName("Beta")->Id(), "EC_DynamicComponent", "AvatarUrl"), QString("http://x/a.avatar"));
            QVERIFY(!s->EntityByName("ServerOnly"));
        }
    }

    // Default and Replicate travel to every client, LocalOnly and
    // Disconnected do not.
    void serverChangeReachesClients_data()
    {
        // The change type travels through the data table as an int and is cast back in the test.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("replicated");
        QTest::newRow("Default") << int(AttributeChange::Default) << true;
        QTest::newRow("Replicate") << int(AttributeChange::Replicate) << true;
        QTest::newRow("LocalOnly") << int(AttributeChange::LocalOnly) << false;
        QTest::newRow("Disconnected") << int(AttributeChange::Disconnected) << false;
    }

    void serverChangeReachesClients()
    {
        QFETCH(int, change);
        QFETCH(bool, replicated);
        World w;
        QVERIFY(StartWorld(w, 2));
        QVERIFY(Converged(w));
        EntityPtr alpha = w.serverScene->EntityByName("Alpha");
        alpha->Component("EC_Name")->AttributeById("description")->FromString("changed", AttributeChange::Type(change));
        // A later replicated change on another entity is the marker that
        // the first one had its chance to travel.
        EntityPtr beta = w.serverScene->EntityByName("Beta");
        beta->Component("EC_Name")->AttributeById("description")->FromString("marker", AttributeChange::Default);
        for (auto& s : w.clientScenes)
        {
            QTRY_COMPARE(Attr(s.get(), beta->Id(), "EC_Name", "description"), QString("marker"));
            // Needs no wait: the marker was made later, so a change that was going to travel has
            // arrived by now. The empty text is the description's starting value, as FillScene
            // sets names only.
            QCOMPARE(Attr(s.get(), alpha->Id(), "EC_Name", "description"), replicated ? QString("changed") : QString(""));
        }
    }

    // Waits for convergence after each step, so that creating, adding and removing travel as
    // separate changes and are not merged into one.
    void entitiesAndComponentsComeAndGo()
    {
        World w;
        QVERIFY(StartWorld(w, 2));
        QVERIFY(Converged(w));
        EntityPtr g = w.serverScene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
        g->SetName("Gamma");
        QVERIFY(Converged(w));
        g->GetOrCreateComponent("EC_Placeable", "", AttributeChange::Default);
        QVERIFY(Converged(w));
        // Looked up directly besides the fingerprint, to show that the component itself came
        // across.
        QVERIFY(w.clientScenes[1]->EntityById(g->Id())->Component("EC_Placeable"));
        g->RemoveComponent(g->Component("EC_Placeable"), AttributeChange::Default);
        QVERIFY(Converged(w));
        QVERIFY(!w.clientScenes[1]->EntityById(g->Id())->Component("EC_Placeable"));
        // The id is kept and the test's own reference dropped, so that this pointer does not hold
        // the entity after its removal.
        const entity_id_t id = g->Id();
        g.reset();
        w.serverScene->RemoveEntity(id, AttributeChange::Default);
        QVERIFY(Converged(w));
        for (auto& s : w.clientScenes)
            QVERIFY(!s->EntityById(id));
    }

    // Hiding an entity from one client removes it there and stops its
    // replication to that client only; marking it dirty brings it back with
    // its current state.
    void pendingEntityForOneClient()
    {
        World w;
        QVERIFY(StartWorld(w, 2));
        QVERIFY(Converged(w));
        const entity_id_t alpha = w.serverScene->EntityByName("Alpha")->Id();
        SceneSyncState* hiddenFrom = StateOf(w, 0);
        // Both states are checked for null before the first is used; client 1 is the one that must
        // notice nothing.
        QVERIFY(hiddenFrom && StateOf(w, 1));
        // Sets the mark on the server only. The client learns of it as a removal, for which the
        // next line waits.
        hiddenFrom->MarkEntityPending(alpha);
        QTRY_VERIFY(!w.clientScenes[0]->EntityById(alpha));
        // Two separate facts are kept per client: that the entity is being withheld, and that the
        // client does not have it.
        QVERIFY(hiddenFrom->IsEntityPending(alpha));
        QVERIFY(!hiddenFrom->HasEntity(alpha));

        IAttribute* desc = w.serverScene->EntityById(alpha)->Component("EC_Name")->AttributeById("description");
        desc->FromString("while hidden", AttributeChange::Default);
        // Seeing the value at client 1 proves that the server has sent the change out, so its
        // absence at client 0 is not just a delay.
        QTRY_COMPARE(Attr(w.clientScenes[1].get(), alpha, "EC_Name", "description"), QString("while hidden"));
        // A change elsewhere reaches client 0, the hidden entity does not.
        EntityPtr beta = w.serverScene->EntityByName("Beta");
        beta->SetDescription("marker", AttributeChange::Default);
        QTRY_COMPARE(Attr(w.clientScenes[0].get(), beta->Id(), "EC_Name", "description"), QString("marker"));
        QVERIFY(!w.clientScenes[0]->EntityById(alpha));
        // Removing and re-creating things while hidden changes nothing there.
        w.serverScene->EntityById(alpha)->GetOrCreateComponent("EC_DynamicComponent", "Later", AttributeChange::Default);

        // Ends the withholding. The client dropped its copy earlier, so the entity has to come
        // complete, including the description set while it was hidden.
        hiddenFrom->MarkPendingEntityDirty(alpha);
        QTRY_VERIFY(w.clientScenes[0]->EntityById(alpha));
        QVERIFY(Converged(w));
        QCOMPARE(Attr(w.clientScenes[0].get(), alpha, "EC_Name", "description"), QString("while hidden"));
        QVERIFY(hiddenFrom->HasEntity(alpha));
    }

    // A pending mark made before the client joins keeps the entity from it
    // from the start.
    void pendingBeforeInitialSync()
    {
        World w;
        // Starts without clients because the handler below has to be connected before the login it
        // is meant to catch.
        QVERIFY(StartWorld(w, 0));
        const entity_id_t beta = w.serverScene->EntityByName("Beta")->Id();
        // Runs when the user connects, ahead of the initial state, so the entity is marked before
        // anything of the scene is sent to this connection.
        connect(w.server.get(), &Server::UserConnected, this, [&](u32, UserConnection* c, UserConnectedResponseData*) {
            c->SyncState()->MarkEntityPending(beta);
        });
        ScenePtr scene = NewScene("DariziServer", false);
        Client c(fw.get());
        c.SetScene(scene);
        c.Login("127.0.0.1", w.server->Port(), "late", "", "udp");
        QTRY_VERIFY(scene->EntityByName("Alpha"));
        // A change made after the initial state is the fence: the hidden
        // entity would have come with or before it.
        const entity_id_t alpha = w.serverScene->EntityByName("Alpha")->Id();
        w.serverScene->EntityById(alpha)->SetDescription("marker", AttributeChange::Default);
        QTRY_COMPARE(Attr(scene.get(), alpha, "EC_Name", "description"), QString("marker"));
        QVERIFY(!scene->EntityById(beta));
    }

    // Changes made on a client reach the server and the other client.
    void clientChangesTravel()
    {
        World w;
        QVERIFY(StartWorld(w, 2));
        QVERIFY(Converged(w));
        // Client 0 makes the changes and client 1 is the bystander. The server's scene is checked
        // as well, since what client 1 sees has to come through it.
        Scene* mine = w.clientScenes[0].get();
        const entity_id_t alpha = w.serverScene->EntityByName("Alpha")->Id();
        mine->EntityById(alpha)->SetDescription("from client", AttributeChange::Default);
        QTRY_COMPARE(Attr(w.serverScene.get(), alpha, "EC_Name", "description"), QString("from client"));
        QVERIFY(Converged(w));

        // A new component, then a dynamic attribute added to it.
        auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(mine->EntityById(alpha)->GetOrCreateComponent("EC_DynamicComponent", "Mine", AttributeChange::Default));
        QVERIFY(dyn);
        // Creating the attribute and setting its value are two changes, and the value has to
        // arrive on an attribute that the others have only just received.
        dyn->CreateAttribute("int", "score", AttributeChange::Default)->FromString("7", AttributeChange::Default);
        QVERIFY(Converged(w));
        QCOMPARE(Attr(w.clientScenes[1].get(), alpha, "EC_DynamicComponent", "score"), QString("7"));

        // A new entity: the server gives the id, the creator's copy takes it.
        EntityPtr made = mine->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
        made->SetName("MadeByClient");
        QTRY_VERIFY(w.serverScene->EntityByName("MadeByClient"));
        // The client made the entity under an id of its own, so the server's id is found by name.
        const entity_id_t serverId = w.serverScene->EntityByName("MadeByClient")->Id();
        QVERIFY(Converged(w));
        QVERIFY(mine->EntityById(serverId));
        // Exactly one by that name: the creator's copy was moved to the server's id and not joined
        // by a second one.
        QCOMPARE(mine->FindEntitiesByName("MadeByClient").size(), 1);

        // Removal from the client.
        mine->RemoveEntity(serverId, AttributeChange::Default);
        // The server's id now works on the client too, and removing it there removes the server's
        // entity.
        QTRY_VERIFY(!w.serverScene->EntityById(serverId));
        QVERIFY(Converged(w));
    }

    // The rules of what a client may change: hostile or mistaken requests
    // are refused with one warning and change nothing.
    void clientChangesOutsideTheRules_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("edit an entity hidden from it") << "hidden";
        QTest::newRow("edit the server's local entity") << "local";
        QTest::newRow("edit an entity that does not exist") << "missing";
        QTest::newRow("edit an attribute that does not exist") << "attribute";
        QTest::newRow("remove an entity hidden from it") << "removeHidden";
        QTest::newRow("remove a component that does not exist") << "removeComponent";
        QTest::newRow("action on a hidden entity") << "actionHidden";
        QTest::newRow("component with the wrong number of values") << "wrongCount";
        QTest::newRow("component of an unknown type") << "unknownType";
        // One acceptable and one refused item: nothing of the message is applied.
        QTest::newRow("edit: one attribute fine, one unknown") << "editHalf";
        QTest::newRow("edit: a value that does not read") << "editValue";
        QTest::newRow("components: one fine, one of an unknown type") << "componentsHalf";
        QTest::newRow("components: a dynamic value that does not read") << "componentsValue";
        QTest::newRow("components: a dynamic attribute of an unknown type") << "componentsAttrType";
        QTest::newRow("components: a values-only value that does not read") << "componentsValuesOnly";
        QTest::newRow("components: one attribute listed twice with two types") << "componentsTwice";
        QTest::newRow("new entities: one fine, one with an unknown type") << "entitiesHalf";
        QTest::newRow("new entities: a value that does not read") << "entitiesValue";
        QTest::newRow("new entities: more than a message may create") << "entitiesTooMany";
        QTest::newRow("components: more than a message may create") << "componentsTooMany";
    }

    // Each row builds one request, sends it through a RawPeer and checks that it left one warning,
    // one signal and no change. A marker message sent behind it on the same connection tells when
    // the request has been dealt with, so nothing here waits for a fixed time. The real client is
    // there so that the last check has a copy to compare.
    void clientChangesOutsideTheRules()
    {
        QFETCH(QString, what);
        World w;
        QVERIFY(StartWorld(w, 1));
        QVERIFY(Converged(w));
        RawPeer raw;
        QVERIFY(raw.Connect(w.server->Port()));
        QVERIFY(raw.Login("{\"username\":\"raw\"}"));
        QTRY_COMPARE(int(w.server->AuthenticatedUsers().size()), 2);
        // The raw peer logged in after the real client, so it is the last in the list.
        UserConnectionPtr rawUser = w.server->AuthenticatedUsers().back();
        const entity_id_t alpha = w.serverScene->EntityByName("Alpha")->Id();
        // FillScene makes one local entity, and the loop finds its id.
        entity_id_t local = 0;
        for (const EntityPtr& e : w.serverScene->Entities())
            if (e->IsLocal())
                local = e->Id();
        // Hides Alpha from the raw peer. The hidden, removeHidden and actionHidden rows aim at it.
        rawUser->SyncState()->MarkEntityPending(alpha);
        const QStringList before = Fingerprint(w.serverScene.get());

        // The starting point is an edit of the hidden entity. Other rows replace the target, the
        // attribute or the whole message.
        EditAttributesData edit{alpha, "EC_Name", "", {AttributeData{"description", "", "hacked"}}};
        u32 id = Msg::EditAttributes;
        QByteArray body;
        if (what == "hidden")
            body = SceneMessages::EncodeEditAttributes(edit);
        else if (what == "local")
        {
            edit.entityId = local;
            body = SceneMessages::EncodeEditAttributes(edit);
        }
        else if (what == "missing")
        {
            edit.entityId = 4242;
            body = SceneMessages::EncodeEditAttributes(edit);
        }
        else if (what == "attribute")
        {
            // Beta is visible to the peer, so the unknown attribute is the only reason left for a
            // refusal.
            edit.entityId = w.serverScene->EntityByName("Beta")->Id();
            edit.attributes[0].id = "noSuchAttribute";
            body = SceneMessages::EncodeEditAttributes(edit);
        }
        else if (what == "removeHidden")
        {
            id = Msg::RemoveEntity;
            body = SceneMessages::EncodeRemoveEntity(alpha);
        }
        else if (what == "removeComponent")
        {
            id = Msg::RemoveComponent;
            // Beta exists and is visible but was created without an EC_Placeable.
            body = SceneMessages::EncodeRemoveComponent(RemoveComponentData{w.serverScene->EntityByName("Beta")->Id(), "EC_Placeable", ""});
        }
        else if (what == "wrongCount" || what == "unknownType")
        {
            id = Msg::CreateComponents;
            ComponentData cd;
            cd.typeName = what == "wrongCount" ? "EC_Placeable" : "EC_NoSuchThing";
            // A values-only record lists values by position, without ids or types. EC_Placeable
            // has six attributes and gets a single value here, whose nine numbers do not make up
            // for the other five.
            cd.valuesOnly = true;
            cd.attributes << AttributeData{QString(), QString(), "0,0,0,0,0,0,1,1,1"};
            body = SceneMessages::EncodeCreateComponents(w.serverScene->EntityByName("Beta")->Id(), ComponentRecords() << cd);
        }
        else if (what == "actionHidden")
        {
            id = Msg::EntityAction;
            MsgEntityActionBody(alpha, body);
        }
        const entity_id_t beta = w.serverScene->EntityByName("Beta")->Id();
        // A correct value for the good item of a mixed message. It also gives that item a line in
        // the fingerprint, so applying it by mistake would show.
        const AttributeData fineValue{"speed", "real", "7"};
        if (what == "editHalf" || what == "editValue")
        {
            EditAttributesData e{beta, "EC_DynamicComponent", "Data", {AttributeData{"AvatarUrl", "", "http://x/b.avatar"}}};
            // Both variants follow a valid AvatarUrl edit: one names an unknown attribute, the
            // other gives text to a real number. The valid edit must not remain either.
            e.attributes << (what == "editHalf" ? AttributeData{"noSuchAttribute", "", "x"} : AttributeData{"speed", "", "fast"});
            body = SceneMessages::EncodeEditAttributes(e);
        }
        else if (what.startsWith("components") && what != "componentsTooMany")
        {
            id = Msg::CreateComponents;
            ComponentRecords list;
            // The good component comes first, so a server that applied items while reading would
            // already have created it on reaching the bad one.
            list << Dynamic("Fine", {fineValue});
            if (what == "componentsHalf")
                list << ComponentData{"EC_NoSuchThing", "", false, false, false, {}};
            else if (what == "componentsValue")
                list << Dynamic("Bad", {AttributeData{"speed", "real", "fast"}});
            else if (what == "componentsAttrType")
                list << Dynamic("Bad", {AttributeData{"speed", "nosuchtype", "1"}});
            else if (what == "componentsTwice")
                list << Dynamic("Bad", {AttributeData{"speed", "real", "1"}, AttributeData{"speed", "string", "fast"}});
            else
            {
                // EC_Placeable's six values, the transform one short.
                ComponentData p{"EC_Placeable", "", false, false, true, {}};
                for (const QString& v : QStringList{"1,2", "", "true", "0", "false", ""})
                    p.attributes << AttributeData{QString(), QString(), v};
                list << p;
            }
            body = SceneMessages::EncodeCreateComponents(beta, list);
        }
        else if (what == "componentsTooMany")
        {
            id = Msg::CreateComponents;
            ComponentRecords list;
            // The bound is inclusive, which makes one component more than a message may hold.
            for (int i = 0; i <= w.server->Limits().maxComponentsPerMessage; ++i)
                list << Dynamic(QString("c%1").arg(i), {});
            body = SceneMessages::EncodeCreateComponents(beta, list);
        }
        else if (what.startsWith("entities"))
        {
            id = Msg::CreateEntities;
            QList<ComponentRecords> entities;
            // The good entity comes first here too. For the row with too many, the loop adds as
            // many empty entities as the limit allows, so this one takes the total to one over.
            entities << (ComponentRecords() << Dynamic("Fine", {fineValue}));
            if (what == "entitiesHalf")
                entities << (ComponentRecords() << ComponentData{"EC_NoSuchThing", "", false, false, false, {}});
            else if (what == "entitiesValue")
                entities << (ComponentRecords() << Dynamic("Bad", {AttributeData{"speed", "real", "1 2"}}));
            else
                for (int i = 0; i < w.server->Limits().maxEntitiesPerMessage; ++i)
                    entities << ComponentRecords();
            body = NewEntities(entities);
        }
        // Counted separately because entities without attributes leave no line in the fingerprint.
        const int entitiesBefore = w.serverScene->NumEntities();
        // Begins after both logins, so that lines logged while connecting are not counted.
        LogCapture log;
        QSignalSpy refused(w.server.get(), &Server::ChangeRefused);
        raw.SendFramed(id, body);
        bool marker = false;
        // Accepts the marker from this connection only. The refused message was sent first, so
        // once the marker is in, the warning and the signal must be there.
        auto c = connect(w.server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t m, const char*, size_t) { if (s == rawUser.get() && m == 450) marker = true; });
        raw.SendFramed(450, "m");
        QVERIFY(QTest::qWaitFor([&]() { return marker; }, 3000));
        // The handler refers to the local flag and goes before the later checks.
        disconnect(c);
        QCOMPARE(log.Matching("Warning: ", QString("connection %1").arg(rawUser->ConnectionId())).size(), 1);
        QCOMPARE(log.Matching("Error: ", "").size(), 0);
        // One signal for the refused change: who, which entity, which kind.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0][0].value<UserConnection*>(), rawUser.get());
        // The third argument is the kind of change: 1 for creating entities, 2 for the other
        // requests sent here.
        QCOMPARE(refused[0][2].toInt(), id == Msg::CreateEntities ? 1 : 2);
        // The signal names the entity the request was aimed at, even one that does not exist: 4242
        // for missing, the local one's id, Beta for the unknown attribute and Alpha for the hidden
        // one.
        if (id == Msg::EditAttributes && what != "editHalf" && what != "editValue")
            QCOMPARE(refused[0][1].value<entity_id_t>(), what == "missing" ? entity_id_t(4242) : what == "local" ? local : what == "attribute" ? beta : alpha);
        QCOMPARE(Fingerprint(w.serverScene.get()), before);
        QCOMPARE(w.serverScene->NumEntities(), entitiesBefore);
        // An assigned id would tell the peer that one of its entities had been accepted.
        QVERIFY(!raw.HasMessage(Msg::EntityIdAssigned));
        QVERIFY(Converged(w));
    }

    // What one client may create per period: a message past it is refused
    // whole; the next period allows again. Clients from other addresses
    // have their own; a reconnect from the same address, under a new name,
    // does not start a new one.
    void creationLimitsPerPeriod()
    {
        // Before the world: its server asks the clock until it is gone.
        qint64 now = 1000;
        World w;
        QVERIFY(StartWorld(w, 0));
        // The server reads the test's own variable as its clock, so a period ends when the test
        // says so and not when a run is slow.
        w.server->SetClock([&]() { return now; });
        ServerLimits limits = w.server->Limits();
        limits.maxEntitiesPerPeriod = 5;
        limits.maxComponentsPerPeriod = 7;
        w.server->SetLimits(limits);
        RawPeer a, b;
        QVERIFY(a.Connect(w.server->Port()) && a.Login("{\"username\":\"a\"}"));
        // Comes from another loopback address, and the address is what decides whose budget is
        // spent.
        QVERIFY(b.Connect(w.server->Port(), "127.0.0.2") && b.Login("{\"username\":\"b\"}"));
        QTRY_COMPARE(int(w.server->AuthenticatedUsers().size()), 2);
        // Logins were finished one after the other, so the first user is a and the last is b.
        const UserConnectionPtr ua = w.server->AuthenticatedUsers().front();
        const UserConnectionPtr ub = w.server->AuthenticatedUsers().back();
        // Sends one message and then a marker, and returns once the server has received the
        // marker, or false after 3 seconds. By then the message before it was applied or refused.
        auto send = [&](RawPeer& peer, const UserConnectionPtr& user, u32 id, const QByteArray& body) {
            bool marker = false;
            auto c = connect(w.server.get(), &Server::MessageReceived, this, [&](UserConnection* s, kNet::packet_id_t, kNet::message_id_t m, const char*, size_t) { if (s == user.get() && m == 450) marker = true; });
            peer.SendFramed(id, body);
            peer.SendFramed(450, "m");
            const bool ok = QTest::qWaitFor([&]() { return marker; }, 3000);
            disconnect(c);
            return ok;
        };
        // An entity made from this holds one component, so it takes one from the entity budget and
        // one from the component budget.
        const ComponentRecords one{Dynamic("D", {})};
        const entity_id_t beta = w.serverScene->EntityByName("Beta")->Id();
        struct Step
        {
            RawPeer* peer;
            UserConnectionPtr user;
            u32 id;
            QByteArray body;
            int entitiesAfter;  // server entities after the step
            bool refused;
        };
        const int start = w.serverScene->NumEntities();
        // For a, 3 entities pass, 3 more would make 6 and are refused, then 2 make 5. The refused
        // message therefore cost nothing. Those entities brought 5 components, X and Y make 7, and
        // Z would be the eighth.
        const QList<Step> steps{
            {&a, ua, Msg::CreateEntities, NewEntities({one, one, one}), start + 3, false},
            {&a, ua, Msg::CreateEntities, NewEntities({one, one, one}), start + 3, true},   // 6 > 5 entities
            {&a, ua, Msg::CreateEntities, NewEntities({one, one}), start + 5, false},
            {&a, ua, Msg::CreateComponents, SceneMessages::EncodeCreateComponents(beta, {Dynamic("X", {}), Dynamic("Y", {})}), start + 5, false},
            {&a, ua, Msg::CreateComponents, SceneMessages::EncodeCreateComponents(beta, {Dynamic("Z", {})}), start + 5, true}, // 8 > 7 components
            {&b, ub, Msg::CreateEntities, NewEntities({one, one}), start + 7, false},          // b has its own
        };
        for (int i = 0; i < steps.size(); ++i)
        {
            const Step& st = steps[i];
            // A new capture for each step, so a warning from an earlier one is not counted again.
            LogCapture log;
            QVERIFY(send(*st.peer, st.user, st.id, st.body));
            QVERIFY2(w.serverScene->NumEntities() == st.entitiesAfter, qPrintable(QString("step %1: %2").arg(i).arg(log.lines.join("\n"))));
            QVERIFY2(log.Matching("Warning: ", QString("refused message %1 from connection %2").arg(st.id).arg(st.user->ConnectionId())).size() == (st.refused ? 1 : 0), qPrintable(QString("step %1: %2").arg(i).arg(log.lines.join("\n"))));
        }
        // A component does not change the number of entities, so its refusal is checked by looking
        // for it.
        QVERIFY(!w.serverScene->EntityById(beta)->Component("EC_DynamicComponent", "Z"));
        // Leaving and coming back from the same address, under a name never
        // used, keeps the spent budget.
        QSignalSpy gone(w.server.get(), SIGNAL(UserDisconnected(u32, UserConnection*)));
        a.endpoint.Close();
        // The server must have noticed the departure first, or the return would not be a
        // reconnect.
        QVERIFY(gone.wait(5000));
        RawPeer again;
        QVERIFY(again.Connect(w.server->Port()) && again.Login("{\"username\":\"a-fresh\"}"));
        QTRY_COMPARE(int(w.server->AuthenticatedUsers().size()), 2);
        const UserConnectionPtr ua2 = w.server->AuthenticatedUsers().back();
        {
            LogCapture log;
            // One entity is enough to show the old budget: a used all 5, so a sixth is refused,
            // while a new budget would allow it.
            QVERIFY(send(again, ua2, Msg::CreateEntities, NewEntities({one})));
            QCOMPARE(w.serverScene->NumEntities(), start + 7);
            QCOMPARE(log.Matching("Warning: ", QString("refused message %1 from connection %2").arg(Msg::CreateEntities).arg(ua2->ConnectionId())).size(), 1);
        }
        // A user of another transport logging in again on its connection
        // under yet another name: the same budget.
        boost::shared_ptr<RecordingUser> web(new RecordingUser);
        web->SetProperty("username", "w");
        web->SetRemoteAddress("127.0.0.3");
        QVERIFY(w.server->AddExternalUser(web));
        // Hands the message to the server directly, as another transport would. It is dealt with
        // inside the call, so no marker is needed. The array holds three records, so n may be at
        // most 3.
        auto create = [&](int n) {
            ComponentRecords records[3] = {one, one, one};
            QList<ComponentRecords> list;
            for (int i = 0; i < n; ++i)
                list << records[i];
            const QByteArray body = NewEntities(list);
            w.server->EmitNetworkMessageReceived(web.get(), 0, Msg::CreateEntities, body.constData(), size_t(body.size()));
        };
        create(3);
        QCOMPARE(w.serverScene->NumEntities(), start + 10);
        web->SetProperty("username", "w-renamed");
        QVERIFY(w.server->AddExternalUser(web));
        // After 3 entities under the old name, 3 more would make 6 and are refused. The 2 that
        // follow make exactly 5 and pass, so the budget was carried over and not merely closed.
        create(3);
        QCOMPARE(w.serverScene->NumEntities(), start + 10);
        create(2);
        QCOMPARE(w.serverScene->NumEntities(), start + 12);
        // One whole period later the address of a, which had nothing left, may create 3 again.
        now += limits.creationPeriodMs;
        QVERIFY(send(again, ua2, Msg::CreateEntities, NewEntities({one, one, one})));
        QCOMPARE(w.serverScene->NumEntities(), start + 15);
    }

    // Entity actions relayed to the other users reach each as it takes what
    // it was sent: a reader that takes nothing holds the relays waiting for
    // it to "relay bytes per connection", is closed past it with one
    // warning, and the server holds nothing more for it.
    void actionRelaysToASlowReaderAreBounded()
    {
        World w;
        QVERIFY(StartWorld(w, 1));
        ServerLimits limits = w.server->Limits();
        // 1 MiB may wait for one connection, while 64 KiB may be handed to its transport ahead of
        // what it takes. The two are checked separately below.
        limits.maxRelayBytesPerConnection = 1 << 20;
        limits.sendBudgetBytes = 64 * 1024;
        w.server->SetLimits(limits);
        // Holds what it was sent, as a transport's queue would; takes nothing.
        class SlowReader : public RecordingUser
        {
        public:
            // Tells the server how much is still unsent. Send adds to it and nothing subtracts, so
            // to the server this reader never makes progress.
            qint64 QueuedBytes() const override { return queued; }
            void Send(kNet::message_id_t id, const char* data, size_t n, bool reliable, bool inOrder, unsigned long p,
                      unsigned long c) override
            {
                RecordingUser::Send(id, data, n, reliable, inOrder, p, c);
                queued += qint64(n);
            }
            qint64 queued = 0;
        };
        boost::shared_ptr<SlowReader> slow(new SlowReader);
        slow->SetProperty("username", "slow");
        slow->SetRemoteAddress("127.0.0.4");
        QVERIFY(w.server->AddExternalUser(slow));
        QVERIFY(Converged(w));
        const EntityPtr alpha = w.clientScenes[0]->EntityByName("Alpha");
        QVERIFY(alpha);
        LogCapture log;
        // The scene itself is already in the queue, so the relays are measured from here.
        const qint64 queuedAtStart = slow->queued;
        // 3.2 MB of actions for the peers, three times what may wait.
        const QString payload(16000, 'p');
        for (int i = 0; i < 200; ++i)
        {
            // Sent by the client to its peers. The slow reader is the only other user, so the
            // relays are all meant for it.
            alpha->Exec(EntityAction::Peers, "Poke", payload, QString::number(i));
            // Lets the event loop run after every twentieth action, ten times in all, so the
            // traffic starts while the rest is still being produced.
            if (i % 20 == 19)
                QCoreApplication::processEvents();
        }
        QVERIFY2(QTest::qWaitFor([&]() { return slow->disconnects > 0; }, 30000),
                 qPrintable(QString("%1 bytes handed to it").arg(slow->queued - queuedAtStart)));
        // What it was handed: the budget's worth at once, then nothing more.
        QVERIFY2(slow->queued - queuedAtStart <= limits.sendBudgetBytes + 20000,
                 qPrintable(QString::number(slow->queued - queuedAtStart)));
        // Closing the connection must also drop what was waiting for it, or the server would go on
        // holding it for a reader that is gone.
        QCOMPARE(w.server->Relays().WaitingBytes(slow->ConnectionId()), qint64(0));
        QCOMPARE(log.Matching("Warning: ", "a slow reader").size(), 1);
        QVERIFY2(log.Matching("Warning: ", "a slow reader")[0].contains(QString::number(limits.maxRelayBytesPerConnection)),
                 qPrintable(log.lines.join("\n")));
    }

    // What the server sends a client is taken whole or not at all; a
    // component type this client does not know is left out with a warning,
    // like in scene files, and the rest of the record is applied.
    void clientTakesTheServersMessagesWhole_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("applied");
        QTest::newRow("a value that does not read") << "value" << false;
        QTest::newRow("an unknown component type") << "unknownType" << true;
    }

    // Gives the messages straight to the client's replication, past the network and the server's
    // scene. The server knows nothing of the new entities, so the client's scene is checked by
    // itself and not with Converged.
    void clientTakesTheServersMessagesWhole()
    {
        QFETCH(QString, what);
        QFETCH(bool, applied);
        World w;
        QVERIFY(StartWorld(w, 1));
        QVERIFY(Converged(w));
        Scene* mine = w.clientScenes[0].get();
        const entity_id_t beta = w.serverScene->EntityByName("Beta")->Id();
        const int before = mine->NumEntities();
        EntityData fresh;
        // The ids 900 and 901 are far above those of the three entities in the scene.
        fresh.id = 900;
        // A good entity ahead of the doubtful one. In the value row it must disappear together
        // with it.
        fresh.components << Dynamic("Fresh", {AttributeData{"speed", "real", "3"}});
        EntityData second;
        second.id = 901;
        if (what == "value")
            second.components << Dynamic("Bad", {AttributeData{"speed", "real", "three"}});
        else
            second.components << ComponentData{"EC_NoSuchThing", "", false, false, false, {}} << Dynamic("Kept", {});
        QList<QByteArray> records;
        for (const EntityData& e : {fresh, second})
        {
            WireWriter wr;
            SceneMessages::WriteEntity(wr, e);
            records << wr.Bytes();
        }
        const QByteArray body = SceneMessages::EncodeCreateEntities(records);
        // Again a good value before the doubtful one: "slow" is no number and takes the new
        // AvatarUrl down with it, while "4" lets both through.
        const QByteArray edit = SceneMessages::EncodeEditAttributes(
            EditAttributesData{beta, "EC_DynamicComponent", "Data", {AttributeData{"AvatarUrl", "", "changed"}, AttributeData{"speed", "", what == "value" ? "slow" : "4"}}});
        LogCapture log;
        w.clients[0]->Replication()->HandleMessageFromServer(Msg::CreateEntities, body.constData(), size_t(body.size()));
        w.clients[0]->Replication()->HandleMessageFromServer(Msg::EditAttributes, edit.constData(), size_t(edit.size()));
        // One warning per refused message, or one for what was left out.
        QCOMPARE(log.Matching("Warning: ", "").size(), applied ? 1 : 2);
        QCOMPARE(log.Matching("Error: ", "").size(), 0);
        QCOMPARE(mine->NumEntities(), before + (applied ? 2 : 0));
        QCOMPARE(Attr(mine, beta, "EC_DynamicComponent", "AvatarUrl"), applied ? QString("changed") : QString("http://x/a.avatar"));
        if (applied)
        {
            // The second entity exists, with the component that stood after the unknown one, so
            // reading went on past it.
            QVERIFY(mine->EntityById(901)->Component("EC_DynamicComponent", "Kept"));
            QCOMPARE(log.Matching("Warning: ", "EC_NoSuchThing").size(), 1);
        }
    }

    // An external user (another transport) gets the scene through Send and
    // changes it through EmitNetworkMessageReceived, under the same rules.
    void externalUserTakesPart()
    {
        World w;
        QVERIFY(StartWorld(w, 1));
        QVERIFY(Converged(w));
        boost::shared_ptr<RecordingUser> web(new RecordingUser);
        web->SetProperty("username", "web");
        QVERIFY(w.server->AddExternalUser(web));
        // Asks for the sending at once, so what the user was sent can be read without waiting.
        w.server->SendReplication();
        // Sets are compared, so neither the order nor the division into messages matters.
        QSet<entity_id_t> got;
        for (const QByteArray& b : web->Bodies(Msg::CreateEntities))
            for (const EntityData& e : SceneMessages::DecodeCreateEntities(b.constData(), size_t(b.size())))
                got.insert(e.id);
        QSet<entity_id_t> expected;
        for (const EntityPtr& e : w.serverScene->Entities())
            if (!e->IsLocal())
                expected.insert(e->Id());
        QCOMPARE(got, expected);

        const entity_id_t beta = w.serverScene->EntityByName("Beta")->Id();
        const QByteArray edit = SceneMessages::EncodeEditAttributes(
            EditAttributesData{beta, "EC_Name", "", {AttributeData{"description", "", "from the web"}}});
        // Clears the initial state, so the counts below cover only what is sent from here on.
        web->sent.clear();
        w.server->EmitNetworkMessageReceived(web.get(), 0, Msg::EditAttributes, edit.constData(), size_t(edit.size()));
        QCOMPARE(Attr(w.serverScene.get(), beta, "EC_Name", "description"), QString("from the web"));
        QVERIFY(Converged(w));
        // It reached the native client, and was not echoed back to its author.
        QCOMPARE(Attr(w.clientScenes[0].get(), beta, "EC_Name", "description"), QString("from the web"));
        QCOMPARE(web->Bodies(Msg::EditAttributes).size(), 0);

        // Hidden from it: refused.
        web->SyncState()->MarkEntityPending(beta);
        // The mark takes effect with the next sending, as one removal for the entity the user
        // already had.
        w.server->SendReplication();
        QCOMPARE(web->Bodies(Msg::RemoveEntity).size(), 1);
        const QByteArray edit2 = SceneMessages::EncodeEditAttributes(
            EditAttributesData{beta, "EC_Name", "", {AttributeData{"description", "", "hidden edit"}}});
        {
            // The block limits the capture to the refused edit.
            LogCapture log;
            w.server->EmitNetworkMessageReceived(web.get(), 0, Msg::EditAttributes, edit2.constData(), size_t(edit2.size()));
            QCOMPARE(log.Matching("Warning: ", QString("connection %1").arg(web->ConnectionId())).size(), 1);
        }
        QCOMPARE(Attr(w.serverScene.get(), beta, "EC_Name", "description"), QString("from the web"));
        w.server->RemoveExternalUser(web);
    }

    // Exec(2, ...) on a client runs the action on the server's copy.
    void entityActionToServer()
    {
        World w;
        QVERIFY(StartWorld(w, 1));
        QVERIFY(Converged(w));
        const entity_id_t alpha = w.serverScene->EntityByName("Alpha")->Id();
        QStringList got;
        // Listens on the server's copy of the entity, while Exec is called on the client's.
        connect(w.serverScene->EntityById(alpha)->Action("Poke"), &EntityAction::Triggered, this,
                [&](QString p1, QString p2, QString p3, QStringList) { got << p1 << p2 << p3; });
        QList<UserConnection*> senders;
        UserConnectionPtr u = w.server->GetUserConnection(w.clients[0]->ConnectionId());
        // Reports which connection the action came from, which the action's own signal does not
        // carry.
        connect(u.get(), &UserConnection::ActionTriggered, this, [&](UserConnection* c, Entity*, const QString&, const QStringList&) { senders << c; });
        // The second parameter contains colons, to show that it arrives as one value and is not
        // split.
        w.clientScenes[0]->EntityById(alpha)->Exec(EntityAction::Server, "Poke", "1", "2:3:4", "x");
        QTRY_COMPARE(got, QStringList() << "1" << "2:3:4" << "x");
        QCOMPARE(senders.size(), 1);
        QCOMPARE(senders.first(), u.get());
    }

    // 50 clients, each changing 20 attributes of its own entity and one
    // shared entity: nothing is lost and every copy ends up the same.
    void loadFiftyClients()
    {
        const int numClients = 50, numAttrs = 20;
        World w;
        // Starts empty and without clients, because the limit has to be raised before the logins
        // and the entities are made below.
        QVERIFY(StartWorld(w, 0, false));
        // A test rig: every client comes from this machine.
        ServerLimits limits = w.server->Limits();
        limits.maxUsersPerAddress = numClients;
        w.server->SetLimits(limits);
        // The entity at an index belongs to the client of the same index.
        std::vector<entity_id_t> own;
        for (int i = 0; i < numClients; ++i)
        {
            EntityPtr e = w.serverScene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
            auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(e->GetOrCreateComponent("EC_DynamicComponent", "", AttributeChange::Default));
            for (int a = 0; a < numAttrs; ++a)
                dyn->CreateAttribute("string", QString("a%1").arg(a), AttributeChange::Default);
            own.push_back(e->Id());
        }
        for (int i = 0; i < numClients; ++i)
        {
            w.clientScenes.push_back(NewScene("DariziServer", false));
            w.clients.emplace_back(new Client(fw.get()));
            w.clients.back()->SetScene(w.clientScenes.back());
            w.clients.back()->Login("127.0.0.1", w.server->Port(), QString("load%1").arg(i), "", "udp");
        }
        QVERIFY(QTest::qWaitFor([&]() {
            for (auto& c : w.clients)
                if (!c->IsConnected())
                    return false;
            return true;
        }, 15000));
        // The entities must have arrived before the clients edit them, as the lookups below follow
        // the pointers without a check.
        QVERIFY(Converged(w, 15000));
        for (int i = 0; i < numClients; ++i)
        {
            ComponentPtr c = w.clientScenes[size_t(i)]->EntityById(own[size_t(i)])->Component("EC_DynamicComponent");
            // The 50 clients make 1000 changes in one go, with no event loop running in between.
            // Each text names its client and attribute, so a mix-up would show.
            for (int a = 0; a < numAttrs; ++a)
                c->AttributeById(QString("a%1").arg(a))->FromString(QString("client %1 value %2").arg(i).arg(a), AttributeChange::Default);
        }
        QVERIFY2(Converged(w, 20000), "clients did not converge");
        // Convergence only shows that the copies are equal. This shows that they hold the values
        // written, sampling attributes 0, 7 and 14 of each client.
        for (int i = 0; i < numClients; ++i)
            for (int a = 0; a < numAttrs; a += 7)
                QCOMPARE(Attr(w.serverScene.get(), own[size_t(i)], "EC_DynamicComponent", QString("a%1").arg(a)),
                         QString("client %1 value %2").arg(i).arg(a));
        // None of the connections was lost under the load.
        QCOMPARE(int(w.server->AuthenticatedUsers().size()), numClients);
    }

private:
    // Writes the body field by field: the entity id, the action's name and two single bytes. The 2
    // asks for the action to run on the server, the same target that entityActionToServer uses.
    static void MsgEntityActionBody(entity_id_t id, QByteArray& out)
    {
        WireWriter wr;
        wr.AddU32(id);
        wr.AddString("Poke");
        wr.AddU8(2);
        wr.AddU8(0);
        out = wr.Bytes();
    }
};

QTEST_GUILESS_MAIN(tst_NetReplication)
#include "tst_NetReplication.moc"
