// The transform gizmo's pieces: its component (30), its mesh and three
// materials from "Ogre Media", the gizmo in ray hits, drags by rays and by
// the mouse through the view, dragging a selected object itself, and drops
// on the gizmo refused.
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_TransformGizmo.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TransformEditor.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UndoManager.h"

#include <QComboBox>
#include <QGraphicsItem>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QUndoStack>

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgreSubEntity.h>

// Each test builds its own framework and scene, so no selection, gizmo or undo step carries over
// from one test to the next.
class TestTransformGizmo : public QObject
{
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip all the other tests.
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void componentIsRegistered();
    void meshAndMaterialsLoadAndTheGizmoIsHit();
    void dragAlongAnAxis_data();
    void dragAlongAnAxis();
    void pivotAtTheBoxCentre();
    void settingsWidget();
    void dragTheSelectedObjectItself_data();
    void dragTheSelectedObjectItself();
    void mouseDragThroughTheView();
    void dropsOnTheGizmoAreRefused();

private:
    static EntityPtr AddBlock(Scene* scene, const Transform& t);
    static bool WaitForMesh(const boost::shared_ptr<EC_Mesh>& mesh);
    static bool WaitForGizmo(TransformEditor& editor);
    /// A camera at (0, 0, 5) looking along -z, made the main camera.
    static EC_Camera* AddCamera(Scene* scene);
    /// The first view pixel of the centre row, from the right, whose ray's
    /// first hit is entity (for the gizmo: the x arrow's head); (-1, -1)
    /// when none.
    static QPoint PixelOn(Scene* scene, EC_Camera* camera, Entity* entity);
};

// Mesh loading runs through the asset system and may take long on a busy
// machine: wait for the mesh's own signal rather than for a time.
bool TestTransformGizmo::WaitForMesh(const boost::shared_ptr<EC_Mesh>& mesh)
{
    if (!mesh)
        return false;
    QSignalSpy made(mesh.get(), &EC_Mesh::MeshChanged);
    // The Ogre entity decides, not the signal: a signal that comes without it starts another wait.
    // Only 120 seconds with no signal at all end the loop, and even then the entity is looked at
    // once more.
    while (!mesh->OgreEntity())
        if (!made.wait(120000))
            return mesh->OgreEntity() != nullptr;
    return true;
}

// Returns a null entity when the mesh did not load, so callers check it before use. The numbers in
// the tests count on a box that reaches half a unit from its position each way at scale 1.
EntityPtr TestTransformGizmo::AddBlock(Scene* scene, const Transform& t)
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Mesh");
    e->Component<EC_Placeable>()->transform.Set(t);
    auto mesh = e->Component<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("Ogre Media:DemoBox.mesh"));
    // Rays can hit the block, and its box has a size, only once the mesh is there.
    if (!WaitForMesh(mesh))
        return EntityPtr();
    return e;
}

// False when the editor has no gizmo entity yet. The tests call it after SetSelection() and before
// any ray, since the gizmo can be hit only with its mesh loaded.
bool TestTransformGizmo::WaitForGizmo(TransformEditor& editor)
{
    EntityPtr g = editor.GizmoEntity();
    return g && WaitForMesh(g->Component<EC_Mesh>());
}

EC_Camera* TestTransformGizmo::AddCamera(Scene* scene)
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Placeable");
    e->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 5), float3::zero, float3(1, 1, 1)));
    auto camera = e->GetOrCreateComponent<EC_Camera>();
    camera->SetActive();
    // A plain pointer is enough: the entity stays in the scene and keeps the camera alive as long
    // as the scene lasts.
    return camera.get();
}

QPoint TestTransformGizmo::PixelOn(Scene* scene, EC_Camera* camera, Entity* entity)
{
    OgreRenderer::OgreWorld* world = scene->Subsystem<OgreRenderer::OgreWorld>().get();
    const QSize size = camera->ViewSize();
    // The camera stands at y = 0 and looks straight ahead, so the centre row crosses the x arrow
    // and the middle of a block at the origin.
    const int y = size.height() / 2;
    for (int x = size.width() - 1; x >= 0; --x)
    {
        const OgreRenderer::RaycastResult* hit = world->Raycast(camera->ScreenPointToRay(uint(x), uint(y)));
        // Only the first hit counts, so a pixel where something else covers the entity is passed
        // over.
        if (hit && hit->entity == entity)
            return QPoint(x, y);
    }
    return QPoint(-1, -1);
}

/// Where the ray meets the plane z = 0, along x.
static float XAtZeroDepth(const Ray& ray)
{
    // The factor is the way along the ray to z = 0. From (0, 0, 5) with direction (0.1, 0, -1) it
    // is 5, which gives x = 0.5. The ray must not run parallel to the plane, as dir.z is the
    // divisor.
    return ray.pos.x + ray.dir.x * (-ray.pos.z / ray.dir.z);
}
// The direction is taken as it is, not normalised; the callers pass unit vectors.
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
    // Where the block, starting at the origin, must end. In the first row the ray goes from x =
    // 0.3 to 2.3, so the block moves 2 along the world's x despite its rotation. In the second the
    // ray looks down and goes from z = -0.9 to -1.9, so the block moves 1 along -z, its own x.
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
    QVERIFY(block);
    // Declared before the editor, which is given a pointer to it, and so destroyed after the
    // editor.
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    editor.SetGizmoUsesLocalAxes(local);
    editor.SetSelection({block});
    QVERIFY(WaitForGizmo(editor));
    QVERIFY(editor.GizmoEntity()->Component<EC_TransformGizmo>());
    // A local entity is not replicated, so other users do not get this editor's gizmo.
    QVERIFY(editor.GizmoEntity()->IsLocal());

    QVERIFY(editor.StartDrag(RayFrom(startPos, startDir)));
    // A stop half way shows that the drag is measured from its start. In the first row the stop is
    // at 1 and the end at 2; steps added up from the start would give 3.
    editor.Drag(RayFrom((startPos + endPos) * 0.5f, startDir));
    editor.Drag(RayFrom(endPos, startDir));
    editor.EndDrag();
    auto placeable = block->Component<EC_Placeable>();
    QVERIFY2(placeable->transform.Get().pos.Equals(expected, 1e-3f), qPrintable(placeable->transform.Get().pos.ToString()));
    // Moving along an axis, even the block's own, must leave the rotation exactly as it was.
    QCOMPARE(placeable->transform.Get().rot, rotation);
    // Both Drag() calls together make a single undo step.
    QCOMPARE(undo.Count(), 1);
    // The pivot has moved along with the block.
    QVERIFY2(editor.Pivot().Equals(expected, 1e-3f), qPrintable(editor.Pivot().ToString()));
    undo.Undo();
    // That one step leads all the way back to the start, not to the stop half way.
    QVERIFY(placeable->transform.Get().pos.Equals(float3::zero, 1e-5f));
    undo.Redo();
    QVERIFY(placeable->transform.Get().pos.Equals(expected, 1e-3f));

    // A ray that misses the gizmo starts nothing.
    QVERIFY(!editor.StartDrag(RayFrom(float3(50, 50, 5), float3(0, 0, -1))));
    // The refused start must not leave the editor in a drag.
    QVERIFY(!editor.IsDragging());
}

void TestTransformGizmo::pivotAtTheBoxCentre()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr a = AddBlock(scene.get(), Transform(float3(0, 0, 0), float3::zero, float3(1, 1, 1)));
    // Scaled by 3 in y, this box is 3 high and reaches from y = 0.5 to 3.5; in x it reaches from
    // 3.5 to 4.5.
    EntityPtr b = AddBlock(scene.get(), Transform(float3(4, 2, 0), float3::zero, float3(1, 3, 1)));
    QVERIFY(a && b);
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    // The pivot is the middle of the box around both: (-0.5 + 4.5) / 2 = 2 and (-0.5 + 3.5) / 2 =
    // 1.5. The mean of the two positions would give y = 1, so the scale of b is what tells the two
    // apart.
    editor.SetSelection({a, b});
    // x -0.5 ... 4.5, y -0.5 ... 3.5, z -0.5 ... 0.5.
    QVERIFY2(editor.Pivot().Equals(float3(2, 1.5f, 0), 1e-4f), qPrintable(editor.Pivot().ToString()));
    QVERIFY(WaitForGizmo(editor));
    // The gizmo's own entity must stand at the pivot too, not just the number the editor reports.
    QVERIFY(editor.GizmoEntity()->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(2, 1.5f, 0), 1e-4f));
    editor.SetGizmoVisible(false);
    // Hiding keeps the gizmo entity and only switches its placeable to invisible.
    QVERIFY(!editor.GizmoEntity()->Component<EC_Placeable>()->visible.Get());
    // The ray aims at the x arrow, half a unit from the pivot, and passes between the blocks,
    // which end at x = 0.5 and begin at 3.5. So no object stands in for the hidden arrow.
    QVERIFY(!editor.StartDrag(RayFrom(float3(2.5f, 1.5f, 5), float3(0, 0, -1))));
}

void TestTransformGizmo::settingsWidget()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    // The settings work without an undo manager.
    TransformEditor editor(scene.get(), nullptr);
    QPointer<QWidget> w = editor.SettingsWidget();
    QVERIFY(w);
    // A second call gives the same widget, not a new one.
    QCOMPARE(editor.SettingsWidget(), w.data());
    // The parts are found by object name, so these names must stay as they are in the widget.
    auto* axis = w->findChild<QComboBox*>("axisComboBox");
    auto* mode = w->findChild<QComboBox*>("modeComboBox");
    QVERIFY(axis && mode && w->findChild<QLabel*>("axisLabel") && w->findChild<QLabel*>("modeLabel"));
    // Entry 1 stands for local axes and entry 0, checked below, for world axes.
    axis->setCurrentIndex(1);
    QVERIFY(editor.UsesLocalAxes());
    // The entry's position decides the mode, so the order of the entries matters.
    mode->setCurrentIndex(2);
    QCOMPARE(editor.CurrentMode(), TransformEditor::Scale);
    // The other direction: a change made in code must show in the box as well.
    editor.SetGizmoUsesLocalAxes(false);
    QCOMPARE(axis->currentIndex(), 0);
}

void TestTransformGizmo::componentIsRegistered()
{
    RenderTestFramework t(true);
    SceneAPI* api = t.fw->Scene();
    // The type id and the name must lead to each other.
    QCOMPARE(api->ComponentTypeIdForTypeName("EC_TransformGizmo"), 30u);
    QCOMPARE(api->ComponentTypeNameForTypeId(30), QString("EC_TransformGizmo"));
    ScenePtr scene = api->CreateScene("Gizmo", false, true);
    EntityPtr e = scene->CreateLocalEntity();
    // The cast shows that creating by number gives the real class and not just some component.
    QVERIFY(boost::dynamic_pointer_cast<EC_TransformGizmo>(e->CreateComponent(30u)));
    QCOMPARE(e->Component<EC_TransformGizmo>()->NumAttributes(), 0);
}

void TestTransformGizmo::meshAndMaterialsLoadAndTheGizmoIsHit()
{
    RenderTestFramework t;
    // Set up before the scene and the mesh, so that whatever loading them logs is caught for the
    // checks at the end.
    LogRecorder log;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr gizmo = scene->CreateLocalEntity(QStringList() << "EC_Placeable" << "EC_Mesh" << "EC_TransformGizmo");
    auto mesh = gizmo->Component<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("Ogre Media:OrvaniteGizmoPosition.mesh"));
    QVERIFY(WaitForMesh(mesh));
    Ogre::Entity* entity = mesh->OgreEntity();
    // In the order of the submeshes: the loop compares by index, and the ray test below takes
    // submesh 0 to be the x arrow.
    const QStringList axes = {"OrvaniteXAxis", "OrvaniteYAxis", "OrvaniteZAxis"};
    QCOMPARE(int(entity->getNumSubEntities()), axes.size());
    for (int i = 0; i < axes.size(); ++i)
    {
        const std::string name = axes[i].toStdString();
        // Checked apart from the sub entity's material name, since a name alone does not show that
        // the material is in this resource group.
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
    // Index 0 is the x axis in the list above.
    QCOMPARE(hit->submesh, 0u);
    // From x = 5 a distance of 4 puts the tip of the arrow at x = 1.
    QVERIFY2(std::fabs(hit->distance - 4.f) < 1e-3f, qPrintable(QString::number(hit->distance)));
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join("\n")));
    // Warnings fail the test as well as errors.
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join("\n")));
}

void TestTransformGizmo::dragTheSelectedObjectItself_data()
{
    // Whether the selected object may be dragged by itself, without an arrow.
    QTest::addColumn<bool>("enabled");
    QTest::newRow("placeable-axis dragging on") << true;
    QTest::newRow("off: only the arrows drag") << false;
}

void TestTransformGizmo::dragTheSelectedObjectItself()
{
    QFETCH(bool, enabled);
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EntityPtr block = AddBlock(scene.get(), Transform(float3::zero, float3::zero, float3(1, 1, 1)));
    // Its box reaches from y = 2.5 to 3.5, so the last ray, at y = 3.3, does hit it, and only the
    // missing selection can refuse the drag.
    EntityPtr other = AddBlock(scene.get(), Transform(float3(0, 3, 0), float3::zero, float3(1, 1, 1)));
    QVERIFY(block && other);
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    // A new editor has this switched on.
    QVERIFY(editor.IsDragPlaceableAxisEnabled());
    editor.SetDragPlaceableAxisEnabled(enabled);
    editor.SetSelection({block});
    QVERIFY(WaitForGizmo(editor));
    // Seen along -z, x and y lie across the view: the first, x, is taken.
    // The ray meets the block's face away from every arrow.
    QCOMPARE(editor.StartDrag(RayFrom(float3(0.3f, 0.3f, 5), float3(0, 0, -1))), enabled);
    // Called in both rows: after a refused start, Drag() and EndDrag() must change nothing.
    editor.Drag(RayFrom(float3(1.8f, 0.3f, 5), float3(0, 0, -1)));
    editor.EndDrag();
    auto placeable = block->Component<EC_Placeable>();
    // The ray goes from x = 0.3 to 1.8, which moves the block by 1.5; the 0.3 at which it was
    // taken does not count.
    const float3 expected = enabled ? float3(1.5f, 0, 0) : float3::zero;
    QVERIFY2(placeable->transform.Get().pos.Equals(expected, 1e-3f), qPrintable(placeable->transform.Get().pos.ToString()));
    // A drag that never began leaves no empty step on the stack.
    QCOMPARE(undo.Count(), enabled ? 1 : 0);
    // An object that is not selected never drags.
    QVERIFY(!editor.StartDrag(RayFrom(float3(0.3f, 3.3f, 5), float3(0, 0, -1))));
    QVERIFY(other->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(0, 3, 0), 1e-5f));
}

void TestTransformGizmo::mouseDragThroughTheView()
{
    RenderTestFramework t;
    QVERIFY(t.fw->Input() && t.fw->Ui() && t.fw->Ui()->GraphicsView());
    QWidget* viewport = t.fw->Ui()->GraphicsView()->viewport();
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    // Needed before PixelOn(), which turns pixels into rays through this camera.
    EC_Camera* camera = AddCamera(scene.get());
    EntityPtr block = AddBlock(scene.get(), Transform(float3::zero, float3::zero, float3(1, 1, 1)));
    QVERIFY(block);
    UndoManager undo(scene.get(), nullptr);
    TransformEditor editor(scene.get(), &undo);
    editor.SetSelection({block});
    QVERIFY(WaitForGizmo(editor));
    // The x arrow sticks out of the block on the right.
    const QPoint start = PixelOn(scene.get(), camera, editor.GizmoEntity().get());
    // PixelOn() gives -1 when no pixel of the row shows the gizmo.
    QVERIFY(start.x() >= 0);
    const QPoint end = start + QPoint(60, 0);
    // Press, move and release reach the editor's input context and are taken.
    QMouseEvent press(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QVERIFY(editor.IsDragging());
    // Qt's move events name no button as their cause; the held left button is given in the set of
    // pressed ones.
    QMouseEvent move(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // For a release it is the other way round: left is the cause, and no button is held any more.
    QMouseEvent release(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    QVERIFY(!editor.IsDragging());
    // The way between the two pixels, measured in the plane z = 0 in which the arrow and the
    // block's centre lie. Taken from the camera, it fits any size of the view.
    const float expected = XAtZeroDepth(camera->ScreenPointToRay(uint(end.x()), uint(end.y()))) -
                           XAtZeroDepth(camera->ScreenPointToRay(uint(start.x()), uint(start.y())));
    // Keeps the next check meaningful: the way must be far above its tolerance of 0.001, or a
    // block that never moved could pass.
    QVERIFY(expected > 0.05f);
    const float3 pos = block->Component<EC_Placeable>()->transform.Get().pos;
    QVERIFY2(pos.Equals(float3(expected, 0, 0), 1e-3f), qPrintable(pos.ToString() + " " + QString::number(expected)));
    QCOMPARE(undo.Count(), 1);

    // With the editor's interface off the same press starts nothing.
    editor.SetUserInterfaceEnabled(false);
    // The block has moved since, so the pivot is set again and the arrow's pixel searched anew.
    editor.FocusGizmoPivotToAabbCenter();
    const QPoint again = PixelOn(scene.get(), camera, editor.GizmoEntity().get());
    // The gizmo can still be hit, so the refusal below comes from the switch and not from a
    // missing target.
    QVERIFY(again.x() >= 0);
    QMouseEvent press2(QEvent::MouseButtonPress, again, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press2);
    QVERIFY(!editor.IsDragging());
    // Completes the click, so that no button stays pressed.
    QMouseEvent release2(QEvent::MouseButtonRelease, again, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release2);
}

void TestTransformGizmo::dropsOnTheGizmoAreRefused()
{
    RenderTestFramework t;
    QVERIFY(t.fw->Ui() && t.fw->Ui()->GraphicsView());
    UiGraphicsView* view = t.fw->Ui()->GraphicsView();
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    EC_Camera* camera = AddCamera(scene.get());
    EntityPtr block = AddBlock(scene.get(), Transform(float3::zero, float3::zero, float3(1, 1, 1)));
    QVERIFY(block);
    TransformEditor editor(scene.get(), nullptr);
    editor.SetSelection({block});
    QVERIFY(WaitForGizmo(editor));
    const QPoint onGizmo = PixelOn(scene.get(), camera, editor.GizmoEntity().get());
    // On the same row but further left, where the block and not the arrow is hit first.
    const QPoint onBlock = PixelOn(scene.get(), camera, block.get());
    QVERIFY(onGizmo.x() >= 0 && onBlock.x() >= 0);
    QVERIFY(editor.IsGizmoAt(onGizmo.x(), onGizmo.y()));
    // The block is selected, yet only the gizmo itself counts.
    QVERIFY(!editor.IsGizmoAt(onBlock.x(), onBlock.y()));

    // A drop handler of the view that takes every drag and drop it sees.
    int moves = 0, drops = 0;
    connect(view, &UiGraphicsView::DragEnterEvent, this, [&](QDragEnterEvent* e, QGraphicsItem*) { e->acceptProposedAction(); });
    connect(view, &UiGraphicsView::DragMoveEvent, this, [&](QDragMoveEvent* e, QGraphicsItem*) {
        ++moves;
        e->acceptProposedAction();
    });
    connect(view, &UiGraphicsView::DropEvent, this, [&](QDropEvent* e, QGraphicsItem*) {
        ++drops;
        e->acceptProposedAction();
    });
    QMimeData mime;
    mime.setText("local://dropped.png");
    struct Case { QPoint at; bool refused; };
    for (const Case& c : {Case{onGizmo, true}, Case{onBlock, false}})
    {
        // Counted for each case on its own.
        moves = drops = 0;
        QDragEnterEvent enter(c.at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        // Entering is accepted in both cases, even over the gizmo; what is refused there is the
        // move and the drop.
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(c.at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        QDropEvent drop(c.at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
        // Refused: the view's handlers never see it, and it stays ignored.
        QCOMPARE(moves, c.refused ? 0 : 1);
        QCOMPARE(drops, c.refused ? 0 : 1);
        QCOMPARE(move.isAccepted(), !c.refused);
        QCOMPARE(drop.isAccepted(), !c.refused);
    }
    // A hidden gizmo refuses nothing.
    editor.SetGizmoVisible(false);
    // The same pixel that counted as gizmo before.
    QVERIFY(!editor.IsGizmoAt(onGizmo.x(), onGizmo.y()));
    // The handlers hold references to this function's local counters, so they must be gone before
    // it returns.
    disconnect(view, nullptr, this, nullptr);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestTransformGizmo)
#include "tst_TransformGizmo.moc"
