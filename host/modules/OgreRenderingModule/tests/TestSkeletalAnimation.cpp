// EC_Mesh::skeletonRef and EC_AnimationController under the windowless
// render system: a skinned mesh and its skeleton as separate files.
#include "RenderTestSupport.h"

#include "EC_AnimationController.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreMeshAsset.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreSkeletonInstance.h>

// Each test builds its own World, sets skeletonRef and meshRef on its mesh component and waits
// until the Ogre entity is there. The results are then read from the Ogre side (bones, animation
// states, mesh names), so the tests see what would be drawn and not only what the components
// report.
class TestSkeletalAnimation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void skeletonAfterOrBeforeMesh_data();
    void skeletonAfterOrBeforeMesh();
    void skeletonThatFailsOrMisfits_data();
    void skeletonThatFailsOrMisfits();
    void controllerPlaysAndFades();
    void controllerAdvancesWithFrames();
    void headlessControllerHoldsNothing();

private:
    // The fixture of one test. Members are destroyed in reverse order, so the framework t,
    // declared first, outlives the files, the scene and the components that depend on it.
    struct World
    {
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        EntityPtr entity;
        boost::shared_ptr<EC_Mesh> mesh;
        explicit World(bool headless = false) : t(headless)
        {
            RenderTest::MakeSkinnedTriangle(files.filePath("skinned.mesh"));
            MakeRig(files.filePath("rig.skeleton"), 2);
            MakeRig(files.filePath("single.skeleton"), 1);
            // With this directory as the default storage, a bare reference such as "rig.skeleton"
            // resolves to a file in it.
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            scene = t.fw->Scene()->CreateScene("World", true, true);
            entity = scene->CreateEntity(1);
            entity->GetOrCreateComponent<EC_Placeable>();
            mesh = entity->GetOrCreateComponent<EC_Mesh>();
        }
        // The test's own references to the component and the entity are dropped before the scene
        // is removed, while the framework still runs.
        ~World()
        {
            mesh.reset();
            entity.reset();
            t.fw->Scene()->RemoveScene("World");
        }
        // Creates the component by its type name on the first call; later calls return the same
        // one. Tests call it after the mesh settings they want the controller to meet.
        boost::shared_ptr<EC_AnimationController> Controller()
        {
            return boost::dynamic_pointer_cast<EC_AnimationController>(
                entity->GetOrCreateComponent("EC_AnimationController", AttributeChange::LocalOnly, false));
        }
        // Height of the child bone relative to the root: 1 at rest. It reads the position last
        // applied to the skeleton and evaluates no animation itself, so a changed value proves
        // that the controller has posed the bones. The entity must exist and have the two-bone
        // rig.
        float ChildY() const
        {
            return mesh->OgreEntity()->getSkeleton()->getBone("child")->getPosition().y;
        }
        float ChildX() const
        {
            return mesh->OgreEntity()->getSkeleton()->getBone("child")->getPosition().x;
        }
    };

    /// A root bone and (bones 2) a child at (0, 1, 0) with two animations:
    /// "lift" (2 s) raises the child by 2, "push" (1 s) moves it by 1 along x.
    static void MakeRig(const QString& path, int bones)
    {
        // A manual skeleton under a fixed name, built in memory only to be exported.
        Ogre::SkeletonPtr skeleton =
            Ogre::SkeletonManager::getSingleton().create("rig-source", Ogre::RGN_DEFAULT, true);
        Ogre::Bone* root = skeleton->createBone("root", 0);
        if (bones > 1)
        {
            Ogre::Bone* child = skeleton->createBone("child", 1);
            root->addChild(child);
            // The position has to be set before setBindingPose, which records it as the rest pose.
            // Key frames are offsets from that pose: "lift" at 1 s is halfway to its offset of 2,
            // so y = 1 + 1 = 2.
            child->setPosition(0, 1, 0);
            skeleton->setBindingPose();
            Ogre::NodeAnimationTrack* lift = skeleton->createAnimation("lift", 2)->createNodeTrack(1, child);
            lift->createNodeKeyFrame(0)->setTranslate(Ogre::Vector3(0, 0, 0));
            lift->createNodeKeyFrame(2)->setTranslate(Ogre::Vector3(0, 2, 0));
            Ogre::NodeAnimationTrack* push = skeleton->createAnimation("push", 1)->createNodeTrack(1, child);
            // Both keys hold the same offset, so "push" gives x = 1 at any time and x shows the
            // animation's weight alone.
            push->createNodeKeyFrame(0)->setTranslate(Ogre::Vector3(1, 0, 0));
            push->createNodeKeyFrame(1)->setTranslate(Ogre::Vector3(1, 0, 0));
        }
        else
            skeleton->setBindingPose();
        Ogre::SkeletonSerializer().exportSkeleton(skeleton.get(), path.toStdString());
        // World calls MakeRig twice, and the second create would fail on the duplicate name if the
        // first skeleton were still registered.
        Ogre::SkeletonManager::getSingleton().remove(skeleton);
    }
};

void TestSkeletalAnimation::skeletonAfterOrBeforeMesh_data()
{
    QTest::addColumn<bool>("skeletonFirst");
    QTest::newRow("skeleton after the mesh") << false;
    QTest::newRow("skeleton before the mesh") << true;
}

void TestSkeletalAnimation::skeletonAfterOrBeforeMesh()
{
    QFETCH(bool, skeletonFirst);
    World w;
    LogRecorder log;
    // Counts how often the mesh component announces a new entity, which tells a single build from
    // a build followed by a rebuild.
    QSignalSpy changed(w.mesh.get(), &EC_Mesh::MeshChanged);
    if (skeletonFirst)
    {
        // The skeleton is fully loaded before the references are set. The mesh then finds it
        // ready, and the entity is built once, with one signal instead of two.
        QCOMPARE(RenderTest::WaitForTransfer(w.t.Assets()->RequestAsset("rig.skeleton", "OgreSkeleton")), QString("ok"));
        w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
        w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
        // The transfer ends in the event loop, so the check is repeated while events are
        // processed.
        QTRY_VERIFY(w.mesh->OgreEntity());
        QCOMPARE(changed.size(), 1);
    }
    else
    {
        w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
        QTRY_VERIFY(w.mesh->OgreEntity());
        QVERIFY(!w.mesh->OgreEntity()->hasSkeleton());
        w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
        // The entity is made again with the skeleton.
        QTRY_COMPARE(changed.size(), 2);
    }
    // Fetched only after the last rebuild, because each rebuild replaces the Ogre entity and an
    // earlier pointer would dangle. For the same reason it is not used once the reference is
    // emptied below.
    Ogre::Entity* entity = w.mesh->OgreEntity();
    QVERIFY(entity->hasSkeleton());
    QCOMPARE(entity->getSkeleton()->getNumBones(), Ogre::ushort(2));
    QVERIFY(entity->getAllAnimationStates()->hasAnimationState("lift"));
    QVERIFY(entity->isInScene());
    QVERIFY(log.warnings.isEmpty());

    // The mesh asset's own mesh stays without the skeleton (a copy carries it).
    auto meshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(w.t.Assets()->FindAsset("local://skinned.mesh"));
    QVERIFY(meshAsset && !meshAsset->ogreMesh->hasSkeleton());
    // The name is kept by value, since the mesh it belongs to is expected to vanish before the
    // name is looked up.
    const std::string copy = entity->getMesh()->getName();
    QVERIFY(copy != meshAsset->ogreMesh->getName());

    // An emptied reference: the mesh again as it is; the copy is gone.
    w.mesh->skeletonRef.Set(AssetReference());
    QTRY_VERIFY(w.mesh->OgreEntity() && !w.mesh->OgreEntity()->hasSkeleton());
    QVERIFY(!Ogre::MeshManager::getSingleton().resourceExists(copy));
    // Removal leaves no copy behind either.
    w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
    QTRY_VERIFY(w.mesh->OgreEntity() && w.mesh->OgreEntity()->hasSkeleton());
    const std::string second = w.mesh->OgreEntity()->getMesh()->getName();
    // w.mesh still refers to the component here, so the copy has to go on removal from the entity
    // and not only when the component object is destroyed.
    w.entity->RemoveComponent(w.mesh);
    QVERIFY(!Ogre::MeshManager::getSingleton().resourceExists(second));
}

void TestSkeletalAnimation::skeletonThatFailsOrMisfits_data()
{
    // The warning column is a part of the expected log text: the file name where loading fails,
    // the message where a loaded skeleton is refused.
    QTest::addColumn<QString>("skeleton");
    QTest::addColumn<QString>("warning");
    QTest::newRow("missing file") << "missing.skeleton" << "missing.skeleton";
    QTest::newRow("not a skeleton") << "broken.skeleton" << "broken.skeleton";
    // This file loads without error, but it holds only the root bone, so it can be refused only by
    // comparing it with the mesh.
    QTest::newRow("too few bones") << "single.skeleton" << "does not fit the mesh";
}

void TestSkeletalAnimation::skeletonThatFailsOrMisfits()
{
    QFETCH(QString, skeleton);
    QFETCH(QString, warning);
    World w;
    // Written after World is made, because its temporary directory does not exist earlier.
    RenderTest::WriteFile(w.files.filePath("broken.skeleton"), "not a skeleton");
    LogRecorder log;
    w.mesh->skeletonRef.Set(AssetReference(skeleton));
    w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
    QTRY_VERIFY(w.mesh->OgreEntity());
    QTRY_COMPARE(log.WarningsContaining(warning), 1);
    // The check above passes as soon as one warning is there. The pause gives a repeated warning
    // time to arrive before the count is compared again.
    QTest::qWait(50);
    // Drawn unskinned, one warning.
    QVERIFY(w.mesh->OgreEntity() && !w.mesh->OgreEntity()->hasSkeleton());
    QVERIFY(w.mesh->OgreEntity()->isInScene());
    QCOMPARE(log.WarningsContaining(warning), 1);
    // Without a skeleton the controller has nothing to play: it lists no animations and refuses to
    // enable one.
    auto controller = w.Controller();
    QVERIFY(controller->AvailableAnimations().isEmpty());
    QVERIFY(!controller->EnableAnimation("lift"));
}

// Time is advanced by hand through Update, so the expected times, weights and bone positions can
// be worked out exactly. The steps build on each other: each starts from the animations and times
// left by the one before.
void TestSkeletalAnimation::controllerPlaysAndFades()
{
    World w;
    w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
    w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
    QTRY_VERIFY(w.mesh->OgreEntity() && w.mesh->OgreEntity()->hasSkeleton());
    auto c = w.Controller();
    QCOMPARE(c->AvailableAnimations(), QStringList({"lift", "push"}));
    QVERIFY(c->ActiveAnimations().isEmpty());
    QVERIFY(!c->EnableExclusiveAnimation("fly", true));
    QCOMPARE(c->AnimationLength("lift"), 2.f);

    // Played: time, relative time and the bone follow.
    QVERIFY(c->EnableExclusiveAnimation("lift", true, 0, 0, false));
    QCOMPARE(c->ActiveAnimations(), QStringList({"lift"}));
    QCOMPARE(c->AnimationWeight("lift"), 1.f);
    // One second of the two-second "lift" is relative time 0.5 and half its offset: y = 1 + 1 = 2.
    c->Update(1.f);
    QCOMPARE(c->AnimationRelativeTimePosition("lift"), 0.5f);
    QVERIFY(qFuzzyCompare(w.ChildY(), 2.f));
    // 0.25 of 2 s is 0.5 s, so y = 1 + 0.5 = 1.5. The bone has to follow the set time without an
    // Update.
    QVERIFY(c->SetAnimationRelativeTimePosition("lift", 0.25f));
    QCOMPARE(c->AnimationTimePosition("lift"), 0.5f);
    QVERIFY(qFuzzyCompare(w.ChildY(), 1.5f));
    QVERIFY(c->SetAnimationRelativeTimePosition("lift", 7.f));  // clamped
    QCOMPARE(c->AnimationRelativeTimePosition("lift"), 1.f);
    // NaN compares false with both bounds, so it needs a refusal of its own beside the clamping.
    QVERIFY(!c->SetAnimationRelativeTimePosition("lift", std::nanf("")));
    QVERIFY(!c->SetAnimationRelativeTimePosition("push", 0.5f));  // not active
    // Looped: past the end it starts again.
    c->SetAnimationTimePosition("lift", 1.5f);
    // 1.5 s + 1 s = 2.5 s, which wraps at the length of 2 s to 0.5 s.
    c->Update(1.f);
    QCOMPARE(c->AnimationTimePosition("lift"), 0.5f);

    // A half-second cross-fade to "push".
    QVERIFY(c->EnableExclusiveAnimation("push", true, 0.5f, 0.5f, false));
    QCOMPARE(c->ActiveAnimations(), QStringList({"lift", "push"}));
    QCOMPARE(c->AnimationWeight("push"), 0.f);
    // 0.25 s of a 0.5 s fade leaves both weights at 0.5. The bone is then between x = 0 and x = 1,
    // and a range is accepted instead of one exact blend.
    c->Update(0.25f);
    QCOMPARE(c->AnimationWeight("lift"), 0.5f);
    QCOMPARE(c->AnimationWeight("push"), 0.5f);
    QVERIFY(w.ChildX() > 0.2f && w.ChildX() < 0.8f);
    // 0.25 s + 0.3 s passes the 0.5 s fade: "lift" leaves the active list and the weight of "push"
    // stops at 1, not 1.1.
    c->Update(0.3f);
    QCOMPARE(c->ActiveAnimations(), QStringList({"push"}));
    QCOMPARE(c->AnimationWeight("push"), 1.f);
    QVERIFY(qFuzzyCompare(w.ChildX(), 1.f));
    QVERIFY(qFuzzyCompare(w.ChildY(), 1.f));  // the bind pose: lift is gone

    // High priority: the bones it moves follow it alone.
    QVERIFY(c->EnableAnimation("lift", false, 0, true));
    c->SetAnimationTimePosition("lift", 1.f);
    QVERIFY(qFuzzyCompare(w.ChildY(), 2.f));
    // qFuzzyCompare is relative and does not work against 0, so 1 is added to both sides.
    QVERIFY(qFuzzyCompare(1.f + w.ChildX(), 1.f));
    // Not looped: it stops at its end.
    c->Update(5.f);
    QCOMPARE(c->AnimationRelativeTimePosition("lift"), 1.f);
    c->DisableAllAnimations();
    QVERIFY(c->ActiveAnimations().isEmpty());
    // With nothing active the bone returns to its rest height at once, with no Update in between.
    QVERIFY(qFuzzyCompare(w.ChildY(), 1.f));
}

// Here the framework's frames move the animation, until the last step, whose Update(0) adds no
// time.
void TestSkeletalAnimation::controllerAdvancesWithFrames()
{
    World w;
    w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
    w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
    QTRY_VERIFY(w.mesh->OgreEntity() && w.mesh->OgreEntity()->hasSkeleton());
    auto c = w.Controller();
    QVERIFY(c->EnableExclusiveAnimation("lift", true));
    const float before = w.ChildY();
    // The comma expression runs one frame for each poll and then tests the time. The extra
    // parentheses keep the macro from taking the comma as an argument separator.
    QTRY_VERIFY_WITH_TIMEOUT((w.t.fw->ProcessOneFrame(), c->AnimationTimePosition("lift") > 0.05f), 20000);
    QVERIFY(w.ChildY() > before);
    // The entity made again keeps the animation where it was.
    const float time = c->AnimationTimePosition("lift");
    QSignalSpy changed(w.mesh.get(), &EC_Mesh::MeshChanged);
    // The same asset under its full name: the reference differs, so the entity is made again, but
    // the mesh is the same and the skeleton still fits.
    w.mesh->meshRef.Set(AssetReference("local://skinned.mesh"));
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(w.mesh->OgreEntity() && w.mesh->OgreEntity()->hasSkeleton());
    // A step of zero lets the controller apply its state to the new entity without moving the
    // time.
    c->Update(0.f);
    QVERIFY(w.mesh->OgreEntity()->getAnimationState("lift")->getEnabled());
    QVERIFY(c->AnimationTimePosition("lift") >= time);
}

// The references are set as in the other tests, but no Ogre entity may come of them, and the
// controller's calls have to cope with that.
void TestSkeletalAnimation::headlessControllerHoldsNothing()
{
    World w(true);
    w.mesh->skeletonRef.Set(AssetReference("rig.skeleton"));
    w.mesh->meshRef.Set(AssetReference("skinned.mesh"));
    auto c = w.Controller();
    QVERIFY(c);
    QCOMPARE(c->TypeId(), 14u);
    // Nothing signals that an entity was not made, so the test allows time for a load to finish
    // before it looks.
    QTest::qWait(100);
    QVERIFY(!w.mesh->OgreEntity());
    QVERIFY(c->AvailableAnimations().isEmpty());
    QVERIFY(!c->EnableExclusiveAnimation("lift", true));
    c->Update(1.f);
    QVERIFY(c->ActiveAnimations().isEmpty());
}

// The guiless main makes a QCoreApplication, which needs no display, in keeping with initTestCase.
QTEST_GUILESS_MAIN(TestSkeletalAnimation)
#include "TestSkeletalAnimation.moc"
