// The client plug-in module: refused in headless and server processes (the
// real plug-in library in a host of its own), and in a client process its
// services, script objects, deletion order and the update check.
#include "OrvaniteStorageEditors.h"
#include "OrvaniteBackend.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "TestSupport.h"
#include "TravikFileSystem.h"
#include "TravikLobby.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikNetworking.h"
#include "TravikOcclusionManager.h"
#include "TravikOfflineLobby.h"
#include "TravikPlugin.h"

#include <QPointer>
#include "TravikSettings.h"
#include "TravikUpdater.h"

#include "Application.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QGraphicsScene>
#include <QProcess>
#include <QScriptEngine>

namespace
{
    /// Records the checks it is asked for.
    class FakeUpdater : public AutoUpdater
    {
    public:
        // The log is borrowed and must outlive the updater, which writes to it once more on
        // deletion.
        explicit FakeUpdater(QStringList* log) : log_(log) {}
        // Leaves a mark in the same list as the checks, so a test can see that the updater was
        // deleted and that no check came after it.
        ~FakeUpdater() override { *log_ << "deleted"; }
        // Keeps the parameter exactly as it arrives, which makes a quiet check, a check on request
        // and an empty parameter distinguishable.
        void checkForUpdates(QString& parameter) override { *log_ << parameter; }

    private:
        QStringList* log_;
    };

    // The properties through which scripts and other modules reach the services. They must read as
    // null in a process that refuses the plug-in, and again after Uninitialize.
    const QStringList cAccessorProperties = {"taskbar", "menu", "user", "world", "sounds", "avatarEditor", "storage",
                                             "assetLibrary", "notifications", "assetMonitor", "buildEditor",
                                             "layersWidget", "fileSystem", "reporter"};
}

// The first tests start host processes of their own and do not depend on each other. From
// constructedModuleHasNoServices on, one plug-in object in this process goes through its life in
// the order of the slots: constructed, initialized, used by the tests in between, and
// uninitialized. Moving one of those slots breaks the ones after it, since each takes over the
// state that the last has left.
class TestTravikPlugin : public QObject
{
    Q_OBJECT

    TravikPlugin* plugin = nullptr;
    // Filled by the FakeUpdater that the plug-in's updater holds. Tests that count checks clear it
    // first, because the start-up check is already in it.
    QStringList updaterLog;

    /// The services this plug-in builds, by name.
    QList<QPair<QString, QObject*>> BuiltServices() const
    {
        // Reads the members at each call, so the same list shows null pointers before the start,
        // the services while the module runs, and null again once Uninitialize has reset them.
        return {{"TravikNetworking", plugin->networking_},
                {"TravikSettings", plugin->settings_},
                {"OrvaniteBackend", plugin->backend_},
                {"TravikUpdater", plugin->updater_},
                {"OrvaniteUser", plugin->user_},
                {"OrvaniteWorld", plugin->world_},
                {"TravikReporter", plugin->reporter_},
                {"TravikFileSystem", plugin->fileSystem_},
                {"TravikLobby", plugin->lobby_},
                {"TravikOcclusionManager", plugin->occlusionManager_},
                {"TravikOfflineLobby", plugin->offlineLobby_},
                {"OrvaniteStorage", plugin->storage_},
                {"OrvaniteAssetLibrary", plugin->assetLibrary_}};
    }

private slots:
    // In the rows with an option a display platform is present, so the refusal can come only from
    // the option itself; the middle row has no option and fails for want of a display.
    void refusedOutsideClientProcesses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::newRow("--headless") << QStringList{"--headless"} << true;
        QTest::newRow("no display") << QStringList() << false;
        QTest::newRow("--server") << QStringList{"--server", "--port", "0"} << true;
    }

    // The same host run as a client: the real library builds its services
    // and lets go of them again.
    void realLibraryInClientProcess()
    {
        // A data folder of its own keeps the child process away from the settings of whoever runs
        // the tests.
        QTemporaryDir userData;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("DARIZI_USER_DATA_DIR", userData.path());
        QProcess host;
        host.setProcessEnvironment(environment);
        // The library is loaded by another process, since this one has the plug-in's classes built
        // in and would not show how the real library behaves.
        host.start(QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_DIR")) + "/test_client_module_host",
                   QStringList{QString::fromLocal8Bit(qgetenv("TRAVIK_PLUGIN_DIR")) + "/libTravikPlugin.so"});
        QVERIFY(host.waitForFinished(60000));
        const QString out = QString::fromUtf8(host.readAllStandardOutput());
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        // The whole output serves as the failure text.
        QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(out));
        QVERIFY(!out.contains("cannot be ran"));
        // The host prints its state twice with the line "after" between: "user set\nafter\nuser
        // null\n" splits into "user set\n" and "user null\n". The two halves are checked
        // separately, so a service that was never built is not taken for one that was released.
        const QString before = out.section("after\n", 0, 0), after = out.section("after\n", 1);
        for (const char* name : {"user", "world", "fileSystem"})
        {
            QVERIFY2(before.contains(QString(name) + " set\n"), qPrintable(out));
            QVERIFY2(after.contains(QString(name) + " null\n"), qPrintable(out));
        }
        // The taskbar exists only while a world is connected.
        QVERIFY(before.contains("taskbar null\n"));
        for (const char* name : {"menu", "sounds", "notifications", "reporter"})
        {
            QVERIFY2(before.contains(QString(name) + " set\n"), qPrintable(out));
            QVERIFY2(after.contains(QString(name) + " null\n"), qPrintable(out));
        }
        QVERIFY(out.contains("dynamic halvorsoft\n") && out.contains("dynamic travik\n"));
    }
    void refusedOutsideClientProcesses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A desktop session would hand its display on to the child and spoil the row without one,
        // so both variables go before the row decides.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (display)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        else
            environment.remove("QT_QPA_PLATFORM");
        // The variable may be set for the test run itself, so it is not enough to leave it alone:
        // the row without a display needs it gone.
        QTemporaryDir userData;
        environment.insert("DARIZI_USER_DATA_DIR", userData.path());
        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_DIR")) + "/test_client_module_host",
                   QStringList{QString::fromLocal8Bit(qgetenv("TRAVIK_PLUGIN_DIR")) + "/libTravikPlugin.so"} + arguments);
        QVERIFY(host.waitForFinished(60000));
        const QString out = QString::fromUtf8(host.readAllStandardOutput());
        // Being refused is no failure of the process: the host must still end normally and report
        // 0.
        QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains("Error: [Travik]: This plugin cannot be ran in headless or server mode."), qPrintable(out));
        for (const QString& name : cAccessorProperties)
        {
            // Two lines for each name, one before the "after" line and one behind it: the refused
            // plug-in has built nothing at either time.
            QCOMPARE(out.count(name + " null\n"), 2);
            QVERIFY(!out.contains(name + " set"));
        }
        QVERIFY(!out.contains("dynamic travik") && !out.contains("dynamic halvorsoft"));
        QVERIFY(out.contains("after\n"));
    }

    // The start mode from the command line, each in a client process of its
    // own: what the start leaves, and what is left once the first login
    // attempt has ended.
    void startModes_data()
    {
        // The columns start and later hold what the host prints behind those words, and the last
        // two the end of a second line, which is expected to be the same at both times.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("later");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<QString>("checkUpdates");
        // An empty message leaves a space at the end of the line. The comparison adds the line
        // break right after it, so a message that should not be there makes the row fail.
        const QString lobby = "lobby 1 loader 0 message ";
        const QString connecting = "lobby 1 loader 1 message Connecting to server...";
        QTest::newRow("lobby and sign-in") << QStringList() << lobby << lobby << false << "enabled";
        QTest::newRow("launch link") << QStringList{"--login", "https://www.orvanite.com/launch?id=DirectHarbour"}
                                     << lobby << lobby << false << "enabled";
        // A world address that fails: the loader ends with the sign-in.
        QTest::newRow("failing world address")
            << QStringList{"--login", "darizi://127.0.0.1:99999/?username=x"} << connecting
            << "lobby 1 loader 0 message Connecting to server..." << false << "enabled";
        // The next word is an option and not an address, so --login counts as having no value. The
        // file then decides the start, without the lobby and with the frame.
        QTest::newRow("--login without value") << QStringList{"--login", "--file", "/nonexistent.txml"}
                                               << "lobby 0 loader 0 message " << "lobby 0 loader 0 message "
                                               << true << "enabled";
        // With a proper value --login wins over --file: the result is that of the address alone.
        // The port 99999 lies above the highest possible one, 65535, so the attempt fails without
        // a server being involved.
        QTest::newRow("--login with --file")
            << QStringList{"--login", "darizi://127.0.0.1:99999/?username=x", "--file", "/nonexistent.txml"}
            << connecting << "lobby 1 loader 0 message Connecting to server..." << false << "enabled";
        QTest::newRow("--travik-no-update") << QStringList{"--travik-no-update"} << lobby << lobby << false
                                            << "disabled";
    }
    void startModes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, start);
        QFETCH(QString, later);
        QFETCH(bool, frame);
        QFETCH(QString, checkUpdates);
        QTemporaryDir userData;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("DARIZI_USER_DATA_DIR", userData.path());
        environment.remove("DISPLAY");
        QProcess host;
        host.setProcessEnvironment(environment);
        // This host takes just the options of the row; unlike the other one it is given no library
        // to load.
        host.start(QString::fromLocal8Bit(qgetenv("TRAVIK_TEST_DIR")) + "/test_client_startmode_host", arguments);
        QVERIFY(host.waitForFinished(60000));
        const QString out = QString::fromUtf8(host.readAllStandardOutput());
        QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(out));
        // The word in front tells the two moments apart, and the line break behind makes the
        // comparison cover the message to its end.
        QVERIFY2(out.contains("start " + start + "\n"), qPrintable(out));
        QVERIFY2(out.contains("later " + later + "\n"), qPrintable(out));
        // For the plain start this gives " frame 0 check-updates enabled", looked for once behind
        // "start" and once behind "later".
        const QString frameLine = QString(" frame %1 check-updates %2\n").arg(frame ? 1 : 0).arg(checkUpdates);
        QVERIFY2(out.contains("start" + frameLine) && out.contains("later" + frameLine), qPrintable(out));
    }

    void constructedModuleHasNoServices()
    {
        // The factory has to be in place before the modules are initialized, because the plug-in
        // builds its updater then and runs a first check at once. The object returned is deleted
        // together with the plug-in's updater.
        TravikUpdater::SetPlatformUpdaterFactory([this](Framework*) { return new FakeUpdater(&updaterLog); });
        plugin = new TravikPlugin();
        QCOMPARE(plugin->Name(), QString("TravikPlugin"));
        QCOMPARE(TravikPlugin::ORVANITE_RESOURCE_GROUP, std::string("Orvanite"));
        QCOMPARE(plugin->CurrentView(), MainView);
        // Registering must not build anything either, so the services are looked at after it.
        Framework::instance->RegisterModule(plugin);
        for (const auto& service : BuiltServices())
            QVERIFY2(!service.second, qPrintable(service.first));
        QVERIFY(!plugin->GetDariziClient());  // the host client exists only once the host initializes
    }

    void clientProcessBuildsItsServices()
    {
        LogCapture log;
        Framework::instance->InitializeModules();
        QVERIFY(!log.Contains("cannot be ran"));
        for (const auto& service : BuiltServices())
            QVERIFY2(service.second, qPrintable(service.first));
        QVERIFY(plugin->User() && plugin->World() && plugin->FileSystem() && plugin->Networking());
        // The property must give the very object that the accessor returns, under its own pointer
        // type; a property of another type would read as null here.
        QCOMPARE(plugin->property("user").value<OrvaniteUser*>(), plugin->User());
        QCOMPARE(plugin->property("world").value<OrvaniteWorld*>(), plugin->World());
        QCOMPARE(plugin->property("fileSystem").value<TravikFileSystem*>(), plugin->FileSystem());
        // The storage reaches scripts as an object.
        QCOMPARE(plugin->property("storage").value<OrvaniteStorage*>(), plugin->Storage());
        // The same variant must also convert to a plain QObject pointer, which shows that its type
        // is known to Qt as an object.
        QCOMPARE(plugin->property("storage").value<QObject*>(), static_cast<QObject*>(plugin->Storage()));
        // The shell's services; the taskbar only while a world is connected.
        QVERIFY(plugin->Menu() && plugin->Sounds() && plugin->Notifications());
        QVERIFY(!plugin->Taskbar());
        QVERIFY(plugin->GetDariziClient());
        QVERIFY(!plugin->IsConnectedToServer());

        // The layer list through the slot and through the property.
        QList<Orvanite::SceneLayer> viaSlot;
        // Called by name, as a script or a foreign module would do it. The return type is matched
        // by its text, so the spelling in the slot's declaration is part of the interface.
        QVERIFY(QMetaObject::invokeMethod(plugin, "Layers", Q_RETURN_ARG(QList<Orvanite::SceneLayer>, viaSlot)));
        const QVariant viaProperty = plugin->property("layers");
        QVERIFY(viaProperty.isValid());
        QCOMPARE(viaProperty.value<QList<Orvanite::SceneLayer>>().size(), viaSlot.size());
        // No world has been connected in this process, so no layer has been announced.
        QVERIFY(viaSlot.isEmpty());
        // Signals others connect to by their text signatures.
        for (const char* signal : {"VisibilityChanged(bool)", "ConnectionStateChanged(bool)",
                                   "ChangePermissionDenied(entity_id_t,Orvanite::DenyReason)",
                                   "SceneResized(QRectF)"})
            QVERIFY2(plugin->metaObject()->indexOfSignal(signal) >= 0, signal);

        // The start-up check is a quiet one.
        QCOMPARE(updaterLog, QStringList{"/silent"});
        // The texture viewer among the storage's visual editors.
        const OrvaniteStorageEditor* viewer = OrvaniteStorageEditors::VisualEditorFor("DDS", "DDS");
        QVERIFY(viewer && viewer->editorName() == "Texture Viewer");
    }

    // Two names lead to the same plug-in object, so the expressions below use either. They read
    // the state before any login: connection id 0, level Basic and a world without a name.
    void scriptObjects()
    {
        const QMap<QString, QObject*> objects = Framework::instance->DynamicObjects();
        QCOMPARE(objects.value("halvorsoft"), static_cast<QObject*>(plugin));
        QCOMPARE(objects.value("travik"), static_cast<QObject*>(plugin));
        std::unique_ptr<QScriptEngine> engine(Framework::instance->CreateScriptEngine());
        // Conversions are registered for one engine at a time, so an engine made here needs its
        // own registration of the user list.
        qScriptRegisterSequenceMetaType<OrvaniteUserList>(engine.get());
        QCOMPARE(engine->evaluate("travik.user.PermissionLevelString()").toString(), QString("Basic"));
        QCOMPARE(engine->evaluate("halvorsoft.User().connectionId").toInt32(), 0);
        // The hash is kept from scripts: it reads as undefined, not as an empty string.
        QCOMPARE(engine->evaluate("typeof travik.user.hash").toString(), QString("undefined"));
        QCOMPARE(engine->evaluate("travik.world.toString()").toString(),
                 QString("OrvaniteWorld(id = , name = , public = false, 0 users)"));
        QCOMPARE(engine->evaluate("travik.IsConnectedToServer()").toBool(), false);
        QVERIFY(engine->evaluate("travik.fileSystem.IsFileDialogVisible()").isBool());

        // The asset library as an object, its sources as objects of "name"
        // and "url"; a source object without "url" is refused.
        QCOMPARE(plugin->property("assetLibrary").value<OrvaniteAssetLibrary*>(), plugin->AssetLibrary());
        QCOMPARE(engine->evaluate("typeof travik.assetLibrary").toString(), QString("object"));
        QCOMPARE(engine->evaluate("travik.assetLibrary.HasAssets()").toBool(), false);
        QCOMPARE(engine->evaluate("travik.assetLibrary.Sources()[0].name").toString(),
                 QString("OrvaniteAssetLibrary"));
        QVERIFY(engine->evaluate("travik.assetLibrary.Sources()[0].url")
                    .toString()
                    .endsWith("/asset-library/orvanite-library.json"));
        QCOMPARE(engine->evaluate("travik.assetLibrary.SourceByName('OrvaniteAssetLibrary').name").toString(),
                 QString("OrvaniteAssetLibrary"));
        QCOMPARE(engine->evaluate("travik.assetLibrary.Assets(2).length").toInt32(), 0);
        QCOMPARE(engine->evaluate("typeof travik.assetLibrary.CreateAssetWidget()").toString(), QString("object"));
        {
            LogCapture log;
            // A refused source shows in three ways: the call returns false, one line is logged,
            // and the list keeps its single entry.
            QCOMPARE(engine->evaluate("travik.assetLibrary.AddSource({name: 'no url'})").toBool(), false);
            QCOMPARE(log.Count("fromOrvaniteLibrarySource: Object must have 'name' and 'url' properties."), 1);
            QCOMPARE(plugin->AssetLibrary()->Sources().size(), 1);
        }
    }

    void scriptsCannotDeleteTheClientsObjects()
    {
        // travik.world.deleteLater() used to delete the world under the plug-in.
        QPointer<QObject> world(plugin->World()), user(plugin->User()), files(plugin->FileSystem());
        // Each expression is tried through a property or an accessor call, since both hand the
        // object to the engine and both have to hide the method.
        std::unique_ptr<QScriptEngine> engine(Framework::instance->CreateScriptEngine());
        for (const QString& expr : {QString("travik"), QString("halvorsoft"), QString("travik.world"),
                                    QString("travik.World()"), QString("travik.user"), QString("travik.fileSystem")})
        {
            QCOMPARE(engine->evaluate("typeof " + expr).toString(), QString("object"));
            QVERIFY2(engine->evaluate("typeof " + expr + ".deleteLater").toString() == "undefined", qPrintable(expr));
            engine->evaluate(expr + ".deleteLater()");
            // Calling something undefined throws in the script, and that exception is the proof
            // that no deletion was asked for.
            QVERIFY2(engine->hasUncaughtException(), qPrintable(expr));
            // An exception left behind would make the check of the next expression pass by itself.
            engine->clearExceptions();
        }
        // A deletion asked for with deleteLater waits for the event loop. Carrying out the waiting
        // ones now makes a wrong one show in the pointers below, which turn null when their object
        // goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(world && user && files);
        QCOMPARE(plugin->World(), world.data());
    }

    // Walks through the title's cases: a name is put behind the application's identifier, an empty
    // name leaves the title as it was, a custom title replaces it entirely, and Clear goes back to
    // the bare identifier.
    void windowTitleFollowsTheWorld()
    {
        QVERIFY(Framework::instance->Ui() && Framework::instance->Ui()->MainWindow());
        QWidget* window = Framework::instance->Ui()->MainWindow();
        QCOMPARE(window->windowTitle(), Application::FullIdentifier());
        Orvanite::Server server;
        server.name = "Harbour";
        plugin->World()->SetServer(server);
        QCOMPARE(window->windowTitle(), Application::FullIdentifier() + " - Harbour");
        server.name.clear();
        plugin->World()->SetServer(server);
        QCOMPARE(window->windowTitle(), Application::FullIdentifier() + " - Harbour");
        plugin->World()->SetWindowTitle("Custom");
        QCOMPARE(window->windowTitle(), QString("Custom"));
        plugin->World()->Clear();
        QCOMPARE(window->windowTitle(), Application::FullIdentifier());
    }

    void sceneResizedAfterABurst()
    {
        QGraphicsScene* scene = Framework::instance->Ui()->GraphicsScene();
        QVERIFY(scene);
        // A long delay for the test, so that a busy machine cannot let the
        // timer run out between two changes of the burst.
        const int delay = plugin->resizeTimer_.interval();
        plugin->resizeTimer_.setInterval(1000);
        QSignalSpy resized(plugin, SIGNAL(SceneResized(const QRectF&)));
        QElapsedTimer sinceLast;
        for (int i = 1; i <= 5; ++i)
        {
            // Each round sets another size, because an unchanged rectangle would not count as a
            // change. The last one is 800 + 5 by 600 + 5, and that is the size the signal must
            // carry.
            scene->setSceneRect(0, 0, 800 + i, 600 + i);
            sinceLast.start();
            // Gives a timer that has run out the chance to fire, so the count of 0 below means
            // that the burst was really held back.
            QCoreApplication::processEvents();
        }
        QCOMPARE(resized.count(), 0);
        QVERIFY(resized.wait(10000));
        // Each change starts the wait again: the signal comes a whole delay
        // after the last one (coarse timers may fire 5% early).
        QVERIFY(sinceLast.elapsed() >= 900);
        QTest::qWait(150);
        QCOMPARE(resized.count(), 1);
        QCOMPARE(resized.at(0).at(0).toRectF(), QRectF(0, 0, 805, 605));
        plugin->resizeTimer_.setInterval(delay);
    }

    // A script's file dialog: the question in the notification bar, then the
    // dialog, the choice and reading the chosen file.
    void scriptFileDialog()
    {
        // The signaler returned stands for one request: it tells whether the user agreed, reports
        // the choice and reads the chosen file. The dialog stays hidden until the question has
        // been answered with Allow.
        TravikFileSystem* fs = plugin->FileSystem();
        QTemporaryDir dir;
        {
            QFile f(dir.path() + "/chosen.txt");
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file is closed at the end of this block, so its text is on disk before the
            // dialog and the signaler get to it.
            f.write("from the user's file");
        }
        // Searches from the newest notification back, so that with an older question still in the
        // bar the button of the latest one is found. Null means it has not appeared yet, which the
        // callers wait out.
        auto button = [this](const QString& text) -> QPushButton* {
            const QList<TravikNotificationWidget*> queue = plugin->Notifications()->Notifications();
            for (int i = queue.size() - 1; i >= 0; --i)
                // The bar is an in-scene panel: its buttons lie in its widget.
                for (QPushButton* b : queue[i]->widget()->findChildren<QPushButton*>())
                    if (b->text() == text)
                        return b;
            return nullptr;
        };
        // Dialogs exist before they are shown, and one that was denied stays hidden, so being
        // visible is what counts.
        auto visibleDialog = []() -> QFileDialog* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (QFileDialog* d = qobject_cast<QFileDialog*>(w))
                    if (d->isVisible())
                        return d;
            return nullptr;
        };

        TravikFileDialogSignaler* signaler = fs->SelectFile("Test script", "Text (*.txt)", "Open", dir.path());
        QVERIFY(signaler);
        QVERIFY(!fs->IsFileDialogVisible());
        QTRY_VERIFY(button("Allow"));
        // The spy is set up before the click, so a choice cannot be reported without being
        // counted.
        QSignalSpy selected(signaler, SIGNAL(Selected(const QString&, TravikFileDialogSignaler*)));
        button("Allow")->click();
        QVERIFY(signaler->IsAuthorized());
        QVERIFY(fs->IsFileDialogVisible());
        // No second question while a dialog is open.
        QVERIFY(!fs->SelectFileName("Other", "", "Save", dir.path()));

        QFileDialog* dialog = visibleDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        dialog->selectFile(dir.path() + "/chosen.txt");
        // accept is protected in QFileDialog, but as a slot it can be called by its name; this
        // stands for the user pressing Open.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(selected.count(), 1);
        QCOMPARE(signaler->ReadSelectedFile(), QByteArray("from the user's file"));
        QTRY_VERIFY(!fs->IsFileDialogVisible());

        // The next request starts in the folder of the last choice; a denied
        // one keeps its dialog hidden and reads nothing.
        TravikFileDialogSignaler* second = fs->SelectFile("Test script", "", "Open again", QString());
        QVERIFY(second);
        QTRY_VERIFY(button("Deny"));
        button("Deny")->click();
        QVERIFY(!fs->IsFileDialogVisible());
        QVERIFY(!second->IsAuthorized());
        LogCapture log;
        // Without the user's consent reading gives an empty array and leaves a line in the log, so
        // the caller can find out why.
        QCOMPARE(second->ReadSelectedFile(), QByteArray());
        QVERIFY(log.Contains("user authorization was not given"));
    }

    void updateChecks()
    {
        updaterLog.clear();
        plugin->updater_->CheckUpdates();
        plugin->updater_->CheckUpdates("");
        // No argument means a check on request, "/checknow", while an empty string is passed on as
        // it is and not replaced by that default.
        QCOMPARE(updaterLog, (QStringList{"/checknow", ""}));
    }

    void helpMenuOffersSupportRequest()
    {
        QMenu* help = Framework::instance->Ui()->MainWindow()->MenuNamed("Help");
        QVERIFY(help);
        QStringList entries;
        for (QAction* a : help->actions())
            entries << a->text();
        // Exactly one entry: the count would also show one that was added twice.
        QCOMPARE(entries.count("Send Support Request..."), 1);
    }

    void uninitializeDeletesInOrder()
    {
        QStringList order;
        for (const auto& service : BuiltServices())
        {
            const QString name = service.first;
            // QObject emits destroyed from its destructor, so the names gather in the order of
            // deletion. The name is copied into the handler because the list it comes from is gone
            // by then; order is taken by reference and lives until the end of this test.
            connect(service.second, &QObject::destroyed, [&order, name]() { order << name; });
        }
        plugin->Uninitialize();
        // The whole order is fixed here, so moving one deletion in Uninitialize makes this fail.
        // The networking goes first and the occlusion manager last.
        QCOMPARE(order, (QStringList{"TravikNetworking", "OrvaniteStorage", "TravikLobby", "TravikOfflineLobby", "OrvaniteBackend",
                                     "TravikUpdater", "OrvaniteUser", "OrvaniteWorld", "TravikSettings",
                                     "TravikReporter", "OrvaniteAssetLibrary", "TravikFileSystem",
                                     "TravikOcclusionManager"}));
        // This compares the last entry of the list: the platform updater went with the updater
        // that held it, and no check was made after that.
        QVERIFY(updaterLog.endsWith("deleted"));
        QVERIFY(OrvaniteStorageEditors::Editors().isEmpty());
        for (const auto& service : BuiltServices())
            QVERIFY2(!service.second, qPrintable(service.first));
        // The properties have different pointer types, so the variant's storage is read as a bare
        // pointer instead of naming each type.
        for (const QString& name : cAccessorProperties)
            QVERIFY2(*static_cast<void* const*>(plugin->property(qPrintable(name)).constData()) == nullptr,
                     qPrintable(name));
        // A second Uninitialize finds nothing to delete.
        plugin->Uninitialize();
    }

    void noUpdateOption()
    {
        // Last: the option stays on the command line for the rest of the run.
        Framework::instance->AddCommandLineDefaults(QStringList{"--travik-no-update"});
        updaterLog.clear();
        TravikUpdater updater(plugin->GetFramework());
        // The fake factory is still set, so the missing updater comes from the option and not from
        // the lack of a factory.
        QVERIFY(!updater.PlatformUpdater());
        updater.CheckUpdates("/checknow");
        // Both forms of the call must do nothing, quietly, when there is no platform updater.
        updater.CheckUpdates();
        QVERIFY(updaterLog.isEmpty());
        // The factory holds a pointer to this test object, so it is taken out before the object
        // goes.
        TravikUpdater::SetPlatformUpdaterFactory(TravikUpdater::PlatformUpdaterFactory());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikPlugin>(argc, argv);
}

#include "test_module.moc"
