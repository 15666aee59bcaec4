// World scripts in one process: scripts from a loopback HTTP storage, restarts,
// unloading, core access, failures, exceptions, endless loops, and objects
// that scripts must not delete.
#include "AssetAPI.h"
#include "ConsoleAPI.h"
#include "AssetTestSupport.h"
#include "EC_DynamicComponent.h"
#include "EC_Name.h"
#include "EC_Script.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "JavascriptModule.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "ScriptWrapping.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QScriptEngine>
#include <QScriptValueIterator>
#include <QtTest>

#include <functional>
#include <malloc.h>

namespace
{
    // Captures log lines through a sink that holds this object's address, so it must stay where it
    // was built and live as long as logging should be recorded. Lines logged before construction
    // are missing, which is why the tests create it before the entity they watch.
    struct LogLines
    {
        QStringList lines;
        LogLines() { SetLogSink([this](int, const QString& l) { lines << l; }); }
        // Installs an empty sink, not the one that was set before, so two overlapping instances
        // would not nest: destroying one ends capture for the other as well.
        ~LogLines() { SetLogSink(LogSink()); }
        QStringList With(const QString& part) const { return lines.filter(part); }
    };
}

/// An object a plug-in would register, with a child object reached through
/// a property (as travik.world is).
class ExposedChild : public QObject
{
    Q_OBJECT
};

// Offers scripts different routes to an object: a property, a slot with the exact type, a slot
// that returns a plain QObject*, and a named Qt child. child_ is a member without a Qt parent, so
// findChild reaches kid but not child_, and deleting child_ through a script would destroy part of
// this object.
class ExposedObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ExposedChild* child READ Child)
public:
    // The initializer of kid runs before this body, so the pointer is already valid here. The name
    // is what findChild('kid') and the pattern /^k/ match in scriptsCannotDeleteHostObjects.
    ExposedObject() { kid->setObjectName("kid"); }
    QObject* kid = new QObject(this);   // a Qt child, found by name
    ExposedChild* Child() { return &child_; }
public slots:
    ExposedChild* ChildBySlot() { return &child_; }
    QObject* AnyObject() { return &child_; }
private:
    ExposedChild child_;
};

// One framework, HTTP server, module and scene are shared by the test functions, so whatever a
// test changes in them carries over unless cleanup() or the test itself puts it back. module is a
// plain pointer to an object obtained from the framework and is not deleted here.
class tst_JavascriptModule : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestFramework> host;
    // Members are destroyed in reverse order, so the scene pointer is released first, then this
    // server, and the framework last.
    std::unique_ptr<TestHttpServer> http;
    JavascriptModule* module = nullptr;
    ScenePtr scene;

    /// Runs frames until the condition holds (or the time is up).
    bool FramesUntil(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before the clock, so one that already holds runs no frame and
        // succeeds whatever the limit. The time is looked at between frames only: a script that
        // blocks inside a frame can make the wait last longer than ms.
        while (!done())
        {
            if (t.elapsed() > ms)
                return false;
            host->fw->ProcessOneFrame();
            // qWait processes events between frames, so transfers and timers that depend on the
            // event loop can progress while the test waits.
            QTest::qWait(2);
        }
        return true;
    }

    // Replaces whatever the path answered before. This alone does not touch an asset that is
    // already loaded; httpScriptRunsAndRestarts has to request the asset again before the new body
    // runs.
    void Serve(const QByteArray& path, const QByteArray& body)
    {
        TestHttpServer::Response r;
        r.body = body;
        http->routes[path] = r;
    }

    /// A new entity with EC_Name and an EC_Script running the given references.
    EntityPtr ScriptedEntity(const QString& name, const QStringList& refs, int runMode = 0, const QString& componentName = "")
    {
        EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
        e->SetName(name);
        auto script = boost::dynamic_pointer_cast<EC_Script>(e->CreateComponent("EC_Script", componentName));
        // The mode and the reference list are set before runOnLoad is switched on, so the
        // component is completely configured at the moment it is asked to run. Switching it on
        // first could start it with the wrong mode or list.
        script->runMode.Set(runMode);
        script->scriptRef.Set(AssetReferenceList("Script", refs));
        script->runOnLoad.Set(true);
        return e;
    }

    // The scripts report through this attribute, so waiting for its text proves that a script body
    // really ran, which a count of running engines would not show.
    static QString Description(const EntityPtr& e) { return e->Description(); }

private slots:
    // Runs once before the tests and their data functions, which is why unload_data can already
    // call http->Url(). A failed check here leaves the shared members unusable, and QtTest then
    // skips the test functions.
    void initTestCase()
    {
        host.reset(new TestFramework);
        http.reset(new TestHttpServer);
        module = host->fw->GetModule<JavascriptModule>();
        QVERIFY(module);
        host->fw->InitializeModules();
        // The scene is created through the scene service, whose scenes the module follows by
        // itself, so no AttachScene call is needed.
        scene = host->fw->Scene()->CreateScene("ScriptTest", false, true);
        QVERIFY(scene);
        // Keeps the endless loop rows short. The messages expected in failuresAreContained contain
        // this number, so the two must change together; memoryHogsStop also returns to 300 when it
        // is done.
        module->SetScriptTimeBudget(300);
        // The script body writes the entity's description (an EC_Name attribute).
        Serve("/a.js", "me.GetComponentRaw('EC_Name').description = 'a ran';");
        Serve("/b.js", "me.GetComponentRaw('EC_Name').description = 'b ran';");
    }

    // QtTest calls this after each test function and each data row. Removing the entities ends
    // their scripts, so the next test can compare NumRunningScripts() with exact numbers, and core
    // access goes back to off for engines made later.
    void cleanup()
    {
        scene->RemoveAllEntities();
        module->SetDefaultEngineCoreApiAccessEnabled(false);
    }

    void httpScriptRunsAndRestarts()
    {
        // The spies must exist before the entity does, or the first start could be missed and the
        // totals below would be one short.
        QSignalSpy started(module, &JavascriptModule::ScriptStarted);
        QSignalSpy stopped(module, &JavascriptModule::ScriptStopped);
        EntityPtr e = ScriptedEntity("Door", QStringList() << http->Url("/a.js"));
        QVERIFY(FramesUntil([&] { return Description(e) == "a ran"; }));
        QCOMPARE(started.count(), 1);
        QCOMPARE(module->NumRunningScripts(), 1);

        // A changed scriptRef restarts the engine with the new script.
        auto script = e->GetComponent<EC_Script>();
        QScriptEngine* first = module->EngineOf(script.get());
        QVERIFY(first);
        script->scriptRef.Set(AssetReferenceList("Script", QStringList() << http->Url("/b.js")));
        QVERIFY(FramesUntil([&] { return Description(e) == "b ran"; }));
        // A restart counts as one stop and one start: after the change of reference there is 1
        // stop, and the starts go from 1 to 2. The reload below adds a third start.
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(started.count(), 2);

        // A reloaded script asset restarts it too.
        Serve("/b.js", "me.GetComponentRaw('EC_Name').description = 'b reloaded';");
        // The last argument asks for a fresh fetch although the asset is already loaded. Without
        // it the new body served above would not reach the running component.
        host->fw->Asset()->RequestAsset(http->Url("/b.js"), "Script", true);
        QVERIFY(FramesUntil([&] { return Description(e) == "b reloaded"; }));
        QCOMPARE(started.count(), 3);

        // runOnLoad off stops it; removing the component of a running one stops it.
        script->runOnLoad.Set(false);
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 0; }));
        script->runOnLoad.Set(true);
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 1; }));
        e->RemoveComponent(script);
        // Compared without running a frame in between, so removing a component has to stop its
        // engine before RemoveComponent returns. The runOnLoad change above is given frames to
        // take effect.
        QCOMPARE(module->NumRunningScripts(), 0);
        // Puts back the body that initTestCase set up, for requests made by later tests.
        Serve("/b.js", "me.GetComponentRaw('EC_Name').description = 'b ran';");
    }

    void relativeReferenceThroughAnHttpStorage()
    {
        // A scene's relative reference goes to the default storage: here an
        // HTTP storage on the loopback server.
        Serve("/store/scripts/c.js", "me.GetComponentRaw('EC_Name').description = 'c from the storage';");
        // With this base, the reference "scripts/c.js" becomes the path /store/scripts/c.js,
        // exactly the route served above. The storage is removed at the end so that it does not
        // stay the default for later tests.
        QVERIFY(host->fw->Asset()->DeserializeAssetStorageFromString("src=" + http->Url("/store/") + ";name=web;default=true"));
        EntityPtr e = ScriptedEntity("Stored", QStringList() << "scripts/c.js");
        QVERIFY(FramesUntil([&] { return Description(e) == "c from the storage"; }));
        host->fw->Asset()->RemoveAssetStorage("web");
    }

    // The rows cover the forms of name that select a script: empty, the component's name, the full
    // reference, the file name, and the file name without its suffix. The last row names a script
    // that does run, but in the other component.
    void unload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stops");
        QTest::newRow("all (empty)") << "" << true;
        QTest::newRow("component name") << "door" << true;
        QTest::newRow("full reference") << http->Url("/a.js") << true;
        QTest::newRow("file name") << "a.js" << true;
        QTest::newRow("file name without suffix") << "a" << true;
        QTest::newRow("another script") << "b.js" << false;
    }

    void unload()
    {
        QFETCH(QString, name);
        QFETCH(bool, stops);
        EntityPtr e = ScriptedEntity("Door", QStringList() << http->Url("/a.js"), 0, "door");
        EntityPtr other = ScriptedEntity("Other", QStringList() << http->Url("/b.js"));
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 2; }));
        e->GetComponent<EC_Script>()->Unload(name);
        // Unload of one component never stops another component's scripts.
        QCOMPARE(module->NumRunningScripts(), stops ? 1 : 2);
        QCOMPARE(!module->EngineOf(e->GetComponent<EC_Script>().get()), stops);
        // A stopped script stays stopped over frames.
        for (int i = 0; i < 5; ++i)
            host->fw->ProcessOneFrame();
        QCOMPARE(module->NumRunningScripts(), stops ? 1 : 2);
    }

    void failingAssetWarnsOnceOthersRun()
    {
        LogLines log;
        // The missing script comes first in the list, so "a ran" shows that a failed fetch does
        // not keep the later references from running.
        EntityPtr e = ScriptedEntity("Mixed", QStringList() << http->Url("/missing.js") << http->Url("/a.js"));
        QVERIFY(FramesUntil([&] { return Description(e) == "a ran"; }));
        const QStringList warnings = log.With("Warning: ");
        QCOMPARE(warnings.size(), 1);   // the script module's, not also the asset service's
        QVERIFY2(warnings.first().startsWith("Warning: JavascriptModule: script \"" + http->Url("/missing.js") + "\" of entity "),
                 qPrintable(warnings.first()));
        QVERIFY(warnings.first().contains("\"Mixed\""));
    }

    void coreAccessBeforeAndAfterTheSwitch()
    {
        Serve("/probe.js", "var seen = [typeof me, typeof scene, typeof framework, typeof http].join(',');");
        QVERIFY(!module->DefaultEngineCoreApiAccessEnabled());   // not a world server
        EntityPtr before = ScriptedEntity("Before", QStringList() << http->Url("/probe.js"));
        // The first engine must exist before the switch is turned on. Access is decided when an
        // engine is created, so without this wait the "Before" engine might be made with core
        // access too.
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 1; }));
        module->SetDefaultEngineCoreApiAccessEnabled(true);
        EntityPtr after = ScriptedEntity("After", QStringList() << http->Url("/probe.js"));
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 2; }));

        QScriptEngine* without = module->EngineOf(before->GetComponent<EC_Script>().get());
        QScriptEngine* with = module->EngineOf(after->GetComponent<EC_Script>().get());
        // The two results differ in the third entry alone: framework is an object with core access
        // and undefined without it. The name http stays undefined in both.
        QCOMPARE(without->globalObject().property("seen").toString(), QString("object,object,undefined,undefined"));
        QCOMPARE(with->globalObject().property("seen").toString(), QString("object,object,object,undefined"));
        // The services hang from the framework object.
        QCOMPARE(with->evaluate("typeof framework.frame.Updated.connect").toString(), QString("function"));
        QCOMPARE(with->evaluate("typeof framework.asset").toString(), QString("object"));
        // The engine made before the switch still has no core access.
        QCOMPARE(without->evaluate("typeof framework").toString(), QString("undefined"));
        QCOMPARE(without->evaluate("scene.GetEntityByNameRaw('After').id").toInt32(), int(after->Id()));
    }

    // A world script comes from a peer: even with core access it reaches
    // neither the console's commands nor the host's modules, so the scene
    // commands' file names stay the console user's own.
    void worldScriptsCannotRunSceneCommands()
    {
        // Makes sure the command exists in the first place; otherwise failing to reach it from a
        // script would prove nothing.
        QVERIFY(host->fw->Console()->HasCommand("saveScene"));
        QTemporaryDir dir;
        const QString target = dir.filePath("written.txml");
        // The script collects the names of the child objects it can find, records the type of six
        // possible routes, and then tries the command. The try block matters: an uncaught
        // exception would stop the engine, and the test could no longer read found and routes from
        // it.
        Serve("/commands.js",
              "var found = [];\n"
              "function names(list) { for (var i = 0; i < list.length; ++i) found.push(list[i].objectName); }\n"
              "names(framework.findChildren()); names(framework.console.findChildren());\n"
              "var routes = [typeof framework.console.ExecuteCommand, typeof framework.console.Command,\n"
              "              typeof framework.console.RegisterCommand, typeof framework.SaveScene,\n"
              "              typeof framework.ModuleByName, typeof framework.GetModule].join(',');\n"
              "try { framework.console.ExecuteCommand('saveScene(" + target.toUtf8() + ")'); } catch (e) {}\n");
        module->SetDefaultEngineCoreApiAccessEnabled(true);
        EntityPtr e = ScriptedEntity("Commands", QStringList() << http->Url("/commands.js"));
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 1; }));
        QScriptEngine* engine = module->EngineOf(e->GetComponent<EC_Script>().get());
        QCOMPARE(engine->globalObject().property("routes").toString(),
                 QString("undefined,undefined,undefined,undefined,undefined,undefined"));
        const QString found = engine->globalObject().property("found").toString();
        for (const char* name : {"saveScene", "loadScene", "importScene", "importMesh", "DariziLogicModule"})
            QVERIFY2(!found.contains(name, Qt::CaseInsensitive), qPrintable(found));
        QVERIFY(!QFile::exists(target));
    }

    void untrustedScriptsReachOnlyTheirObjects()
    {
        Serve("/globals.js", "// declares nothing");
        EntityPtr e = ScriptedEntity("Sandbox", QStringList() << http->Url("/globals.js"));
        QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 1; }));
        QScriptEngine* engine = module->EngineOf(e->GetComponent<EC_Script>().get());
        // Everything beyond the language's own globals.
        QScriptEngine plain;
        QStringList extra;
        QScriptValueIterator it(engine->globalObject());
        while (it.hasNext())
        {
            it.next();
            if (!plain.globalObject().property(it.name()).isValid())
                extra << it.name();
        }
        extra.sort();
        // (print is the language engine's own name; the module's replaces it.)
        QStringList expected = QStringList() << "me" << "scene" << host->fw->DynamicObjects().keys();
        expected.sort();
        QCOMPARE(extra, expected);
        // The scene's and entity's host side stays out of reach.
        QCOMPARE(engine->evaluate("typeof scene.GetFramework").toString(), QString("undefined"));
        QCOMPARE(engine->evaluate("typeof me.ParentScene").toString(), QString("undefined"));
    }

    void runModesInALocalScene_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("runs");
        QTest::newRow("0 server and clients") << 0 << true;
        QTest::newRow("1 clients only") << 1 << true;
        QTest::newRow("2 server only") << 2 << false;
        QTest::newRow("unknown mode") << 7 << false;
    }

    void runModesInALocalScene()
    {
        // A scene of the process's own in a process that is no world server:
        // its scripts run as a client's.
        QFETCH(int, mode);
        QFETCH(bool, runs);
        Serve("/fence.js", "me.GetComponentRaw('EC_Name').description = 'fence ran';");
        // A mode that must not run gives no event to wait for. The fence script, which runs in
        // mode 0, shows that fetching and starting worked in the meantime.
        EntityPtr fence = ScriptedEntity("Fence", QStringList() << http->Url("/fence.js"));
        EntityPtr e = ScriptedEntity("Local", QStringList() << http->Url("/a.js"), mode);
        QVERIFY(FramesUntil([&] { return Description(fence) == "fence ran"; }));
        // When runs is false this condition holds immediately and no frame is run; the comparison
        // below then checks that the description was not written.
        QVERIFY(FramesUntil([&] { return !runs || Description(e) == "a ran"; }));
        QCOMPARE(Description(e) == "a ran", runs);
        QCOMPARE(module->NumRunningScripts(), runs ? 2 : 1);
    }

    void failuresAreContained_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("viaHandler");
        QTest::newRow("exception at the top level") << QByteArray("var x = 1;\nthrow new Error('boom');") << "line 2: Error: boom" << false;
        QTest::newRow("exception in a handler")
            << QByteArray("scene.EntityCreated.connect(function () {\n\n  null.f();\n});") << "line 3: TypeError" << true;
        QTest::newRow("endless loop at the top level") << QByteArray("var i = 0;\nwhile (true) { i++; }") << "did not return within 300 ms (at line 2): stopped." << false;
        QTest::newRow("empty endless loop in a handler")
            << QByteArray("scene.EntityCreated.connect(function () {\n  for (;;) {}\n});") << "did not return within 300 ms (at line 2): stopped." << true;
    }

    void failuresAreContained()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        QFETCH(bool, viaHandler);
        // The hash gives each body its own URL, so a row cannot pick up the script asset that an
        // earlier row loaded.
        const QByteArray path = "/fail-" + QByteArray::number(qHash(body)) + ".js";
        Serve(path, body);
        LogLines log;
        EntityPtr healthy = ScriptedEntity("Healthy", QStringList() << http->Url("/a.js"));
        EntityPtr bad = ScriptedEntity("Bad", QStringList() << http->Url(QString::fromLatin1(path)));
        auto badScript = bad->GetComponent<EC_Script>();
        if (viaHandler)
        {
            // Both scripts must be running before the entity is created, or the handler might not
            // be connected yet and the signal would pass without the failure this row needs.
            QVERIFY(FramesUntil([&] { return module->NumRunningScripts() == 2; }));
            scene->CreateEntity(0, QStringList() << "EC_Name");   // fires the handler
        }
        QVERIFY(FramesUntil([&] { return Description(healthy) == "a ran" && !log.With("Error: ").isEmpty(); }));
        QVERIFY(!module->EngineOf(badScript.get()));
        const QStringList errors = log.With("Error: JavascriptModule: script \"" + http->Url(QString::fromLatin1(path)) + "\" of entity ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(logged), qPrintable(errors.first()));
        QVERIFY(errors.first().contains("\"Bad\""));
        // The frame loop goes on, the other script keeps running, nothing more is logged.
        const quint64 frame = host->fw->Frame()->FrameNumber();
        for (int i = 0; i < 5; ++i)
            host->fw->ProcessOneFrame();
        // Emits EntityCreated once more. If the stopped engine's handler were still connected it
        // would fail again, and the count of errors below would be 2.
        scene->CreateEntity(0, QStringList() << "EC_Name");
        QVERIFY(host->fw->Frame()->FrameNumber() >= frame + 5);
        QCOMPARE(module->NumRunningScripts(), 1);
        QCOMPARE(log.With("Error: ").size(), 1);
    }

    // Handlers that each return in time but hold the frame: three frames
    // over the frame budget among the last ten stop the engine.
    void frameHogsStop_data()
    {
        QTest::addColumn<int>("slowCalls");   // calls over the budget (-1: every one)
        QTest::addColumn<bool>("stopped");
        QTest::newRow("every frame over the budget") << -1 << true;
        QTest::newRow("two frames over it") << 2 << false;
        QTest::newRow("three frames over it") << 3 << true;
    }
    void frameHogsStop()
    {
        QFETCH(int, slowCalls);
        QFETCH(bool, stopped);
        module->SetFrameTimeBudget(20);
        module->SetDefaultEngineCoreApiAccessEnabled(true);
        // Adding 1 turns -1, 2 and 3 into /hog0.js, /hog3.js and /hog4.js, so each row has its own
        // URL without a minus sign.
        const QByteArray path = "/hog" + QByteArray::number(slowCalls + 1) + ".js";
        // Each slow call spins for 40 ms: twice the 20 ms frame budget, yet far below the 300 ms
        // allowed for one script run, so the frame budget is what stops it. With 2, the calls at n
        // = 0 and n = 1 are slow and later ones return at once; with -1 the first test never holds
        // and all calls are slow.
        Serve(path, QString("var n = 0;\n"
                            "framework.frame.Updated.connect(function () {\n"
                            "  if (%1 >= 0 && n >= %1) return;\n"
                            "  ++n;\n"
                            "  var t = Date.now();\n"
                            "  while (Date.now() - t < 40) {}\n"
                            "  me.GetComponentRaw('EC_Name').description = 'slow ' + n;\n"
                            "});")
                        .arg(slowCalls)
                        .toUtf8());
        LogLines log;
        EntityPtr hog = ScriptedEntity("Hog", QStringList() << http->Url(QString::fromLatin1(path)));
        auto script = hog->GetComponent<EC_Script>();
        QVERIFY(FramesUntil([&] { return module->EngineOf(script.get()) != nullptr; }));
        if (stopped)
            QVERIFY(FramesUntil([&] { return !module->EngineOf(script.get()); }, 20000));
        else
        {
            QVERIFY(FramesUntil([&] { return Description(hog) == QString("slow %1").arg(slowCalls); }, 20000));
            // Twelve quick frames are more than the window of ten, so the two slow frames drop out
            // of it and the engine must still be there.
            for (int i = 0; i < 12; ++i)
                host->fw->ProcessOneFrame();
            QVERIFY(module->EngineOf(script.get()));
        }
        const QStringList errors = log.With("took more than 20 ms of a frame in 3 of the last 10 frames: stopped.");
        QCOMPARE(errors.size(), stopped ? 1 : 0);
        if (stopped)
            QVERIFY(errors.first().contains("\"Hog\""));
        module->SetFrameTimeBudget(100);
    }

    // What one engine makes the process hold is bounded: a loop is stopped
    // while it runs, a single native call once it returns.
    void memoryHogsStop_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The single call first: memory freed by an earlier row (which the
        // process keeps) would hide its growth, while the loop keeps going.
        QTest::newRow("one native call")
            << QByteArray("var s = new Array(1 << 23).join('x');\nvar kept = [s, s + 'y'];");
        QTest::newRow("a loop that keeps what it makes")
            << QByteArray("var kept = [];\nfor (;;) kept.push(new Array(20000).join('x'));");
    }
    void memoryHogsStop()
    {
        QFETCH(QByteArray, body);
        const QByteArray path = "/memory-" + QByteArray::number(qHash(body)) + ".js";
        Serve(path, body);
        // Hands free heap pages back to the system. The limit is measured on the resident memory
        // of the process, so pages still held from earlier could be reused without showing as
        // growth.
        malloc_trim(0);   // what earlier tests freed must not hide the growth
        module->SetEngineMemoryLimit(8 << 20);
        // Time enough for a loaded machine to reach the memory limit first.
        module->SetScriptTimeBudget(120000);
        LogLines log;
        EntityPtr e = ScriptedEntity("Greedy", QStringList() << http->Url(QString::fromLatin1(path)));
        auto script = e->GetComponent<EC_Script>();
        // The wait is longer than the 120 s script budget set above, so it does not give up before
        // that budget could have ended the script.
        QVERIFY(FramesUntil([&] { return !log.With("grew the process by").isEmpty(); }, 150000));
        QVERIFY(FramesUntil([&] { return !module->EngineOf(script.get()); }));
        const QStringList errors = log.With("Error: JavascriptModule: script \"" + http->Url(QString::fromLatin1(path)));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("over its limit of 8 MiB: stopped.") && errors.first().contains("\"Greedy\""),
                 qPrintable(errors.first()));
        module->SetEngineMemoryLimit(qint64(256) << 20);
        module->SetScriptTimeBudget(300);
    }

    void scriptsCannotDeleteHostObjects()
    {
        ExposedObject exposed;
        // A QPointer becomes null when its object is destroyed, so the check after the deferred
        // deletes can tell whether a script managed to delete either object.
        QPointer<ExposedChild> child(exposed.Child());
        QPointer<QObject> kid(exposed.kid);
        host->fw->RegisterDynamicObject("exposed", &exposed);
        // This engine comes straight from the framework's factory, not from the module, so the
        // test owns it and gives it the scene object itself.
        QScriptEngine* engine = host->fw->CreateScriptEngine();
        EntityPtr e = ScriptedEntity("Target", QStringList());
        const QStringList reach = {"exposed", "exposed.child", "exposed.ChildBySlot()", "exposed.AnyObject()",
                                   "exposed.findChild('kid')", "exposed.findChildren('kid')[0]",
                                   "exposed.findChildren(/^k/)[0]",
                                   "scene.GetEntityRaw(" + QString::number(e->Id()) + ")",
                                   "scene.GetEntityRaw(" + QString::number(e->Id()) + ").GetComponentRaw('EC_Name')"};
        engine->globalObject().setProperty("scene", WrapQObjectForScript(engine, scene.get()));
        for (const QString& expr : reach)
        {
            // Checks two things for each route: the method is not visible, and calling it anyway
            // throws, as calling undefined does. The exception must be cleared afterwards, or the
            // next expression would seem to have thrown even if it succeeded.
            QVERIFY2(engine->evaluate("typeof " + expr + ".deleteLater").toString() == "undefined", qPrintable(expr));
            engine->evaluate(expr + ".deleteLater()");
            QVERIFY2(engine->hasUncaughtException(), qPrintable(expr));
            engine->clearExceptions();
        }
        // Children are reached through findChild only, never as properties
        // named after them (the engine's own wrappers, with deleteLater).
        QCOMPARE(engine->evaluate("typeof exposed.kid").toString(), QString("undefined"));
        // deleteLater only posts an event, so a deletion that got through would not have happened
        // yet. Delivering those events now makes it show in the pointers and scene lookups checked
        // next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(child && kid);
        QVERIFY(scene->EntityById(e->Id()));
        QVERIFY(e->GetComponent("EC_Name"));
        // The engine goes before exposed leaves scope, so no script wrapper outlives the object it
        // refers to.
        delete engine;
        // exposed lives on the stack, so its name is registered again with an object owned by the
        // framework; otherwise engines created later would be given a dangling pointer.
        host->fw->RegisterDynamicObject("exposed", new QObject(host->fw.get()));
    }
};

// Runs the tests with a QCoreApplication, so there is an event loop but no display is needed. The
// moc file is included below because classes with Q_OBJECT are defined in this source file itself.
QTEST_GUILESS_MAIN(tst_JavascriptModule)
#include "tst_JavascriptModule.moc"
