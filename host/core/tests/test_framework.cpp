// Framework: plug-in loading, the module lifecycle, module lookup, the
// command line and script engines.
#include "FrameAPI.h"
#include "Framework.h"
#include "IModule.h"
#include "LoggingFunctions.h"

#include <QScriptEngine>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
/// Collects the log lines for the life of a test.
struct LogCapture
{
    // The sink holds a pointer to this object, so a capture must stay where it was built and be
    // destroyed before anything else could log through it.
    LogCapture()
    {
        SetLogSink([this](int, const QString& line) { lines << line; });
    }
    // An empty sink replaces the lambda; a later log line would otherwise write into a destroyed
    // list.
    ~LogCapture() { SetLogSink(LogSink()); }
    QStringList Matching(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    QStringList lines;
};

/// A framework over a command line given as a list (program name added).
struct FrameworkFixture
{
    // Builds an argv like the one main() gets. The argument texts are all stored before pointers
    // to them are taken, because the framework receives plain char pointers into these buffers.
    explicit FrameworkFixture(const QStringList& args = QStringList(), const QStringList& defaults = QStringList())
    {
        storage.push_back(QByteArray("test"));
        for (const QString& a : args)
            storage.push_back(a.toUtf8());
        // Standing last, this option also ends the value list of whatever option the test gave
        // before it: "--port 7000" keeps one value.
        storage.push_back(QByteArray("--headless"));
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        // The closing null is not counted: without arguments argv holds "test", "--headless" and
        // null, and the framework is told 2.
        argv.push_back(nullptr);
        fw.reset(new Framework(int(argv.size()) - 1, argv.data(), defaults));
    }
    Framework* operator->() { return fw.get(); }
    // The order of these members matters. They are destroyed in reverse, so the framework goes
    // first, while the texts and pointers it was given still exist.
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    std::unique_ptr<Framework> fw;
};
}

class ModuleA : public IModule
{
    Q_OBJECT
public:
    explicit ModuleA(const QString& name) : IModule(name) {}
};

// Derives from ModuleA so that a lookup for the base class has two candidates.
class ModuleA2 : public ModuleA
{
    Q_OBJECT
public:
    explicit ModuleA2(const QString& name) : ModuleA(name) {}
};

class ModuleB : public IModule
{
    Q_OBJECT
public:
    explicit ModuleB(const QString& name) : IModule(name) {}
};

// Not registered by the tests here, so that a lookup by this class has to come back null.
class ModuleUnused : public IModule
{
    Q_OBJECT
public:
    ModuleUnused() : IModule("Unused") {}
};

/// Counts the engines it is told about.
class ScriptAwareModule : public IModule
{
    Q_OBJECT
public:
    ScriptAwareModule() : IModule("ScriptAware") {}
    QList<QScriptEngine*> engines;
public slots:
    // Nothing here connects this slot; the framework is expected to call it for each engine it
    // creates. ScriptAwareObject has the same slot without being an IModule, so the call cannot
    // depend on a virtual function of IModule.
    void OnScriptEngineCreated(QScriptEngine* engine) { engines << engine; }
};

/// Logs its lifecycle; with exitCode set, ends start-up in Initialize.
class StartupModule : public IModule
{
    Q_OBJECT
public:
    // calls is kept by reference and must outlive the framework that holds the module. The default
    // of -1 means "do not exit"; 0 would already end start-up.
    StartupModule(const QString& name, QStringList& calls, int exitCode = -1)
        : IModule(name), calls_(calls), exitCode_(exitCode) {}
    void Initialize() override
    {
        calls_ << "Initialize " + Name();
        if (exitCode_ >= 0)
        {
            // The code is set before the exit is asked for, and Go() is expected to return it.
            GetFramework()->SetExitCode(exitCode_);
            GetFramework()->Exit();
        }
    }
    void Uninitialize() override { calls_ << "Uninitialize " + Name(); }

private:
    QStringList& calls_;
    int exitCode_;
};

// A plain QObject for scripts. They read Answer() through the answer property, since the method
// itself is neither a slot nor invokable; Echo is callable because it is a slot.
class ScriptAwareObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int answer READ Answer)
public:
    int Answer() const { return 42; }
    int calls = 0;
public slots:
    void OnScriptEngineCreated(QScriptEngine*) { ++calls; }
    QString Echo(const QString& s) { return "echo " + s; }
};

class TestHostFramework : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pluginLoadingAndLifecycle();
    void moduleLookupByClass();
    void exitDuringStartupStopsLaterModules();
    void nextFrameworkRunsAfterAnExit();
    void commandLine_data();
    void commandLine();
    void startupOptionsDoNotOverrideCommandLine();
    void scriptEnginesSeeDynamicObjects();
    void runScriptFiles_data();
    void runScriptFiles();

private:
    QTemporaryDir userData_;
};

// Qt Test runs this before the other test functions, so the variable is set before the first
// Framework is built.
void TestHostFramework::initTestCase()
{
    // The framework's services may touch the user data folder.
    QVERIFY(userData_.isValid());
    qputenv("DARIZI_USER_DATA_DIR", QFile::encodeName(userData_.path()));
}

void TestHostFramework::pluginLoadingAndLifecycle()
{
    // Declared outside the block so that it outlives the framework: the "delete" lines are logged
    // while the framework is torn down.
    LogCapture log;
    {
        FrameworkFixture fw;
        // Host parts may register host modules of their own before any plug-in.
        const int hostModules = fw->Modules().size();
        // A missing library and one without the entry are named in the log;
        // the plug-in after them still loads.
        QVERIFY(!fw->LoadPlugin("TestMissingPlugin"));
        QVERIFY(!fw->LoadPlugin("TestNoEntryPlugin"));
        QVERIFY(fw->LoadPlugin("TestRecordingPlugin"));
        // Two errors for three calls: the failed loads each log one, in call order, and the good
        // plug-in logs none.
        const QStringList errors = log.Matching("Error: ");
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains("\"TestMissingPlugin\"") && errors[0].contains("not found"), qPrintable(errors[0]));
        QVERIFY2(errors[1].contains("\"TestNoEntryPlugin\"") && errors[1].contains("DariziPluginMain"),
                 qPrintable(errors[1]));
        // The plug-in's entry stored the pointer it was handed, so this shows that the entry ran
        // with this very framework.
        QCOMPARE(Framework::instance, fw.fw.get());
        QCOMPARE(fw->Modules().size(), hostModules + 2);
        QVERIFY(fw->ModuleByName("RecB"));

        // Exit after the first whole frame.
        QObject::connect(fw->Frame(), &FrameAPI::Updated, fw.fw.get(), &Framework::Exit);
        // The connection above ends the loop at the first Updated signal. No module sets an exit
        // code, so the result is 0.
        QCOMPARE(fw->Go(), 0);
        QVERIFY(fw->IsExiting());
        QVERIFY(fw->Modules().isEmpty());
    }
    // Each step is finished for both modules before the next step begins. Starting up and updating
    // follow the order of registration; uninitializing, unloading and deleting run backwards, so a
    // later module can rely on an earlier one until its own end.
    const QStringList expected = {
        "[Rec] Load RecA",         "[Rec] Load RecB",         "[Rec] Initialize RecA", "[Rec] Initialize RecB",
        "[Rec] Update RecA",       "[Rec] Update RecB",       "[Rec] Uninitialize RecB", "[Rec] Uninitialize RecA",
        "[Rec] Unload RecB",       "[Rec] Unload RecA",       "[Rec] delete RecB",     "[Rec] delete RecA",
    };
    QCOMPARE(log.Matching("[Rec]"), expected);
}

// Modules are handed over with new and not deleted here; the framework takes them, as the "delete"
// lines of the lifecycle test show.
void TestHostFramework::moduleLookupByClass()
{
    FrameworkFixture fw;
    const int hostModules = fw->Modules().size();
    auto* b = new ModuleB("B");
    auto* a2 = new ModuleA2("A2");
    auto* a = new ModuleA("A");
    // The order B, A2, A matters: A2 stands before A, so a lookup for ModuleA must find the
    // subclass although an exact match follows.
    fw->RegisterModule(b);
    fw->RegisterModule(a2);
    fw->RegisterModule(a);
    fw->RegisterModule(a); // twice: kept once

    QCOMPARE(fw->Modules().size(), hostModules + 3);
    // First match in registration order, subclasses included.
    QCOMPARE(fw->GetModule<ModuleA>(), static_cast<ModuleA*>(a2));
    QCOMPARE(fw->GetModule<ModuleA2>(), a2);
    QCOMPARE(fw->GetModule<ModuleB>(), b);
    // Every module is an IModule, so the first one registered is the answer, which may be one of
    // the host's own.
    QCOMPARE(fw->GetModule<IModule>(), fw->Modules().first());
    QVERIFY(!fw->GetModule<ModuleUnused>());
    QCOMPARE(fw->ModuleByName("A"), static_cast<IModule*>(a));
    // Names are compared with regard to case.
    QVERIFY(!fw->ModuleByName("a"));
    QCOMPARE(a->GetFramework(), fw.fw.get());
}

// A module that exits in Initialize (a server that cannot bind its port)
// keeps the later ones from starting; only the initialized ones are
// uninitialized, and the exit status is the module's.
void TestHostFramework::exitDuringStartupStopsLaterModules()
{
    // The modules write into this list by reference, so it is declared before the framework's
    // block and read after it.
    QStringList calls;
    {
        FrameworkFixture fw;
        fw->RegisterModule(new StartupModule("First", calls));
        fw->RegisterModule(new StartupModule("Fails", calls, 1));
        fw->RegisterModule(new StartupModule("Later", calls));
        QCOMPARE(fw->Go(), 1);
    }
    // "Fails" is uninitialized too, because its Initialize did run to the end; "Later" appears in
    // neither phase.
    QCOMPARE(calls, (QStringList{"Initialize First", "Initialize Fails", "Uninitialize Fails", "Uninitialize First"}));
}

// A framework that exited (here before its loop ran) leaves nothing behind
// that ends the next framework's loop of the same process before its time.
void TestHostFramework::nextFrameworkRunsAfterAnExit()
{
    QStringList calls;
    {
        FrameworkFixture fw;
        fw->RegisterModule(new StartupModule("Fails", calls, 1));
        QCOMPARE(fw->Go(), 1);
    }
    FrameworkFixture fw;
    int frames = 0;
    QObject::connect(fw->Frame(), &FrameAPI::Updated, fw.fw.get(), [&]() {
        // Ends the loop on the third frame. A quit request left over from the first framework
        // would end Go() sooner, and frames would stay below 3.
        if (++frames == 3)
            fw->Exit();
    });
    QCOMPARE(fw->Go(), 0);
    QCOMPARE(frames, 3);
}

// Each row gives the arguments, the option asked about, whether it counts as present and the
// values expected for it.
void TestHostFramework::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("flag") << QStringList{"--server"} << "--server" << true << QStringList();
    QTest::newRow("absent") << QStringList{"--server"} << "--login" << false << QStringList();
    QTest::newRow("one value") << QStringList{"--login", "http://x/y?a=1"} << "--login" << true
                               << QStringList{"http://x/y?a=1"};
    // "--port" collects 1 and 2 and stops at "--server", which then takes the 3.
    QTest::newRow("values up to the next option")
        << QStringList{"--port", "1", "2", "--server", "3"} << "--port" << true << QStringList{"1", "2"};
    QTest::newRow("value after a flag belongs to it")
        << QStringList{"--server", "3"} << "--server" << true << QStringList{"3"};
    QTest::newRow("repeated option collects in order")
        << QStringList{"--config", "a.json", "--x", "--config", "b.json"} << "--config" << true
        << QStringList{"a.json", "b.json"};
    QTest::newRow("case-sensitive") << QStringList{"--Server"} << "--server" << false << QStringList();
    QTest::newRow("a value is no option") << QStringList{"--login", "--server"} << "--login" << true
                                          << QStringList();
    // A text before the first option still counts as present under its own name, but has no
    // values.
    QTest::newRow("values before any option are no option's")
        << QStringList{"loose", "--file", "f.txml"} << "loose" << true << QStringList();
}

void TestHostFramework::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, option);
    QFETCH(bool, present);
    QFETCH(QStringList, values);

    FrameworkFixture fw(args);
    QCOMPARE(fw->HasCommandLineParameter(option), present);
    QCOMPARE(fw->CommandLineParameters(option), values);
    // Holds for every row, because the fixture appends "--headless" whatever the arguments are.
    QVERIFY(fw->IsHeadless());
}

void TestHostFramework::startupOptionsDoNotOverrideCommandLine()
{
    // The second list holds the defaults. "--port" is on the command line, so its default 2345 is
    // dropped as a whole rather than appended, while "--server" and "--login u" are absent there
    // and come from the defaults.
    FrameworkFixture fw({"--port", "7000"}, {"--port", "2345", "--server", "--login", "u"});
    QCOMPARE(fw->CommandLineParameters("--port"), QStringList{"7000"});
    QVERIFY(fw->HasCommandLineParameter("--server"));
    QCOMPARE(fw->CommandLineParameters("--login"), QStringList{"u"});
}

void TestHostFramework::scriptEnginesSeeDynamicObjects()
{
    FrameworkFixture fw;
    auto* module = new ScriptAwareModule;
    fw->RegisterModule(module);
    // Lives on the stack, so neither the framework nor a script may delete it.
    ScriptAwareObject obj;
    obj.setObjectName("recorder");
    QVERIFY(fw->RegisterDynamicObject("travik", &obj));
    // An empty name and a null object are both refused, and the result says so.
    QVERIFY(!fw->RegisterDynamicObject("", &obj));
    QVERIFY(!fw->RegisterDynamicObject("nothing", nullptr));

    // The caller owns the engines. Being declared last, they are destroyed before the object and
    // the framework they refer to.
    std::unique_ptr<QScriptEngine> e1(fw->CreateScriptEngine());
    std::unique_ptr<QScriptEngine> e2(fw->CreateScriptEngine());
    for (QScriptEngine* e : {e1.get(), e2.get()})
    {
        QCOMPARE(e->evaluate("travik.objectName").toString(), QString("recorder"));
        QCOMPARE(e->evaluate("travik.answer").toInt32(), 42);
        QCOMPARE(e->evaluate("travik.Echo('x')").toString(), QString("echo x"));
        QVERIFY(!e->hasUncaughtException());
    }
    // Called once per engine, on the module and on the dynamic object.
    QCOMPARE(module->engines, (QList<QScriptEngine*>{e1.get(), e2.get()}));
    QCOMPARE(obj.calls, 2);

    // An object registered later reaches the engines that already exist.
    QObject late;
    late.setObjectName("late");
    fw->RegisterDynamicObject("layers", &late);
    QCOMPARE(e1->evaluate("layers.objectName").toString(), QString("late"));
    // Registering the late object creates no engine and must not announce the old ones again.
    QCOMPARE(module->engines.size(), 2);
}

void TestHostFramework::runScriptFiles_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("exits");
    // print joins its arguments with a space, hence "frames run". The script merely connects here;
    // the output and the exit come with the frame the test runs later.
    QTest::newRow("prints and stops the host on a frame")
        << QByteArray("frame.Updated.connect(function () { print('frames', 'run'); framework.Exit(); });")
        << true << "frames run" << true;
    QTest::newRow("sees dynamic objects") << QByteArray("print('name: ' + travik.objectName);") << true
                                          << "name: recorder" << false;
    QTest::newRow("error names the file and line")
        << QByteArray("var a = 1;\nundefinedFunction();") << false << "check.js\" line 2: ReferenceError" << false;
}

void TestHostFramework::runScriptFiles()
{
    QFETCH(QByteArray, program);
    QFETCH(bool, ok);
    QFETCH(QString, line);
    QFETCH(bool, exits);
    QTemporaryDir dir;
    QFile file(dir.filePath("check.js"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(program);
    // Closing flushes the program to disk before the framework opens the file by name.
    file.close();

    LogCapture log;
    FrameworkFixture fw;
    QObject recorder;
    recorder.setObjectName("recorder");
    fw->RegisterDynamicObject("travik", &recorder);
    // The phases are called one by one instead of through Go(), so that exactly one frame runs
    // after the script and the exit state can be read between the steps.
    fw->InitializeModules();
    QCOMPARE(fw->RunScriptFile(file.fileName()), ok);
    fw->ProcessOneFrame();
    // Just the first row's script asks for an exit; in the others the frame must leave the
    // framework running.
    QCOMPARE(fw->IsExiting(), exits);
    bool found = false;
    // The expected text may be part of a longer line, such as an error that starts with the file's
    // path.
    for (const QString& l : log.lines)
        found = found || l.contains(line);
    QVERIFY2(found, qPrintable(log.lines.join("\n")));
    // A file that does not exist gives false, like a script that fails.
    QVERIFY(!fw->RunScriptFile(dir.filePath("missing.js")));
    fw->UninitializeModules();
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestHostFramework)
#include "test_framework.moc"
