// The storage and the live scene, with the host's renderer on the windowless
// render system: placing storage files in front of the main camera, and
// restoring the world from a backup in the local S3 server (checked with
// boto3): the counts of the report, the backup made first, the assets
// forgotten, files that must leave the scene untouched, a user without
// rights, and a world server with the stand-in whose users' avatars stay
// and to which a placed mesh goes.
#include "OrvaniteStorage.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "WorldClient.h"
#include "TravikNotifications.h"

#include "AssetAPI.h"
#include "AssetStorage.h"
#include "ConfigAPI.h"
#include "RenderTestSupport.h"
#include "Client.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "IAsset.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace Qs3Test;

namespace
{
// Builds scene XML with one replicated entity per name, ids counted up from 1 in list order. Names
// go in unescaped, so pass only plain text without XML characters. An empty list gives a
// well-formed scene that holds no entities.
QByteArray NamedEntities(const QStringList& names)
{
    QByteArray xml = "<!DOCTYPE Scene>\n<scene>\n";
    int id = 1;
    // The chained arg calls fill the lowest marker first: for the first name "Ground", %1 becomes
    // 1 and then %2 becomes Ground.
    for (const QString& name : names)
        xml += QString(" <entity id=\"%1\" sync=\"1\"><component type=\"EC_Name\" sync=\"1\">"
                       "<attribute value=\"%2\" name=\"Name\" id=\"name\"/></component></entity>\n")
                   .arg(id++)
                   .arg(name)
                   .toUtf8();
    return xml + "</scene>\n";
}
}

// Drives the storage's placing and restoring against a live scene. A case gets its storage either
// from HandTree, which takes a bare list of keys, or from SignIn on a freshly seeded bucket. It
// then sends a request for one file node and compares the scene before and after. The environment
// and the notifications are made once and shared by the cases, while the scene belongs to one case
// and is removed in cleanup.
class TestStorageScene : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Lent as a raw pointer to the storages that SignIn and HandTree return. Those are locals of
    // the test functions, so this member outlives them.
    std::unique_ptr<TravikNotifications> notifications_;
    // Counts up for the whole run, so scene names do not repeat: World1, World2 and so on.
    int scenes_ = 0;
    // The scene NewCameraScene made for the running case. It stays null in a case that makes none,
    // such as the one with the world server.
    ScenePtr scene_;

    Framework* Fw() const { return Framework::instance; }

    QString Bucket(const QString& name) { return StorageTest::NewBucket(env_, "scene-" + name); }
    QStringList List(const QString& bucket, const QString& prefix)
    {
        return StorageTest::ListKeys(env_, bucket, prefix);
    }
    bool Put(const QString& bucket, const QMap<QString, QByteArray>& objects)
    {
        return StorageTest::PutObjects(env_, bucket, objects);
    }
    /// Signed in, the backup folder (and the further ones) listed too.
    std::unique_ptr<OrvaniteStorage> SignIn(const QString& bucket, const QStringList& folders = {})
    {
        // The backup folder goes first and the further ones follow: with {"w1/models/"} the list
        // is "w1/backup/", "w1/models/". A case must name here the other folders whose files it
        // looks up with GetFile.
        return StorageTest::StorageAccess::SignIn(env_, bucket, notifications_.get(),
                                                  QStringList{"w1/backup/"} + folders);
    }
    std::unique_ptr<OrvaniteStorage> HandTree(const QStringList& keys)
    {
        return StorageTest::StorageAccess::HandTree(keys, notifications_.get());
    }

    /// A new scene of the main camera: the camera a local entity at pos,
    /// turned by yaw degrees about the up axis.
    Entity* NewCameraScene(const float3& pos, float yaw)
    {
        scene_ = Fw()->Scene()->CreateScene(QString("World%1").arg(++scenes_), true, true);
        EntityPtr camera = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        // Position, rotation in degrees and scale. Yaw is the middle angle, the turn about Y.
        camera->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(0, yaw, 0), float3(1, 1, 1)));
        // Placing starts from the main camera and does nothing without one, so the camera is
        // registered before a case sends its request.
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        // The scene keeps the entity alive, so the pointer is good only until cleanup removes the
        // scene.
        return camera.get();
    }

    /// Waits for a splash or message box holding the text; every text shown
    /// meanwhile is added to seen.
    static bool Shown(StorageTest::ModalAnswers& answers, QStringList& seen, const QString& text, int ms = 60000)
    {
        // Polls the check while Qt events go on being handled, which the storage's network replies
        // need in order to arrive. Gives false once ms milliseconds have passed without a match.
        return QTest::qWaitFor(
            [&]() {
                seen << answers.messages << StorageTest::Splashes();
                // Emptied after copying, or each further poll would add the same messages to seen
                // again.
                answers.messages.clear();
                // Looks through all of seen, including texts an earlier call collected, so a list
                // used twice can match an old text at once. A part of a text is enough to match.
                for (const QString& s : seen)
                    if (s.contains(text))
                        return true;
                return false;
            },
            ms);
    }

private slots:
    // Runs once before the cases. A failed check here makes Qt Test skip them all, so a missing
    // server shows as one failure and not as many timeouts.
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        QVERIFY(Fw()->Renderer());
        notifications_.reset(new TravikNotifications(Fw()));
    }

    // Runs before each case and each data row. The result is dropped; Shown collects its splash
    // texts through the same call.
    void init() { StorageTest::Splashes(); }

    // Runs after each case and data row, also when a check has ended the case early, so the cases
    // that use scene_ need no teardown of their own.
    void cleanup()
    {
        // The camera is an entity of the scene about to be removed, so the renderer lets go of it
        // first.
        Fw()->Renderer()->SetMainCamera(nullptr);
        if (scene_)
            Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
    }

    // Placing

    void placing_data()
    {
        // The reference expected is the key without the base folder "w1/", and the entity name is
        // the file name without its ending.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");        // "" no entity
        QTest::addColumn<QString>("reference");   // mesh or script reference
        QTest::addColumn<QString>("log");         // a line that must be logged
        QTest::newRow("tree.mesh") << "w1/models/tree.mesh" << "tree" << "models/tree.mesh" << "";
        QTest::newRow("door.js") << "w1/door.js" << "door" << "door.js" << "";
        // Only the last ending is cut from the name: "a.b.obj" gives "a.b", not "a".
        QTest::newRow("a.b.obj") << "w1/a.b.obj" << "a.b" << "a.b.obj" << "";
        QTest::newRow("scene.txml") << "w1/scene.txml" << "" << "" << "Instantiating from txml not implemented!";
        // A file type that cannot be placed: no entity, and no log line is asked for.
        QTest::newRow("readme.txt") << "w1/readme.txt" << "" << "" << "";
    }
    void placing()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, reference);
        QFETCH(QString, log);
        auto s = HandTree({"w1/models/", key});
        OrvaniteStorageItemWidget* node = s->GetFile(key);
        QVERIFY(node);
        NewCameraScene(float3(1, 2, 3), 90);
        // Counted after the camera was made, so the camera is already included and a placed file
        // adds exactly one.
        const int before = scene_->NumEntities();
        ::LogCapture lines;
        s->OnInstantiateRequest(node);
        if (!log.isEmpty())
            QVERIFY2(lines.Contains("[OrvaniteStorage]: " + log), qPrintable(lines.lines.join("\n")));
        if (name.isEmpty())
        {
            QCOMPARE(scene_->NumEntities(), before);
            return;
        }
        QCOMPARE(scene_->NumEntities(), before + 1);
        EntityPtr e = scene_->EntityByName(name);
        QVERIFY(e);
        // The entity must be a persistent one of the shared world: replicated, not temporary, and
        // with the top bit of its id clear. A restore removes entities of this kind and keeps
        // temporary ones.
        QVERIFY(e->IsReplicated() && !e->IsTemporary() && !(e->Id() & 0x80000000u));
        // The component found decides which checks follow. A script entity has no placeable and so
        // no position, which is why this branch returns before the mesh checks.
        if (auto script = e->Component<EC_Script>())
        {
            QVERIFY(script->runOnLoad.Get());
            QCOMPARE(script->scriptRef.Get().Size(), 1);
            QCOMPARE(script->scriptRef.Get()[0].ref, reference);
            QVERIFY(!e->Component<EC_Placeable>());
            return;
        }
        QCOMPARE(e->Component<EC_Mesh>()->meshRef.Get().ref, reference);
        // Ten units along the camera's forward: turned 90 degrees about the
        // up axis, it looks along -X.
        const float3 at = e->Component<EC_Placeable>()->transform.Get().pos;
        // The camera is at (1, 2, 3), so x is 1 - 10 = -9 while y and z stay. The tolerance takes
        // up the rounding of the 90 degree rotation.
        QVERIFY2(at.Equals(float3(-9, 2, 3), 1e-3f), qPrintable(QString("%1 %2 %3").arg(at.x).arg(at.y).arg(at.z)));
    }

    void placingWithoutCameraOrOutsideTheBase()
    {
        auto s = HandTree({"w1/tree.mesh"});
        NewCameraScene(float3(0, 0, 0), 0);
        const int before = scene_->NumEntities();
        // A node whose key lies outside the base folder.
        OrvaniteStorageItemWidget outside(s.get(), QS3Object("elsewhere/tree.mesh", 10));
        ::LogCapture lines;
        // This node was never put in the tree; the request gets it directly, so the key check
        // alone has to refuse it.
        s->OnInstantiateRequest(&outside);
        QCOMPARE(scene_->NumEntities(), before);
        QVERIFY(lines.Contains("outside the world's base folder"));
        // No main camera (no world loaded): nothing at all.
        Fw()->Renderer()->SetMainCamera(nullptr);
        // This file does lie in the base folder, so the missing camera is the one reason left for
        // placing nothing.
        s->OnInstantiateRequest(s->GetFile("w1/tree.mesh"));
        QCOMPARE(scene_->NumEntities(), before);
    }

    // Restore

    void placedMeshLoadsThroughTheWorldsStorage()
    {
        // A world whose files anyone may read by plain URL, as the world
        // server names them (storage information); a real mesh in it.
        const QString b = Bucket("assets");
        QVERIFY(!b.isEmpty());
        QTemporaryDir dir;
        const QByteArray mesh = RenderTest::MakeBox(dir.filePath("box.mesh"));
        QVERIFY(!mesh.isEmpty());
        QVERIFY(Put(b, {{"demo/scene.txml", NamedEntities({"Ground"})}, {"demo/models/box.mesh", mesh}}));
        // Opens the objects to reading without keys. The asset system loads the mesh by its plain
        // URL, with no signed request.
        QCOMPARE(localS3Acl(env_, {b, ".r:*"}).first, 0);
        const QString suffix = env_.value("LOCAL_S3_GLOBAL_HOST_SUFFIX");
        ConfigAPI* config = Fw()->Config();
        // The suffix is swapped just for the constructor below and put back right after, so later
        // cases see the earlier setting. If none was set, the default given here is what gets
        // written back.
        const QVariant before = config->Read("travik-storage", "s3", "global-host-suffix", ".s3.amazonaws.com");
        config->Write("travik-storage", "s3", "global-host-suffix", suffix);
        OrvaniteStorage s(nullptr);
        config->Write("travik-storage", "s3", "global-host-suffix", before);
        const QString host = "http://" + b + suffix;
        s.SetStorageInformation(host + "/", host + "/demo/scene.txml");

        // References relative to the base folder resolve into it.
        AssetAPI* assets = Fw()->Asset();
        QVERIFY(assets->DefaultAssetStorage());
        QCOMPARE(assets->DefaultAssetStorage()->Name(), OrvaniteStorage::WorldAssetStorageName);
        // The base folder "demo/" comes from the scene file's URL, so "models/box.mesh" resolves
        // to the host followed by "/demo/models/box.mesh".
        QCOMPARE(assets->ResolveAssetRef("", "models/box.mesh"), host + "/demo/models/box.mesh");

        // "Create Mesh Entity" places a relative reference, and the mesh loads.
        NewCameraScene(float3(0, 0, 0), 0);
        OrvaniteStorageItemWidget node(&s, QS3Object("demo/models/box.mesh", mesh.size()));
        s.OnInstantiateRequest(&node);
        EntityPtr box = scene_->EntityByName("box");
        QVERIFY(box && box->Component<EC_Mesh>());
        QCOMPARE(box->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/box.mesh"));
        // Loading is asynchronous: the component has its reference at once, but an Ogre entity
        // only when the mesh has been fetched and loaded.
        QTRY_VERIFY_WITH_TIMEOUT(box->Component<EC_Mesh>()->OgreEntity(), 60000);
        // The asset is known by its full URL, the form the relative reference resolved to.
        assets->ForgetAsset(host + "/demo/models/box.mesh", false);

        // A world that is left takes its storage along; a refused storage
        // URL adds none.
        s.ClearStorageInformation();
        QVERIFY(!assets->AssetStorageByName(OrvaniteStorage::WorldAssetStorageName));
        s.SetStorageInformation("http://no-bucket-here/", "http://no-bucket-here/demo/scene.txml");
        QVERIFY(!assets->AssetStorageByName(OrvaniteStorage::WorldAssetStorageName));
    }

    void restoreReplacesPersistentEntities()
    {
        const QString b = Bucket("restore");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/scene.txml", NamedEntities({"Now"})},
                        {"w1/backup/old.txml", NamedEntities({"Restored1", "Restored2"})}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // A fixed clock makes the backup's name predictable: 06:41:17 on 20 December 2026 becomes
        // "20-12-2026-06-41-17", followed by "_scene_pre-restore.txml".
        const QDateTime at(QDate(2026, 12, 20), QTime(6, 41, 17), Qt::UTC);
        s->SetBackupClock([at]() { return at; });

        NewCameraScene(float3(0, 0, 0), 0);
        // A loaded material that lists a texture.
        AssetPtr material = Fw()->Asset()->CreateNewAsset("OgreMaterial", "old.material");
        QVERIFY(material);
        QVERIFY(material->LoadFromFileInMemory(QByteArray("material old.material\n{\n technique\n {\n  pass\n  {\n"
                                                          "   texture_unit\n   {\n    texture old.png\n   }\n  }\n }\n}\n")));
        // Counted before the restore, because the restore forgets the material and its references
        // could not be asked for afterwards.
        const int materialRefs = int(material->FindReferences().size());
        QList<entity_id_t> persistent;
        // Three entities share one mesh and one material, which shows that the report counts an
        // asset once and not once per entity.
        for (int i = 0; i < 3; ++i)
        {
            EntityPtr e = scene_->CreateEntity(0, {EC_Name::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
            e->Component<EC_Name>()->name.Set(QString("Persistent%1").arg(i));
            e->Component<EC_Mesh>()->meshRef.Set(AssetReference("old.mesh", "OgreMesh"));
            AssetReferenceList materials("OgreMaterial");
            materials.Append(AssetReference("old.material", "OgreMaterial"));
            e->Component<EC_Mesh>()->meshMaterial.Set(materials);
            persistent << e->Id();
        }
        // Local entities are kept by a restore as well. With the camera and the temporary avatar
        // below, this makes the 3 the report calls preserved.
        scene_->CreateLocalEntity({EC_Name::TypeNameStatic()});
        EntityPtr temporary = scene_->CreateEntity(0, {EC_Name::TypeNameStatic()}, AttributeChange::Default, true, true, true);
        temporary->Component<EC_Name>()->name.Set("Avatar7");

        // Set up before the request, so that the confirmation box it raises is answered and its
        // text recorded for the check below.
        StorageTest::ModalAnswers answers({});
        QStringList seen;
        s->OnRestoreBackupRequest(s->GetFile("w1/backup/old.txml"));
        QVERIFY(Shown(answers, seen, "World restore from backup completed"));
        QVERIFY2(seen.contains("Are you sure you want to continue restoring the <b>old.txml</b> backup?"),
                 qPrintable(seen.join("\n")));
        // The unloaded count is old.mesh and old.material, 2, plus what the material refers to:
        // with one texture reference the report says 3.
        const QString report = "<b>World restore from backup completed</b><pre>Removed 3 Entities from current "
                               "state<br>Created 2 new Entities from the backup<br>Preserved 3 replicated temporary "
                               "Entities<br>Unloaded " +
                               QString::number(2 + materialRefs) + " old assets</pre>";
        QVERIFY2(seen.contains(report), qPrintable(seen.join("\n")));
        for (entity_id_t id : persistent)
            QVERIFY(!scene_->EntityById(id));
        QVERIFY(scene_->EntityByName("Restored1") && scene_->EntityByName("Restored2"));
        QVERIFY(scene_->EntityByName("Avatar7"));
        // Three preserved (the camera, the nameless local entity and Avatar7) and two restored
        // make 5.
        QCOMPARE(scene_->NumEntities(), 5);
        QVERIFY(!Fw()->Asset()->FindAsset("old.material"));
        // The world as it was is in the bucket, beside the backup restored.
        QVERIFY(QTest::qWaitFor(
            [&]() { return List(b, "w1/backup/").contains("w1/backup/20-12-2026-06-41-17_scene_pre-restore.txml"); },
            60000));
    }

    // Each row stops the restore at a different point: download, XML parsing, the root element,
    // the entity count, and the backup of the current world.
    void restoreLeavesTheSceneAlone_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("noRights");
        QTest::addColumn<QString>("splash");
        QTest::newRow("empty file") << QByteArray() << false
                                    << "Failed to download backup world state. Aborting restore operation.";
        QTest::newRow("invalid XML") << QByteArray("<scene><entity id=\"1\">") << false
                                     << "Backup world state XML parsing error: ";
        QTest::newRow("not a scene") << QByteArray("<html><body/></html>") << false
                                     << "Backup world state is not a scene file: ";
        // A valid scene file, yet restoring it would only empty the world, so it is refused before
        // anything is removed.
        QTest::newRow("no entities") << QByteArray("<scene></scene>") << false
                                     << "Backup world state holds no entities. Aborting restore operation.";
        // The backup file itself is good here. What fails is saving the current world first, and
        // without that saved copy the restore must not go on.
        QTest::newRow("user without rights")
            << NamedEntities({"Restored"}) << true
            << "Failed to backup current world state before restoring world backup. Aborting restore operation.";
    }
    void restoreLeavesTheSceneAlone()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, noRights);
        QFETCH(QString, splash);
        const QString b = Bucket("untouched");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/scene.txml", NamedEntities({"Now"})}, {"w1/backup/x.TXML", file}}));
        auto s = SignIn(b);
        QVERIFY(s);
        if (noRights)
        {
            // Swapped after SignIn, so the tree is already listed with full rights and only the
            // requests of the restore meet the refusal. The storage holds a raw pointer, so the
            // old client is deleted before it is replaced.
            delete s->s3Client;
            s->s3Client = new QS3Client(localConfig(env_, b, true));
        }
        NewCameraScene(float3(0, 0, 0), 0);
        for (int i = 0; i < 3; ++i)
            scene_->CreateEntity(0, {EC_Name::TypeNameStatic()});
        // Holds the camera's id too. Comparing ids and not just the count also catches entities
        // that were removed and made anew.
        const QList<entity_id_t> before = scene_->Entities().keys();

        StorageTest::ModalAnswers answers({});
        QStringList seen;
        // The ending test is on the lower-cased key.
        s->OnRestoreBackupRequest(s->GetFile("w1/backup/x.TXML"));
        // The expected text is only the start of the splash in the rows for invalid XML and a
        // wrong root, where details follow the colon.
        QVERIFY2(Shown(answers, seen, splash), qPrintable(seen.join("\n")));
        QCOMPARE(scene_->Entities().keys(), before);
    }

    void worldWithTheStandIn()
    {
        // A world server with the stand-in serving a world of one entity.
        QTemporaryDir dir;
        HostProcess server;
        const QString port = StartTestWorldServer(server, dir, NamedEntities({"Ground"}));
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        using World = TestWorldClient;
        auto join = [&](const QString& name) { return JoinTestWorld(Fw(), name, port); };
        auto avatar = [](const World& w, const World& of) { return w.AvatarOf(of); };
        World a = join("alice");
        // Waits until alice is connected, has her own avatar and has received Ground, so that the
        // restore finds a complete world to replace.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return a.client->IsConnected() && avatar(a, a) && a.scene->EntityByName("Ground"); }, 30000));
        World bob = join("bob");
        // Both sides must know bob's avatar before the restore, since the report's preserved count
        // is taken from alice's scene.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return bob.client->IsConnected() && avatar(a, bob) && avatar(bob, bob); }, 30000));

        const QString b = Bucket("world");
        QVERIFY(!b.isEmpty());
        // The mesh's content is not a real mesh. The case checks just the reference and the
        // position that reach bob, not the loading.
        QVERIFY(Put(b, {{"w1/scene.txml", NamedEntities({"Ground"})},
                        {"w1/backup/b.txml", NamedEntities({"Restored"})},
                        {"w1/models/tree.mesh", "not loaded here"}}));
        auto s = SignIn(b, {"w1/models/"});
        QVERIFY(s);
        // This case does not use NewCameraScene, so alice's scene is made the current one by hand;
        // the restore then works on it.
        Fw()->Scene()->SetMainCameraScene(a.scene.get());
        StorageTest::ModalAnswers answers({});
        QStringList seen;
        s->OnRestoreBackupRequest(s->GetFile("w1/backup/b.txml"));
        QVERIFY2(Shown(answers, seen, "World restore from backup completed"), qPrintable(seen.join("\n")));
        // Ground is the one entity removed, and the avatars of alice and bob are the two
        // preserved.
        QVERIFY2(seen.last().contains("Removed 1 Entities") && seen.last().contains("Preserved 2 replicated temporary"),
                 qPrintable(seen.join("\n")));

        // What the world server now holds reaches the other user: the world
        // of the backup, and both avatars.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return bob.scene->EntityByName("Restored") && !bob.scene->EntityByName("Ground") && avatar(bob, a) &&
                   avatar(bob, bob);
        }, 30000), qPrintable(server.output));
        QVERIFY(avatar(a, a) && avatar(a, bob) && a.scene->EntityByName("Restored"));

        // A mesh placed in front of alice's camera is there for bob too.
        EntityPtr camera = a.scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        // Without rotation the camera looks along -Z, so ten units ahead of (0, 1, 0) is (0, 1,
        // -10), the position bob is checked for.
        camera->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 1, 0), float3(0, 0, 0), float3(1, 1, 1)));
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        s->OnInstantiateRequest(s->GetFile("w1/models/tree.mesh"));
        // Each component is tested for null before it is read, so a poll that finds the entity
        // incomplete just tries again.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            EntityPtr tree = bob.scene->EntityByName("tree");
            return tree && tree->Component<EC_Mesh>() &&
                   tree->Component<EC_Mesh>()->meshRef.Get().ref == "models/tree.mesh" &&
                   tree->Component<EC_Placeable>() &&
                   tree->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(0, 1, -10), 1e-3f);
        }, 30000));
        // The renderer and the scene API let go of alice's scene before the clients leave, and the
        // server stops last, when nobody is connected.
        Fw()->Renderer()->SetMainCamera(nullptr);
        Fw()->Scene()->SetMainCameraScene(nullptr);
        LeaveTestWorld(Fw(), {&a, &bob});
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    // Runs with the rendering module because initTestCase requires a renderer and placing needs
    // its main camera.
    return RunWithRenderingModule<TestStorageScene>(argc, argv);
}

#include "test_storage_scene.moc"
