// A scene file's own folder: a headless world server started with "--file"
// (and the console's "loadScene") makes the folder of the scene file the
// local asset storage "Scene", the default while no other storage is, so the
// file's relative references (a script, a mesh and its material beside it)
// load from there, and nothing outside the folder does.
#include "AssetAPI.h"
#include "AssetStorage.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DariziLogic;

namespace
{
    /// A scene with a script entity (the references given) and a mesh entity
    /// with its material, both by relative references.
    QByteArray SceneText(const QString& scriptRefs, const QString& entityName)
    {
        return QString(R"(<!DOCTYPE Scene>
<scene>
 <entity id="1">
  <component type="EC_Name" sync="1"><attribute value="%2" name="Name" id="name"/></component>
  <component type="EC_Script" sync="1">
   <attribute value="%1" name="Script ref" id="scriptRef"/>
   <attribute value="true" name="Run on load" id="runOnLoad"/>
   <attribute value="0" name="Run mode" id="runMode"/>
  </component>
 </entity>
 <entity id="2">
  <component type="EC_Name" sync="1"><attribute value="Crate" name="Name" id="name"/></component>
  <component type="EC_Placeable" sync="1"/>
  <component type="EC_Mesh" sync="1">
   <attribute value="models/crate.mesh" name="Mesh ref" id="meshRef"/>
   <attribute value="models/crate.material" name="Mesh materials" id="meshMaterial"/>
  </component>
 </entity>
</scene>
)")
            .arg(scriptRefs, entityName)
            .toUtf8();
    }

    bool Write(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }
}

class TestSceneStorage : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<QByteArray> bytes;
    std::vector<char*> argv;
    std::unique_ptr<Framework> fw;

    /// A world folder: scene.txml, hello.js and models/crate.mesh with its
    /// material, and outside it a script the scene must not reach.
    QString MakeWorld(const QString& folder, const QString& greeting, const QString& scriptRefs = "hello.js")
    {
        const QString media = qEnvironmentVariable("TRAVIK_BIN_DIR") + "/media/";
        const QString world = dir->filePath(folder);
        bool ok = Write(world + "/scene.txml", SceneText(scriptRefs, "Greeter")) &&
                  Write(world + "/hello.js", QString("print('%1 ' + me.name);").arg(greeting).toUtf8()) &&
                  Write(dir->filePath("outside.js"), "print('read from outside the scene folder');") &&
                  QDir().mkpath(world + "/models") &&
                  QFile::copy(media + "DemoBox.mesh", world + "/models/crate.mesh");
        QFile material(media + "DemoBox.material");
        ok = ok && material.open(QIODevice::ReadOnly) && Write(world + "/models/crate.material", material.readAll());
        return ok ? world + "/scene.txml" : QString();
    }

    /// A headless world server of the arguments with the rendering module,
    /// its modules initialized (the scene of "--file" is loaded then).
    void StartServer(const QStringList& args, const std::function<void()>& beforeStart = {})
    {
        Start(QStringList{"--server", "--headless", "--port", "0"} + args, beforeStart);
        QVERIFY(fw->IsHeadless());
    }
    /// A framework of the arguments with the rendering module, its modules
    /// initialized.
    void Start(const QStringList& args, const std::function<void()>& beforeStart = {})
    {
        bytes.clear();
        argv.clear();
        bytes.push_back("tst_SceneStorage");
        for (const QString& a : args)
            bytes.push_back(a.toUtf8());
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        fw.reset(new Framework(int(argv.size() - 1), argv.data()));
        QVERIFY(fw->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"));
        if (beforeStart)
            beforeStart();
        fw->InitializeModules();
        QVERIFY(!fw->IsExiting());
    }

    bool Pump(const std::function<bool()>& done) { return PumpFramesUntil(fw.get(), done, 20000); }

    boost::shared_ptr<EC_Mesh> Crate() const
    {
        const ScenePtr scene = fw->Scene()->GetScene("DariziServer");
        const EntityPtr crate = scene ? scene->EntityByName("Crate") : EntityPtr();
        return crate ? crate->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    }

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        qputenv("DARIZI_USER_DATA_DIR", dir->filePath("user").toLocal8Bit());
    }
    void cleanup()
    {
        if (fw)
            fw->UninitializeModules();
        fw.reset();
        dir.reset();
    }

    /// Fetches a reference as a component of the scene would (relative to
    /// the default storage); the file it was read from, or "" on failure.
    QString Fetch(const QString& ref)
    {
        const AssetTransferPtr t = fw->Asset()->RequestAsset(ref);
        if (!t || !Pump([&]() { return t->IsFinished(); }) || t->HasFailed() || !t->Asset())
            return QString();
        return t->Asset()->DiskSource();
    }

    // "--file" of a headless world server and of a client: the script and
    // the mesh with its material beside the file load from the storage
    // "Scene", the default storage; a reference that climbs out of the
    // folder reads nothing. The client shows the mesh.
    void startSceneFolderIsTheDefaultStorage_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("headless world server") << true;
        QTest::newRow("client") << false;
    }
    void startSceneFolderIsTheDefaultStorage()
    {
        QFETCH(bool, server);
        const QString scene = MakeWorld("world", "hello from", "hello.js;../outside.js");
        QVERIFY(!scene.isEmpty());
        const QString folder = QFileInfo(scene).absolutePath() + "/";
        LogCapture log;
        if (server)
            StartServer({"--file", scene});
        else
        {
            Start({"--file", scene});
            QVERIFY(!fw->IsHeadless());
            fw->ProcessOneFrame(); // a client loads its --file on the first frame
        }
        const AssetStoragePtr storage = fw->Asset()->AssetStorageByName(DariziLogicModule::SceneStorageName);
        QVERIFY(storage);
        QCOMPARE(fw->Asset()->DefaultAssetStorage(), storage);
        auto* local = dynamic_cast<LocalAssetStorage*>(storage.get());
        QVERIFY(local);
        QCOMPARE(local->Folder(), folder);
        QVERIFY(log.Contains("is the asset storage \"Scene\" (the default storage)"));

        QVERIFY2(Pump([&]() { return log.Contains("hello from Greeter"); }), qPrintable(log.lines.join('\n')));
        QVERIFY(Crate());
        QCOMPARE(Fetch(Crate()->meshRef.Get().ref), folder + "models/crate.mesh");
        QCOMPARE(Fetch(Crate()->meshMaterial.Get().Refs().value(0)), folder + "models/crate.material");
        if (!server)
            QVERIFY2(Pump([&]() { return Crate()->OgreEntity(); }), qPrintable(log.lines.join('\n')));
        QVERIFY2(!log.Contains("no default asset storage"), qPrintable(log.lines.join('\n')));
        QVERIFY(log.Contains("script \"../outside.js\" of entity 1 \"Greeter\" could not be loaded"));
        QVERIFY(!log.Contains("read from outside the scene folder"));
    }

    // A default storage that is there before the scene stays the default:
    // the relative references resolve against it, and the storage "Scene"
    // still serves "Scene:" references.
    void otherDefaultStorageStays()
    {
        const QString scene = MakeWorld("world", "hello from");
        const QString other = MakeWorld("other", "the other storage greets");
        LogCapture log;
        StartServer({"--file", scene}, [&]() {
            QVERIFY(fw->Asset()->DeserializeAssetStorageFromString(
                "src=" + QFileInfo(other).absolutePath() + ";name=world;default=true"));
        });
        QCOMPARE(fw->Asset()->DefaultAssetStorage()->Name(), QString("world"));
        QVERIFY(fw->Asset()->AssetStorageByName("Scene"));
        QVERIFY(log.Contains("(the default storage stays \"world\")"));
        QVERIFY2(Pump([&]() { return log.Contains("the other storage greets Greeter"); }), qPrintable(log.lines.join('\n')));
        QVERIFY(!log.Contains("hello from Greeter"));
        AssetTransferPtr t = fw->Asset()->RequestAsset("Scene:hello.js", "Script");
        QVERIFY(t);
        QVERIFY(Pump([&]() { return t->IsFinished(); }));
        QVERIFY2(!t->HasFailed(), qPrintable(t->FailureReason()));
    }

    // The console's "loadScene" makes the loaded file's folder the storage
    // "Scene" (in place of none, or of the earlier scene's); a file that is
    // no scene changes no storage.
    void loadSceneMakesItsFolderTheStorage()
    {
        const QString first = MakeWorld("first", "first greets");
        const QString second = MakeWorld("second", "second greets");
        Write(dir->filePath("broken/scene.txml"), "<scene><entity id=\"x\"/></scene>");
        StartServer({});
        QVERIFY(!fw->Asset()->AssetStorageByName("Scene"));
        ConsoleAPI* console = fw->Console();
        QVERIFY(console);
        LogCapture log;
        QVERIFY(console->ExecuteCommand("loadScene(" + first + ", true, true)"));
        QVERIFY2(Pump([&]() { return log.Contains("first greets Greeter"); }), qPrintable(log.lines.join('\n')));
        QCOMPARE(Fetch(Crate()->meshRef.Get().ref), QFileInfo(first).absolutePath() + "/models/crate.mesh");
        auto folderOf = [this]() {
            auto* local = dynamic_cast<LocalAssetStorage*>(fw->Asset()->AssetStorageByName("Scene").get());
            return local ? local->Folder() : QString();
        };
        QCOMPARE(folderOf(), QFileInfo(first).absolutePath() + "/");
        QCOMPARE(fw->Asset()->DefaultAssetStorage()->Name(), QString("Scene"));

        QVERIFY(console->ExecuteCommand("loadScene(" + dir->filePath("broken/scene.txml") + ", false, false)"));
        QCOMPARE(folderOf(), QFileInfo(first).absolutePath() + "/");

        QVERIFY(console->ExecuteCommand("loadScene(" + second + ", true, true)"));
        QCOMPARE(folderOf(), QFileInfo(second).absolutePath() + "/");
        QCOMPARE(fw->Asset()->DefaultAssetStorage()->Name(), QString("Scene"));
        // The second scene's script of the same name is the second folder's.
        QVERIFY2(Pump([&]() { return log.Contains("second greets Greeter"); }), qPrintable(log.lines.join('\n')));
        QCOMPARE(Fetch(Crate()->meshRef.Get().ref), QFileInfo(second).absolutePath() + "/models/crate.mesh");
        const AssetStorageVector storages = fw->Asset()->AssetStorages();
        QCOMPARE(std::count_if(storages.begin(), storages.end(),
                               [](const AssetStoragePtr& s) { return s->Name() == "Scene"; }),
                 1L);
    }
};

QTEST_APPLESS_MAIN(TestSceneStorage)
#include "tst_SceneStorage.moc"
