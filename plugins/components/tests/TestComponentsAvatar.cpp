// EC_OrvaniteAvatar: avatars from appearance descriptions and model files
// served over HTTP on 127.0.0.1 (data/avatars/: the rig rig.dae, the
// animation file idle.dae, descriptions written by the tests), imported by
// the model import plug-in into Ogre under the windowless render system in a
// host that is not headless; slow files read while the client draws frames,
// within one deadline per avatar.
#include "ComponentsTestSupport.h"

#include "ConfigAPI.h"
#include "EC_AnimationController.h"
#include "EC_OrvaniteAvatar.h"
#include "HttpTestServer.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OrvaniteAssimpPlugin.h"
#include "OrvaniteOpenAssetImporter.h"

#include <OgreSkeletonInstance.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace
{
    // Reads one file of the avatars' folder whole. A file that cannot be opened gives an empty
    // array and no message, so a wrong TRAVIK_TEST_SOURCE_DIR shows up later, as an empty body
    // that the server hands out.
    QByteArray SourceFile(const QString& name)
    {
        QFile f(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/avatars/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /// A host with the rendering module, the model import and the components
    /// plug-in, a scene, and a file server of the avatars' files.
    struct AvatarWorld
    {
        // Declared first so that it is destroyed last: after the destructor's body has run, the
        // change list, the scene pointer and the file server go before the framework does.
        std::unique_ptr<RenderTestFramework> t;
        LoopbackHttpServer http;
        ScenePtr scene;
        explicit AvatarWorld(bool headless = false)
        {
            t.reset(new RenderTestFramework(headless));
            // Both plug-ins have to be loaded before InitializeModules below, which starts the
            // modules they bring. A failure here ends the process through qFatal, because a
            // QVERIFY would merely leave the constructor and let the test go on with half a world.
            for (const char* plugin : {"/libOrvaniteAssimpPlugin.so", "/libOrvaniteComponents.so"})
                if (!t->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + plugin))
                    qFatal("a plug-in does not load: %s", plugin);
            t->fw->InitializeModules();
            if (!http.Start())
                qFatal("no file server");
            for (const char* file : {"rig.dae", "idle.dae", "walker.orvaniteavatar"})
                http.Serve(QString("/avatars/") + file, SourceFile(file));
            // A second animation file: the same clip under another name.
            http.Serve("/avatars/wave.dae", SourceFile("idle.dae"));
            // The two connections below follow at once, so the recorder sees the components added
            // to every entity a test creates in this scene. Its callbacks hold a pointer to this
            // world, which therefore has to outlive the signals.
            scene = t->fw->Scene()->CreateScene("World", true, true);
            // How the build's components are added and written.
            auto note = [this](IComponent* c, const QString& what, AttributeChange::Type change) {
                // The avatar component is left out because Avatar() adds it with
                // AttributeChange::Default. Its entry would make AllChanges(LocalOnly) false in
                // each test that asks for it.
                if (c->TypeName() != "EC_OrvaniteAvatar")
                    changes << c->TypeName() + " " + what + " " + QString::number(int(change));
            };
            QObject::connect(scene.get(), &Scene::ComponentAdded,
                             [note](::Entity*, IComponent* c, AttributeChange::Type change) { note(c, "added", change); });
            QObject::connect(scene.get(), &Scene::AttributeChanged,
                             [note](IComponent* c, IAttribute* a, AttributeChange::Type change) { note(c, a->Id(), change); });
        }
        /// "<type> <attribute id or added> <change type>" of every write but the avatar's own.
        QStringList changes;
        /// Whether every recorded change was of that type (and there were some).
        bool AllChanges(AttributeChange::Type change) const
        {
            // The blank in front of the number is part of the comparison, so that a type 3 does
            // not match an entry ending in " 13".
            for (const QString& c : changes)
                if (!c.endsWith(" " + QString::number(int(change))))
                    return false;
            // An empty list counts as a failure: a build that wrote nothing at all must not pass
            // for one that wrote everything with the right type.
            return !changes.isEmpty();
        }
        ~AvatarWorld()
        {
            // This world's own pointer is dropped first, so that it does not keep the scene alive
            // past RemoveScene, and both steps run while the framework still exists.
            scene.reset();
            t->fw->Scene()->RemoveScene("World");
        }
        QString Url(const QString& path) const { return http.Url(path); }
        OrvaniteAssimpPlugin* Importer() const { return t->fw->GetModule<OrvaniteAssimpPlugin>(); }
        /// A description served under /avatars/<name>.
        void Describe(const QString& name, const QJsonObject& description)
        {
            http.Serve("/avatars/" + name, QJsonDocument(description).toJson());
        }
        /// An entity of id with an avatar of ref.
        boost::shared_ptr<EC_OrvaniteAvatar> Avatar(entity_id_t id, const QString& ref, bool replicated = true)
        {
            // An id already in the scene gets its existing entity back, so a test can address the
            // same entity again. Setting the reference further down is what starts a build.
            EntityPtr e = scene->EntityById(id) ? scene->EntityById(id) : scene->CreateEntity(id);
            auto avatar = boost::dynamic_pointer_cast<EC_OrvaniteAvatar>(
                e->GetOrCreateComponent("EC_OrvaniteAvatar", AttributeChange::Default, replicated));
            // A null QString leaves the reference untouched, while an empty or blank one is still
            // set. appearanceRefs relies on this when it passes three blanks.
            if (!ref.isNull())
                avatar->appearanceRef.Set(AssetReference(ref));
            return avatar;
        }
        EntityPtr Entity(entity_id_t id) const { return scene->EntityById(id); }
        boost::shared_ptr<EC_Mesh> Mesh(entity_id_t id) const { return Entity(id)->Component<EC_Mesh>(); }
        /// Pumps host frames until the condition holds (false after ms).
        bool Frames(const std::function<bool()>& until, int ms = 30000)
        {
            // The condition is tested before each frame and once more for the result, so a
            // condition that counts something runs one time more than there are frames. The time
            // limit is looked at between frames and one long frame can overrun it. The short wait
            // after each frame lets Qt deliver its events, such as network replies and queued
            // signals.
            QElapsedTimer timer;
            timer.start();
            while (!until() && timer.elapsed() < ms)
            {
                t->fw->ProcessOneFrame();
                QTest::qWait(5);
            }
            return until();
        }
    };

    /// A COLLADA model of one polygon with that many corners: the library
    /// takes many seconds to cut it into triangles.
    QByteArray HugeFaceCollada(int corners)
    {
        // The reserved sizes fit the text that one corner adds. A position takes at most 22 bytes:
        // two numbers such as "-0.123456", the blanks and the "0". An index below 1000000 takes at
        // most 7 bytes with its blank. Larger counts still work, the array then grows by itself.
        QByteArray positions, indices;
        positions.reserve(corners * 24);
        indices.reserve(corners * 7);
        for (int i = 0; i < corners; ++i)
        {
            // The corners lie evenly on the unit circle in the plane z = 0. With 4 corners they
            // are at (1,0), (0,1), (-1,0) and (0,-1). With 200000 corners neighbours are about
            // 0.000031 apart, so six decimals still keep them distinct.
            const double a = 2.0 * M_PI * i / corners;
            positions += QByteArray::number(std::cos(a), 'f', 6) + " " + QByteArray::number(std::sin(a), 'f', 6) + " 0 ";
            indices += QByteArray::number(i) + " ";
        }
        const QByteArray n = QByteArray::number(corners);
        // The counts in the text have to agree with the data. For 4 corners the float array counts
        // 12, the accessor 4 with a stride of 3, the single vcount entry is 4 and the index list
        // is "0 1 2 3 ".
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
               "<asset><up_axis>Y_UP</up_axis></asset><library_geometries><geometry id=\"g\"><mesh>"
               "<source id=\"p\"><float_array id=\"pa\" count=\"" + QByteArray::number(corners * 3) + "\">" + positions +
               "</float_array><technique_common><accessor source=\"#pa\" count=\"" + n + "\" stride=\"3\">"
               "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
               "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
               "</vertices><polylist count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><vcount>" + n +
               "</vcount><p>" + indices + "</p></polylist></mesh></geometry></library_geometries>"
               "<library_visual_scenes><visual_scene id=\"S\" name=\"S\"><node id=\"n\"><instance_geometry url=\"#g\"/>"
               "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
    }

    // A description whose file names are relative, so the same bytes served from two folders stand
    // for two different sets of files. It has no transform, which leaves the placement to the
    // defaults.
    QJsonObject Walker(const QString& geometry = "rig.dae")
    {
        return QJsonObject{{"name", "Walker"},
                           {"geometry", geometry},
                           {"animations", QJsonArray{QJsonObject{{"name", "idle"}, {"src", "idle.dae"}}}}};
    }
}

class TestComponentsAvatar : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the others and skips them when it fails, so a set DISPLAY
    // stops the whole run at once.
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    // A slot with the suffix _data fills the table of the test it is named after, and Qt Test then
    // runs that test once for each row.
    void appearanceRefs_data();
    void appearanceRefs();
    void descriptions_data();
    void descriptions();
    void describedRigWithTwoAnimationFiles();
    void modelFileAndCache_data();
    void modelFileAndCache();
    void sameFileNameInTwoFolders();
    void newAppearanceWhileBuilding();
    void lateFileOfAnEarlierBuild();
    void fileNamedTwiceAndEmptySource();
    void refusedDescriptionKeepsTheAvatar();
    void slowFilesKeepTheClientDrawing_data();
    void slowFilesKeepTheClientDrawing();
    void headlessDoesNothing();
};

void TestComponentsAvatar::appearanceRefs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    // None of the accepted files exists on the server. Acceptance is recognised by the request
    // that is sent and by the load failure that follows it, so no model has to be imported here.
    QTest::newRow("upper-case model suffix") << "/avatars/missing.DAE" << true;
    QTest::newRow("mixed-case description suffix") << "/avatars/missing.OrvaniteAvatar" << true;
    QTest::newRow("fbx") << "/avatars/missing.fbx" << true;
    QTest::newRow("obj") << "/avatars/missing.obj" << false;
    // The empty path is a marker: the test turns it into a reference of three blanks instead of an
    // address on the server.
    QTest::newRow("blanks only") << "" << false;
}

void TestComponentsAvatar::appearanceRefs()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    AvatarWorld w;
    // Created after the world and before the avatar, so that messages from starting the host are
    // not counted, but every message the reference causes is.
    LogRecorder log;
    const QString ref = path.isEmpty() ? QString("   ") : w.Url(path);
    auto avatar = w.Avatar(1, ref);
    const QString support = "OrvaniteAvatar: Avatar appearance ref support: .orvaniteavatar, .dae, .fbx";
    if (accepted)
    {
        // Fetched (a 404 here): the failure is reported, nothing is built.
        QTRY_COMPARE(log.WarningsContaining("Cannot instantiate avatar, source asset could not be loaded."), 1);
        // One request with the path exactly as written: the suffix is compared without regard to
        // case, yet its capitals stay in the address, and the failed fetch is not repeated.
        QCOMPARE(w.http.RequestedPaths(), QStringList{path});
        QCOMPARE(log.WarningsContaining(support), 0);
    }
    else
    {
        // A refusal ends in no signal to wait for, so a fixed wait gives a wrongly started request
        // time to appear.
        QTest::qWait(100);
        QCOMPARE(w.http.Requests(), 0);
        // The two counts together show that for .obj the support line is the one warning logged,
        // and that a blank reference is passed over in silence.
        QCOMPARE(log.WarningsContaining(support), path.isEmpty() ? 0 : 1);
        QCOMPARE(log.warnings.size(), path.isEmpty() ? 0 : 1);
    }
    QVERIFY(!w.Mesh(1));
}

void TestComponentsAvatar::descriptions_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("noAnimations");
    QTest::addColumn<float3>("pos");
    QTest::addColumn<float3>("scale");
    QTest::addColumn<QString>("geometryAnimation");
    QTest::addColumn<QStringList>("entries");  // name=src
    // A field that is absent or not usable ends up with these values: position zero, scale one.
    const float3 zero = float3::zero, one = float3::one;
    // The two-element position is ignored and stays zero, while the scale next to it is still
    // taken, its string "3" read as the number 3. A fault inside transform does not refuse the
    // description.
    QTest::newRow("pos with two elements")
        << QByteArray(R"({"geometry":"a.dae","transform":{"pos":[1,2],"scale":[2,"3",4]},"animations":[]})") << true
        << false << zero << float3(2, 3, 4) << "" << QStringList();
    QTest::newRow("no transform") << QByteArray(R"({"geometry":"a.dae","animations":[]})") << true << false << zero << one
                                  << "" << QStringList();
    // A missing animations key is reported through the third argument of Read. The empty array in
    // the row before is not: both give no entries, but only the missing key sets the flag.
    QTest::newRow("no animations") << QByteArray(R"({"geometry":"a.dae","transform":{"pos":[1,2,3]}})") << true << true
                                   << float3(1, 2, 3) << one << "" << QStringList();
    // An entry whose src equals the geometry names the geometry's own animation. With two of them
    // the later one wins, so Stand followed by Sit gives "Sit", and both remain in the list.
    QTest::newRow("src equal to geometry")
        << QByteArray(R"({"geometry":"a.dae","animations":[{"name":"Stand","src":"a.dae"},{"name":"Sit","src":"a.dae"}]})")
        << true << false << zero << one << "Sit" << QStringList{"Stand=a.dae", "Sit=a.dae"};
    // Entries that share a name are kept, in their order, and an entry without a name is read with
    // an empty one, shown here as "=3.dae".
    QTest::newRow("two entries of one name")
        << QByteArray(R"({"geometry":"a.dae","animations":[{"name":"w","src":"1.dae"},{"name":"w","src":"2.dae"},{"src":"3.dae"}]})")
        << true << false << zero << one << "" << QStringList{"w=1.dae", "w=2.dae", "=3.dae"};
    // From here to the row of 65 animations the descriptions are refused. Their remaining columns
    // are fillers, because the test returns before it compares them.
    QTest::newRow("not JSON") << QByteArray("{\"geometry\": ") << false << false << zero << one << "" << QStringList();
    QTest::newRow("top level an array") << QByteArray("[1]") << false << false << zero << one << "" << QStringList();
    QTest::newRow("geometry a number") << QByteArray(R"({"geometry":7})") << false << false << zero << one << ""
                                       << QStringList();
    // Strings are not accepted for numbers everywhere: the scale above takes "3", but a framerate
    // given as a string refuses the whole description.
    QTest::newRow("framerate a string") << QByteArray(R"({"framerate":"24"})") << false << false << zero << one << ""
                                        << QStringList();
    QTest::newRow("transform an array") << QByteArray(R"({"transform":[1,2,3]})") << false << false << zero << one << ""
                                        << QStringList();
    QTest::newRow("animations an object") << QByteArray(R"({"animations":{}})") << false << false << zero << one << ""
                                          << QStringList();
    QTest::newRow("an entry a string") << QByteArray(R"({"animations":["a.dae"]})") << false << false << zero << one << ""
                                       << QStringList();
    QTest::newRow("src a number") << QByteArray(R"({"animations":[{"name":"a","src":1}]})") << false << false << zero
                                  << one << "" << QStringList();
    // Entries 0 to 64 make 65, one more than is accepted, and the whole description is refused
    // instead of being cut to the first 64.
    QJsonArray many;
    for (int i = 0; i < 65; ++i)
        many.append(QJsonObject{{"name", QString::number(i)}, {"src", QString::number(i) + ".dae"}});
    QTest::newRow("65 animations") << QJsonDocument(QJsonObject{{"animations", many}}).toJson() << false << false << zero
                                   << one << "" << QStringList();
    // Without its last entry the same array holds 64, the largest number that is still read. The
    // two rows pin the limit from both sides.
    many.removeLast();
    QTest::newRow("64 animations") << QJsonDocument(QJsonObject{{"animations", many}}).toJson() << true << false << zero
                                   << one << "" << QStringList();
}

void TestComponentsAvatar::descriptions()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    QFETCH(bool, noAnimations);
    QFETCH(float3, pos);
    QFETCH(float3, scale);
    QFETCH(QString, geometryAnimation);
    QFETCH(QStringList, entries);
    OrvaniteAvatarJsonData d;
    QString error;
    bool none = false;
    QCOMPARE(d.Read(json, &error, &none), read);
    // An error text is set exactly when Read returns false, and the loaded flag follows the return
    // value.
    QCOMPARE(error.isEmpty(), read);
    QCOMPARE(d.loaded, read);
    if (!read)
    {
        // A refused description must leave no geometry and no animations behind, also when the
        // fault is found in a late entry.
        QVERIFY(d.geometry.isEmpty() && d.animations.isEmpty());
        return;
    }
    QCOMPARE(none, noAnimations);
    QVERIFY(d.pos.Equals(pos));
    QVERIFY(d.rot.Equals(float3::zero));
    QVERIFY(d.scale.Equals(scale));
    QCOMPARE(d.geometryAnimationName, geometryAnimation);
    QStringList got;
    for (const AnimationData& a : d.animations)
        got << a.name + "=" + a.src;
    // The row with 64 animations lists no expected entries, so its comparison is skipped. Had
    // another non-zero number been read, the condition would hold and the list would fail against
    // the empty expectation.
    if (!entries.isEmpty() || d.animations.size() != 64)
        QCOMPARE(got, entries);
}

void TestComponentsAvatar::describedRigWithTwoAnimationFiles()
{
    AvatarWorld w;
    LogRecorder log;
    auto avatar = w.Avatar(1, w.Url("/avatars/walker.orvaniteavatar"));
    // A spy counts the emissions from its creation on, so it has to be attached before the event
    // loop gets to run again.
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
    EntityPtr e = w.Entity(1);
    auto placeable = e->Component<EC_Placeable>();
    auto mesh = e->Component<EC_Mesh>();
    auto controller = e->Component<EC_AnimationController>();
    QVERIFY(placeable && mesh && controller);
    // This client's own: local (ids from 0x80000000), the placeable and mesh temporary.
    for (const ComponentPtr& c : {ComponentPtr(placeable), ComponentPtr(mesh), ComponentPtr(controller)})
    {
        QVERIFY(c->IsLocal());
        QVERIFY(c->Id() >= 0x80000000u);
    }
    QVERIFY(placeable->IsTemporary() && mesh->IsTemporary() && !controller->IsTemporary());
    // Added and written LocalOnly, the node transformation too.
    QVERIFY2(w.AllChanges(AttributeChange::LocalOnly), qPrintable(w.changes.join("; ")));
    // AllChanges would also hold if the node transformation had never been written. This line
    // makes sure that it was.
    QVERIFY(w.changes.contains("EC_Mesh nodeTransformation " + QString::number(int(AttributeChange::LocalOnly))));
    // The generated references come from the resolved geometry reference.
    const QString base = "generated://127.0.0.1:" + QString::number(w.http.Port()) + "/avatars/rig";
    // The suffix of the model file is replaced and the rest kept: /avatars/rig.dae gives
    // /avatars/rig.mesh and /avatars/rig.skeleton, with the host and port of the server in front.
    QCOMPARE(mesh->meshRef.Get().ref, base + ".mesh");
    QCOMPARE(mesh->meshRef.Get().type, QString("OgreMesh"));
    QCOMPARE(mesh->skeletonRef.Get().ref, base + ".skeleton");
    QCOMPARE(mesh->meshMaterial.Get().Size(), 1);
    QCOMPARE(mesh->meshMaterial.Get()[0].type, QString("OgreMaterial"));
    // The three values belong to the description walker.orvaniteavatar in the data folder and have
    // to be changed together with it.
    QVERIFY(mesh->nodeTransformation.Get().pos.Equals(float3(1, 2, 3)));
    QVERIFY(mesh->nodeTransformation.Get().rot.Equals(float3(0, 90, 0)));
    QVERIFY(mesh->nodeTransformation.Get().scale.Equals(float3(2, 2, 2)));
    QVERIFY(log.WarningsContaining("OrvaniteAvatar") == 0);
    // Each file was fetched once; rig.dae named as the clip source is not fetched again.
    QCOMPARE(w.http.RequestedPaths().count("/avatars/rig.dae"), 1);
    QCOMPARE(w.http.RequestedPaths().count("/avatars/idle.dae"), 1);
    // wave.dae has the same bytes as idle.dae but another address, so it is a file of its own and
    // gets its own request.
    QCOMPARE(w.http.RequestedPaths().count("/avatars/wave.dae"), 1);

    // Drawn with the skeleton; the external clips in ascending name order after the model's own.
    QTRY_VERIFY(mesh->OgreEntity() && mesh->OgreEntity()->hasSkeleton());
    // With the import's material on its submesh.
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(
        w.t->Assets()->FindAsset(mesh->meshMaterial.Get()[0].ref));
    QVERIFY(material && material->ogreMaterial);
    // Tried repeatedly, since the entity can already exist before its material has been put on the
    // submesh. The names are compared because that is what the submesh gives out.
    QTRY_COMPARE(QString::fromStdString(mesh->OgreEntity()->getSubEntity(0)->getMaterialName()),
                 QString::fromStdString(material->ogreMaterial->getName()));
    const QStringList clips = controller->AvailableAnimations();
    QVERIFY2(clips.contains("Stand") && clips.contains("idle") && clips.contains("wave"), qPrintable(clips.join(",")));
    // indexOf returns -1 for a clip that is missing, which would pass as "comes before". The check
    // that all three clips are present must therefore stay ahead of these two.
    QVERIFY(clips.indexOf("Stand") < clips.indexOf("idle"));
    QVERIFY(clips.indexOf("idle") < clips.indexOf("wave"));

    // Played by the frames: a bone moves.
    Ogre::SkeletonInstance* skeleton = mesh->OgreEntity()->getSkeleton();
    // Copies the positions of all bones, in index order, so that two snapshots can be compared as
    // lists. Rotations are not included: a clip that merely turns its bones in place would not
    // show.
    auto pose = [skeleton]() {
        QList<Ogre::Vector3> p;
        for (unsigned short i = 0; i < skeleton->getNumBones(); ++i)
            p << skeleton->getBone(i)->getPosition();
        return p;
    };
    QVERIFY(controller->EnableExclusiveAnimation("idle", true, 0, 0, false));
    const QList<Ogre::Vector3> before = pose();
    // Waits for the clip's own time instead of a number of frames, so the speed of the machine
    // does not matter. By 0.2 s at least one bone has to have left the position it had before.
    QVERIFY(w.Frames([&]() { return controller->AnimationTimePosition("idle") > 0.2f; }));
    QVERIFY(pose() != before);
    // Playing a clip must not announce the avatar a second time.
    QCOMPARE(ready.size(), 1);
}

void TestComponentsAvatar::modelFileAndCache_data()
{
    QTest::addColumn<QString>("first");  // what builds the generated assets first
    QTest::addColumn<bool>("cached");    // import information in the module
    // The second column says whether the second entity finds import information for rig.dae. A
    // model-file build stores it itself, a described build does not, so the third row has the test
    // add it by hand.
    QTest::newRow("a model-file build, then the cache") << "model" << true;
    QTest::newRow("a described build: no information") << "description" << false;
    QTest::newRow("a described build, information added") << "description" << true;
}

void TestComponentsAvatar::modelFileAndCache()
{
    QFETCH(QString, first);
    QFETCH(bool, cached);
    AvatarWorld w;
    const QString model = w.Url("/avatars/rig.dae");
    const QString meshRef = "generated://127.0.0.1:" + QString::number(w.http.Port()) + "/avatars/rig.mesh";
    auto a = w.Avatar(1, first == "model" ? model : w.Url("/avatars/walker.orvaniteavatar"));
    QSignalSpy readyA(a.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_COMPARE_WITH_TIMEOUT(readyA.size(), 1, 60000);
    // Both ways lead to the same generated mesh, because the description names the same rig.dae.
    // That is what lets the second entity find it already loaded.
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref, meshRef);
    if (first == "model")
    {
        // A model-file build keeps the model's own placement (change LocalOnly) and caches what it made.
        QVERIFY(w.Mesh(1)->nodeTransformation.Get().pos.Equals(float3::zero));
        QVERIFY2(w.AllChanges(AttributeChange::LocalOnly), qPrintable(w.changes.join("; ")));
        QVERIFY(w.changes.contains("EC_Mesh nodeTransformation " + QString::number(int(AttributeChange::LocalOnly))));
        QVERIFY(w.Importer()->HasImportInformation(model));
        QCOMPARE(w.Mesh(1)->meshMaterial.Get().Size(), 1);
        // The raw model left memory; the generated assets stay.
        QVERIFY(!w.t->Assets()->FindAsset(model));
    }
    else
    {
        QVERIFY(!w.Importer()->HasImportInformation(model));
        if (cached)
        {
            // Indices 0 and 2 leave a gap at 1 on purpose. The placement differs from the model's
            // own (position zero) and from the description's (1, 2, 3), so finding it on the
            // second entity proves that it came from this table.
            ImportInfo info;
            info.materials[0] = "m0.material";
            info.materials[2] = "m2.material";
            info.transform = Transform(float3(0, 5, 0), float3::zero, float3(3, 3, 3));
            w.Importer()->AddImportInformation(model, info);
        }
    }
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(w.t->Assets()->FindAsset(meshRef));
    QVERIFY(mesh && mesh->ogreMesh);
    // The engine mesh and its number of submeshes are noted before the second avatar exists.
    // Another import would either replace the object or add submeshes to it, and the test looks
    // for both afterwards.
    Ogre::Mesh* engineMesh = mesh->ogreMesh.get();
    const unsigned short submeshes = engineMesh->getNumSubMeshes();

    // A second entity of the same model: no second import.
    LogRecorder log;
    // The recorder above starts after the first build, so its warnings belong to the second avatar
    // alone.
    auto b = w.Avatar(2, model);
    QSignalSpy readyB(b.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_COMPARE_WITH_TIMEOUT(readyB.size(), 1, 60000);
    QCOMPARE(mesh->ogreMesh.get(), engineMesh);
    QCOMPARE(engineMesh->getNumSubMeshes(), submeshes);  // nothing imported into it again
    QCOMPARE(w.Mesh(2)->meshRef.Get().ref, meshRef);
    QVERIFY(w.Entity(2)->Component<EC_AnimationController>());
    QCOMPARE(log.WarningsContaining("overwriting current"), 0);
    const QString noMaterials = "Mesh and Skeleton assets already loaded but could not find materials: " + model;
    const AssetReferenceList materials = w.Mesh(2)->meshMaterial.Get();
    if (first == "model")
    {
        QCOMPARE(log.WarningsContaining(noMaterials), 0);
        QCOMPARE(materials.Size(), 1);
        QCOMPARE(materials[0].ref, w.Mesh(1)->meshMaterial.Get()[0].ref);
    }
    else if (cached)
    {
        // The cached table: entries 0 and 2, an empty one between; the cached placement.
        QCOMPARE(log.WarningsContaining(noMaterials), 0);
        // The list reaches up to the highest index in the table: index 2 gives 3 references.
        // Position matters, as each one belongs to the submesh of its index, so the gap is filled
        // and not closed up.
        QCOMPARE(materials.Size(), 3);
        QCOMPARE(materials[0].ref, QString("m0.material"));
        QCOMPARE(materials[1].ref, QString());
        QCOMPARE(materials[1].type, QString());
        QCOMPARE(materials[2].ref, QString("m2.material"));
        QVERIFY(w.Mesh(2)->nodeTransformation.Get().pos.Equals(float3(0, 5, 0)));
        QVERIFY(w.Mesh(2)->nodeTransformation.Get().scale.Equals(float3(3, 3, 3)));
    }
    else
    {
        // Without information the loaded mesh is still used and the avatar still becomes ready,
        // but with no materials, the default position and one warning that names the model.
        QCOMPARE(log.WarningsContaining(noMaterials), 1);
        QCOMPARE(materials.Size(), 0);
        QVERIFY(w.Mesh(2)->nodeTransformation.Get().pos.Equals(float3::zero));
    }
}

void TestComponentsAvatar::sameFileNameInTwoFolders()
{
    AvatarWorld w;
    // Two different models, each "body.dae" of its own folder; a third names its model with a folder part.
    w.http.Serve("/a/body.dae", SourceFile("rig.dae"));
    w.http.Serve("/a/idle.dae", SourceFile("idle.dae"));
    // Four numbers in the text are replaced, so the second folder's model has the same name as the
    // first one's but other contents.
    w.http.Serve("/b/body.dae", SourceFile("rig.dae").replace("0.8 0.6 0.4 1", "0.1 0.2 0.9 1"));
    w.http.Serve("/b/idle.dae", SourceFile("idle.dae"));
    w.http.Serve("/c/models/rig.dae", SourceFile("rig.dae"));
    w.http.Serve("/c/idle.dae", SourceFile("idle.dae"));
    // The same bytes are served from /a and /b. Each avatar has to resolve "body.dae" against the
    // folder of its own description, not against the name alone.
    const QByteArray description = QJsonDocument(Walker("body.dae")).toJson();
    w.http.Serve("/a/x.orvaniteavatar", description);
    w.http.Serve("/b/x.orvaniteavatar", description);
    w.http.Serve("/c/x.orvaniteavatar", QJsonDocument(Walker("models/rig.dae")).toJson());
    QList<boost::shared_ptr<EC_OrvaniteAvatar>> avatars;
    // 'a' + i gives the folders a, b and c for the entities 1, 2 and 3. The three builds run side
    // by side, so results stored under a bare file name would collide.
    for (int i = 0; i < 3; ++i)
        avatars << w.Avatar(entity_id_t(i + 1), w.Url(QString("/%1/x.orvaniteavatar").arg(QChar('a' + i))));
    QVERIFY(w.Frames([&]() { return w.Mesh(1) && w.Mesh(2) && w.Mesh(3) && w.Mesh(3)->OgreEntity(); }, 60000));
    const QString host = "generated://127.0.0.1:" + QString::number(w.http.Port());
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref, host + "/a/body.mesh");
    QCOMPARE(w.Mesh(2)->meshRef.Get().ref, host + "/b/body.mesh");
    // The folder part in the geometry name stays in the generated reference: models/rig.dae below
    // /c becomes /c/models/rig.mesh.
    QCOMPARE(w.Mesh(3)->meshRef.Get().ref, host + "/c/models/rig.mesh");
    QCOMPARE(w.Mesh(1)->skeletonRef.Get().ref, host + "/a/body.skeleton");
    QCOMPARE(w.Mesh(2)->skeletonRef.Get().ref, host + "/b/body.skeleton");
    QVERIFY(w.Frames([&]() { return w.Mesh(1)->OgreEntity() && w.Mesh(2)->OgreEntity(); }));
    // Different references are not enough: the engine, too, has to hold two meshes, otherwise one
    // avatar would be drawn with the other's model.
    QVERIFY(w.Mesh(1)->OgreEntity()->getMesh() != w.Mesh(2)->OgreEntity()->getMesh());
}

void TestComponentsAvatar::newAppearanceWhileBuilding()
{
    AvatarWorld w;
    LogRecorder log;
    // The first description's animation file never answers: its build waits.
    w.http.Serve("/slow/rig.dae", SourceFile("rig.dae"));
    w.http.Serve("/slow/idle.dae", QByteArray(), 0);
    w.http.Serve("/slow/x.orvaniteavatar", QJsonDocument(Walker()).toJson());
    auto avatar = w.Avatar(1, w.Url("/slow/x.orvaniteavatar"));
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_VERIFY(w.http.RequestedPaths().contains("/slow/idle.dae"));
    QTRY_VERIFY(w.http.RequestedPaths().contains("/slow/rig.dae"));
    // Leaves rig.dae time to arrive. There must still be no mesh, since a build starts only after
    // its animation files have been answered for as well.
    QTest::qWait(100);
    QVERIFY(!w.Mesh(1));
    // A new appearance: built alone.
    avatar->appearanceRef.Set(AssetReference(w.Url("/avatars/walker.orvaniteavatar")));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref,
             "generated://127.0.0.1:" + QString::number(w.http.Port()) + "/avatars/rig.mesh");
    // Time for a leftover of the abandoned build to report itself. The count has to stay at 1.
    QTest::qWait(100);
    QCOMPARE(ready.size(), 1);
    // And a model file after that, while nothing waits.
    avatar->appearanceRef.Set(AssetReference(w.Url("/slow/rig.dae")));
    // The spy counts over the whole test, so the third appearance brings the total to 2.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 60000);
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref,
             "generated://127.0.0.1:" + QString::number(w.http.Port()) + "/slow/rig.mesh");
    // The model file has no description, so the position set by the previous one must be gone and
    // not be carried over to the new mesh.
    QCOMPARE(w.Mesh(1)->nodeTransformation.Get().pos.Equals(float3::zero), true);
    QCOMPARE(log.errors.size(), 0);
}

void TestComponentsAvatar::lateFileOfAnEarlierBuild()
{
    AvatarWorld w;
    LogRecorder log;
    // A second server whose animation file answers late: it arrives while a
    // newer description (with files of the same names) is being built.
    HttpTestServer slow;
    slow.closeConnections = true;
    const QByteArray description = QJsonDocument(Walker()).toJson();
    slow.SetHandler([&](const TestHttpRequest& r) {
        TestHttpResponse response;
        if (r.path() == "/x.orvaniteavatar")
            response.body = description;
        else if (r.path() == "/rig.dae")
            response.body = SourceFile("rig.dae");
        else if (r.path() == "/idle.dae")
        {
            response.body = SourceFile("idle.dae");
            // The delay applies to the animation file alone: the geometry comes in at once, and
            // the earlier build stays unfinished for at least 1.5 s, which leaves time to set the
            // newer reference.
            response.delayMs = 1500;
        }
        else
            response.status = 404;
        return response;
    });
    QVERIFY(slow.Listen());
    auto avatar = w.Avatar(1, slow.Url("/x.orvaniteavatar"));
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    // Its geometry is in, its animation file is not yet.
    QTRY_VERIFY(w.t->Assets()->FindAsset(slow.Url("/rig.dae")) &&
                w.t->Assets()->FindAsset(slow.Url("/rig.dae"))->IsLoaded());
    // The geometry alone must not produce a mesh: the build is still waiting for idle.dae. This
    // confirms that the new reference below arrives in the middle of it.
    QVERIFY(!w.Mesh(1));
    // The newer description names "rig.dae" and "idle.dae" too, of its own folder.
    avatar->appearanceRef.Set(AssetReference(w.Url("/avatars/walker.orvaniteavatar")));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
    const QString newer = "generated://127.0.0.1:" + QString::number(w.http.Port()) + "/avatars/rig.mesh";
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref, newer);
    // The earlier build's late file changes nothing and builds nothing.
    QTRY_VERIFY_WITH_TIMEOUT(w.t->Assets()->FindAsset(slow.Url("/idle.dae")), 10000);
    // The late file is in the asset system by now. The extra wait gives a build that was wrongly
    // continued the time to show itself.
    QTest::qWait(200);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(w.Mesh(1)->meshRef.Get().ref, newer);
    // The two servers have different ports, so their generated names differ although both models
    // are called rig.dae. A mesh under this name could come only from the earlier build.
    QVERIFY(!w.t->Assets()->FindAsset("generated://127.0.0.1:" + QString::number(slow.Port()) + "/rig.mesh"));
    QCOMPARE(log.errors.size(), 0);
}

void TestComponentsAvatar::fileNamedTwiceAndEmptySource()
{
    AvatarWorld w;
    QJsonObject d = Walker();
    // Four cases in one description: two entries that share a source, one with an empty source,
    // and one whose file the server does not have. None of them may stop the build.
    d["animations"] = QJsonArray{QJsonObject{{"name", "idle"}, {"src", "idle.dae"}},
                                 QJsonObject{{"name", "rest"}, {"src", "idle.dae"}},
                                 QJsonObject{{"name", "nothing"}, {"src", ""}},
                                 QJsonObject{{"name", "missing"}, {"src", "missing.dae"}}};
    w.Describe("twice.orvaniteavatar", d);
    LogRecorder log;
    auto avatar = w.Avatar(1, w.Url("/avatars/twice.orvaniteavatar"));
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
    QCOMPARE(w.http.RequestedPaths().count("/avatars/idle.dae"), 1);
    // The missing file is named once (by the asset system); the build goes on without it.
    QCOMPARE(log.WarningsContaining("missing.dae"), 1);
    QVERIFY(w.Frames([&]() { return w.Mesh(1)->OgreEntity() != nullptr; }));
    const QStringList clips = w.Entity(1)->Component<EC_AnimationController>()->AvailableAnimations();
    // Each of the two entries on idle.dae yields a clip under its own name, although the file was
    // fetched once.
    QVERIFY2(clips.contains("idle") && clips.contains("rest") && !clips.contains("missing"), qPrintable(clips.join(",")));
}

void TestComponentsAvatar::refusedDescriptionKeepsTheAvatar()
{
    AvatarWorld w;
    auto avatar = w.Avatar(1, w.Url("/avatars/walker.orvaniteavatar"));
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
    const AssetReference built = w.Mesh(1)->meshRef.Get();
    // One refused appearance: the file name, the body to serve (empty when it is already served),
    // the log text expected in front of the reference, and whether that text is an error or a
    // warning.
    struct Bad
    {
        const char* name;
        QByteArray body;
        const char* line;
        bool error;
    };
    // Served ahead of the loop because two rows use it: once as the geometry of a description and
    // once directly as the appearance.
    w.http.Serve("/avatars/garbage.dae", "not a model");
    const QList<Bad> bad = {
        {"broken.orvaniteavatar", "{ not json", "Cannot load JSON data: ", false},
        {"typed.orvaniteavatar", R"({"geometry":["rig.dae"]})", "Cannot load JSON data: ", false},
        {"empty.orvaniteavatar", R"({"name":"nobody"})", "Avatar description names no geometry: ", false},
        {"lost.orvaniteavatar", R"({"geometry":"gone.dae","animations":[]})", "Cannot build avatar ", false},
        // (Read while the client goes on: the failure comes with the import's end.)
        {"garbage.orvaniteavatar", R"({"geometry":"garbage.dae","animations":[]})", "Avatar import failed: ", false},
        {"garbage.dae", QByteArray(), "Avatar import failed: ", false},
    };
    // The rows run one after another on the same avatar, so the first build has to survive each of
    // them in turn. The recorder is new in each round, which keeps the count to that row's
    // messages.
    for (const Bad& b : bad)
    {
        LogRecorder log;
        if (!b.body.isEmpty())
            w.http.Serve(QString("/avatars/") + b.name, b.body);
        const QString ref = w.Url(QString("/avatars/") + b.name);
        avatar->appearanceRef.Set(AssetReference(ref));
        const QString line = QString("OrvaniteAvatar: ") + b.line + ref;
        auto count = [&]() {
            int n = 0;
            for (const QString& l : b.error ? log.errors : log.warnings)
                n += l.contains(line) ? 1 : 0;
            return n;
        };
        // The repeated check stops at the first moment the count is 1, so a second message could
        // still follow. That is why the count is taken again after a short wait.
        QTRY_VERIFY2_WITH_TIMEOUT(count() == 1, qPrintable(QString(b.name) + ": " + (log.warnings + log.errors).join(" / ")), 30000);
        QTest::qWait(50);
        QCOMPARE(count(), 1);
        // The complete reference is compared, type included: the mesh of the first build stays in
        // place, and AvatarReady is not sent for the refused appearance.
        QCOMPARE(w.Mesh(1)->meshRef.Get(), built);
        QCOMPARE(ready.size(), 1);
    }
}

void TestComponentsAvatar::slowFilesKeepTheClientDrawing_data()
{
    QTest::addColumn<QString>("appearance");
    QTest::newRow("a description with three slow animation files") << "/slow/walker.orvaniteavatar";
    QTest::newRow("a slow model file") << "/slow/huge.dae";
}

void TestComponentsAvatar::slowFilesKeepTheClientDrawing()
{
    QFETCH(QString, appearance);
    AvatarWorld w;
    // Each read may take 6 s, all the reads of one avatar together 4 s.
    ConfigAPI* config = w.t->fw->Config();
    const QString section = OrvaniteOpenAssetImporter::ConfigSection;
    // The limit for one read is set above the deadline for the whole avatar. A slow file is
    // therefore ended by the deadline, and the message tested below can name its 4 s.
    config->Write(ConfigAPI::FILE_FRAMEWORK, section, OrvaniteOpenAssetImporter::ConfigTimeBudget, 6);
    config->Write(ConfigAPI::FILE_FRAMEWORK, section, OrvaniteOpenAssetImporter::ConfigAvatarDeadline, 4);
    // A shared_ptr calls its deleter even for a null pointer, so the default settings are written
    // back at the end of the scope, also when a failed check returns early. It is declared after
    // the world and thus runs while the framework and its configuration still exist.
    std::shared_ptr<void> settingsBack(nullptr, [config, section](void*) {
        config->Write(ConfigAPI::FILE_FRAMEWORK, section, OrvaniteOpenAssetImporter::ConfigTimeBudget,
                      ImporterChild::DefaultTimeBudgetSeconds);
        config->Write(ConfigAPI::FILE_FRAMEWORK, section, OrvaniteOpenAssetImporter::ConfigAvatarDeadline,
                      OrvaniteOpenAssetImporter::DefaultAvatarDeadlineSeconds);
    });
    const QByteArray huge = HugeFaceCollada(200000);
    w.http.Serve("/slow/rig.dae", SourceFile("rig.dae"));
    w.http.Serve("/slow/idle.dae", SourceFile("idle.dae"));
    w.http.Serve("/slow/huge.dae", huge);
    // idle.dae is listed ahead of the slow files, so that it can be read before the deadline is
    // used up.
    QJsonArray animations{QJsonObject{{"name", "idle"}, {"src", "idle.dae"}}};
    QStringList files{"/slow/rig.dae", "/slow/idle.dae"};
    for (int i = 0; i < 3; ++i)
    {
        w.http.Serve(QString("/slow/s%1.dae").arg(i), huge);
        animations.append(QJsonObject{{"name", QString("slow%1").arg(i)}, {"src", QString("s%1.dae").arg(i)}});
        files << QString("/slow/s%1.dae").arg(i);
    }
    w.http.Serve("/slow/walker.orvaniteavatar",
                 QJsonDocument(QJsonObject{{"geometry", "rig.dae"}, {"animations", animations}}).toJson());
    const bool described = appearance.endsWith(".orvaniteavatar");
    // The model-file row fetches nothing but the appearance itself. With the longer list filesIn
    // would never become true and no frame would be counted.
    if (!described)
        files = QStringList{appearance};
    LogRecorder log;
    auto avatar = w.Avatar(1, w.Url(appearance));
    QSignalSpy ready(avatar.get(), &EC_OrvaniteAvatar::AvatarReady);
    // The frames drawn while every file is in and the import is under way.
    auto filesIn = [&]() {
        // True once the asset system holds each file loaded. From then on the network is no longer
        // what the build is waiting for.
        for (const QString& f : files)
        {
            const AssetPtr a = w.t->Assets()->FindAsset(w.Url(f));
            if (!a || !a->IsLoaded())
                return false;
        }
        return true;
    };
    // The failure warning counts as an end too, because the model-file row never sends AvatarReady
    // and would otherwise run into the 120 s limit.
    auto ended = [&]() { return !ready.isEmpty() || log.WarningsContaining("OrvaniteAvatar: Avatar import failed") > 0; };
    int pendingFrames = 0;
    // The condition is evaluated ahead of each frame and doubles as the counter: a pass counts
    // when the files are in and neither result has come yet. The final call made by Frames adds
    // nothing, since ended() is true by then.
    QVERIFY(w.Frames([&]() {
        if (!ended() && filesIn())
            ++pendingFrames;
        return ended();
    }, 120000));
    QVERIFY2(pendingFrames > 0, "no frame was drawn while the import ran");
    const QString deadline = "the reads of the import took longer than its deadline of 4 s";
    if (described)
    {
        // Built with what came within the deadline: a slow file read when it
        // passed was cut, those after it were not read; one warning names each.
        QCOMPARE(ready.size(), 1);
        // A line counts when it contains both the file and the deadline text. Exactly one is
        // expected for each slow file, whether its read was cut or never begun.
        for (int i = 0; i < 3; ++i)
        {
            const QString file = w.Url(QString("/slow/s%1.dae").arg(i));
            int named = 0;
            for (const QString& line : log.warnings)
                named += line.contains(file) && line.contains(deadline) ? 1 : 0;
            QVERIFY2(named == 1, qPrintable(file + ": " + log.warnings.join(" / ")));
        }
        QVERIFY(w.Frames([&]() { return w.Mesh(1)->OgreEntity() != nullptr; }));
        const QStringList clips = w.Entity(1)->Component<EC_AnimationController>()->AvailableAnimations();
        QVERIFY2(clips.contains("idle") && !clips.contains("slow0") && !clips.contains("slow1"), qPrintable(clips.join(",")));
    }
    else
    {
        // The one file of this row is the one that gets cut, so nothing is left to build from: no
        // signal and no mesh, but a single warning in which the address appears twice.
        QCOMPARE(ready.size(), 0);
        QCOMPARE(log.WarningsContaining("OrvaniteAvatar: Avatar import failed: " + w.Url(appearance) + ": Import of " +
                                        w.Url(appearance) + " failed: " + deadline),
                 1);
        QVERIFY(!w.Mesh(1));
    }
}

void TestComponentsAvatar::headlessDoesNothing()
{
    AvatarWorld w(true);
    LogRecorder log;
    auto avatar = w.Avatar(1, w.Url("/avatars/walker.orvaniteavatar"));
    // The suffix .obj draws a warning in a host that renders. A headless one must not even look at
    // the reference, so no warning is expected here.
    auto other = w.Avatar(2, w.Url("/avatars/walker.obj"));
    // Nothing will happen that could be waited for, so a fixed time has to pass before the absence
    // of requests means anything.
    QTest::qWait(200);
    QCOMPARE(w.http.Requests(), 0);
    QVERIFY(!w.Mesh(1) && !w.Entity(1)->Component<EC_Placeable>());
    QCOMPARE(log.WarningsContaining("OrvaniteAvatar"), 0);
}

// The guiless main creates a QCoreApplication, which needs no display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestComponentsAvatar)
#include "TestComponentsAvatar.moc"
