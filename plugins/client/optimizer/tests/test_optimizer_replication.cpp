// The run's last stage: the replaced assets forgotten (bundles once, lists
// sorted, headings only for filled lists), every recorded attribute change
// replicated (list values continued line by line, vanished attributes warned
// and still counted), the result lines and the end of the run; offscreen.
#include "TestSupport.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "AssetStorage.h"
#include "BinaryAsset.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "IAssetTypeFactory.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace
{
// Put in front of the asset names when they are loaded. The list of forgotten assets is printed
// without it, so this base plus "old.zip#chair.mesh" appears as "  old.zip#chair.mesh".
const QString cBase = "http://127.0.0.1:9/w1/";
}

// The tests enter the last stage directly: Packager() gives a packager that is already running and
// finalizing, the test fills oldAssetRefs or changedAttributes by hand, and
// ReplicateChangesToServer() does the rest before it returns. Results are read from the log in the
// packager's form, the Stopped signal, the asset system and the scene's change signals. init() has
// to create the scene first, because Packager() hands it on.
class TestScenePackagerReplication : public QObject
{
    Q_OBJECT

    ScenePtr scene_;
    std::unique_ptr<LogCapture> log_;

    Framework* Fw() const { return Framework::instance; }
    AssetAPI* Assets() const { return Fw()->Asset(); }

    // Sets what the earlier stages would have left behind. Without running the call does nothing,
    // as stoppedOrIdleDoesNothing() shows, and the timer is started because the closing line
    // reports the minutes and seconds of the run.
    std::unique_ptr<TravikScenePackager> Packager()
    {
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), nullptr, nullptr));
        p->running = true;
        p->state.finalizing = true;
        p->state.baseUrl = cBase;
        p->state.runTimer.start();
        p->scene = scene_;
        return p;
    }

    /// Loaded assets "type|name" with the base in front of each name.
    void LoadAssets(const QStringList& assets)
    {
        for (const QString& a : assets)
        {
            const QString type = a.section('|', 0, 0), name = cBase + a.section('|', 1);
            AssetPtr asset = Assets()->CreateNewAsset(type, name);
            // A failed check leaves only this helper: the test is marked as failed, but its caller
            // carries on with the assets made so far.
            QVERIFY2(asset, qPrintable(name));
            QVERIFY(asset->LoadFromFileInMemory(QByteArray("bytes")));
        }
    }

    QStringList Lines(TravikScenePackager* p) const { return p->Form()->log->toPlainText().split('\n'); }

private slots:
    // A type that already has a factory keeps it. With the BinaryAsset factory any bytes count as
    // a loaded mesh, material or texture, so the tests need no real asset data.
    void initTestCase()
    {
        // Plain byte assets of the types the run forgets.
        for (const char* type : {"OgreMesh", "OgreMaterial", "Texture"})
            if (!Assets()->AssetTypeFactory(type))
                Assets()->RegisterAssetTypeFactory(AssetTypeFactoryPtr(new GenericAssetFactory<BinaryAsset>(type)));
    }

    void init()
    {
        scene_ = Fw()->Scene()->CreateScene("ReplicationTest", false, true);
        QVERIFY(scene_);
        log_.reset(new LogCapture());
    }

    void cleanup()
    {
        Fw()->Scene()->RemoveScene("ReplicationTest");
        // The test holds a shared pointer of its own, so the scene can only go once this is
        // dropped as well.
        scene_.reset();
        Assets()->ForgetAllAssets();
        log_.reset();
    }

    void forgetting_data()
    {
        QTest::addColumn<QStringList>("loaded");     // "type|name" below the base
        QTest::addColumn<QStringList>("oldRefs");    // below the base
        QTest::addColumn<QStringList>("section");    // the lines between the count and the replication
        QTest::addColumn<bool>("relative");          // old refs as the scene's text, the base the default storage
        // Both meshes lie in old.zip, which is named once. The lists are sorted without regard to
        // case: chair comes before Table, although 'T' precedes 'c' in byte order. The texture
        // falls under OTHER. not-loaded.mesh is in no list but still counts, so the heading says
        // 6.
        QTest::newRow("an older bundle once, lists sorted")
            << QStringList{"OgreMesh|old.zip#Table.mesh", "OgreMesh|old.zip#chair.mesh", "OgreMaterial|wood.material",
                           "Texture|bark.png", "OgreMaterial|Stone.material"}
            << QStringList{"old.zip#Table.mesh", "old.zip#chair.mesh", "wood.material", "bark.png", "Stone.material",
                           "not-loaded.mesh"}
            << QStringList{"ASSET BUNDLES", "  old.zip", "MESHES", "  old.zip#chair.mesh", "  old.zip#Table.mesh",
                           "MATERIALS", "  Stone.material", "  wood.material", "OTHER", "  bark.png"}
            << false;
        QTest::newRow("materials only")
            << QStringList{"OgreMaterial|m.material"} << QStringList{"m.material"}
            << QStringList{"MATERIALS", "  m.material"} << false;
        // The reference counts as 1 in the heading and the result line, but with no asset found
        // not a single list heading is printed.
        QTest::newRow("nothing loaded any more") << QStringList() << QStringList{"gone.mesh"} << QStringList() << false;
        // The host names the assets by their resolved references.
        QTest::newRow("relative references")
            << QStringList{"OgreMesh|models/chair.mesh", "OgreMaterial|materials/chair.material"}
            << QStringList{"models/chair.mesh", "materials/chair.material"}
            << QStringList{"MESHES", "  models/chair.mesh", "MATERIALS", "  materials/chair.material"} << true;
    }

    void forgetting()
    {
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, oldRefs);
        QFETCH(QStringList, section);
        QFETCH(bool, relative);
        LoadAssets(loaded);
        std::shared_ptr<void> storageBack;
        if (relative)
        {
            // With this storage as the default, "models/chair.mesh" resolves to the base plus that
            // path, which is the name the asset was loaded under.
            QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + cBase + ";name=replication-base;default=true"));
            QCOMPARE(Assets()->DefaultAssetStorage()->Name(), QString("replication-base"));
            // The pointer is null, but a shared_ptr given a deleter runs it all the same. The
            // storage is thus removed on each way out from here, also when a check fails, and does
            // not remain the default for later tests.
            storageBack.reset(static_cast<void*>(nullptr),
                              [this](void*) { Assets()->RemoveAssetStorage("replication-base"); });
        }
        auto p = Packager();
        for (const QString& ref : oldRefs)
            p->state.oldAssetRefs << (relative ? ref : cBase + ref);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        // The whole stage runs inside this call, so Stopped has been emitted and the log is
        // complete when it returns.
        p->ReplicateChangesToServer();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p->IsRunning());

        const QStringList lines = Lines(p.get());
        const int head = lines.indexOf(QString("Forgetting %1 old assets that are going to be optimized").arg(oldRefs.size()));
        const int tail = lines.indexOf("Replicating 0 scene optimization changes to the server, please wait...");
        QVERIFY2(head >= 0 && tail > head, qPrintable(lines.join('\n')));
        // Only the lines strictly between the heading and the start of the replication are
        // compared. Lines of a single space merely separate the lists and are dropped.
        QStringList between = lines.mid(head + 1, tail - head - 1);
        between.removeAll(" ");
        QCOMPARE(between, section);
        QVERIFY(lines.contains(QString("Unloaded %1 old assets that were optimized").arg(oldRefs.size())));
        // Looked up by the full name, also in the relative row: the reference has to be resolved
        // before the asset can be forgotten.
        for (const QString& a : loaded)
            QVERIFY2(!Assets()->FindAsset(cBase + a.section('|', 1)), qPrintable(a));
        // Only the run's own log: nothing of it on the console.
        QVERIFY(!log_->Contains("ASSET BUNDLES"));
    }

    void nothingToForget()
    {
        auto p = Packager();
        p->ReplicateChangesToServer();
        const QStringList lines = Lines(p.get());
        QVERIFY(!p->Form()->log->toPlainText().contains("Forgetting"));
        // The heading is left out when there is nothing to forget, but the result lines appear
        // even with a count of 0.
        QVERIFY(lines.contains("Unloaded 0 old assets that were optimized"));
        QVERIFY(lines.contains("Replicated 0 scene optimization changes to the server"));
        QVERIFY(lines.contains("Scene optimization finished successfully in 0 minutes 0 seconds"));
    }

    void replication()
    {
        EntityPtr a = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        EntityPtr b = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        auto meshA = a->Component<EC_Mesh>();
        auto meshB = b->Component<EC_Mesh>();
        // Disconnected sets the value without a signal or a message to the server, the state in
        // which the optimizer leaves its rewrites until this stage.
        meshA->meshRef.Set(AssetReference("w1-models-1.zip#1.mesh"), AttributeChange::Disconnected);
        meshA->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList{"m.zip#a.material", "m.zip#b.material",
                                                                               "m.zip#<c>.material"}),
                                AttributeChange::Disconnected);
        meshB->meshRef.Set(AssetReference("w1-models-1.zip#2.mesh"), AttributeChange::Disconnected);
        meshB->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList{"m.zip#a.material"}),
                                AttributeChange::Disconnected);

        auto p = Packager();
        // Each entry pairs a weak reference to an attribute with its old text. The entries of the
        // two entities alternate, so vanished attributes lie both between and after the live ones.
        p->state.changedAttributes << qMakePair(AttributeWeakPtr(meshA, &meshA->meshRef), cBase + "chair.mesh")
                                   << qMakePair(AttributeWeakPtr(meshB, &meshB->meshRef), cBase + "table.mesh")
                                   << qMakePair(AttributeWeakPtr(meshA, &meshA->meshMaterial), cBase + "a.material")
                                   << qMakePair(AttributeWeakPtr(meshB, &meshB->meshMaterial), cBase + "b.material");
        // The table's entity went while the run went on.
        scene_->RemoveEntity(b->Id(), AttributeChange::LocalOnly);
        // These two pointers would keep the mesh component alive after its entity was removed, and
        // its attributes would still be found.
        b.reset();
        meshB.reset();

        QList<QPair<IAttribute*, AttributeChange::Type>> signalled;
        // Connected after the values are set and the entity is removed, so only signals from the
        // replication are collected.
        connect(scene_.get(), &Scene::AttributeChanged, this,
                [&signalled](IComponent*, IAttribute* attribute, AttributeChange::Type change) {
                    signalled << qMakePair(attribute, change);
                });
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->ReplicateChangesToServer();
        QCOMPARE(stopped.count(), 1);

        // One replicated change per live attribute, in the order recorded.
        QCOMPARE(signalled.size(), 2);
        QCOMPARE(signalled.at(0).first, static_cast<IAttribute*>(&meshA->meshRef));
        QCOMPARE(signalled.at(1).first, static_cast<IAttribute*>(&meshA->meshMaterial));
        QCOMPARE(signalled.at(0).second, AttributeChange::Replicate);
        QCOMPARE(signalled.at(1).second, AttributeChange::Replicate);

        const QStringList lines = Lines(p.get());
        // The value column starts after 2 blanks of indent and columns of 15, 21 and 16
        // characters, 54 in all. Further entries of a list are moved to that column.
        const QString blanks54(54, ' ');
        QVERIFY2(lines.contains("  EC_Mesh        AssetReference       meshRef         w1-models-1.zip#1.mesh"),
                 qPrintable(lines.join('\n')));
        const int list = lines.indexOf("  EC_Mesh        AssetReferenceList   meshMaterial    m.zip#a.material");
        QVERIFY(list >= 0);
        QCOMPARE(lines.value(list + 1), blanks54 + "m.zip#b.material");
        // Values from the scene are text of the view, never markup.
        QCOMPARE(lines.value(list + 2), blanks54 + "m.zip#<c>.material");
        const QString warning = "An optimized attribute does not exist anymore, the parent entity/component has "
                                "probably been removed while processing!";
        // One warning for each of the two attributes of the removed entity. They go to the run's
        // log and to the console, unlike the lines for the changes.
        QCOMPARE(lines.filter("[WARNING]: ").filter(warning).size(), 2);
        QCOMPARE(log_->Count("An optimized attribute does not exist anymore"), 2);
        QVERIFY(lines.contains("Replicating 4 scene optimization changes to the server, please wait..."));
        QVERIFY(lines.contains("Replicated 4 scene optimization changes to the server"));
        // The change lines stay out of the console.
        QVERIFY(!log_->Contains("meshMaterial"));
        // The entries are used up, including those that had vanished, so a later run cannot send
        // them again.
        QVERIFY(p->state.changedAttributes.isEmpty());
        QVERIFY(!p->IsRunning());
    }

    void packagerDeletedDuringTheFrame()
    {
        // The page (and the packager with it) goes while the log is shown:
        // nothing more happens.
        EntityPtr a = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        auto mesh = a->Component<EC_Mesh>();
        std::unique_ptr<TravikScenePackager> p = Packager();
        p->state.changedAttributes << qMakePair(AttributeWeakPtr(mesh, &mesh->meshRef), cBase + "chair.mesh");
        int signalled = 0;
        connect(scene_.get(), &Scene::AttributeChanged, this,
                [&signalled](IComponent*, IAttribute*, AttributeChange::Type) { ++signalled; });
        // Fires as soon as events are processed, which happens inside ReplicateChangesToServer()
        // while the log is brought up to date. The packager is thus destroyed in the middle of its
        // own method, which must notice this before it touches a member again.
        QTimer::singleShot(0, this, [&p]() { p.reset(); });
        // The call goes through a plain pointer because p is emptied while it runs; raw must not
        // be used afterwards.
        TravikScenePackager* raw = p.get();
        raw->ReplicateChangesToServer();
        // Shows that the timer fired during the call; otherwise p would still hold the packager
        // and the next check would prove nothing.
        QVERIFY(!p);
        QCOMPARE(signalled, 0);
    }

    void stoppedOrIdleDoesNothing()
    {
        auto p = Packager();
        // Everything else is set up for the last stage, so running alone makes the call return
        // without a line about replicating.
        p->running = false;
        p->ReplicateChangesToServer();
        QVERIFY(!p->Form()->log->toPlainText().contains("Replicating"));

        // A confirmed stop is carried out instead.
        auto q = Packager();
        // The stop is asked for before the stage begins: the call has to end the run with one
        // Stopped signal and must not start replicating.
        q->stopping = true;
        QSignalSpy stopped(q.get(), &TravikScenePackager::Stopped);
        q->ReplicateChangesToServer();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(q->Form()->log->toPlainText().contains("Stopped by user request"));
        QVERIFY(!q->Form()->log->toPlainText().contains("Replicating"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerReplication>(argc, argv);
}

#include "test_optimizer_replication.moc"
