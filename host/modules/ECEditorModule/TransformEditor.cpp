/*
 * Turns mouse input on the gizmo into changes of the selected entities' transforms. OnMouseEvent
 * makes a ray with ViewRay and passes it on: StartDrag picks an axis and BeginDrag records the
 * starting state, Drag measures the ray along that axis and lets Apply write the transforms, and
 * EndDrag folds the result into one command. The drag members have meaning only between BeginDrag
 * and EndDrag, while dragAxis_ is 0 or more. UpdateGizmo creates, places or hides the gizmo entity
 * from the selection, pivot and axis settings, so the setters that alter these call it.
 */
#include "TransformEditor.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_TransformGizmo.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "UndoCommands.h"
#include "UndoManager.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QUndoCommand>
#include <QWidget>

#include <cmath>

namespace
{
const char* const gizmoMesh = "Ogre Media:OrvaniteGizmoPosition.mesh";
/// The input context's priority: above the ordinary tools, so the gizmo
/// takes the click on it first.
const int gizmoInputPriority = 2100;
/// Degrees per unit dragged along an axis in rotate mode.
const float degreesPerUnit = 90.f;

// Any axis other than 0 or 1 gives z.
float3 UnitAxis(int axis)
{
    return axis == 0 ? float3(1.f, 0.f, 0.f) : axis == 1 ? float3(0.f, 1.f, 0.f) : float3(0.f, 0.f, 1.f);
}
} // namespace

TransformEditor::TransformEditor(Scene* scene, UndoManager* undoManager) : scene_(scene), undo_(undoManager)
{
    Framework* fw = scene ? scene->GetFramework() : nullptr;
    if (fw && fw->Input())
    {
        input_ = fw->Input()->RegisterInputContext("TransformEditor", gizmoInputPriority);
        input_->SetTakeMouseEventsOverQt(false);
        connect(input_.get(), &InputContext::MouseEventReceived, this, &TransformEditor::OnMouseEvent);
    }
    // Drops on the gizmo are refused: the view's drag moves and drops pass
    // through this filter before the view (and its signals) see them.
    if (fw && fw->Ui() && fw->Ui()->GraphicsView())
    {
        // In a graphics view drag and drop events are delivered to the viewport widget, so the
        // filter has to sit there and not on the view.
        viewport_ = fw->Ui()->GraphicsView()->viewport();
        viewport_->installEventFilter(this);
    }
}

TransformEditor::~TransformEditor()
{
    if (viewport_)
        viewport_->removeEventFilter(this);
    // The gizmo is held by a weak pointer and belongs to the scene, so it must be removed
    // explicitly; if the scene is already gone there is nothing to remove.
    if (EntityPtr g = gizmo_.lock())
        if (scene_)
            scene_->RemoveEntity(g->Id(), AttributeChange::LocalOnly);
    // A settings widget nobody took over goes with the editor.
    if (settings_ && !settings_->parent())
        delete settings_.data();
}

void TransformEditor::SetSelection(const QList<EntityPtr>& entities)
{
    // A running drag is finished first, so its changes to the old selection still become an undo
    // step of their own.
    if (IsDragging())
        EndDrag();
    selection_.clear();
    // Null entities and those without a placeable are left out, as they have no transform to drag.
    // The list keeps weak pointers and so does not keep removed entities alive.
    for (const EntityPtr& e : entities)
        if (e && e->Component<EC_Placeable>())
            selection_ << e;
    FocusGizmoPivotToAabbCenter();
}

QList<EntityPtr> TransformEditor::Selection() const
{
    QList<EntityPtr> out;
    for (const EntityWeakPtr& w : selection_)
        if (EntityPtr e = w.lock())
            out << e;
    return out;
}

void TransformEditor::FocusGizmoPivotToAabbCenter()
{
    AABB box;
    // The box starts inside out, so the first Enclose sets its bounds. Two entities without meshes
    // at x = 0 and x = 4 give a pivot at x = 2.
    box.SetNegativeInfinity();
    for (const EntityPtr& e : Selection())
    {
        auto mesh = e->Component<EC_Mesh>();
        const AABB meshBox = mesh ? mesh->WorldAABB() : AABB();
        // A mesh whose box is infinite or has no volume would spoil the result, so such an entity
        // counts by its position instead.
        if (mesh && meshBox.IsFinite() && !meshBox.IsDegenerate())
            box.Enclose(meshBox);
        else if (auto p = e->Component<EC_Placeable>())
            box.Enclose(p->WorldPosition());
    }
    // With nothing enclosed the box is still infinite and the pivot keeps its last value.
    if (box.IsFinite())
        pivot_ = box.CenterPoint();
    UpdateGizmo();
}

void TransformEditor::SetGizmoVisible(bool visible)
{
    visible_ = visible;
    UpdateGizmo();
}

void TransformEditor::SetUserInterfaceEnabled(bool enabled)
{
    uiEnabled_ = enabled;
    if (!enabled && settings_)
        settings_->hide();
}

// Setting the combo box may call back into this method through its signal. That ends there,
// because the second call sets the index the box already has and no signal follows.
void TransformEditor::SetGizmoUsesLocalAxes(bool local)
{
    localAxes_ = local;
    UpdateGizmo();
    if (settings_)
        if (auto* box = settings_->findChild<QComboBox*>("axisComboBox"))
            box->setCurrentIndex(local ? 1 : 0);
}

void TransformEditor::SetMode(Mode mode)
{
    // The combo box lists its entries in the order of the enum, so the mode's value is also its
    // index.
    mode_ = mode;
    if (settings_)
        if (auto* box = settings_->findChild<QComboBox*>("modeComboBox"))
            box->setCurrentIndex(int(mode));
}

// With local axes on and the first entity turned 90 degrees about z, axis 0 comes out as world y.
// An empty selection falls back to the world axes.
float3 TransformEditor::AxisDirection(int axis) const
{
    const QList<EntityPtr> sel = Selection();
    if (localAxes_ && !sel.isEmpty())
        if (auto p = sel.first()->Component<EC_Placeable>())
            return (p->WorldOrientation() * UnitAxis(axis)).Normalized();
    return UnitAxis(axis);
}

void TransformEditor::UpdateGizmo()
{
    EntityPtr g = gizmo_.lock();
    const bool wanted = scene_ && scene_->ViewEnabled() && visible_ && !Selection().isEmpty();
    if (!wanted)
    {
        // The gizmo is hidden and not removed, so the same entity is used again for the next
        // selection.
        if (g)
            if (auto p = g->Component<EC_Placeable>())
                p->visible.Set(false, AttributeChange::LocalOnly);
        return;
    }
    if (!g)
    {
        // The entity is made the first time it is wanted, and again if it has been removed from
        // the scene meanwhile. All its changes are LocalOnly, as it is a tool of this editor and
        // not scene content.
        g = scene_->CreateLocalEntity(QStringList(), AttributeChange::LocalOnly, false, true);
        if (!g)
            return;
        g->CreateComponent(EC_Placeable::TypeIdStatic(), "", AttributeChange::LocalOnly, false);
        g->CreateComponent(EC_TransformGizmo::TypeIdStatic(), "", AttributeChange::LocalOnly, false);
        auto mesh = boost::dynamic_pointer_cast<EC_Mesh>(
            g->CreateComponent(EC_Mesh::TypeIdStatic(), "", AttributeChange::LocalOnly, false));
        if (mesh)
            mesh->meshRef.Set(AssetReference(gizmoMesh), AttributeChange::LocalOnly);
        gizmo_ = g;
    }
    auto p = g->Component<EC_Placeable>();
    if (!p)
        return;
    Transform t;
    t.pos = pivot_;
    const QList<EntityPtr> sel = Selection();
    // first() needs a non-empty list, which the check of wanted above has established.
    if (localAxes_)
        if (auto first = sel.first()->Component<EC_Placeable>())
            t.SetOrientation(first->WorldOrientation());
    p->transform.Set(t, AttributeChange::LocalOnly);
    p->visible.Set(true, AttributeChange::LocalOnly);
}

QWidget* TransformEditor::SettingsWidget()
{
    // Widgets need a QApplication, so under a plain QCoreApplication the result is null. If the
    // owner has destroyed the widget, settings_ is null again and a new one is built.
    if (settings_ || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return settings_;
    auto* w = new QWidget;
    w->setObjectName("transformEditorSettings");
    auto* layout = new QGridLayout(w);
    auto* axisLabel = new QLabel(tr("Axes"), w);
    axisLabel->setObjectName("axisLabel");
    auto* axisBox = new QComboBox(w);
    axisBox->setObjectName("axisComboBox");
    axisBox->addItems({tr("World"), tr("Local")});
    axisBox->setCurrentIndex(localAxes_ ? 1 : 0);
    auto* modeLabel = new QLabel(tr("Mode"), w);
    modeLabel->setObjectName("modeLabel");
    auto* modeBox = new QComboBox(w);
    modeBox->setObjectName("modeComboBox");
    modeBox->addItems({tr("Move"), tr("Rotate"), tr("Scale")});
    modeBox->setCurrentIndex(int(mode_));
    layout->addWidget(axisLabel, 0, 0);
    layout->addWidget(axisBox, 0, 1);
    layout->addWidget(modeLabel, 1, 0);
    layout->addWidget(modeBox, 1, 1);
    // Connected after the starting indexes are set, so building the widget does not call the
    // setters.
    connect(axisBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetGizmoUsesLocalAxes(i == 1); });
    // A combo box reports index -1 when it has no current entry; the bound turns that into 0, a
    // valid Mode.
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetMode(Mode(qBound(0, i, 2))); });
    settings_ = w;
    return w;
}

// Takes the axis direction to be of unit length. For a pivot at the origin, the x axis and a ray
// from (3, 0, 10) along -z, b is 0 and d.Dot(w) is -3, so the result is 3.
float TransformEditor::AxisParameter(const Ray& ray) const
{
    // The point of the axis line nearest to the ray, as its distance from
    // the pivot along the axis.
    const float3 d = dragDirection_;
    const float3 r = ray.dir.Normalized();
    const float3 w = dragPivot_ - ray.pos;
    const float b = d.Dot(r);
    const float denom = 1.f - b * b;
    // A ray almost parallel to the axis has no definite nearest point. Returning the start value
    // makes the drag's delta 0, where dividing would throw the selection far away.
    if (std::fabs(denom) < 1e-6f)
        return dragStart_;
    return (b * r.Dot(w) - d.Dot(w)) / denom;
}

bool TransformEditor::StartDrag(const Ray& ray)
{
    EntityPtr g = gizmo_.lock();
    auto world = scene_ ? scene_->Subsystem<OgreRenderer::OgreWorld>() : boost::shared_ptr<OgreRenderer::OgreWorld>();
    const QList<EntityPtr> selection = Selection();
    if (!g || !world || selection.isEmpty())
        return false;
    auto p = g->Component<EC_Placeable>();
    if (!p || !p->visible.Get())
        return false;
    // The gizmo wins over whatever else the ray meets, in front or behind.
    const QList<OgreRenderer::RaycastResult*> hits = world->RaycastAll(ray, 1e9f);
    const OgreRenderer::RaycastResult* gizmoHit = nullptr;
    for (const OgreRenderer::RaycastResult* r : hits)
        if (r->entity == g.get() && (!gizmoHit || r->distance < gizmoHit->distance))
            gizmoHit = r;
    if (gizmoHit)
    {
        // The number of the submesh hit is the axis: 0 is x, 1 is y, and 2 or more is z.
        BeginDrag(int(qMin(gizmoHit->submesh, 2u)), ray);
        return true;
    }
    // Else a press on a selected object itself drags it along the axis most
    // across the view.
    if (!dragPlaceableAxis_ || hits.isEmpty())
        return false;
    bool selected = false;
    for (const EntityPtr& e : selection)
        selected = selected || e.get() == hits.first()->entity;
    if (!selected)
        return false;
    const float3 view = ray.dir.Normalized();
    // The axis with the smallest dot product with the view lies most across it. A view of (0.8, 0,
    // -0.6) gives 0.8, 0 and 0.6 for the world axes, so y is taken. The small margin lets the
    // lower axis win near ties.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(AxisDirection(a).Dot(view)) < std::fabs(AxisDirection(axis).Dot(view)) - 1e-4f)
            axis = a;
    BeginDrag(axis, ray);
    return true;
}

void TransformEditor::BeginDrag(int axis, const Ray& ray)
{
    dragAxis_ = axis;
    dragPivot_ = pivot_;
    dragDirection_ = AxisDirection(dragAxis_);
    // AxisParameter reads dragPivot_ and dragDirection_, and returns dragStart_ for a parallel
    // ray, so all three must be set before the call; otherwise a value from the last drag could
    // come back.
    dragStart_ = 0.f;
    dragStart_ = AxisParameter(ray);
    // These transforms are the base for Apply during the drag and the state EndDrag returns to
    // before it records the edit.
    dragStartTransforms_.clear();
    for (const EntityPtr& e : Selection())
        dragStartTransforms_ << qMakePair(EntityWeakPtr(e), e->Component<EC_Placeable>()->transform.Get());
}

bool TransformEditor::ViewRay(int x, int y, Ray& ray) const
{
    Framework* fw = scene_ ? scene_->GetFramework() : nullptr;
    EC_Camera* camera = fw && fw->Renderer() ? fw->Renderer()->MainCameraComponent() : nullptr;
    if (!camera)
        return false;
    // Negative pixels are raised to 0 before the cast, since -1 as an unsigned number would become
    // a huge coordinate.
    ray = camera->ScreenPointToRay(uint(qMax(0, x)), uint(qMax(0, y)));
    return true;
}

bool TransformEditor::IsGizmoAt(int x, int y) const
{
    EntityPtr g = gizmo_.lock();
    auto world = scene_ ? scene_->Subsystem<OgreRenderer::OgreWorld>() : boost::shared_ptr<OgreRenderer::OgreWorld>();
    Ray ray;
    if (!g || !world || !ViewRay(x, y, ray))
        return false;
    auto p = g->Component<EC_Placeable>();
    if (!p || !p->visible.Get())
        return false;
    // Unlike StartDrag, which looks through all hits for the gizmo, this accepts it only as the
    // one hit Raycast returns.
    const OgreRenderer::RaycastResult* hit = world->Raycast(ray);
    return hit && hit->entity == g.get();
}

bool TransformEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != viewport_ || (event->type() != QEvent::DragMove && event->type() != QEvent::Drop))
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    if (!IsGizmoAt(drop->pos().x(), drop->pos().y()))
        return false;
    // Returning true stops the event here, and the ignored state tells the drag's source that
    // nothing can be dropped at this place.
    drop->setDropAction(Qt::IgnoreAction);
    drop->ignore();
    return true;
}

// Works from the transforms at the start of the drag with the whole delta, so repeated moves do
// not add up errors and dragging back to the start restores the values.
void TransformEditor::Apply(float delta)
{
    for (const auto& s : dragStartTransforms_)
    {
        EntityPtr e = s.first.lock();
        auto p = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        if (!p)
            continue;
        Transform t = s.second;
        if (mode_ == Translate)
            t.pos = t.pos + dragDirection_ * delta;
        else if (mode_ == Scale)
        {
            // A delta of 0.5 scales by 1.5, and a delta of -3 is held at 0.01, so the scale cannot
            // reach zero or change sign.
            const float factor = std::max(0.01f, 1.f + delta);
            float3 scale = t.scale;
            (dragAxis_ == 0 ? scale.x : dragAxis_ == 1 ? scale.y : scale.z) *= factor;
            t.scale = scale;
        }
        else
        {
            // A delta of 0.5 adds 45 degrees to the rotation component of the dragged axis.
            float3 rot = t.rot;
            (dragAxis_ == 0 ? rot.x : dragAxis_ == 1 ? rot.y : rot.z) += delta * degreesPerUnit;
            t.rot = rot;
        }
        p->transform.Set(t, AttributeChange::Default);
    }
}

void TransformEditor::Drag(const Ray& ray)
{
    if (!IsDragging())
        return;
    Apply(AxisParameter(ray) - dragStart_);
    if (mode_ == Translate)
    {
        // The new pivot is counted from dragPivot_, which stays fixed while pivot_ follows;
        // measuring from the moving pivot would change the delta under the mouse.
        pivot_ = dragPivot_ + dragDirection_ * (AxisParameter(ray) - dragStart_);
        UpdateGizmo();
    }
}

void TransformEditor::EndDrag()
{
    if (!IsDragging())
        return;
    // Cleared before any transform is written, so code that reacts to those changes by calling
    // SetSelection or EndDrag does not end the same drag twice.
    dragAxis_ = -1;
    // One step for the drag: each entity back to where it started (no
    // signals), then the command that records that and writes the end.
    auto* parent = new QUndoCommand(mode_ == Translate ? tr("Move") : mode_ == Rotate ? tr("Rotate") : tr("Scale"));
    int edits = 0;
    for (const auto& s : dragStartTransforms_)
    {
        EntityPtr e = s.first.lock();
        auto p = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        // Entities that are gone or ended where they began get no command.
        if (!p || p->transform.Get() == s.second)
            continue;
        const Transform end = p->transform.Get();
        p->transform.Set(s.second, AttributeChange::Disconnected);
        // The child command belongs to parent, which deletes it along with itself.
        new EditAttributeCommand<Transform>(&p->transform, end, parent);
        ++edits;
    }
    dragStartTransforms_.clear();
    // A press and release without movement leaves no empty step on the undo stack.
    if (!edits)
        delete parent;
    else if (undo_)
        undo_->Push(parent);
    else
    {
        // The entities were put back to their start above, so without an undo manager the command
        // is run by hand to write the end values, then discarded.
        parent->redo();
        delete parent;
    }
    // The pivot followed the drag; after undo or redo callers focus it anew.
    UpdateGizmo();
    // Also sent when the drag changed nothing.
    emit DragFinished();
}

void TransformEditor::OnMouseEvent(MouseEvent* e)
{
    Ray ray;
    if (!uiEnabled_ || !ViewRay(e->x, e->y, ray))
        return;
    if (e->eventType == MouseEvent::MousePressed && e->button == MouseEvent::LeftButton)
    {
        // A press that starts no drag stays unhandled, so it remains available for other uses such
        // as selecting.
        if (StartDrag(ray))
            e->handled = true;
    }
    else if (e->eventType == MouseEvent::MouseMove && IsDragging())
    {
        Drag(ray);
        e->handled = true;
    }
    else if (e->eventType == MouseEvent::MouseReleased && IsDragging())
    {
        // The release position is applied before the drag is closed, so the recorded end matches
        // where the button was let go even if no move event came for that point.
        Drag(ray);
        EndDrag();
        e->handled = true;
    }
}
