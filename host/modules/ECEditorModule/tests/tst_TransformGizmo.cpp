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
#include "TransformEditor.h"
#include "UndoManager.h"

#include <QComboBox>
#include <QLabel>
#include <QUndoStack>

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
    void dragAlongAnAxis_data();
    void dragAlongAnAxis();
    void pivotAtTheBoxCentre();
    void settingsWidget();

private:
    static EntityPtr AddBlock(Scene* scene, const Transform& t);
    static bool WaitForGizmo(TransformEditor& editor);
};

EntityPtr TestTransformGizmo::AddBlock(Scene* scene, const Transform& t)
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Mesh");
    e->Component<EC_Placeable>()->transform.Set(t);
    auto mesh = e->Component<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("Ogre Media:DemoBox.mesh"));
    if (!QTest::qWaitFor([&]() { return mesh->OgreEntity() != nullptr; }, 20000))
        qWarning("the block did not load");
    return e;
}

bool TestTransformGizmo::WaitForGizmo(TransformEditor& editor)
{
    return QTest::qWaitFor([&]() {
        EntityPtr g = editor.GizmoEntity();
        return g && g->Component<EC_Mesh>() && g->Component<EC_Mesh>()->OgreEntity();
    }, 20000);
}

static Ray RayFrom(const float3& pos, const float3& dir)
{
    Ray r;
    r.pos = pos;
    r.dir = dir;
    return r;
}

void TestTransformGizmo::dragAlongAnAxis_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<float3>("rotation");
    QTest::addColumn<float3>("startPos");
    QTest::addColumn<float3>("startDir");
    QTest::addColumn<float3>("endPos");
    QTest::addColumn<float3>("expected");
    // The ray meets the block's face first, then the x arrow inside it: the
    // gizmo takes it all the same.
    QTest::newRow("world x, through the block")
        << false << float3(0, 90, 0) << float3(0.3f, 0, 5) << float3(0, 0, -1) << float3(2.3f, 0, 5) << float3(2, 0, 0);
    // The block turned a quarter about y: its own x points along -z.
    QTest::newRow("local x")
        << true << float3(0, 90, 0) << float3(0, 5, -0.9f) << float3(0, -1, 0) << float3(0, 5, -1.9f) << float3(0, 0, -1);
}

void TestTransformGizmo::dragAlongAnAxis()
{
    QFETCH(bool, local);
    QFETCH(float3, rotation);
    QFETCH(float3, startPos);
    QFETCH(float3, startDir);
    QFETCH(float3, endPos);
    QFETCH(float3, expected);
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr block = AddBlock(scene.get(), Transform(float3::zero, rotation, float3(1, 1, 1)));
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    editor.SetGizmoUsesLocalAxes(local);
    editor.SetSelection({block});
    QVERIFY(WaitForGizmo(editor));
    QVERIFY(editor.GizmoEntity()->Component<EC_TransformGizmo>());
    QVERIFY(editor.GizmoEntity()->IsLocal());

    QVERIFY(editor.StartDrag(RayFrom(startPos, startDir)));
    editor.Drag(RayFrom((startPos + endPos) * 0.5f, startDir));
    editor.Drag(RayFrom(endPos, startDir));
    editor.EndDrag();
    auto placeable = block->Component<EC_Placeable>();
    QVERIFY2(placeable->transform.Get().pos.Equals(expected, 1e-3f), qPrintable(placeable->transform.Get().pos.ToString()));
    QCOMPARE(placeable->transform.Get().rot, rotation);
    QCOMPARE(undo.Stack()->count(), 1);
    QVERIFY2(editor.Pivot().Equals(expected, 1e-3f), qPrintable(editor.Pivot().ToString()));
    undo.Undo();
    QVERIFY(placeable->transform.Get().pos.Equals(float3::zero, 1e-5f));
    undo.Redo();
    QVERIFY(placeable->transform.Get().pos.Equals(expected, 1e-3f));

    // A ray that misses the gizmo starts nothing.
    QVERIFY(!editor.StartDrag(RayFrom(float3(50, 50, 5), float3(0, 0, -1))));
    QVERIFY(!editor.IsDragging());
}

void TestTransformGizmo::pivotAtTheBoxCentre()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr a = AddBlock(scene.get(), Transform(float3(0, 0, 0), float3::zero, float3(1, 1, 1)));
    EntityPtr b = AddBlock(scene.get(), Transform(float3(4, 2, 0), float3::zero, float3(1, 3, 1)));
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    editor.SetSelection({a, b});
    // x -0.5 ... 4.5, y -0.5 ... 3.5, z -0.5 ... 0.5.
    QVERIFY2(editor.Pivot().Equals(float3(2, 1.5f, 0), 1e-4f), qPrintable(editor.Pivot().ToString()));
    QVERIFY(WaitForGizmo(editor));
    QVERIFY(editor.GizmoEntity()->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(2, 1.5f, 0), 1e-4f));
    editor.SetGizmoVisible(false);
    QVERIFY(!editor.GizmoEntity()->Component<EC_Placeable>()->visible.Get());
    QVERIFY(!editor.StartDrag(RayFrom(float3(2.5f, 1.5f, 5), float3(0, 0, -1))));
}

void TestTransformGizmo::settingsWidget()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    TransformEditor editor(scene.get(), nullptr);
    QPointer<QWidget> w = editor.SettingsWidget();
    QVERIFY(w);
    QCOMPARE(editor.SettingsWidget(), w.data());
    auto* axis = w->findChild<QComboBox*>("axisComboBox");
    auto* mode = w->findChild<QComboBox*>("modeComboBox");
    QVERIFY(axis && mode && w->findChild<QLabel*>("axisLabel") && w->findChild<QLabel*>("modeLabel"));
    axis->setCurrentIndex(1);
    QVERIFY(editor.UsesLocalAxes());
    mode->setCurrentIndex(2);
    QCOMPARE(editor.CurrentMode(), TransformEditor::Scale);
    editor.SetGizmoUsesLocalAxes(false);
    QCOMPARE(axis->currentIndex(), 0);
}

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
