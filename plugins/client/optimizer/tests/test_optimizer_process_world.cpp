// Scene processing in a world: a world server process (with the stand-in)
// serving a fixture scene file on 127.0.0.1, the client that runs the
// optimizer and two more clients. The rewrites follow the rules of each kind
// of reference, each is recorded with its old text, and they stay local to
// the optimizing client: neither its own listeners nor the other clients hear
// of them (a later replicated change is the marker that everything sent
// before it has arrived). An entity that the server removes while the passes
// run is skipped.
#include "HostProcess.h"
#include "ProcessTestSupport.h"
#include "TravikScenePackager.h"
#include "WorldClient.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "Client.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "Scene.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{
const QString cBase = "http://store.example/w/";

QByteArray FixtureScene()
{
    QFile f(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/process-world.txml");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestScenePackagerProcessWorld : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    QTemporaryDir work_;

    Framework* Fw() const { return Framework::instance; }

private slots:
    void rewritesStayLocalAndRemovedEntityIsSkipped()
    {
        QVERIFY(ProcessTest::AddFileStorage(Fw(), files_.path()));
        QVERIFY(ProcessTest::LoadFiles(Fw(), files_.path(),
                                       {{"t1.png", "t1"}, {"t2.png", "t2"}, {"t3.png", "t3"},
                                        {"base.material", "base"}, {"a.material", "a"}, {"chair.mesh", "chair"},
                                        {"table.mesh", "table"}, {"ghost.mesh", "ghost"},
                                        {"chair.skeleton", "bones"}}));
        // Made in memory: their records are ignored, their references stay.
        QVERIFY(Fw()->Asset()->CreateNewAsset("Binary", "generated://made.png"));
        QVERIFY(Fw()->Asset()->CreateNewAsset("Binary", "generated://made.material"));

        QTemporaryDir dir;
        HostProcess server;
        const QByteArray fixture = FixtureScene();
        QVERIFY(!fixture.isEmpty());
        const QString port = StartTestWorldServer(server, dir, fixture);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        TestWorldClient a = JoinTestWorld(Fw(), "alice", port);
        TestWorldClient b = JoinTestWorld(Fw(), "bob", port);
        TestWorldClient c = JoinTestWorld(Fw(), "carol", port);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            for (TestWorldClient* w : {&a, &b, &c})
                if (!w->client->IsConnected() || !w->scene->EntityByName("Marker"))
                    return false;
            return true;
        }, 30000), qPrintable(server.output));

        // A mesh reference without a type (set on alice's side only).
        auto table = a.scene->EntityByName("Table")->Component<EC_Mesh>();
        table->meshRef.Set(AssetReference("local://table.mesh", ""), AttributeChange::Disconnected);

        // What anyone hears of the processed entities from now on.
        const QStringList watched{"Lamp", "Other lamp", "Chair", "Table"};
        int heardByAlice = 0, heardByOthers = 0;
        auto listen = [&](const ScenePtr& scene, int& heard) {
            connect(scene.get(), &Scene::AttributeChanged, this, [&heard, watched](IComponent* comp) {
                Entity* e = comp ? comp->ParentEntity() : nullptr;
                if (e && watched.contains(e->Name()))
                    ++heard;
            });
        };
        listen(a.scene, heardByAlice);
        listen(b.scene, heardByOthers);
        listen(c.scene, heardByOthers);

        TravikScenePackager p(Fw(), nullptr, nullptr);
        int uuids = 0;
        p.uuidGenerator_ = [&uuids]() { return QString("uuid-%1").arg(++uuids); };
        p.scene = a.scene;
        p.state.workDir = QDir(work_.path());
        p.state.baseUrl = cBase;
        p.state.bundlePrefix = "w-";
        p.state.rewriteAssetRefs = true;

        // The server removes the ghost once the mesh passes have their
        // targets: carol removes it, and the pass's frames bring the removal.
        const entity_id_t ghost = a.scene->EntityByName("Ghost")->Id();
        bool removalSent = false;
        connect(p.Form()->log, &QPlainTextEdit::textChanged, this, [&]() {
            if (removalSent || !p.Form()->log->toPlainText().contains("Processing Meshes"))
                return;
            removalSent = true;
            c.scene->RemoveEntity(ghost, AttributeChange::Default);
            PumpFramesUntil(Fw(), [&]() { return !a.scene->EntityById(ghost); }, 20000);
        });
        p.Process();  // not running: the passes only, no packaging
        QVERIFY(removalSent);
        QVERIFY2(!a.scene->EntityById(ghost), qPrintable(server.output));

        struct Expected
        {
            QString entity;
            QString attribute;
            QString value;
            QString old;  // empty: not rewritten
        };
        const QString gen = cBase + "w-textures-generated-1.zip#uuid-1.png";
        const QList<Expected> table_{
            {"Lamp", "outputMat", "generated://lamp_glow.material", "mats/lamp glow.material"},
            {"Lamp", "parameters",
             "texture = " + gen + ";texture=local://t2.png;Texture = local://t3.png;texture = local://missing.png;"
             "texture = " + gen + ";texture = generated://made.png;diffuse = 1 1 1",
             "texture = local://t1.png;texture=local://t2.png;Texture = local://t3.png;texture = local://missing.png;"
             "  texture = local://t1.png  ;texture = generated://made.png;diffuse = 1 1 1"},
            {"Lamp", "inputMat", "w-materials.zip#uuid-2.material", "local://base.material"},
            // The same file name in another folder: a name of its own.
            {"Other lamp", "outputMat", "generated://uuid-3.material", "other/lamp glow.material"},
            {"Other lamp", "inputMat", "local://missing.material", ""},
            {"Chair", "meshRef", "w-models-1.zip#uuid-4.mesh", "local://chair.mesh"},
            {"Table", "meshRef", "w-models-1.zip#uuid-5.mesh", "local://table.mesh"},
            {"Chair", "meshMaterial",
             "w-materials.zip#uuid-6.material;generated://lamp_glow.material;;local://missing.material;"
             "generated://made.material",
             "local://a.material;mats/lamp glow.material;;local://missing.material;generated://made.material"},
            {"Table", "meshMaterial", "w-materials.zip#uuid-6.material", "local://a.material"},
            {"Chair", "skeletonRef", "local://chair.skeleton", ""},
            {"Scripted", "meshRef", "local://chair.mesh", ""},
        };
        QList<QPair<IAttribute*, QString>> recorded;
        for (const Expected& e : table_)
        {
            EntityPtr entity = a.scene->EntityByName(e.entity);
            QVERIFY2(entity, qPrintable(e.entity));
            IAttribute* attribute = nullptr;
            for (const ComponentPtr& comp : entity->Components())
                if (!attribute)
                    attribute = comp->AttributeById(e.attribute);
            QVERIFY2(attribute, qPrintable(e.entity + " " + e.attribute));
            QCOMPARE(attribute->ToString(), e.value);
            if (!e.old.isEmpty())
                recorded << qMakePair(attribute, e.old);
        }
        QCOMPARE(table->meshRef.Get().type, QString("OgreMesh"));
        // Every rewrite in the order made, with its old text.
        QList<QPair<IAttribute*, QString>> changes;
        for (const QPair<AttributeWeakPtr, QString>& change : p.state.changedAttributes)
            changes << qMakePair(change.first.Get(), change.second);
        QCOMPARE(changes, recorded);
        // Generated materials and list entries that follow them are not counted.
        QCOMPARE(p.state.totalRefsConverted, 7);
        QCOMPARE(p.state.oldAssetRefs,
                 (QSet<QString>{"mats/lamp glow.material", "other/lamp glow.material", "local://t1.png",
                                "local://base.material", "local://chair.mesh", "local://table.mesh",
                                "local://a.material"}));
        // The ghost went before its turn in both mesh passes.
        QCOMPARE(p.Form()->log->toPlainText().count("Skipping a component that was removed from the scene"), 2);
        QCOMPARE(QDir(work_.path() + "/models-1").entryList(QDir::Files).size(), 2);
        QCOMPARE(heardByAlice, 0);

        // The marker: a replicated change after the rewrites reaches the
        // others; by then anything the rewrites had sent would have too.
        auto marker = a.scene->EntityByName("Marker")->Component<EC_Mesh>();
        marker->meshRef.Set(AssetReference("marker.mesh"), AttributeChange::Default);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            for (TestWorldClient* w : {&b, &c})
                if (w->scene->EntityByName("Marker")->Component<EC_Mesh>()->meshRef.Get().ref != "marker.mesh")
                    return false;
            return true;
        }, 20000), qPrintable(server.output));
        QCOMPARE(heardByOthers, 0);
        QCOMPARE(b.scene->EntityByName("Chair")->Component<EC_Mesh>()->meshRef.Get().ref,
                 QString("local://chair.mesh"));
        QCOMPARE(b.scene->EntityByName("Lamp")->Component<EC_Material>()->outputMat.Get(),
                 QString("mats/lamp glow.material"));
        QVERIFY(!b.scene->EntityById(ghost));

        LeaveTestWorld(Fw(), {&a, &b, &c});
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerProcessWorld>(argc, argv);
}

#include "test_optimizer_process_world.moc"
