// Space loader and module against a real HTTP server on 127.0.0.1, and the
// world server end to end (Darizi --server --headless --orvaniteLoadSpaces).
#include "CommonTestSupport.h"

#include <QtTest>
#include "HttpTestServer.h"

#include "OrvaniteLayers.h"
#include "OrvaniteSpaceLoader.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "OrvaniteNetworkMessages.h"
#include "Scene.h"
#include "Server.h"
#include "kNet/MessageConnection.h"

#include <QProcess>
#include <QScriptEngine>
#include <QSignalSpy>


namespace
{
    /// JSON written with single quotes, for readable tables.
    inline QByteArray Q(const char* text)
    {
        // The swap covers the whole text, so a value must not contain an apostrophe of its own.
        // Q("{'Id':'s'}") gives {"Id":"s"}.
        return QByteArray(text).replace('\'', '"');
    }
}

namespace
{
    /// spaces.json for the server: two spaces, the first with two layers and
    /// the second with one.
    QByteArray TwoSpaces(LoopbackHttpServer& http)
    {
        // The placeholders are filled by one arg() call with five strings, so a URL already
        // inserted is not searched again for %2 and the like. The entries expect registry ids 1 to
        // 5 in this order: Harbour, Boats, Lights, Gallery, Sculptures. Lights has no
        // DefaultVisible and Harbour's URL carries a query; loadsTwoSpaces checks that the first
        // reads as false and that the second still finds its file.
        return QString(Q("[\n"
            "            {'Id':'harbour','Name':'Harbour','Url':'%1','Layers':[\n"
            "                {'Name':'Boats','Url':'%2','DefaultVisible':true,'Position':{'x':10,'y':0,'z':0}},\n"
            "                {'Name':'Lights','Url':'%3','Position':{}}]},\n"
            "            {'Id':'gallery','Name':'Gallery','Url':'%4','Layers':[\n"
            "                {'Name':'Sculptures','Url':'%5','Position':{'x':0,'y':5,'z':0}}]}]"))
            .arg(http.Url("/harbour/harbour.txml?sig=a"), http.Url("/harbour/boats.txml"),
                 http.Url("/harbour/lights.txml"), http.Url("/gallery/gallery.txml"),
                 http.Url("/gallery/sculptures.txml"))
            .toUtf8();
    }

    // The box counts (3, 2, 4, 1, 2) come back as entity counts in the tests and in the server's
    // log, so changing a number here means changing the expectations there. The paths are given
    // without a query.
    void ServeSceneFiles(LoopbackHttpServer& http)
    {
        http.Serve("/harbour/harbour.txml", Txml::Boxes("Quay", 3));
        http.Serve("/harbour/boats.txml", Txml::Boxes("Boat", 2));
        http.Serve("/harbour/lights.txml", Txml::Boxes("Light", 4));
        http.Serve("/gallery/gallery.txml", Txml::Boxes("Hall", 1));
        http.Serve("/gallery/sculptures.txml", Txml::Boxes("Statue", 2));
    }

    // The dynamic object "layers" appears only when loading has ended, with or without failed
    // downloads, so the tests use it as their signal that the loader is done.
    bool LayersRegistered(TestHost& host)
    {
        return host.framework->DynamicObjects().contains("layers");
    }

    /// A world server that loaded the two spaces, and one client (with a
    /// scene of its own) logged in to it.
    struct LayerWorld
    {
        // Members are destroyed in reverse order: the client and its scene go before the host
        // whose framework they were built with, and the HTTP server goes last. Keep this order
        // when adding members.
        LoopbackHttpServer http;
        std::unique_ptr<TestHost> host;
        boost::shared_ptr<Scene> own;
        std::unique_ptr<DariziLogic::Client> client;

        // Returns false as soon as one stage fails or a wait runs out; the members built so far
        // then stay as they are, so callers must check the result before they use host or client.
        bool Start()
        {
            if (!http.Start())
                return false;
            // The files are in place before the host starts, because the loader requests the
            // description and then the scene files as soon as events are pumped.
            http.Serve("/spaces.json", TwoSpaces(http));
            ServeSceneFiles(http);
            host.reset(new TestHost(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")}));
            host->Start();
            if (!host->PumpUntil([&]() { return LayersRegistered(*host); }))
                return false;
            // The login comes after the layers are registered, so the client joins a scene that
            // already holds their entities. The host was started with port 0, which lets the
            // system choose a free port; the real number has to be read from the server.
            DariziLogic::Server* server = host->framework->GetModule<DariziLogic::DariziLogicModule>()->GetServer();
            own.reset(new Scene("Own", host->framework.get(), false, false));
            client.reset(new DariziLogic::Client(host->framework.get()));
            client->SetScene(own);
            client->Login("127.0.0.1", server->Port(), "c", "", "udp");
            return host->PumpUntil([&]() { return client->IsConnected(); });
        }
        // Usable only after Start() has succeeded: it goes through host and through the loader,
        // which exists only when --orvaniteLoadSpaces has a value.
        OrvaniteLayers* Registry() { return host->module->Loader()->Registry(); }
    };
}

// Each test starts its own LoopbackHttpServer, directly or through LayerWorld, so request counts
// begin at zero and a served path cannot leak into the next test. Most work here is asynchronous:
// the tests pump events until a log line, a request or the "layers" object shows that a stage has
// been reached, and only then compare results.
class TestOrvaniteLoader : public QObject
{
    Q_OBJECT

private slots:
    // The rows hold @URL@ instead of an address, since the HTTP server that supplies it is started
    // later, inside option().
    void option_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("loader");

        QTest::newRow("absent") << QStringList() << false;
        // An option without a value, or with blanks only, counts as not given: no loader is
        // created.
        QTest::newRow("without a value") << QStringList{"--orvaniteLoadSpaces"} << false;
        QTest::newRow("blanks only") << QStringList{"--orvaniteLoadSpaces", "   "} << false;
        QTest::newRow("value with blanks") << QStringList{"--orvaniteLoadSpaces", "  @URL@  "} << true;
    }

    // Whether a loader exists is decided during Start(), before events are pumped. The request
    // itself arrives later and has to be waited for.
    void option()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, loader);

        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", "[]");
        // Only the marker is replaced, so the blanks around it stay in the argument. The requested
        // path checked below shows that the loader trims them.
        args.replaceInStrings("@URL@", http.Url("/spaces.json"));
        TestHost host(QStringList{"--server", "--port", "0"} + args);
        host.Start();
        QCOMPARE(host.module->Loader() != nullptr, loader);
        if (loader)
        {
            QVERIFY(host.PumpUntil([&]() { return http.Requests() == 1; }));
            QCOMPARE(http.RequestedPaths(), QStringList{"/spaces.json"});
        }
        // Gives the loader time to handle the answer "[]". An empty list leaves nothing to
        // register, so "layers" must stay absent in all rows.
        host.Pump(50);
        QVERIFY(!LayersRegistered(host));
    }

    void loadsTwoSpaces()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", TwoSpaces(http));
        ServeSceneFiles(http);

        LogCapture log;
        TestHost host(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        host.Start();
        OrvaniteSpaceLoader* loader = host.module->Loader();
        QVERIFY(loader);
        OrvaniteLayers* registry = loader->Registry();
        // The spy is attached after Start() but before the first pump. The downloads finish only
        // while events are pumped, so no LayerLoaded signal is missed.
        QSignalSpy loaded(registry, SIGNAL(LayerLoaded(const Orvanite::SceneLayer&)));
        // Starts as true so that the check below also fails if LayersLoaded is never emitted. The
        // slot then records whether "layers" was already visible to scripts when the signal came;
        // it must not be.
        bool registeredBeforeAllLoaded = true;
        connect(registry, &OrvaniteLayers::LayersLoaded, this,
                [&]() { registeredBeforeAllLoaded = LayersRegistered(host); });

        QVERIFY(host.PumpUntil([&]() { return LayersRegistered(host); }));
        QCOMPARE(loaded.count(), 5);
        QVERIFY(!registeredBeforeAllLoaded);
        QVERIFY(registry->AllLoaded());
        QCOMPARE(host.framework->DynamicObjects().value("layers"), (QObject*)registry);

        // Each entry reads id, name, number of entities, default visibility. A space is a layer
        // too and takes an id before its own layers, which is why Gallery is 4 after Harbour with
        // Boats and Lights; a space is visible by default.
        QStringList summary;
        for (const Orvanite::SceneLayer& l : registry->Layers())
            summary << QString("%1 %2 %3 %4").arg(l.id).arg(l.name).arg(l.entities.size()).arg(l.defaultVisible);
        QCOMPARE(summary, (QStringList{"1 Harbour 3 1", "2 Boats 2 1", "3 Lights 4 0", "4 Gallery 1 1",
                                       "5 Sculptures 2 0"}));

        // The "Requested" lines carry the layers' own ids and no prefix.
        QStringList requested;
        // Trimming is for the match only. The stored line keeps its four leading blanks, which the
        // expected list contains. Sculptures is "Layer 1" here, counted within its space, while
        // its registry id is 5.
        for (const QString& l : log.lines)
            if (l.trimmed().startsWith("Requested"))
                requested << l;
        QCOMPARE(requested, (QStringList{"Requested Space harbour Harbour", "    Requested Layer 1 Boats",
                                         "    Requested Layer 2 Lights", "Requested Space gallery Gallery",
                                         "    Requested Layer 1 Sculptures"}));
        QVERIFY(log.Has("[OrvaniteSpaceLoader]: Loaded Layer 'Sculptures' Space 'Gallery'"));
        QVERIFY(log.Has("[OrvaniteSpaceLoader]: Loaded Space 'Harbour'"));
        QVERIFY(log.Has("[OrvaniteSpaceLoader]: Scene layers ready: 5 loaded, 0 failed, script object \"layers\" registered"));
        // Without --orvaniteDownloadTimeout the limit is 30 seconds.
        QCOMPARE(loader->DownloadTimeoutMs(), 30000);

        // Scripts of the server read the registry.
        std::unique_ptr<QScriptEngine> engine(host.framework->CreateScriptEngine());
        // The parts joined by '|' are name, id, toString(), AllLoaded(), the y of Sculptures'
        // position and the id of an unknown layer. Asking for layer 99 raises no script error but
        // gives a layer with id 0, hence "Harbour|1|name = Harbour id = 1|true|5|0".
        const QScriptValue v = engine->evaluate(
            "var l = layers.Layer(1); l.name + '|' + l.id + '|' + l.toString() + '|' + layers.AllLoaded() + '|' + "
            "layers.Layer(5).position.y + '|' + layers.Layer(99).id");
        QVERIFY2(!engine->hasUncaughtException(), qPrintable(v.toString()));
        QCOMPARE(v.toString(), QString("Harbour|1|name = Harbour id = 1|true|5|0"));
    }

    // A failed download must not hold up the rest: the registry is still handed to the scripts,
    // with all five layers in it but without content.
    void failuresStillHandOver()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", TwoSpaces(http));
        // No scene file is served: every download fails.
        LogCapture log;
        TestHost host(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        host.Start();
        QVERIFY(host.PumpUntil([&]() { return LayersRegistered(host); }));
        OrvaniteLayers* registry = host.module->Loader()->Registry();
        QCOMPARE(registry->Layers().size(), 5);
        for (const Orvanite::SceneLayer& l : registry->Layers())
        {
            // The flag downloaded means that the download has ended, not that it succeeded. Code
            // that needs content has to look at sceneData or entities.
            QVERIFY(l.downloaded);
            QVERIFY(l.sceneData.isEmpty());
            QVERIFY(l.entities.isEmpty());
        }
        // Three layers and two spaces fail with different texts, and each of the five then gives
        // one warning about empty content.
        QCOMPARE(log.CountStartingWith("Error: [OrvaniteSpaceLoader]: Failed to fetch Layer txml: "), 3);
        QCOMPARE(log.CountStartingWith("Error: [OrvaniteSpaceLoader]: Failed to fetch Space txml: "), 2);
        QCOMPARE(log.CountStartingWith("Warning: [OrvaniteLayers]: -- Scene layer content is empty: "), 5);
        // Nothing is ready: said as an error, not as "ready".
        QCOMPARE(log.CountStartingWith("Scene layers ready"), 0);
        QVERIFY2(log.Has("Error: [OrvaniteSpaceLoader]: No scene layer could be loaded (5 failed); script object \"layers\" registered"), qPrintable(log.lines.filter("SpaceLoader").join("\n")));
    }

    void silentServerTimesOut()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", TwoSpaces(http));
        ServeSceneFiles(http);
        // Serving the same path again replaces the earlier entry, so this line must follow
        // ServeSceneFiles().
        http.Serve("/harbour/lights.txml", QByteArray(), 0); // never answers
        LogCapture log;
        TestHost host(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json"),
                                  "--orvaniteDownloadTimeout", "0.3"});
        host.Start();
        // The option is given in seconds and may be a fraction: "0.3" becomes 300 ms.
        QCOMPARE(host.module->Loader()->DownloadTimeoutMs(), 300);
        QVERIFY2(host.PumpUntil([&]() { return LayersRegistered(host); }), qPrintable(log.lines.join("\n")));
        QVERIFY(log.Has("Error: [OrvaniteSpaceLoader]: Failed to fetch Layer txml: no answer from " +
                        http.Url("/harbour/lights.txml") + " within 0.3 s"));
        QVERIFY2(log.Has("[OrvaniteSpaceLoader]: Scene layers ready: 4 loaded, 1 failed, script object \"layers\" registered"), qPrintable(log.lines.filter("SpaceLoader").join("\n")));
        // Lights is the third entry, so it has id 3. It keeps its place in the registry after the
        // timeout, only without entities, and the ids of the later layers do not move.
        QVERIFY(host.module->Loader()->Registry()->Layer(3).entities.isEmpty());
    }

    // Covers a host that shuts down with a download still open: the ended request must not be
    // taken for a finished layer, so neither a new entity nor a further line from the loader or
    // the registry may appear.
    void shutdownLoadsNothingMore()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", TwoSpaces(http));
        ServeSceneFiles(http);
        http.Serve("/gallery/sculptures.txml", QByteArray(), 0); // still loading at shutdown
        LogCapture log;
        auto host = std::make_unique<TestHost>(
            QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        host->Start();
        // Waits until other downloads have been handled and the silent request has reached the
        // server. Without the last condition the shutdown could come before that request was open,
        // and the test would prove nothing.
        QVERIFY(host->PumpUntil([&]() { return log.Has("[OrvaniteSpaceLoader]: Loaded Layer 'Lights'") && log.Has("[OrvaniteSpaceLoader]: Loaded Space 'Gallery'")
                                                   && http.RequestedPaths().contains("/gallery/sculptures.txml"); }));
        // Holding the shared pointer keeps the scene alive past UninitializeModules(), so its
        // entities can still be counted afterwards.
        const boost::shared_ptr<Scene> scene =
            host->framework->GetModule<DariziLogic::DariziLogicModule>()->GetServer()->GetScene();
        QVERIFY(scene);
        const int entities = scene->NumEntities();
        // Marks where the shutdown begins in the log; mid() below then returns only lines written
        // after this point.
        const int linesBefore = log.lines.size();
        // The HTTP client ends the open request with an error while the host shuts down.
        host->framework->UninitializeModules();
        QCOMPARE(scene->NumEntities(), entities);
        const QStringList after = log.lines.mid(linesBefore);
        QVERIFY2(after.filter("OrvaniteSpaceLoader").isEmpty(), qPrintable(after.join("\n")));
        QVERIFY2(after.filter("OrvaniteLayers").isEmpty(), qPrintable(after.join("\n")));
    }

    // An empty error text means that the row checks no message, only that nothing is registered.
    // In the other rows @URL@ is filled in by the test.
    void descriptionProblems_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("status 404") << QByteArray("[]") << 404 << "Error: [OrvaniteSpaceLoader]: Failed to query layers from ";
        QTest::newRow("not JSON") << QByteArray("{oops") << 200
                                  << "Error: [OrvaniteSpaceLoader]: Layer query response JSON is invalid: @URL@";
        // The object has all the keys of a space, yet it is refused: the top level has to be a
        // list even for a single space.
        QTest::newRow("an object, not a list") << QByteArray(Q("{'Id':'s','Name':'S','Url':'x'}")) << 200
                                               << "Error: [OrvaniteSpaceLoader]: Space description @URL@ is not a list of spaces";
        QTest::newRow("a number") << QByteArray("5") << 200
                                  << "Error: [OrvaniteSpaceLoader]: Space description @URL@ is not a list of spaces";
        // The list itself is valid, but one entry lacks an Id and the other is not an object, so
        // no space is left to load.
        QTest::newRow("no valid space") << QByteArray(Q("[{'Name':'no id'}, 5]")) << 200 << QString();
    }

    void descriptionProblems()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, status);
        QFETCH(QString, error);

        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", json, status);
        LogCapture log;
        TestHost host(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        host.Start();
        // Waits for the one expected request, then pumps for another 200 ms, so that a repeated
        // query, a scene download or a late registration would still be noticed. The count must
        // stay at 1.
        QVERIFY(host.PumpUntil([&]() { return http.Requests() >= 1; }));
        host.Pump(200);
        QCOMPARE(http.Requests(), 1);
        QVERIFY(!LayersRegistered(host));
        error.replace("@URL@", http.Url("/spaces.json"));
        if (!error.isEmpty())
            QVERIFY2(log.Has(error), qPrintable(log.lines.join("\n")));
    }

    // In both cases the first entry wins, but at different stages: a repeated layer file is still
    // requested, while a space with a repeated id is turned away before its file is asked for.
    void duplicates()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        // Two layers with one file apart from the query, and two spaces with one id.
        http.Serve("/spaces.json", QString(Q("[\n"
            "            {'Id':'s','Name':'First','Url':'%1','Layers':[\n"
            "                {'Name':'A','Url':'%2','Position':{}},{'Name':'A again','Url':'%3','Position':{}}]},\n"
            "            {'Id':'s','Name':'Second','Url':'%4'}]"))
                                       .arg(http.Url("/s/first.txml"), http.Url("/s/a.txml?sig=1"),
                                            http.Url("/s/a.txml?sig=2"), http.Url("/s/second.txml"))
                                       .toUtf8());
        http.Serve("/s/first.txml", Txml::Boxes("F", 1));
        http.Serve("/s/a.txml", Txml::Boxes("A", 1));
        http.Serve("/s/second.txml", Txml::Boxes("S", 1));

        LogCapture log;
        TestHost host(QStringList{"--server", "--port", "0", "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        host.Start();
        QVERIFY(host.PumpUntil([&]() { return LayersRegistered(host); }));
        OrvaniteLayers* registry = host.module->Loader()->Registry();
        QStringList names;
        for (const Orvanite::SceneLayer& l : registry->Layers())
            names << l.name;
        // "A again" is left out because its URL equals that of "A" once the query is removed:
        // a.txml?sig=1 and a.txml?sig=2 both become a.txml. The warning names the URL in this
        // short form too.
        QCOMPARE(names, (QStringList{"First", "A"}));
        QVERIFY(log.Has("Warning: [OrvaniteLayers]: Layer 'A' already has txml URL of " + http.Url("/s/a.txml") +
                        ". Skipping layer 'A again'."));
        QVERIFY(log.Has("Error: [OrvaniteSpaceLoader]: Skipping Space 's' (Second)"));
        // Two entries were skipped, yet the summary counts only one as failed.
        QVERIFY(log.Has("[OrvaniteSpaceLoader]: Scene layers ready: 2 loaded, 1 failed, script object \"layers\" registered"));
        // RequestedPaths() lists paths without the query, so both requests for a.txml appear under
        // one name.
        QCOMPARE(http.RequestedPaths().count("/s/a.txml"), 2);
        QCOMPARE(http.RequestedPaths().count("/s/second.txml"), 0);
    }

    // Follows layer 2 (Boats) over a real connection: visible at login, hidden on request,
    // unaffected by a malformed message, then shown again.
    void clientLayerRequests()
    {
        LayerWorld world;
        QVERIFY(world.Start());
        TestHost& host = *world.host;
        DariziLogic::Client& client = *world.client;
        OrvaniteLayers* registry = world.Registry();
        QVector<entity_id_t> boats;
        // The registry holds weak pointers and lock() is used here without a test, so the server's
        // entities must still exist. The ids are noted because the client's scene is searched by
        // the same ids.
        for (const auto& w : registry->Layer(2).entities)
            boats << w.lock()->Id();
        QCOMPARE(boats.size(), 2);
        // Counts the boats present in the client's own scene, not the server's: 2 when the layer
        // is shown to this client, 0 when hidden.
        auto count = [&]() {
            int n = 0;
            for (entity_id_t id : boats)
                n += world.own->EntityById(id) ? 1 : 0;
            return n;
        };
        // Boats is visible by default, so both entities arrive without a request. Waiting for them
        // first makes the later drop to 0 a result of the hide message and not of slow
        // replication.
        QVERIFY(host.PumpUntil([&]() { return client.IsConnected() && count() == 2; }));

        // The client asks to hide layer 2, as the client plug-in sends it.
        QSignalSpy changed(registry, SIGNAL(LayerVisibilityChanged(UserConnection*, const Orvanite::SceneLayer&, bool)));
        Orvanite::Network::MsgLayerUpdate hide;
        hide.layerId = 2;
        hide.visible = 0;
        client.GetConnection()->SendStruct(hide);
        QVERIFY(host.PumpUntil([&]() { return count() == 0; }));
        QCOMPARE(changed.count(), 1);

        // A truncated request is dropped with one warning; the server goes on.
        LogCapture log;
        // The bytes are layerExists 0, visible 1 and just one of the four bytes of layerId, so
        // decoding runs out of data in the third field. SendMessage() is used since SendStruct()
        // could not produce such a body.
        const QByteArray cut = QByteArray::fromHex("000102");
        client.GetConnection()->SendMessage(402, true, true, 100, 0, cut.constData(), size_t(cut.size()));
        QVERIFY(host.PumpUntil([&]() { return log.Has("Warning: [Orvanite::Network]: Dropped malformed message 402"); }));
        QCOMPARE(log.CountStartingWith("Warning: [Orvanite::Network]: Dropped malformed message 402"), 1);
        // Still 1 from the hide request: the broken message has not reached the registry.
        QCOMPARE(changed.count(), 1);

        Orvanite::Network::MsgLayerUpdate show;
        show.layerId = 2;
        show.visible = 1;
        client.GetConnection()->SendStruct(show);
        QVERIFY(host.PumpUntil([&]() { return count() == 2; }));
        QVERIFY(client.IsConnected());
        // The extra pumping lets the logout be handled while the host and the client still exist.
        client.Logout();
        host.Pump(50);
    }

    // A client's requests for a layer id that does not exist: a warning for
    // the first few per connection, then they are only counted.
    void unknownLayerRequestsAreLimited()
    {
        LayerWorld world;
        QVERIFY(world.Start());
        TestHost& host = *world.host;
        DariziLogic::Client& client = *world.client;
        OrvaniteLayers* registry = world.Registry();

        QSignalSpy changed(registry, SIGNAL(LayerVisibilityChanged(UserConnection*, const Orvanite::SceneLayer&, bool)));
        LogCapture log;
        Orvanite::Network::MsgLayerUpdate unknown;
        unknown.layerId = 42;
        unknown.visible = 1;
        // Twenty must stay above the limiter's burst; otherwise every request would be logged and
        // the limit would go untested.
        for (int i = 0; i < 20; ++i)
            client.GetConnection()->SendStruct(unknown);
        // A request for a real layer after them is the fence.
        Orvanite::Network::MsgLayerUpdate hide;
        hide.layerId = 2;
        hide.visible = 0;
        client.GetConnection()->SendStruct(hide);
        // These messages are reliable and in order, so once the hide request has taken effect the
        // twenty before it have been handled as well. The signal count also shows that a request
        // for an unknown layer emits nothing.
        QVERIFY(host.PumpUntil([&]() { return changed.count() == 1; }));
        const QString line = QString("Warning: [OrvaniteCommon]: connection %1 asked to show layer 42, which does not exist").arg(client.ConnectionId());
        // The expected number comes from a default-constructed limiter, so the test follows a
        // changed default.
        QCOMPARE(log.Count(line), DariziLogic::RepeatedWarningLimiter().Burst());
        QCOMPARE(log.Count("Error: "), 0);
        client.Logout();
        host.Pump(50);
    }

    // Runs the real program as a child process, so that the option, the configuration file, the
    // plug-ins and the script interface are exercised together. The child downloads from the HTTP
    // server in this process.
    void worldServerEndToEnd()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/spaces.json", TwoSpaces(http));
        ServeSceneFiles(http);

        // Declared before the process object and therefore destroyed after it, so the
        // configuration and script files exist for as long as the child may read them.
        QTemporaryDir dir;
        QFile config(dir.filePath("server-test.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(Q("{'plugins': ['OrvaniteHttpPlugin', 'OrvaniteCommon'], 'options': []}"));
        config.close();
        // A script in the server reads the first layer once "layers" exists, then stops the server.
        QFile script(dir.filePath("check-layers.js"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The handler runs on each frame update. The typeof test comes first because naming an
        // undeclared variable directly would throw while the layers are still loading.
        script.write("frame.Updated.connect(function () {\n"
                     "    if (typeof layers === 'undefined' || !layers.AllLoaded()) return;\n"
                     "    var l = layers.Layer(1);\n"
                     "    print('[check] layer 1: ' + l.name + ' (' + l.id + ')');\n"
                     "    framework.Exit();\n"
                     "});\n");
        script.close();

        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the rest of the environment, with this one path moved into the
        // temporary directory.
        env.insert("DARIZI_USER_DATA_DIR", dir.filePath("userdata"));
        server.setProcessEnvironment(env);
        // Both output channels end up in one stream, so a single readAll() collects everything for
        // the checks.
        server.setProcessChannelMode(QProcess::MergedChannels);
        // TRAVIK_BIN_DIR has to be set; when it is empty the path becomes "/Darizi" and the start
        // check below reports the error.
        const QString program = QString::fromUtf8(qgetenv("TRAVIK_BIN_DIR")) + "/Darizi";
        server.start(program, {"--config", config.fileName(), "--server", "--headless", "--port", "0",
                               "--orvaniteLoadSpaces", http.Url("/spaces.json"), "--run", script.fileName()});
        QVERIFY2(server.waitForStarted(5000), qPrintable(server.errorString()));

        QString output;
        QElapsedTimer t;
        t.start();
        // The loop must not simply block until the child ends: events are processed here while the
        // child fetches its files from this process. It stops when the child exits, or after 20
        // seconds.
        while (t.elapsed() < 20000 && server.state() == QProcess::Running)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            server.waitForReadyRead(20);
            output += QString::fromUtf8(server.readAll());
        }
        // Has to be read before terminate(), since afterwards a server that was stopped from here
        // would look like one that left by itself.
        const bool exitedByItself = server.state() == QProcess::NotRunning;
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        output += QString::fromUtf8(server.readAll());

        // The script saw layer 1 and stopped the server cleanly.
        QVERIFY2(exitedByItself && server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0,
                 qPrintable(output));
        // Matches, for example, "[check] layer 1: Harbour (1)": a name that is not blank, then the
        // id.
        QVERIFY2(QRegularExpression("\\[check\\] layer 1: \\S.* \\(1\\)").match(output).hasMatch(), qPrintable(output));
        QVERIFY2(output.contains("[OrvaniteSpaceLoader]: Scene layers ready: 5 loaded, 0 failed, script object \"layers\" registered"),
                 qPrintable(output));
        // The counts follow the layers in order. As contains() cannot tell one line with "2" from
        // two, the total of five is checked separately.
        for (const char* count : {"3", "2", "4", "1", "2"})
            QVERIFY2(output.contains(QString("[OrvaniteLayers]:   - Scene layer loaded with %1 temporary entities").arg(count)),
                     qPrintable(output));
        QCOMPARE(output.count("Scene layer loaded with"), 5);
        // One request for spaces.json and five for scene files; nothing is fetched twice.
        QCOMPARE(http.RequestedPaths().size(), 6);
    }
};

// Gives the tests a QCoreApplication, enough for events, sockets and processes, without needing a
// display.
QTEST_GUILESS_MAIN(TestOrvaniteLoader)
#include "test_orvanite_loader.moc"
