// The transform gizmo's pieces: its component (30), its mesh and three
// materials from "Ogre Media", and the gizmo in ray hits.
#include "RenderTestSupport.h"

#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_TransformGizmo.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgreSubEntity.h>

class TestTransformGizmo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void componentIsRegistered();
    void meshAndMaterialsLoadAndTheGizmoIsHit();
};

void TestTransformGizmo::componentIsRegistered()
{
    RenderTestFramework t(true);
    SceneAPI* api = t.fw->Scene();
    QCOMPARE(api->ComponentTypeIdForTypeName("EC_TransformGizmo"), 30u);
    QCOMPARE(api->ComponentTypeNameForTypeId(30), QString("EC_TransformGizmo"));
    ScenePtr scene = api->CreateScene("Gizmo", false, true);
    EntityPtr e = scene->CreateLocalEntity();
    QVERIFY(boost::dynamic_pointer_cast<EC_TransformGizmo>(e->CreateComponent(30u)));
    QCOMPARE(e->Component<EC_TransformGizmo>()->NumAttributes(), 0);
}

void TestTransformGizmo::meshAndMaterialsLoadAndTheGizmoIsHit()
{
    RenderTestFramework t;
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr gizmo = scene->CreateLocalEntity(QStringList() << "EC_Placeable" << "EC_Mesh" << "EC_TransformGizmo");
    auto mesh = gizmo->Component<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("Ogre Media:OrvaniteGizmoPosition.mesh"));
    QVERIFY(QTest::qWaitFor([&]() { return mesh->OgreEntity() != nullptr; }, 20000));
    Ogre::Entity* entity = mesh->OgreEntity();
    const QStringList axes = {"OrvaniteXAxis", "OrvaniteYAxis", "OrvaniteZAxis"};
    QCOMPARE(int(entity->getNumSubEntities()), axes.size());
    for (int i = 0; i < axes.size(); ++i)
    {
        const std::string name = axes[i].toStdString();
        QVERIFY2(Ogre::MaterialManager::getSingleton().resourceExists(name, "Ogre Media"), name.c_str());
        QCOMPARE(QString::fromStdString(entity->getSubEntity(i)->getMaterialName()), axes[i]);
    }

    // A ray along -x from x = 5 meets the x arrow's head first.
    Ray ray;
    ray.pos = float3(5.f, 0.f, 0.f);
    ray.dir = float3(-1.f, 0.f, 0.f);
    OgreRenderer::OgreWorld* world = scene->Subsystem<OgreRenderer::OgreWorld>().get();
    QVERIFY(world);
    OgreRenderer::RaycastResult* hit = world->Raycast(ray);
    QVERIFY(hit && hit->entity);
    QCOMPARE(hit->entity, gizmo.get());
    QVERIFY(hit->entity->Component(EC_TransformGizmo::TypeIdStatic()));
    QCOMPARE(hit->submesh, 0u);
    QVERIFY2(std::fabs(hit->distance - 4.f) < 1e-3f, qPrintable(QString::number(hit->distance)));
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join("\n")));
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join("\n")));
}

QTEST_MAIN(TestTransformGizmo)
#include "tst_TransformGizmo.moc"
