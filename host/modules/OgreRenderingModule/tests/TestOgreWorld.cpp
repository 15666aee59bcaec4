// Worlds (the engine side of scenes) under the windowless render system.
#include "RenderTestSupport.h"

#include "AudioAPI.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "SceneAPI.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreLight.h>
#include <OgreMaterial.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

#include <OgreRoot.h>
#include <OgreSceneManager.h>

// Checks, through Qt Test, that scenes, their worlds and the components on their entities stay in
// step with the Ogre objects made for them. Apart from the display check, each test builds a
// framework of its own, creates scenes and entities, sets attributes, and then compares scene
// nodes, engine objects, signals and logged warnings with values worked out by hand or by Ogre.
// Place() and MeshWorld do the common setup. Work that depends on asset loading is awaited with
// the QTRY macros, while the attribute and hierarchy checks expect their result at once. The rows
// of placeableChainMatchesEngine share a static value, so their order matters.
class TestOgreWorld : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots, and a failure here keeps all of them from running.
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    // Qt Test pairs each slot with the slot of the same name ending in _data: that one fills the
    // table, then the test runs once per row and reads its values with QFETCH.
    void worldPerViewEnabledScene_data();
    void worldPerViewEnabledScene();
    void worldMembersAndRemoval();
    void deviceCreatedOnce();
    void placeableParents_data();
    void placeableParents();
    void placeableChainMatchesEngine_data();
    void placeableChainMatchesEngine();
    void longParentChains_data();
    void longParentChains();
    void framesWithLongChainsAreLinear();
    void placeableRefusesNonFiniteTransform();
    void meshEntityAndMaterials();
    void meshAdoptsPlaceableAddedLater();
    void meshThatFails();
    void cameraIsMainAndGoes();
    void listenerFollowsMainCamera();
    void cameraRays_data();
    void cameraRays();
    void lightFollowsAttributes();
    void engineExceptionLoggedOnce();
    void mediaMaterialsByTheirNames();

private:
    /// A framework with a local storage of a three-submesh mesh and two materials.
    struct MeshWorld
    {
        // Members are destroyed in reverse order: the scene pointer is dropped first, then the
        // temporary folder, and the framework last, so the scene is never released after the
        // framework it came from.
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        MeshWorld()
        {
            // The files are written before the folder is registered as a storage below, so they
            // are there when the storage is set up.
            RenderTest::MakeThreeSubmeshMesh(files.filePath("three.mesh"));
            RenderTest::MakeThreeSubmeshMesh(files.filePath("other.mesh"));
            // Both scripts call their material "x", yet meshEntityAndMaterials expects the engine
            // names to be the two asset references, so the name inside a script must not decide
            // the name in the engine. There is no m1 because submesh 1 is meant to keep the mesh's
            // own material.
            for (const char* m : {"m0", "m2"})
                RenderTest::WriteFile(files.filePath(QString(m) + ".material"),
                                      "material x { technique { pass { diffuse 0 1 0 1 } } }\n");
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        // Needs a scene that has a world: the subsystem pointer is dereferenced unchecked. The
        // view-enabled scene and the non-headless framework of this struct provide one.
        Ogre::SceneManager* Manager() const { return scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager(); }
    };
    /// An entity with a placeable at a position, its parent given as text.
    static boost::shared_ptr<EC_Placeable> Place(Scene* scene, entity_id_t id, const QString& name,
                                                 const Transform& t, const QString& parent = QString())
    {
        // The id is chosen by the caller, so that other entities can refer to this one by number,
        // even before it exists.
        EntityPtr e = scene->CreateEntity(id);
        if (!name.isEmpty())
            e->SetName(name);
        // The entity has its name before its placeable is made. A name that changes under an
        // existing placeable is therefore a case of its own, tried by the "named later" row.
        auto p = e->GetOrCreateComponent<EC_Placeable>();
        p->transform.Set(t);
        // Set even when the text is empty; the tests expect such a placeable directly under the
        // root node. The text may be an id such as "10" or a name such as "Boat".
        p->parentRef.Set(EntityReference(parent));
        return p;
    }
    static Transform At(float x, float y, float z, float rotY = 0, float scale = 1)
    {
        // Rotation is in degrees and about Y alone, and one factor scales all three axes. Tests
        // that need more build the Transform themselves.
        return Transform(float3(x, y, z), float3(0, rotY, 0), float3(scale, scale, scale));
    }
    /// The number of the world's next unique object name.
    static unsigned long long NextNameNumber(OgreRenderer::OgreWorld* world)
    {
        // Asking uses up a number: if the probe comes back as "probe_41", the world's next name
        // ends in 42, whatever its prefix. The answer holds until something else asks for a name,
        // so callers use it straight away.
        const std::string probe = world->GenerateUniqueObjectName("probe");
        return std::stoull(probe.substr(probe.rfind('_') + 1)) + 1;
    }
    static Ogre::SceneNode* ParentNode(const boost::shared_ptr<EC_Placeable>& p)
    {
        // The placeable must have a node. In a headless process GetSceneNode() is null, so this
        // can't be used there.
        return p->GetSceneNode()->getParentSceneNode();
    }
};

void TestOgreWorld::worldPerViewEnabledScene_data()
{
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("viewEnabled");
    QTest::addColumn<bool>("sceneFirst");  // the scene exists before the module starts
    QTest::addColumn<bool>("world");
    // A world is expected exactly when the scene is view-enabled and the process isn't headless.
    // Whether the scene or the module came first must make no difference.
    QTest::newRow("view-enabled") << false << true << false << true;
    QTest::newRow("view-enabled, there before the module") << false << true << true << true;
    QTest::newRow("view disabled") << false << false << false << false;
    QTest::newRow("headless process") << true << true << false << false;
    QTest::newRow("headless process, there before the module") << true << true << true << false;
}

void TestOgreWorld::worldPerViewEnabledScene()
{
    QFETCH(bool, headless);
    QFETCH(bool, viewEnabled);
    QFETCH(bool, sceneFirst);
    QFETCH(bool, world);
    // Declared before the framework because the callback fills it while the framework is still
    // being constructed. That also means it would outlive the framework, hence the reset at the
    // end.
    ScenePtr scene;
    RenderTestFramework t(headless, [&](Framework* fw) {
        if (sceneFirst)
            scene = fw->Scene()->CreateScene("DariziServer", viewEnabled, true);
    });
    // The root is expected in every row, headless ones included; what a headless process lacks is
    // the world, not the engine.
    QVERIFY(t.Renderer()->OgreRoot());
    if (!sceneFirst)
        scene = t.fw->Scene()->CreateScene("DariziServer", viewEnabled, true);
    const OgreRenderer::OgreWorldPtr made = scene->Subsystem<OgreRenderer::OgreWorld>();
    QCOMPARE(bool(made), world);
    // In the rows without a world both sides are null, so this also checks that no other world
    // became the active one.
    QCOMPARE(t.Renderer()->ActiveOgreWorld(), made);
    // Only worlds make scene managers.
    QCOMPARE(int(t.Renderer()->OgreRoot()->getSceneManagers().size()), world ? 1 : 0);
    // Released by hand while the framework still exists; left to its scope, the scene would go
    // after it.
    scene.reset();
}

void TestOgreWorld::worldMembersAndRemoval()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    OgreRenderer::OgreWorldPtr world = scene->Subsystem<OgreRenderer::OgreWorld>();
    QVERIFY(world);
    QCOMPARE(world->Renderer(), t.Renderer());
    QCOMPARE(world->ParentScene(), scene.get());
    Ogre::SceneManager* manager = world->OgreSceneManager();
    QVERIFY(manager);
    const Color ambient = OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor();
    QCOMPARE(manager->getAmbientLight(), Ogre::ColourValue(ambient.r, ambient.g, ambient.b, ambient.a));
    // World and renderer get the same prefix, so the two names can differ only in what is
    // appended. Ogre refuses duplicate names within a scene manager, which is why this matters.
    const std::string a = world->GenerateUniqueObjectName("EC_Thing"), b = t.Renderer()->GenerateUniqueObjectName("EC_Thing");
    QVERIFY(a != b);
    QVERIFY(QString::fromStdString(a).startsWith("EC_Thing_"));

    // A second scene gets a world of its own.
    ScenePtr other = t.fw->Scene()->CreateScene("Other", true, true);
    QVERIFY(other->Subsystem<OgreRenderer::OgreWorld>());
    QVERIFY(other->Subsystem<OgreRenderer::OgreWorld>() != world);

    // Copied as a string because the manager is expected to be gone when the name is looked up.
    const std::string name = manager->getName();
    // This pointer shares ownership of the world and would keep it alive past the scene's removal,
    // and the checks below would then see its manager still registered.
    world.reset();
    QVERIFY(t.fw->Scene()->RemoveScene("World"));
    QVERIFY(!t.Renderer()->OgreRoot()->hasSceneManager(name));
    // The local scene pointer still holds the scene object, so its address is valid here; the
    // lookup must fail because the scene was removed, not because it was destroyed.
    QVERIFY(!t.Renderer()->WorldOf(scene.get()));
    // The one left belongs to the scene "Other": removing a scene must not touch another scene's
    // manager.
    QCOMPARE(int(t.Renderer()->OgreRoot()->getSceneManagers().size()), 1);
    scene.reset();
    other.reset();
}

void TestOgreWorld::deviceCreatedOnce()
{
    RenderTestFramework t;
    QSignalSpy created(t.Renderer(), &OgreRenderer::Renderer::DeviceCreated);
    t.fw->InitializeModules();
    // wait() succeeds on an emission that arrives while it runs, so the signal has to come out of
    // the event loop after InitializeModules() has returned. The short wait that follows gives a
    // second emission the time to show up.
    QVERIFY(created.wait(5000));
    QTest::qWait(20);
    QCOMPARE(created.size(), 1);
}

void TestOgreWorld::placeableParents_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("by id") << "id";
    QTest::newRow("by name") << "name";
    QTest::newRow("parent arrives later") << "late";
    QTest::newRow("parent named later") << "named later";
    QTest::newRow("parent removed") << "removed";
    QTest::newRow("cycle") << "cycle";
}

void TestOgreWorld::placeableParents()
{
    QFETCH(QString, how);
    RenderTestFramework t;
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    Ogre::SceneNode* root = scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->getRootSceneNode();
    boost::shared_ptr<EC_Placeable> parent, child;
    // Both rows start from the same linked pair; "removed" goes on below, after the common checks
    // have shown that the link was there.
    if (how == "id" || how == "removed")
    {
        parent = Place(scene.get(), 10, "", At(5, 0, 0));
        child = Place(scene.get(), 11, "", At(1, 0, 0), "10");
    }
    else if (how == "name")
    {
        parent = Place(scene.get(), 10, "Boat", At(5, 0, 0));
        child = Place(scene.get(), 11, "", At(1, 0, 0), "Boat");
    }
    else if (how == "late")
    {
        child = Place(scene.get(), 11, "", At(1, 0, 0), "10");
        // A reference to an entity that doesn't exist yet isn't an error: the child waits at the
        // root, and the check at the end demands that no warning was logged for it.
        QCOMPARE(ParentNode(child), root);
        parent = Place(scene.get(), 10, "", At(5, 0, 0));
    }
    else if (how == "named later")
    {
        child = Place(scene.get(), 11, "", At(1, 0, 0), "Boat");
        parent = Place(scene.get(), 10, "", At(5, 0, 0));
        // Here the parent's placeable exists already but nothing connects it to "Boat". Setting
        // the name alone, without touching either placeable, has to join the two.
        QCOMPARE(ParentNode(child), root);
        scene->EntityById(10)->SetName("Boat");
    }
    else if (how == "cycle")
    {
        // Entity 11 doesn't exist yet, so this reference is merely unresolved; the cycle closes
        // when the next line creates it. Both placeables then keep their own positions, 5 and 1,
        // as world positions.
        parent = Place(scene.get(), 10, "", At(5, 0, 0), "11");
        child = Place(scene.get(), 11, "", At(1, 0, 0), "10");
        // No hang; both stay at the root, one warning each.
        QCOMPARE(ParentNode(parent), root);
        QCOMPARE(ParentNode(child), root);
        QCOMPARE(log.WarningsContaining("leads back to itself"), 2);
        QCOMPARE(child->WorldPosition(), float3(1, 0, 0));
        QCOMPARE(parent->WorldPosition(), float3(5, 0, 0));
        return;
    }
    QCOMPARE(ParentNode(child), parent->GetSceneNode());
    QCOMPARE(child->ParentPlaceableComponent(), parent);
    // Local 1 under a parent at 5 gives 6. The placeable's own arithmetic and the engine's derived
    // position are checked separately, since they are computed in different places.
    QVERIFY(child->WorldPosition().Equals(float3(6, 0, 0)));
    QCOMPARE(child->GetSceneNode()->_getDerivedPosition(), Ogre::Vector3(6, 0, 0));
    if (how == "removed")
    {
        QVERIFY(scene->RemoveEntity(10));
        // The child isn't removed with its parent. It falls back to the root with its local
        // transform unchanged, so its world position goes from 6 to 1, and its reference stays in
        // force for a new entity 10.
        QCOMPARE(ParentNode(child), root);
        QCOMPARE(child->GetSceneNode()->_getDerivedPosition(), Ogre::Vector3(1, 0, 0));
        QVERIFY(child->WorldPosition().Equals(float3(1, 0, 0)));
        // Back again: the child finds it.
        parent = Place(scene.get(), 10, "", At(5, 0, 0));
        QCOMPARE(ParentNode(child), parent->GetSceneNode());
    }
    // Reached by all rows but the cycle: waiting for a parent, losing one and finding it again
    // must all go without a warning.
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join('\n')));
}

void TestOgreWorld::longParentChains_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("parents first") << "forward";
    QTest::newRow("children first") << "reverse";
    QTest::newRow("parent that never comes") << "dangling";
    QTest::newRow("ring") << "ring";
    QTest::newRow("top hung on the last, then let go") << "close and open";
    QTest::newRow("deeper than the engine can walk") << "too deep";
}

void TestOgreWorld::longParentChains()
{
    // Chains of placeables naming the one before them: each node hangs
    // under its parent's, however the chain arrives; a cycle puts its
    // members at the root; nothing walks the whole scene per placeable.
    QFETCH(QString, how);
    // With a limit of M this makes M + 2 links. Link M has M links above it and still hangs; link
    // M + 1 has one too many and is the one refused.
    const int n = how == "too deep" ? OgreRenderer::OgreWorld::MaxParentDepth + 2 : 1000;
    RenderTestFramework t;
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    Ogre::SceneNode* root = scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->getRootSceneNode();
    std::vector<boost::shared_ptr<EC_Placeable>> chain(n);
    auto name = [](int i) { return QString("link %1").arg(i); };
    for (int k = 0; k < n; ++k)
    {
        // In reverse the first to be created is link 999, whose parent doesn't exist yet, and so
        // on down to link 0. Each new link then has to pick up the one already waiting for it.
        const int i = how == "reverse" ? n - 1 - k : k;
        // Link i names link i - 1 and link 0 names nobody, unless the row overrides it. In the
        // dangling row all 1000 links, link 0 among them, wait for the same absent name.
        QString parent = i > 0 ? name(i - 1) : QString();
        if (how == "dangling")
            parent = "nobody";
        else if (how == "ring" && i == 0)
            parent = name(n - 1);
        // Link i is entity i + 1, which the removal further down relies on. Every link sits one
        // unit along X from its parent, so a correctly hung link i has world X = i + 1.
        chain[i] = Place(scene.get(), entity_id_t(i + 1), name(i), At(1, 0, 0), parent);
    }
    if (how == "dangling" || how == "ring")
    {
        // A ring has no top, so no link may hang under another; a single remaining link would
        // leave part of the chain under a member of the cycle.
        for (int i = 0; i < n; ++i)
            QCOMPARE(ParentNode(chain[i]), root);
        if (how == "ring")
            QCOMPARE(log.WarningsContaining("leads back to itself"), n);
        // Breaking the ring hangs every link under the one before it.
        if (how == "ring")
            chain[0]->parentRef.Set(EntityReference());
        else
            return;
    }
    if (how == "too deep")
    {
        // The last link would overflow the engine's recursive walks: it
        // stays at the root, said once.
        QCOMPARE(ParentNode(chain[n - 1]), root);
        QCOMPARE(log.WarningsContaining("placeables deep"), 1);
        // The refusal costs only the last link: the one before it hangs as usual, at X = n - 1.
        QCOMPARE(ParentNode(chain[n - 2]), chain[n - 3]->GetSceneNode());
        QCOMPARE(chain[n - 2]->GetSceneNode()->_getDerivedPosition(), Ogre::Vector3(float(n - 1), 0, 0));
        return;
    }
    if (how == "close and open")
    {
        // Changing this one reference turns a finished chain into a ring. All 1000 nodes must
        // leave their parents, and clearing the reference must put them all back.
        chain[0]->parentRef.Set(EntityReference(name(n - 1)));
        for (int i = 0; i < n; ++i)
            QCOMPARE(ParentNode(chain[i]), root);
        QCOMPARE(log.WarningsContaining("leads back to itself"), n);
        chain[0]->parentRef.Set(EntityReference());
    }
    // Rows that formed a ring arrive here too, after it was broken, and must end with the same
    // hierarchy as a chain that was built straight.
    QCOMPARE(ParentNode(chain[0]), root);
    for (int i = 1; i < n; ++i)
        QCOMPARE(ParentNode(chain[i]), chain[i - 1]->GetSceneNode());
    QCOMPARE(chain[n - 1]->GetSceneNode()->_getDerivedPosition(), Ogre::Vector3(float(n), 0, 0));
    // A link taken out lets the rest of the chain wait for it at the root.
    QVERIFY(scene->RemoveEntity(entity_id_t(n / 2 + 1)));
    // With n = 1000 the entity taken out is 501, which is link 500. Link 501 goes to the root, and
    // the links below it move along because they hang under it.
    QCOMPARE(ParentNode(chain[n / 2 + 1]), root);
    Place(scene.get(), entity_id_t(n / 2 + 1), name(n / 2), At(1, 0, 0), name(n / 2 - 1));
    // The new entity has a new placeable, while chain[500] still points to the removed one; hence
    // the lookup by id.
    QCOMPARE(ParentNode(chain[n / 2 + 1]), scene->EntityById(entity_id_t(n / 2 + 1))->Component<EC_Placeable>()->GetSceneNode());
    // Repairing the one gap must carry down to the far end: link 999 is back at X = 1000.
    QCOMPARE(chain[n - 1]->GetSceneNode()->_getDerivedPosition(), Ogre::Vector3(float(n), 0, 0));
}

void TestOgreWorld::framesWithLongChainsAreLinear()
{
    // A camera at the end of a chain as deep as nodes may hang: every frame
    // (view, listener, camera) composes each placeable's world values a
    // bounded number of times, not once per placeable below it.
    const int n = OgreRenderer::OgreWorld::MaxParentDepth;
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    std::vector<boost::shared_ptr<EC_Placeable>> chain;
    for (int i = 0; i < n; ++i)
        chain.push_back(Place(scene.get(), entity_id_t(i + 1), QString("link %1").arg(i), At(1, 0, 0),
                              i > 0 ? QString("link %1").arg(i - 1) : QString()));
    Place(scene.get(), entity_id_t(n + 1), "", At(0, 0, 5), QString("link %1").arg(n - 1));
    scene->EntityById(entity_id_t(n + 1))->GetOrCreateComponent<EC_Camera>()->SetActive();
    // Makes sure the chain really is one before anything is counted; links left at the root would
    // make the frames cheap for the wrong reason.
    QCOMPARE(ParentNode(chain.back()), chain[size_t(n - 2)]->GetSceneNode());
    for (int frame = 0; frame < 3; ++frame)
    {
        // Moving the top changes the world position of everything below, so world values kept from
        // the frame before can't be reused. The value differs from the previous one in each round,
        // the first included, where X goes from 1 to 0.
        chain.front()->transform.Set(At(float(frame), 0, 0));
        const quint64 before = EC_Placeable::WorldValuesComposed();
        t.fw->ProcessOneFrame();
        const quint64 composed = EC_Placeable::WorldValuesComposed() - before;
        // Allows three compositions for each of the n + 1 placeables. Recomputing all ancestors
        // for every placeable would take about n * n / 2 and go far beyond that for a long chain.
        QVERIFY2(composed <= quint64(3 * (n + 1)), qPrintable(QString::number(composed)));
        // The top is at X = frame and the other n - 1 links add one each, which gives n - 1 +
        // frame. The 5 along Z is the camera's own offset.
        QCOMPARE(t.fw->Audio()->ListenerPosition(), float3(float(n - 1 + frame), 0, 5));
    }
}

void TestOgreWorld::placeableChainMatchesEngine_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("with a world") << false;
    QTest::newRow("headless") << true;
}

void TestOgreWorld::placeableChainMatchesEngine()
{
    QFETCH(bool, headless);
    RenderTestFramework t(headless);
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    // Three levels with rotation and non-uniform scale.
    auto a = Place(scene.get(), 1, "A", Transform(float3(1, 2, 3), float3(0, 90, 0), float3(2, 1, 1)));
    // By hand: A's scale turns B's local (1, 0, 0) into (2, 0, 0), A's 90 degrees about Y turn
    // that into (0, 0, -2), and A's position (1, 2, 3) moves it to (1, 2, 1). The check below does
    // the same sum.
    auto b = Place(scene.get(), 2, "B", Transform(float3(1, 0, 0), float3(30, 20, 10), float3(1, 3, 1)), "A");
    // Refers to B by id where B refers to A by name, so both kinds of reference take part in one
    // chain.
    auto c = Place(scene.get(), 3, "C", Transform(float3(0, 1, 2), float3(0, 0, 45), float3(0.5f, 0.5f, 2)), "2");
    // The engine's numbers of the first row, for the headless row.
    static float3 engineC = float3::nan;
    // Independent of the engine: the composition by hand for A and B.
    QVERIFY(b->WorldPosition().Equals(float3(1, 2, 3) + Quat::FromEulerZYX(0, 1.5707964f, 0) * float3(2, 0, 0), 1e-4f));
    if (headless)
    {
        // Without a world there are no nodes, yet WorldPosition() must give the same answer: the
        // placeable composes its parents' transforms itself.
        QVERIFY(!scene->Subsystem<OgreRenderer::OgreWorld>());
        QVERIFY(!c->GetSceneNode());
        // The same world position as the engine computed in the first row.
        QVERIFY2(engineC.IsFinite(), "the row with a world runs first");
        QVERIFY(c->WorldPosition().Equals(engineC, 1e-4f));
        return;
    }
    Ogre::SceneNode* root = scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->getRootSceneNode();
    root->_update(true, false);  // as a frame's rendering does
    for (const auto& p : {a, b, c})
    {
        Ogre::SceneNode* node = p->GetSceneNode();
        const Ogre::Vector3 pos = node->_getDerivedPosition();
        // Ogre's constructor order puts w first, while Quat takes it last, so the comparison below
        // passes the components one by one.
        const Ogre::Quaternion rot = node->_getDerivedOrientation();
        // Ogre multiplies scales axis by axis down the chain. For C that is (2, 1, 1) * (1, 3, 1)
        // * (0.5, 0.5, 2) = (1, 1.5, 2), and WorldScale() has to follow the same rule, rotation or
        // not.
        const Ogre::Vector3 scale = node->_getDerivedScale();
        QVERIFY2(p->WorldPosition().Equals(float3(pos.x, pos.y, pos.z), 1e-4f), qPrintable(p->WorldPosition().ToString()));
        QVERIFY(p->WorldOrientation().Equals(Quat(rot.x, rot.y, rot.z, rot.w), 1e-4f));
        QVERIFY(p->WorldScale().Equals(float3(scale.x, scale.y, scale.z), 1e-4f));
    }
    const Ogre::Vector3 cPos = c->GetSceneNode()->_getDerivedPosition();
    // Stored for the headless row, which runs next in the same process. Changing the order of the
    // rows, or running that row alone, leaves this value NaN and fails it.
    engineC = float3(cPos.x, cPos.y, cPos.z);
    // Setting a world transform puts the node there.
    const float3x4 target = float3x4::FromTRS(float3(-4, 5, 6), Quat::FromEulerZYX(0.3f, 0.2f, 0.1f), float3(1, 1, 1));
    // A's scale becomes uniform while B keeps (1, 3, 1), so C's parent now has the world scale (2,
    // 6, 2). SetWorldTransform() has to undo that, along with the rotations, to reach the target's
    // scale of 1.
    a->transform.Set(Transform(float3(1, 2, 3), float3(0, 90, 0), float3(2, 2, 2)));
    c->SetWorldTransform(target);
    QVERIFY(c->LocalToWorld().Equals(target, 1e-4f));
    root->_update(true, false);
    const Ogre::Vector3 pos = c->GetSceneNode()->_getDerivedPosition();
    QVERIFY(float3(pos.x, pos.y, pos.z).Equals(float3(-4, 5, 6), 1e-4f));
}

void TestOgreWorld::placeableRefusesNonFiniteTransform()
{
    RenderTestFramework t;
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    auto p = Place(scene.get(), 1, "", At(1, 2, 3));
    // Parsing accepts the text and the attribute takes the value; the refusal comes when it would
    // reach the node, which keeps its last finite position.
    QVERIFY(p->transform.FromString("nan,0,0,0,0,0,1,1,1"));
    QCOMPARE(p->GetSceneNode()->getPosition(), Ogre::Vector3(1, 2, 3));
    QCOMPARE(log.WarningsContaining("not finite"), 1);
    // A different value that is also not finite: the warning is given once for the placeable, not
    // once for each bad value.
    QVERIFY(p->transform.FromString("nan,1,0,0,0,0,1,1,1"));
    QCOMPARE(log.WarningsContaining("not finite"), 1);
    // Replaces all three coordinates, the NaN in X among them, so the transform is finite again
    // and the node follows. A refused value must not leave the placeable stuck.
    p->SetPosition(float3(4, 5, 6));
    QCOMPARE(p->GetSceneNode()->getPosition(), Ogre::Vector3(4, 5, 6));
    // Removing the entity leaves no node.
    const std::string name = p->GetSceneNode()->getName();
    QVERIFY(scene->RemoveEntity(1));
    QVERIFY(!scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->hasSceneNode(name));
    // The local pointer keeps the component alive after its entity is gone, so it has to report
    // null rather than a pointer to the destroyed node.
    QVERIFY(!p->GetSceneNode());
}

void TestOgreWorld::meshEntityAndMaterials()
{
    MeshWorld w;
    auto placeable = Place(w.scene.get(), 1, "", At(1, 0, 0));
    auto mesh = w.scene->EntityById(1)->GetOrCreateComponent<EC_Mesh>();
    QSignalSpy changed(mesh.get(), &EC_Mesh::MeshChanged);
    QSignalSpy materials(mesh.get(), &EC_Mesh::MaterialChanged);
    // List entries match submeshes by index. The empty middle entry assigns nothing, so submesh 1
    // keeps the mesh's BaseWhite and sends no signal: two MaterialChanged for three submeshes.
    AssetReferenceList list("OgreMaterial");
    for (const char* m : {"m0.material", "", "m2.material"})
        list.Append(QString(m));
    mesh->meshMaterial.Set(list);
    mesh->meshRef.Set(AssetReference("three.mesh"));
    QTRY_VERIFY(mesh->OgreEntity());
    QTRY_COMPARE(materials.size(), 2);
    // QTRY_COMPARE stops as soon as the count fits. The extra wait lets a surplus signal arrive,
    // and the counts are then checked again.
    QTest::qWait(50);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(materials.size(), 2);
    Ogre::Entity* entity = mesh->OgreEntity();
    QCOMPARE(entity->getNumSubEntities(), size_t(3));
    QCOMPARE(mesh->NumSubMeshes(), 3u);
    // The materials may finish loading in either order. A sum of 2 allows 0 and 2 or 1 and 1, and
    // the next check rules out the 1.
    QCOMPARE(materials[0].at(0).toUInt() + materials[1].at(0).toUInt(), 2u);  // indices 0 and 2
    QVERIFY(materials[0].at(0).toUInt() != 1 && materials[1].at(0).toUInt() != 1);
    QCOMPARE(QString::fromStdString(entity->getSubEntity(0)->getMaterialName()),
             AssetAPI::SanitateAssetRef(QString("local://m0.material")));
    QCOMPARE(QString::fromStdString(entity->getSubEntity(1)->getMaterialName()), QString("BaseWhite"));
    QCOMPARE(QString::fromStdString(entity->getSubEntity(2)->getMaterialName()),
             AssetAPI::SanitateAssetRef(QString("local://m2.material")));
    // On an adjustment node under the placeable's node.
    QCOMPARE(entity->getParentSceneNode()->getParentSceneNode(), placeable->GetSceneNode());
    // The placeable's visibility hides the mesh, not a child placeable's objects.
    auto child = Place(w.scene.get(), 5, "", At(0, 1, 0), "1");
    auto childMesh = w.scene->EntityById(5)->GetOrCreateComponent<EC_Mesh>();
    childMesh->meshRef.Set(AssetReference("three.mesh"));
    QTRY_VERIFY(childMesh->OgreEntity());
    // Entity 5's node lies below this placeable's node, so hiding by way of the node and
    // everything under it would hide the child's mesh as well. The flag has to act on this
    // entity's own mesh.
    placeable->visible.Set(false);
    QVERIFY(!entity->getVisible());
    QVERIFY(childMesh->OgreEntity()->getVisible());
    placeable->visible.Set(true);
    QVERIFY(entity->getVisible());
    // Must go before its parent does: a child that loses its parent moves to the root, and the
    // root's child count at the end would then be 1 and not 0.
    QVERIFY(w.scene->RemoveEntity(5));
    // The mesh's box runs from 0 to 1 on each axis; the placeable at X = 1 shifts it to (1, 0, 0)
    // through (2, 1, 1).
    const AABB box = mesh->WorldAABB();
    QVERIFY(box.minPoint.Equals(float3(1, 0, 0)) && box.maxPoint.Equals(float3(2, 1, 1)));

    // A new reference replaces the entity.
    const std::string oldName = entity->getName();
    mesh->meshRef.Set(AssetReference("other.mesh"));
    // Waits for the second signal and not for an entity, since the pointer may still be that of
    // the first mesh while the new one loads.
    QTRY_COMPARE(changed.size(), 2);
    QVERIFY(mesh->OgreEntity() && mesh->OgreEntity()->getName() != oldName);
    QVERIFY(!w.Manager()->hasEntity(oldName));

    // Removal leaves no entity and no node.
    const std::string name = mesh->OgreEntity()->getName();
    const std::string adjustment = mesh->OgreEntity()->getParentSceneNode()->getName();
    QVERIFY(w.scene->RemoveEntity(1));
    QVERIFY(!w.Manager()->hasEntity(name));
    QVERIFY(!w.Manager()->hasSceneNode(adjustment));
    QCOMPARE(w.Manager()->getRootSceneNode()->numChildren(), 0);
    QVERIFY(!mesh->OgreEntity());
}

void TestOgreWorld::meshAdoptsPlaceableAddedLater()
{
    MeshWorld w;
    EntityPtr e = w.scene->CreateEntity(1);
    auto mesh = e->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("three.mesh"));
    QTRY_VERIFY(mesh->OgreEntity());
    // The engine entity is made as soon as the mesh has loaded, but without a placeable there is
    // no node to attach it to.
    QVERIFY(!mesh->OgreEntity()->isInScene());
    auto placeable = e->GetOrCreateComponent<EC_Placeable>();
    // No waiting here: adding the placeable must attach the existing entity at once, without
    // loading the mesh again.
    QVERIFY(mesh->OgreEntity()->isInScene());
    QCOMPARE(mesh->OgreEntity()->getParentSceneNode()->getParentSceneNode(), placeable->GetSceneNode());
    // The placeable goes: the mesh leaves the scene graph, its entity stays.
    e->RemoveComponent(placeable);
    // The local pointer still holds the placeable, so it's the removal from the entity that
    // detaches the mesh, not the component's destruction.
    QVERIFY(mesh->OgreEntity() && !mesh->OgreEntity()->isInScene());
}

void TestOgreWorld::meshThatFails()
{
    MeshWorld w;
    LogRecorder log;
    RenderTest::WriteFile(w.files.filePath("broken.mesh"), "not a mesh");
    Place(w.scene.get(), 1, "", At(0, 0, 0));
    auto mesh = w.scene->EntityById(1)->GetOrCreateComponent<EC_Mesh>();
    QSignalSpy changed(mesh.get(), &EC_Mesh::MeshChanged);
    mesh->meshRef.Set(AssetReference("broken.mesh"));
    QTRY_COMPARE(log.WarningsContaining("broken.mesh"), 1);
    // Gives a repeated attempt or a second report the time to appear; the count must still be 1
    // afterwards.
    QTest::qWait(50);
    QCOMPARE(log.WarningsContaining("broken.mesh"), 1);
    QVERIFY(!mesh->OgreEntity());
    QVERIFY(changed.isEmpty());
    // Looks in the scene manager itself, since an entity half made and then forgotten wouldn't
    // show in the component's null pointer.
    QVERIFY(w.Manager()->getMovableObjects("Entity").empty());
}

void TestOgreWorld::cameraIsMainAndGoes()
{
    RenderTestFramework t;
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    Place(scene.get(), 1, "", At(0, 0, 5));
    auto camera = scene->EntityById(1)->GetOrCreateComponent<EC_Camera>();
    QVERIFY(camera->OgreCamera());
    QVERIFY(!camera->IsActive());
    QSignalSpy changed(t.Renderer(), &OgreRenderer::Renderer::MainCameraChanged);
    camera->SetActive();
    // Activating the camera that is already the main one must not signal again, hence one signal
    // for two calls.
    camera->SetActive();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).value<Entity*>(), scene->EntityById(1).get());
    QVERIFY(camera->IsActive());
    QCOMPARE(t.Renderer()->MainCamera(), scene->EntityById(1).get());
    QCOMPARE(t.Renderer()->MainCameraComponent(), camera.get());
    QCOMPARE(t.Renderer()->MainCameraScene(), scene.get());
    // The renderer and the scene API each answer this question, and they must agree.
    QCOMPARE(t.fw->Scene()->MainCameraScene(), scene.get());
    QCOMPARE(t.Renderer()->ActiveOgreWorld(), scene->Subsystem<OgreRenderer::OgreWorld>());
    // Nothing renders here: a null image and one warning.
    QVERIFY(camera->ToQImage(false).isNull());
    QVERIFY(camera->ToQImage(false).isNull());
    QCOMPARE(log.WarningsContaining("EC_Camera::ToQImage"), 1);
    // Its entity goes: no main camera.
    const std::string name = camera->OgreCamera()->getName();
    // The component outlives this call through the local pointer, so leaving the scene is what
    // must end its role as main camera and destroy the engine camera.
    QVERIFY(scene->RemoveEntity(1));
    QCOMPARE(changed.size(), 2);
    // The signal carries the new main camera's entity, which is null when none is left; receivers
    // have to expect that.
    QVERIFY(!changed.last().at(0).value<Entity*>());
    QVERIFY(!t.Renderer()->MainCamera());
    QVERIFY(!scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->hasCamera(name));
}

void TestOgreWorld::listenerFollowsMainCamera()
{
    RenderTestFramework t;
    ScenePtr first = t.fw->Scene()->CreateScene("First", true, true);
    ScenePtr second = t.fw->Scene()->CreateScene("Second", true, true);
    // A parent moves the camera too: the listener is at the world position.
    Place(first.get(), 1, "", At(10, 0, 0));
    Place(first.get(), 2, "", At(0, 0, 5), "1");
    Place(second.get(), 3, "", At(-7, 2, 0));
    auto camera = first->EntityById(2)->GetOrCreateComponent<EC_Camera>();
    // No main camera yet: a position set by hand stays.
    t.fw->Audio()->SetListenerPosition(float3(1, 2, 3));
    // A frame without a main camera must leave the listener alone rather than put it at the
    // origin.
    t.fw->ProcessOneFrame();
    QCOMPARE(t.fw->Audio()->ListenerPosition(), float3(1, 2, 3));
    camera->SetActive();
    t.fw->ProcessOneFrame();
    QCOMPARE(t.fw->Audio()->ListenerPosition(), float3(10, 0, 5));
    // Only the parent moves; the camera's own transform stays as it was. The listener must still
    // follow, from (10, 0, 5) to (20, 0, 5).
    first->EntityById(1)->Component<EC_Placeable>()->transform.Set(At(20, 0, 0));
    t.fw->ProcessOneFrame();
    QCOMPARE(t.fw->Audio()->ListenerPosition(), float3(20, 0, 5));
    // The main camera moves to another scene.
    second->EntityById(3)->GetOrCreateComponent<EC_Camera>()->SetActive();
    t.fw->ProcessOneFrame();
    // Activating a camera in the second scene takes over from the first scene's without that one
    // being switched off by hand.
    QCOMPARE(t.fw->Audio()->ListenerPosition(), float3(-7, 2, 0));
}

void TestOgreWorld::cameraRays_data()
{
    QTest::addColumn<QPoint>("pixel");
    // Pixels run from the top left corner. The far edges are 800 and 600 themselves, not 799 and
    // 599, so that they map to exactly 1 in the engine's relative coordinates.
    QTest::newRow("centre") << QPoint(400, 300);
    QTest::newRow("top left") << QPoint(0, 0);
    QTest::newRow("bottom right") << QPoint(800, 600);
    QTest::newRow("top right") << QPoint(800, 0);
    QTest::newRow("inside") << QPoint(100, 450);
}

void TestOgreWorld::cameraRays()
{
    QFETCH(QPoint, pixel);
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    // Turned and moved: the ray follows the placeable.
    Place(scene.get(), 1, "", Transform(float3(1, 2, 3), float3(10, 30, 0), float3(1, 1, 1)));
    auto camera = scene->EntityById(1)->GetOrCreateComponent<EC_Camera>();
    QCOMPARE(camera->ViewSize(), QSize(800, 600));  // no graphics view here
    // Computed before the root node is updated, so the ray must come from the placeable's current
    // transform without a frame having been processed.
    const Ray ray = camera->ScreenPointToRay(uint(pixel.x()), uint(pixel.y()));
    scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->getRootSceneNode()->_update(true, false);
    // Ogre takes positions relative to the viewport: the pixel (100, 450) becomes (0.125, 0.75).
    const Ogre::Ray expected = camera->OgreCamera()->getCameraToViewportRay(pixel.x() / 800.f, pixel.y() / 600.f);
    const Ogre::Vector3 d = expected.getDirection().normalisedCopy(), o = camera->OgreCamera()->getDerivedPosition();
    QVERIFY2(ray.dir.Equals(float3(d.x, d.y, d.z), 1e-4f), qPrintable(ray.dir.ToString()));
    QVERIFY(ray.pos.Equals(float3(o.x, o.y, o.z), 1e-4f));
    // The middle pixel lies on the camera's axis, so its ray must also be the frustum's front
    // direction, a check that doesn't depend on Ogre's ray.
    if (pixel == QPoint(400, 300))
        QVERIFY(ray.dir.Equals(camera->ToFrustum().front, 1e-5f));
}

void TestOgreWorld::lightFollowsAttributes()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    Place(scene.get(), 1, "", Transform(float3(0, 3, 0), float3(-90, 0, 0), float3(1, 1, 1)));
    auto light = scene->EntityById(1)->GetOrCreateComponent<EC_Light>();
    light->type.Set(EC_Light::Spotlight);
    light->diffColor.Set(Color(1, 0.5f, 0));
    light->brightness.Set(2);
    light->range.Set(40);
    Ogre::SceneManager* manager = scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager();
    // A reference to the manager's own map, not a copy, so it must not be used beyond the
    // manager's life.
    const Ogre::SceneManager::MovableObjectMap& lights = manager->getMovableObjects("Light");
    QCOMPARE(int(lights.size()), 1);
    auto* ogre = static_cast<Ogre::Light*>(lights.begin()->second);
    QCOMPARE(ogre->getType(), Ogre::Light::LT_SPOTLIGHT);
    // Brightness multiplies the colour: (1, 0.5, 0) * 2 = (2, 1, 0). Values above 1 are kept and
    // not clamped.
    QCOMPARE(ogre->getDiffuseColour(), Ogre::ColourValue(2, 1, 0));
    QCOMPARE(ogre->getAttenuationRange(), 40.f);
    manager->getRootSceneNode()->_update(true, false);
    // Pointing along the node's -Z: turned -90 degrees about X, straight down.
    QVERIFY(ogre->getDerivedDirection().positionEquals(Ogre::Vector3(0, -1, 0), 1e-4f));
    QVERIFY(ogre->getDerivedPosition().positionEquals(Ogre::Vector3(0, 3, 0), 1e-4f));
    scene->EntityById(1)->RemoveComponent(light);
    QVERIFY(manager->getMovableObjects("Light").empty());
}

void TestOgreWorld::engineExceptionLoggedOnce()
{
    // Ogre refuses a second object of a name its scene manager has. A plug-in
    // that makes engine objects of its own in the world's scene manager under
    // names like the world's makes the world's next mesh entity and light
    // fail inside their updates, for real.
    MeshWorld w;
    LogRecorder log;
    OgreRenderer::OgreWorld* world = w.scene->Subsystem<OgreRenderer::OgreWorld>().get();
    auto bad = Place(w.scene.get(), 7, "", At(0, 0, 0));
    auto good = Place(w.scene.get(), 8, "", At(5, 0, 0));
    auto badMesh = w.scene->EntityById(7)->GetOrCreateComponent<EC_Mesh>();
    auto goodMesh = w.scene->EntityById(8)->GetOrCreateComponent<EC_Mesh>();
    badMesh->meshRef.Set(AssetReference("three.mesh"));
    goodMesh->meshRef.Set(AssetReference("three.mesh"));
    QTRY_VERIFY(badMesh->OgreEntity() && goodMesh->OgreEntity());
    // Created after the first load, so that it counts the replacement further down and nothing
    // before it.
    QSignalSpy goodChanged(goodMesh.get(), &EC_Mesh::MeshChanged);
    const Ogre::MeshPtr ogreMesh = goodMesh->OgreEntity()->getMesh();

    // The entity the next mesh of the world would get is taken.
    const unsigned long long next = NextNameNumber(world);
    // Takes the very name the world hands out next, so the component's own createEntity throws for
    // the duplicate. Nothing else may ask the world for a name between the probe and the new
    // reference.
    w.Manager()->createEntity("EC_Mesh_entity_" + std::to_string(next), ogreMesh);
    badMesh->meshRef.Set(AssetReference("other.mesh"));
    const QString failure = QStringLiteral("OgreWorld: entity 7: its mesh failed: ");
    QTRY_COMPARE(log.WarningsContaining(failure), 1);
    // Makes sure the failure is the duplicate name and not, say, a mesh file that couldn't be
    // loaded. The component must then look empty: no entity and no submeshes.
    QVERIFY(log.warnings.filter(failure).first().contains("already exists"));
    QVERIFY(!badMesh->OgreEntity());
    QCOMPARE(badMesh->NumSubMeshes(), 0u);

    // A second failure of the same entity, in another component (made at
    // once): not logged again, and the light's half-made node is gone.
    const unsigned long long lightNext = NextNameNumber(world);
    // A light uses names for itself and for its node, both numbered from the same counter. Taking
    // the next two numbers blocks the light whichever of the two names is asked for first.
    for (unsigned long long n = lightNext; n < lightNext + 2; ++n)
        w.Manager()->createLight("EC_Light_" + std::to_string(n));
    auto badLight = w.scene->EntityById(7)->GetOrCreateComponent<EC_Light>();
    badLight->brightness.Set(3);
    QCOMPARE(int(w.Manager()->getMovableObjects("Light").size()), 2);  // only the plug-in's
    for (unsigned long long n = lightNext; n < lightNext + 2; ++n)
        QVERIFY(!w.Manager()->hasSceneNode("EC_Light_node_" + std::to_string(n)));
    // Neither the light's failure nor the brightness set afterwards adds a line: the limit is per
    // entity, not per component or per update.
    QCOMPARE(log.WarningsContaining("OgreWorld: entity 7:"), 1);

    // The other entities go on: a placeable moves, a light is made, a mesh
    // is replaced, and another entity's own first failure is logged with its id.
    good->SetPosition(float3(6, 1, 0));
    QCOMPARE(good->GetSceneNode()->getPosition(), Ogre::Vector3(6, 1, 0));
    auto goodLight = w.scene->EntityById(8)->GetOrCreateComponent<EC_Light>();
    goodLight->brightness.Set(2);
    // The plug-in's two lights and the one just made for entity 8.
    QCOMPARE(int(w.Manager()->getMovableObjects("Light").size()), 3);
    goodMesh->meshRef.Set(AssetReference("other.mesh"));
    QTRY_COMPARE(goodChanged.size(), 1);
    QVERIFY(goodMesh->OgreEntity());
    // The replacement must be attached again under its own placeable, on an adjustment node as the
    // first entity was.
    QCOMPARE(goodMesh->OgreEntity()->getParentSceneNode()->getParentSceneNode(), good->GetSceneNode());
    Place(w.scene.get(), 9, "", At(0, 0, 5));
    const unsigned long long thirdNext = NextNameNumber(world);
    for (unsigned long long n = thirdNext; n < thirdNext + 2; ++n)
        w.Manager()->createLight("EC_Light_" + std::to_string(n));
    w.scene->EntityById(9)->GetOrCreateComponent<EC_Light>();
    // Counted by a prefix that names the component as well as the entity, unlike the wider "entity
    // 7:" prefix, which catches failures from any component.
    QCOMPARE(log.WarningsContaining("OgreWorld: entity 9: EC_Light failed: "), 1);
    QCOMPARE(log.WarningsContaining("OgreWorld: entity 7:"), 1);

    // A later update of the failed entity works, and the entities go cleanly.
    w.Manager()->destroyEntity("EC_Mesh_entity_" + std::to_string(next));
    // The blocking entity is gone, so this update can succeed: a failure must not switch the
    // component off for good. The plug-in's entity also had to go for the entity count below to be
    // 1.
    badMesh->meshRef.Set(AssetReference("three.mesh"));
    QTRY_VERIFY(badMesh->OgreEntity());
    QVERIFY(w.scene->RemoveEntity(7));
    QVERIFY(w.scene->RemoveEntity(9));
    // The plug-in's lights don't count here, as they were never attached to a node.
    QCOMPARE(w.Manager()->getRootSceneNode()->numChildren(), 1);  // entity 8's placeable
    QCOMPARE(int(w.Manager()->getMovableObjects("Entity").size()), 1);

    // A new entity of a removed one's id has its own first failure logged.
    Place(w.scene.get(), 7, "", At(0, 0, 0));
    const unsigned long long lastNext = NextNameNumber(world);
    for (unsigned long long n = lastNext; n < lastNext + 2; ++n)
        w.Manager()->createLight("EC_Light_" + std::to_string(n));
    w.scene->EntityById(7)->GetOrCreateComponent<EC_Light>();
    QCOMPARE(log.WarningsContaining("OgreWorld: entity 7: EC_Light failed: "), 1);
    // Two in all for this id: the mesh failure of the first entity 7 and the light failure of the
    // new one. Removing an entity must therefore also forget that its failure was logged.
    QCOMPARE(log.WarningsContaining("OgreWorld: entity 7:"), 2);
}

void TestOgreWorld::mediaMaterialsByTheirNames()
{
    // The installation's media scripts are Ogre's by their own names: a mesh
    // whose submesh names "LitTextured" (as imported models' submeshes do)
    // gets that material, lit and loadable without a texture or a shader.
    MeshWorld w;
    LogRecorder log;
    // The box carries nothing but the material's name; no material asset is given to the
    // component, so the name has to be resolved by Ogre itself.
    RenderTest::MakeBox(w.files.filePath("imported.mesh"), "LitTextured");
    Place(w.scene.get(), 1, "", At(0, 0, 0));
    auto mesh = w.scene->EntityById(1)->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("imported.mesh"));
    QTRY_VERIFY(mesh->OgreEntity());
    const Ogre::MaterialPtr material = mesh->OgreEntity()->getSubEntity(0)->getMaterial();
    QCOMPARE(QString::fromStdString(material->getName()), QString("LitTextured"));
    // The group shows where the material came from: a material of the same name made elsewhere
    // would pass the name check but not this one.
    QCOMPARE(QString::fromStdString(material->getGroup()), QString(OgreRenderer::Renderer::MediaResourceGroup));
    QVERIFY(material->isLoaded());
    Ogre::Technique* technique = material->getBestTechnique();
    // Null would mean that no technique of the material is supported by the render system in use,
    // and the pass below is read from it.
    QVERIFY(technique);
    Ogre::Pass* pass = technique->getPass(0);
    QVERIFY(pass->getLightingEnabled());
    QCOMPARE(pass->getDiffuse(), Ogre::ColourValue::White);
    QVERIFY(!pass->hasVertexProgram() && !pass->hasFragmentProgram());
    QCOMPARE(pass->getNumTextureUnitStates(), size_t(0));
    // The other scripts of the folder came with it; none of them failed.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("OrvaniteErrorMaterial", "Ogre Media"));
    // Scripts are parsed as a folder, so a fault in another of its scripts would be logged as an
    // error even though LitTextured itself is fine.
    QVERIFY(log.errors.isEmpty());
}

// Runs the tests on a QCoreApplication, which needs no display, in line with the check in
// initTestCase(). The moc output is included after it because the class with Q_OBJECT is declared
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOgreWorld)
#include "TestOgreWorld.moc"
