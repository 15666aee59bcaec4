// The physics world of a scene (its subsystem, the debug geometry of its
// bodies) and the "Locate" context-menu action, under the windowless render
// system with a user interface (offscreen).
#include "RenderTestSupport.h"

#include "DebugLines.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "PhysicsWorld.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "UiAPI.h"

#include <QAction>
#include <QMenu>

// Every test builds its own World, so there is no shared setup and no cleanup: the framework, its
// modules and the scene go when the local variable does.
class TestPhysicsWorld : public QObject
{
    Q_OBJECT

    struct World
    {
        // Declared before the scene so that it is destroyed after it; the scene pointer is
        // released while the framework still stands.
        RenderTestFramework t;
        ScenePtr scene;
        World()
        {
            // The modules come first, since the scene is expected to have its physics and Ogre
            // worlds as soon as it has been created.
            t.fw->InitializeModules();
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        PhysicsWorld* Physics() const { return scene->Subsystem<PhysicsWorld>().get(); }
        // The shape is the number stored in shapeType; linesPerShape_data() names those used here,
        // and 4 is a mesh shape. The size is the full extent, not half of it, and is multiplied by
        // the scale of the placeable.
        EntityPtr Body(int shape, const float3& size, const float3& pos = float3::zero,
                       const float3& scale = float3::one)
        {
            EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_RigidBody::TypeNameStatic()});
            e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, scale));
            auto body = e->Component<EC_RigidBody>();
            body->shapeType.Set(shape);
            body->size.Set(size);
            return e;
        }
        // Also makes the new camera the main one, which is the camera that locating an entity acts
        // on. The name matters, because it takes part in deciding whether the camera may be moved.
        EntityPtr Camera(const QString& name, const float3& pos)
        {
            EntityPtr e = scene->CreateLocalEntity({EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(),
                                                    EC_Camera::TypeNameStatic()});
            e->SetName(name);
            e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, float3::one));
            t.Renderer()->SetMainCamera(e->Component<EC_Camera>().get());
            return e;
        }
        OgreRenderer::OgreRenderingModule* Module() const
        {
            return t.fw->GetModule<OgreRenderer::OgreRenderingModule>();
        }
    };

    // A camera looks along its own negative Z axis. The result is normalised because the transform
    // may carry a scale.
    static float3 Forward(const EntityPtr& camera)
    {
        return camera->Component<EC_Placeable>()->LocalToWorld().TransformDir(float3(0, 0, -1)).Normalized();
    }

private slots:
    void subsystemOfViewEnabledScenes()
    {
        World w;
        PhysicsWorld* physics = w.Physics();
        QVERIFY(physics);
        QCOMPARE(w.scene->Subsystem<OgreRenderer::OgreWorld>()->Physics(), physics);
        QVERIFY(physics->DebugGeometry());
        QCOMPARE(QString::fromStdString(physics->DebugGeometry()->getName()), QString("PhysicsDebug"));
        QVERIFY(!physics->IsDebugGeometryEnabled());
        // With the first flag false the scene has no view, and so no physics world.
        QVERIFY(!w.t.fw->Scene()->CreateScene("Data", false, true)->Subsystem<PhysicsWorld>());

        // The world follows the scene's bodies.
        EntityPtr a = w.Body(0, float3::one), b = w.Body(1, float3::one);
        QCOMPARE(physics->Bodies().size(), size_t(2));
        // Holding the pointer keeps the component alive while it is off the entity, so the very
        // same object can be added again below.
        ComponentPtr body = b->Component(EC_RigidBody::TypeIdStatic());
        b->RemoveComponent(body);
        QCOMPARE(physics->Bodies(), std::vector<EC_RigidBody*>{a->Component<EC_RigidBody>().get()});
        // Back again (as an undo does): listed once.
        QVERIFY(b->AddComponent(body));
        QCOMPARE(physics->Bodies().size(), size_t(2));
        b->RemoveComponent(body);

        QSignalSpy changed(physics, &PhysicsWorld::DebugGeometryEnabledChanged);
        physics->SetDebugGeometryEnabled(true);
        // Setting the value it already has emits nothing, hence one signal for two calls.
        physics->SetDebugGeometryEnabled(true);
        QCOMPARE(changed.count(), 1);

        // It goes with the world.
        w.t.fw->Scene()->RemoveScene(w.scene->Name());
        // The World still holds the scene after its removal, so it can be asked, but its physics
        // world is gone.
        QVERIFY(!w.scene->Subsystem<PhysicsWorld>());
    }

    void linesPerShape_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("lines");
        // The twelve edges of a box.
        QTest::newRow("box") << 0 << 12;
        QTest::newRow("sphere") << 1 << 72;
        QTest::newRow("cylinder") << 2 << 52;
        QTest::newRow("capsule") << 3 << 148;
        QTest::newRow("cone") << 7 << 28;
    }
    void linesPerShape()
    {
        QFETCH(int, shape);
        QFETCH(int, lines);
        World w;
        EntityPtr e = w.Body(shape, float3(2, 4, 6), float3(10, 0, 0));
        // Debug drawing is off for the world as a whole, so the body has to be flagged to be
        // drawn. The geometry is then updated directly, without running a frame.
        e->Component<EC_RigidBody>()->drawDebug.Set(true);
        w.Physics()->UpdateDebugGeometry();
        OgreRenderer::DebugLines* drawn = w.Physics()->DebugGeometry();
        QCOMPARE(drawn->LineCount(), lines);
        QCOMPARE(PhysicsWorld::LineCountOfShape(shape), lines);
        // Every point lies within the body's extents about its position.
        AABB box;
        // Starts as an inverted, empty box, so the first point enclosed sets both corners.
        box.SetNegativeInfinity();
        for (const auto& line : drawn->Lines())
        {
            box.Enclose(line.start);
            box.Enclose(line.end);
            QCOMPARE(line.colour.g, PhysicsWorld::DebugColour().g);
        }
        // The size is (2, 4, 6). A box uses all of it, giving half extents (1, 2, 3). Cylinder,
        // capsule and cone take their radius from x and their height from y, so the 6 is ignored:
        // (1, 2, 1). A sphere uses x alone: (1, 1, 1). For the box, this puts the corners at (9,
        // -2, -3) and (11, 2, 3).
        const float3 half = shape == 0 ? float3(1, 2, 3) : float3(1, 2, 1);
        const float3 extent = shape == 1 ? float3(1, 1, 1) : half;
        QVERIFY2(box.minPoint.Equals(float3(10, 0, 0) - extent, 1e-4f), qPrintable(box.ToString()));
        QVERIFY2(box.maxPoint.Equals(float3(10, 0, 0) + extent, 1e-4f), qPrintable(box.ToString()));
    }

    void boxFollowsPlaceableScale()
    {
        World w;
        EntityPtr e = w.Body(0, float3(1, 1, 1), float3(0, 5, 0), float3(2, 3, 4));
        e->Component<EC_RigidBody>()->drawDebug.Set(true);
        w.Physics()->UpdateDebugGeometry();
        AABB box;
        box.SetNegativeInfinity();
        for (const auto& line : w.Physics()->DebugGeometry()->Lines())
            box.Enclose(line.start), box.Enclose(line.end);
        // Size 1 times scale (2, 3, 4) gives half extents (1, 1.5, 2). Around y = 5 that spans 3.5
        // to 6.5.
        QVERIFY(box.minPoint.Equals(float3(-1, 3.5f, -2), 1e-4f));
        QVERIFY(box.maxPoint.Equals(float3(1, 6.5f, 2), 1e-4f));
    }

    void flaggedBodiesOrAllWhileEnabled()
    {
        World w;
        std::vector<EntityPtr> bodies;
        for (int i = 0; i < 5; ++i)
            bodies.push_back(w.Body(0, float3::one, float3(float(i) * 3, 0, 0)));
        // Mesh shapes without a mesh draw nothing.
        w.Body(4, float3::one);
        PhysicsWorld* physics = w.Physics();
        physics->UpdateDebugGeometry();
        QCOMPARE(physics->DebugGeometry()->LineCount(), 0);
        bodies[2]->Component<EC_RigidBody>()->drawDebug.Set(true);
        physics->UpdateDebugGeometry();
        QCOMPARE(physics->DebugGeometry()->LineCount(), 12);
        physics->SetDebugGeometryEnabled(true);
        // Drawn on the frame, before the picture.
        QVERIFY(PumpFramesUntil(w.t.fw.get(), [physics]() { return physics->DebugGeometry()->LineCount() == 60; }));
        w.scene->RemoveEntity(bodies[0]->Id());
        physics->UpdateDebugGeometry();
        QCOMPARE(physics->DebugGeometry()->LineCount(), 48);
        physics->SetDebugGeometryEnabled(false);
        physics->UpdateDebugGeometry();
        // Back to the one body that carries its own flag; switching the world's drawing off does
        // not clear it.
        QCOMPARE(physics->DebugGeometry()->LineCount(), 12);
    }

    void locateInContextMenu()
    {
        World w;
        QVERIFY(w.t.fw->Ui());
        EntityPtr camera = w.Camera("FreeLookCamera", float3(0, 3, 10));
        EntityPtr target = w.Body(0, float3::one, float3(40, 0, -20));
        EntityPtr other = w.Body(0, float3::one);
        QMenu two;
        // Locating needs a single target, so a menu opened for two entities must not offer it.
        w.t.fw->Ui()->EmitContextMenuAboutToOpen(&two, {target.get(), other.get()});
        for (QAction* a : two.actions())
            QVERIFY(a->text() != "Locate");
        QMenu menu;
        w.t.fw->Ui()->EmitContextMenuAboutToOpen(&menu, {target.get()});
        QAction* locate = nullptr;
        for (QAction* a : menu.actions())
            if (a->text() == "Locate")
                locate = a;
        QVERIFY(locate);
        locate->trigger();
        const float3 pos = camera->Component<EC_Placeable>()->WorldPosition();
        const float3 toTarget = (float3(40, 0, -20) - pos).Normalized();
        // The camera ends up looking straight at the target. For a sphere of radius 1 to fill a 45
        // degree view, the distance is 1 / sin(22.5°), about 2.61, which is checked next.
        QVERIFY2(Forward(camera).Equals(toTarget, 1e-3f), qPrintable(Forward(camera).ToString()));
        // A unit sphere (no mesh) filling a 45 degree view.
        QVERIFY(std::fabs(pos.Distance(float3(40, 0, -20)) - 1.f / std::sin(DegToRad(22.5f))) < 1e-3f);
        // The triggered action of a removed entity does nothing.
        QMenu later;
        w.t.fw->Ui()->EmitContextMenuAboutToOpen(&later, {other.get()});
        w.scene->RemoveEntity(other->Id());
        // Lets go of the test's own reference as well, so the menu's actions outlive the entity
        // they were made for. Triggering them must leave the camera where it is.
        other.reset();
        for (QAction* a : later.actions())
            a->trigger();
        QVERIFY(camera->Component<EC_Placeable>()->WorldPosition().Equals(pos, 1e-4f));
    }

    void locateRefused_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("avatarParent");
        QTest::addColumn<bool>("moved");
        QTest::newRow("free look") << "FreeLookCamera" << false << true;
        QTest::newRow("avatar's name") << "AvatarCamera" << false << false;
        // The name "Camera" is not what stops this one; the avatar as its parent is.
        QTest::newRow("under an avatar") << "Camera" << true << false;
    }
    void locateRefused()
    {
        QFETCH(QString, camera);
        QFETCH(bool, avatarParent);
        QFETCH(bool, moved);
        World w;
        EntityPtr cam = w.Camera(camera, float3(0, 0, 0));
        if (avatarParent)
        {
            EntityPtr avatar = w.scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Avatar::TypeNameStatic()});
            avatar->SetName("Someone");
            // The avatar's placeable is left at its default, so the camera is still at the world
            // origin and the check for movement below holds for this row too.
            cam->Component<EC_Placeable>()->parentRef.Set(EntityReference(avatar->Id()));
        }
        EntityPtr target = w.Body(0, float3::one, float3(0, 0, -100));
        // The return value and the actual movement are checked separately: a refusal must report
        // false and also leave the camera at the origin. A null entity is refused as well.
        QCOMPARE(w.Module()->LocateEntity(target.get()), moved);
        QCOMPARE(!cam->Component<EC_Placeable>()->WorldPosition().Equals(float3::zero, 1e-4f), moved);
        QVERIFY(!w.Module()->LocateEntity(nullptr));
    }
};

// Written out in place of a Qt test macro because menus are widgets and need a QApplication that
// exists before any test runs and outlives them all.
int main(int argc, char** argv)
{
    // A user interface for the context menus: the application is made first.
    QApplication app(argc, argv);
    TestPhysicsWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPhysicsWorld.moc"
