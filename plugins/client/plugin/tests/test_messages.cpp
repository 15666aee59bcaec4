// The hub's custom message dispatch against a real world server with the
// stand-in (its 401 and 403 are real), with bodies injected through the
// host protocol module's signal on the client's own connection; and the
// script conversions in a host script engine.
#include "AssetAPI.h"
#include "Client.h"
#include "Server.h"
#include "DariziLogicModule.h"
#include "HostProcess.h"
#include "HttpTestServer.h"
#include "IAsset.h"
#include "MessageBoxes.h"
#include "JavascriptModule.h"
#include "KnetProtocolModule.h"
#include "NetMessageIds.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "SceneMessages.h"
#include "TestSupport.h"
#include "Scene.h"
#include "TravikLayersWidget.h"
#include "TravikPlugin.h"
#include <QApplication>
#include "TravikTaskbar.h"
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include "kNet/MessageConnection.h"

#include <QScriptEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace N = Orvanite::Network;

// The tests share one logged-in client and rely on Qt Test running the private slots in the order
// they are declared. Bodies reach the plug-in in two ways: from the server process over the
// network, where a test waits with Frames, or through Inject, where it checks the result right
// after the call. What one test leaves in the plug-in is there for the next, so tests that need a
// fresh connection state call ResetConnectionMessages first.
class TestTravikMessages : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Its collected output gives the port to connect to and is printed as the failure text where a
    // test waits for the server.
    HostProcess server;
    TravikPlugin* plugin = nullptr;
    DariziLogic::Client* client = nullptr;
    // Serves two readers: the server process loads the space and its layer from here, and the
    // client fetches the file that assetReload changes.
    LoopbackHttpServer http;

    // Runs framework frames until done holds or ms have passed, and returns whether it held.
    // Network traffic and asset loading go on meanwhile, which a plain sleep would not allow.
    bool Frames(const std::function<bool()>& done, int ms = 10000) { return PumpFramesUntil(Framework::instance, done, ms); }

    // Turns a message struct into its wire bytes; the type of T picks the Encode overload. The
    // short bodies of wrongSourceAndTruncatedBodies are written by hand instead.
    template <typename T> QByteArray Body(const T& msg)
    {
        QByteArray b;
        N::Encode(msg, b);
        return b;
    }
    // Raises the module's message signal as if body had come in on source; null stands for the
    // client's own connection. Callers check the effect at once, without pumping frames, so they
    // count on the handlers having run when this returns.
    void Inject(u32 id, const QByteArray& body, kNet::MessageConnection* source = nullptr)
    {
        KnetProtocolModule::Instance(Framework::instance)
            ->EmitMessage(source ? source : client->GetConnection(), 0, id, body.constData(), size_t(body.size()));
    }
    // The connection id says whose level this is: the plug-in takes it for its own user only if
    // the id is its own. The level is a plain number, so a test can send what it likes.
    QByteArray Permissions(u32 connectionId, u32 level)
    {
        N::MsgUserPermissions m;
        m.connectionId = connectionId;
        m.permissionLevel = level;
        return Body(m);
    }
    // With exists false the same message announces that the layer is gone; layers() removes layer
    // 5 that way.
    QByteArray Layer(u32 id, bool exists, bool visible, const QString& name)
    {
        N::MsgLayerUpdate m;
        m.layerId = id;
        m.layerExists = exists;
        m.visible = visible;
        m.name = name;
        return Body(m);
    }

private slots:
    // The order counts. The config and the served files must be there before the server starts,
    // the plug-in must be registered before the modules are initialized, and the login needs the
    // port the server has printed.
    void initTestCase()
    {
        QFile cfg(dir.filePath("worldserver.json"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        // The user bob is not among the levels, so he falls back to defaultLevel and gets Basic.
        // The two storage addresses are the ones storageInformationFromTheWorld expects to find
        // again.
        cfg.write("{\"defaultLevel\": \"Basic\", \"levels\": {\"eve\": \"Elevated\"}, "
                  "\"storageUrl\": \"http://travik-test.s3.amazonaws.com\", "
                  "\"txmlUrl\": \"http://travik-test.s3.amazonaws.com/worlds/w1/scene.txml\"}");
        // Closing writes the buffered text to disk, where the server process will read it.
        cfg.close();
        // The world's space, served from this process.
        QVERIFY(http.Start());
        // A template for both files, filled with "Ground" for the space and "Boat" for the layer.
        // Both give their entity the id 1, so the tests look entities up by name.
        const char* scene = "<!DOCTYPE Scene>\n<scene>\n <entity id=\"1\">\n  <component type=\"EC_Name\" sync=\"1\">"
                            "<attribute value=\"%1\" name=\"Name\" id=\"name\"/></component>\n </entity>\n</scene>\n";
        QByteArray spaces = "[{\"Id\": \"s\", \"Name\": \"Space\", \"Url\": \"BASE/space.txml\", \"Layers\": ["
                            "{\"Name\": \"Boats\", \"Url\": \"BASE/boats.txml\", \"DefaultVisible\": true}]}]";
        // The port of the HTTP server is known only at run time, so the list is written with a
        // placeholder: "BASE/boats.txml" becomes the full address of /boats.txml.
        spaces.replace("BASE/", http.Url("/").toUtf8());
        http.Serve("/spaces.json", spaces, 200, "application/json");
        // The ground, and an entity whose name is markup (the 403 splash shows
        // it literally).
        QByteArray space = QString(scene).arg("Ground").toUtf8();
        // The name is escaped for the XML around it; once parsed it reads <b>Boat</b>. The entity
        // belongs to the space itself and not to the Boats layer.
        space.replace("</scene>", " <entity id=\"2\">\n  <component type=\"EC_Name\" sync=\"1\">"
                                  "<attribute value=\"&lt;b&gt;Boat&lt;/b&gt;\" name=\"Name\" id=\"name\"/>"
                                  "</component>\n </entity>\n</scene>");
        http.Serve("/space.txml", space);
        http.Serve("/boats.txml", QString(scene).arg("Boat").toUtf8());
        // Port 0 lets the system choose a free port, so the test cannot collide with another
        // server; the number is read from the output below.
        server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--worldServerConfig", cfg.fileName(),
                      "--orvaniteLoadSpaces", http.Url("/spaces.json")});
        const QString port = server.WaitFor("Server started on UDP port (\\d+)", 15000);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        // The wait is cut into slices of 20 ms inside Frames, so this process, which serves the
        // space files, keeps running its frames while the server loads them.
        QVERIFY2(Frames([&]() { return !server.WaitFor("Scene layers ready", 20).isEmpty(); }, 20000), qPrintable(server.output));

        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        {
            // The capture has to exist before the modules start, or a failed hook would be logged
            // unseen.
            LogCapture log;
            Framework::instance->InitializeModules();
            QVERIFY(!log.Contains("Failed to hook to custom kNet protocol messages"));
        }
        client = plugin->GetDariziClient();
        QVERIFY(client);
        // The own connection id, as the connection handling records it.
        connect(client, &DariziLogic::Client::Connected, plugin,
                [this]() { plugin->User()->SetClientConnectionId(client->ConnectionId()); });
        // The handler above is connected before the login, so it cannot miss the Connected signal.
        // Without the recorded id the plug-in could not tell a 401 about itself from one about
        // another client.
        client->Login("127.0.0.1", quint16(port.toUInt()), "bob", QString(), "udp");
        QVERIFY(Frames([&]() { return client->IsConnected(); }));
    }
    // Qt Test calls this even when initTestCase has failed, so client may still be null.
    void cleanupTestCase()
    {
        if (client)
            client->Logout();
        server.Stop();
    }

    // The world server's 404 tells the storage where the world's files lie.
    void storageInformationFromTheWorld()
    {
        QVERIFY(plugin->storage_);
        // The message comes some time after the login, so the bucket name is awaited before the
        // other fields are compared.
        QVERIFY2(Frames([&]() { return plugin->storage_->CurrentState().bucket == "travik-test"; }),
                 qPrintable(server.output));
        const OrvaniteStorage::State state = plugin->storage_->CurrentState();
        QCOMPARE(state.hostUrl, QString("http://travik-test.s3.amazonaws.com"));
        // The key is the path of the configured txmlUrl without its leading slash, and the base
        // folder is that key up to and including the last slash: "worlds/w1/scene.txml" gives
        // "worlds/w1/".
        QCOMPARE(state.baseFolder, QString("worlds/w1/"));
        QCOMPARE(state.txmlKey, QString("worlds/w1/scene.txml"));
    }

    // The panel lists the world's layers; switching one off hides its
    // entities for this client, and the server's answer updates the row.
    void layersPanelEndToEnd()
    {
        TravikLayersWidget* panel = plugin->LayersWidget();
        QVERIFY(panel);
        // Finds a row by its label, or null if there is none. It is asked anew at each use, so no
        // row pointer is kept while frames run.
        auto row = [&](const QString& name) -> TravikLayerElementWidget* {
            for (TravikLayerElementWidget* r : panel->Rows())
                if (r->NameLabel()->text() == name)
                    return r;
            return nullptr;
        };
        // The row and the replicated entity arrive separately, so both are awaited before the
        // first click.
        QVERIFY2(Frames([&]() { return row("Boats") && client->GetScene() && client->GetScene()->EntityByName("Boat"); }),
                 qPrintable(server.output));
        QVERIFY(row("Boats")->IsLayerVisible());
        row("Boats")->Button()->click();
        // A click takes effect only with the server's answer, hence the wait for both signs of it:
        // the entity has left the client's scene and the row shows the layer as off.
        QVERIFY(Frames([&]() { return !client->GetScene()->EntityByName("Boat") && !row("Boats")->IsLayerVisible(); }));
        QCOMPARE(row("Boats")->Button()->text(), QString("Download Layer"));
        // Ground is part of the space, so switching the layer off must not touch it.
        QVERIFY(client->GetScene()->EntityByName("Ground"));
        row("Boats")->Button()->click();
        QVERIFY(Frames([&]() { return client->GetScene()->EntityByName("Boat") && row("Boats")->IsLayerVisible(); }));
        // The layers the server announced stay for the dispatch tests below.
        plugin->ResetConnectionMessages();
    }

    // The stand-in's own 401 after the login: Basic, the limits on.
    void realPermissionsFromTheServer()
    {
        QVERIFY(Frames([&]() { return plugin->basicUserLimits_; }));
        QCOMPARE(plugin->User()->PermissionLevel(), Orvanite::Basic);
        QCOMPARE(plugin->ownPermissions_.permissionLevel, 0);
    }

    // The storage's taskbar entry is on the taskbar from the connection on,
    // hidden for the basic user the stand-in made of bob.
    void storageTaskbarEntry()
    {
        QVERIFY(plugin->Taskbar());
        QAction* entry = nullptr;
        for (QAction* action : plugin->Taskbar()->Actions())
            if (action->text() == "Orvanite Storage")
                entry = action;
        // The entry has to be in the list although it is hidden; an absent entry would be a
        // failure, not another way of hiding it.
        QVERIFY(entry);
        QVERIFY(!entry->isVisible() && !entry->isEnabled());
    }

    // Each row starts from the state the one before has left. Admin, Basic and Elevated switch the
    // limits off, on and off again; the last row then sends level 3 for somebody else, which would
    // show as a change from 1 to 3 if it were taken.
    void permissions_data()
    {
        QTest::addColumn<bool>("own");
        // Qt Test compares the type of each value with its column, so the levels below need the u
        // suffix.
        QTest::addColumn<u32>("level");
        QTest::newRow("own, Admin") << true << 2u;
        QTest::newRow("own, Basic") << true << 0u;
        QTest::newRow("own, Elevated lifts the limits") << true << 1u;
        QTest::newRow("another client") << false << 3u;
    }
    void permissions()
    {
        QFETCH(bool, own);
        QFETCH(u32, level);
        const Orvanite::PermissionLevel before = plugin->User()->PermissionLevel();
        const bool coreBefore = Framework::instance->GetModule<JavascriptModule>()->DefaultEngineCoreApiAccessEnabled();
        // The own id plus 100 stands for another client. The body still comes in on the own
        // connection, so the id inside it is what decides.
        Inject(401, Permissions(own ? client->ConnectionId() : client->ConnectionId() + 100, level));
        if (!own)
        {
            QCOMPARE(plugin->User()->PermissionLevel(), before);
            QCOMPARE(Framework::instance->GetModule<JavascriptModule>()->DefaultEngineCoreApiAccessEnabled(), coreBefore);
            return;
        }
        QCOMPARE(int(plugin->User()->PermissionLevel()), int(level));
        // The limits belong to level 0 alone; Elevated, level 1, already lifts them.
        QCOMPARE(plugin->basicUserLimits_, level == 0);
        // New script engines get the host's core interface from Admin up.
        auto* js = Framework::instance->GetModule<JavascriptModule>();
        QVERIFY(js);
        // Of the levels sent here, 2 turns the access on, while 0 and 1 leave new engines without
        // it.
        QCOMPARE(js->DefaultEngineCoreApiAccessEnabled(), level >= 2);
    }

    // Only the host client's own connection counts; a short body is one
    // warning naming the id and changes nothing.
    void wrongSourceAndTruncatedBodies()
    {
        const QList<Orvanite::SceneLayer> before = plugin->Layers();
        // A connection that is not the client's.
        struct Other : kNet::MessageConnection
        {
            void SendMessage(kNet::message_id_t, bool, bool, u32, u32, const char*, size_t, const std::string&) override {}
        } other;
        Inject(402, Layer(77, true, true, "Stranger"), &other);
        Inject(401, Permissions(client->ConnectionId(), 0), &other);
        QCOMPARE(plugin->Layers().size(), before.size());
        QVERIFY(!plugin->basicUserLimits_ || plugin->User()->PermissionLevel() == Orvanite::Basic);
        for (u32 id : {400u, 401u, 402u, 403u})
        {
            // A fresh capture for each id, so the count of 1 speaks of that message alone.
            LogCapture log;
            // The source is left out, so the body passes the connection check and gets as far as
            // decoding, where one byte is too short for each of the four messages.
            Inject(id, QByteArray("\x02", 1));
            QCOMPARE(log.Count(QString("Dropped malformed message %1").arg(id)), 1);
        }
        QCOMPARE(plugin->Layers().size(), before.size());
    }

    // Follows layer 5 through its life: the first message adds it, the second, with the same id,
    // changes its visibility but keeps the name "First", and the last removes it. LayersUpdated
    // comes for both of the first two, and LayersEmptied once the list has run empty.
    void layers()
    {
        QSignalSpy emptied(plugin, &TravikPlugin::LayersEmptied);
        QSignalSpy updated(plugin, &TravikPlugin::LayersUpdated);
        Inject(402, Layer(5, true, true, "First"));
        Inject(402, Layer(5, true, false, "Second"));
        QCOMPARE(plugin->Layers().size(), 1);
        QCOMPARE(plugin->Layers()[0].name, QString("First"));
        QVERIFY(!plugin->Layers()[0].visible);
        QCOMPARE(updated.size(), 2);
        // An unknown id that is gone: nothing changes, the panel is refreshed.
        Inject(402, Layer(9, false, false, ""));
        QCOMPARE(plugin->Layers().size(), 1);
        QCOMPARE(updated.size(), 3);
        Inject(402, Layer(5, false, false, ""));
        QVERIFY(plugin->Layers().isEmpty());
        QCOMPARE(emptied.size(), 1);
    }

    // Reason 7 has no text of its own and gets the same one as reason 0.
    void permissionDenied_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Permission denied with unknown reason";
        QTest::newRow("1") << 1 << "Permission denied to create entity";
        QTest::newRow("2") << 2 << "Permission denied to modify entity";
        QTest::newRow("3") << 3 << "Not authenticated, permission denied to modify";
        QTest::newRow("7") << 7 << "Permission denied with unknown reason";
    }
    void permissionDenied()
    {
        QFETCH(int, reason);
        QFETCH(QString, text);
        // The row for reason 1 leaves permissionNoticeShown_ set; without the reset the row for
        // reason 2 would find it still true and fail.
        plugin->ResetConnectionMessages();
        QSignalSpy denied(plugin, &TravikPlugin::ChangePermissionDenied);
        LogCapture log;
        N::MsgPermissionDenied m;
        m.entityId = 4242;  // not in the scene
        m.reason = u8(reason);
        Inject(403, Body(m));
        QCOMPARE(log.Count("[Travik]: " + text + " "), 1);
        QCOMPARE(denied.size(), 1);
        // The spy keeps the reason as a variant of the enum type, so the value is read from its
        // storage and compared as a number, which works for the unnamed 7 too.
        QCOMPARE(int(*static_cast<const Orvanite::DenyReason*>(denied[0][1].constData())), reason);
        // A splash without an entity only for reasons 1 and 3; once per connection.
        QCOMPARE(plugin->permissionNoticeShown_, reason == 1 || reason == 3);
        if (plugin->permissionNoticeShown_)
        {
            // A second notice would add child objects below the notification service, so an
            // unchanged count shows that the repeated message opened nothing.
            const int dialogs = plugin->Notifications()->findChildren<QObject*>().size();
            Inject(403, Body(m));
            QCOMPARE(plugin->Notifications()->findChildren<QObject*>().size(), dialogs);
        }
    }

    // The host refuses an edit of an entity that does not exist: the
    // stand-in's real 403 arrives.
    void realRefusedChange()
    {
        QSignalSpy denied(plugin, &TravikPlugin::ChangePermissionDenied);
        const QByteArray edit = DariziLogic::SceneMessages::EncodeEditAttributes(
            DariziLogic::EditAttributesData{4343, "EC_Name", "", {DariziLogic::AttributeData{"description", "", "x"}}});
        // Sent past the client's own scene, reliable and in order, because the client has no
        // entity 4343 to edit. The answer crosses the network, so it is awaited and not checked at
        // once.
        client->GetConnection()->SendMessage(DariziLogic::Msg::EditAttributes, true, true, 100, 0, edit.constData(),
                                             size_t(edit.size()));
        QVERIFY(Frames([&]() { return !denied.isEmpty(); }));
        QCOMPARE(denied[0][0].value<entity_id_t>(), entity_id_t(4343));
        QCOMPARE(int(*static_cast<const Orvanite::DenyReason*>(denied[0][1].constData())), int(Orvanite::DenyModifyEntity));
    }

    // A real entity named with markup whose change the host refuses (it has
    // no such component): the stand-in's 403 brings the splash, which names
    // the entity as plain text.
    void realRefusedChangeOfMarkupName()
    {
        QVERIFY2(Frames([&]() { return client->GetScene() && client->GetScene()->EntityByName("<b>Boat</b>"); }),
                 qPrintable(server.output));
        const entity_id_t id = client->GetScene()->EntityByName("<b>Boat</b>")->Id();
        // The notice comes once per connection and permissionDenied has already brought it up, so
        // it must be allowed again.
        plugin->ResetConnectionMessages();
        // Boxes left open by earlier tests would be counted below, so they are closed first.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
        QSignalSpy denied(plugin, &TravikPlugin::ChangePermissionDenied);
        const QByteArray edit = DariziLogic::SceneMessages::EncodeEditAttributes(
            DariziLogic::EditAttributesData{id, "EC_Mesh", "", {DariziLogic::AttributeData{"meshRef", "", "x.mesh"}}});
        client->GetConnection()->SendMessage(DariziLogic::Msg::EditAttributes, true, true, 100, 0, edit.constData(),
                                             size_t(edit.size()));
        QVERIFY2(Frames([&]() { return !denied.isEmpty(); }), qPrintable(server.output));
        QCOMPARE(denied[0][0].value<entity_id_t>(), id);
        QStringList shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible())
                {
                    shown << TestMessageBoxes::ShownText(box);
                    // A rich text box would take the name for markup and show a bold Boat without
                    // its tags; the literal name appears only if it was escaped on the way in.
                    QCOMPARE(box->textFormat(), Qt::RichText);
                    box->close();
                }
        QCOMPARE(shown.size(), 1);
        // The name reads as the world has it, the notice as the client wrote it.
        QVERIFY2(shown[0].startsWith("You do not have permission to manipulate the <b>Boat</b> entity\n\nYou cannot"),
                 qPrintable(shown[0]));
        QVERIFY(shown[0].endsWith("taskbar.\n\nThis notification will not be shown again during your visit."));
    }

    // A loaded asset is fetched again with its new bytes; one that is not
    // loaded and an empty reference are skipped.
    void assetReload()
    {
        AssetAPI* assets = Framework::instance->Asset();
        http.Serve("/a.bin", "old bytes");
        const QString a = http.Url("/a.bin"), b = http.Url("/b.bin");
        assets->RequestAsset(a, "Binary");
        QVERIFY(Frames([&]() { return assets->FindAsset(a) && assets->FindAsset(a)->IsLoaded(); }));
        // The same address now gives other bytes, so the test can tell a real download from the
        // copy already held.
        http.Serve("/a.bin", "new bytes");
        N::MsgAssetReload m;
        m.assetReferences = {"", a, b};
        {
            LogCapture log;
            Inject(400, Body(m));
            // The log counts the references as they came, 3, including the empty one and the one
            // that is skipped for not being loaded.
            QCOMPARE(log.Count("Server notified about asset changes, requesting 3 assets."), 1);
        }
        QVERIFY(Frames([&]() { return assets->FindAsset(a)->RawData() == QByteArray("new bytes"); }));
        // Checked after the new bytes of the first file have arrived, so a request for the second
        // one has had time to show.
        QVERIFY(!http.RequestedPaths().contains("/b.bin"));
        m.assetReferences = {a};
        LogCapture log;
        Inject(400, Body(m));
        // One reference takes the singular; the full stop in the text keeps "assets." from
        // matching.
        QCOMPARE(log.Count("requesting 1 asset."), 1);
    }

    // Assigning to or deleting a view constant raises nothing in the script; the value simply
    // stays, so each attempt is followed by a read.
    void scripts()
    {
        std::unique_ptr<QScriptEngine> engine(Framework::instance->CreateScriptEngine());
        QVERIFY(engine);
        QCOMPARE(engine->evaluate("TravikPlugin.MainView === 0 && TravikPlugin.MarluneView === 4").toBool(), true);
        engine->evaluate("TravikPlugin.MainView = 9");
        QCOMPARE(engine->evaluate("TravikPlugin.MainView").toInt32(), 0);
        engine->evaluate("delete TravikPlugin.SettingsView");
        QCOMPARE(engine->evaluate("TravikPlugin.SettingsView").toInt32(), 3);
        // A layer reaches scripts as an object with its text; only
        // "visible" can be changed.
        Orvanite::SceneLayer layer(3, true, "Boats", "http://127.0.0.1/i.png");
        engine->globalObject().setProperty("layer", engine->toScriptValue(layer));
        QCOMPARE(engine->evaluate("layer.toString()").toString(), QString("name = Boats id = 3"));
        // The value of the script is its last expression, read after both assignments: the name is
        // still "Boats", while visible has changed from true to false.
        QCOMPARE(engine->evaluate("layer.name = 'x'; layer.visible = false; layer.name + ' ' + layer.visible").toString(),
                 QString("Boats false"));
        // The plug-in's layer list reaches scripts as an array.
        plugin->layers_ = {layer};
        QCOMPARE(engine->evaluate("travik.layers.length + ' ' + travik.layers[0].name").toString(), QString("1 Boats"));
        // The list was filled by hand, past the messages, so it is emptied by hand as well.
        plugin->layers_.clear();
    }

    void scriptLayerConversion_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<uint>("id");
        QTest::addColumn<bool>("error");
        QTest::newRow("all four") << "({name: 'n', iconUrl: 'i', id: 7, visible: true})" << 7u << false;
        QTest::newRow("no visible") << "({name: 'n', iconUrl: 'i', id: 7})" << 0u << true;
        QTest::newRow("no name") << "({iconUrl: 'i', id: 7, visible: true})" << 0u << true;
    }
    // A missing property gives a default layer with id 0 and one error line, not a half-filled
    // layer. Even the complete object leaves defaultVisible false, since its visible property does
    // not set it.
    void scriptLayerConversion()
    {
        QFETCH(QString, script);
        QFETCH(uint, id);
        QFETCH(bool, error);
        std::unique_ptr<QScriptEngine> engine(Framework::instance->CreateScriptEngine());
        LogCapture log;
        const Orvanite::SceneLayer layer = qscriptvalue_cast<Orvanite::SceneLayer>(engine->evaluate(script));
        QCOMPARE(layer.id, id);
        QVERIFY(!layer.defaultVisible);
        QCOMPARE(log.Count("SceneLayerFromQScriptValue: Object must have 'name', 'iconUrl', 'id', and 'visible' properties."),
                 error ? 1 : 0);
        // An array never becomes a layer list.
        QVERIFY(qscriptvalue_cast<QList<Orvanite::SceneLayer>>(engine->evaluate("[" + script + "]")).isEmpty());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikMessages>(argc, argv);
}

#include "test_messages.moc"
