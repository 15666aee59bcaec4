// Build panel: the physics page. Debug drawing of the scene's rigid bodies,
// and for the selected entity its body on or off, its shape (direct) and its
// size (one undoable edit).
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBuildEditor.h"

#include "EC_RigidBody.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "Entity.h"
#include "PhysicsWorld.h"
#include "Scene.h"

namespace
{
// Type id looked up on the selected entity: one that has this component is offered the height
// field shape.
const u32 cTerrainType = 11;

/// List rows: text and shape type.
struct ShapeRow
{
    // Marked for translation only. The tr() call in RefreshPhysicsEntityOptions translates it when
    // the list is filled, so the context string here has to stay the class name.
    const char* text;
    // Stored as the row's item data. Row and shape number differ (row 4 is Cone, shape 7), so a
    // shape is found by this value and not by its place in the list.
    int shape;
};
const ShapeRow cShapes[] = {{QT_TRANSLATE_NOOP("TravikBuildWidget", "Box"), 0},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Sphere"), 1},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Cylinder"), 2},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Capsule"), 3},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Cone"), 7},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "High Detail Mesh Shape"), 4},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Low Detail Mesh Shape"), 6},
                            {QT_TRANSLATE_NOOP("TravikBuildWidget", "Terrain Height Field"), 5}};

// Null when the component is gone or is not a rigid body. The lock ends on return, so the pointer
// is for immediate use and must not be kept.
EC_RigidBody* Body(const ComponentWeakPtr& slot)
{
    return dynamic_cast<EC_RigidBody*>(slot.lock().get());
}
}  // namespace

void TravikBuildWidget::RefreshPhysicsPage()
{
    // Without a scene the page is left as it was.
    const ScenePtr s = scene_.lock();
    if (!s)
        return;
    // Rebuilt on each refresh and held weakly. SetPhysicsDebugEnabled walks this list, so a body
    // made after the last refresh is not reached by the button.
    rigidBodies_.clear();
    for (const auto& body : s->Components<EC_RigidBody>())
        rigidBodies_.push_back(body);
    const boost::shared_ptr<PhysicsWorld> world = physicsWorld_.lock();
    ui_->physicsDebugButton->setEnabled(bool(world));
    if (world)
    {
        // Setting the button to the world's present state must not count as a click:
        // SetPhysicsDebugEnabled would then write the flag to every listed body.
        disconnect(ui_->physicsDebugButton, &QPushButton::toggled, this, &TravikBuildWidget::SetPhysicsDebugEnabled);
        const bool on = world->IsDebugGeometryEnabled();
        ui_->physicsDebugButton->setChecked(on);
        ui_->physicsDebugButton->setText(tr("Draw Debug: %1").arg(on ? tr("Enabled") : tr("Disabled")));
        connect(ui_->physicsDebugButton, &QPushButton::toggled, this, &TravikBuildWidget::SetPhysicsDebugEnabled,
                Qt::UniqueConnection);
    }
    RefreshPhysicsEntityOptions();
}

void TravikBuildWidget::SetPhysicsDebugEnabled(bool enabled)
{
    physicsDebugEnabled_ = enabled;
    if (const boost::shared_ptr<PhysicsWorld> world = physicsWorld_.lock())
        world->SetDebugGeometryEnabled(enabled);
    // Each user's own view: the flags are not sent to the others.
    for (const auto& weak : rigidBodies_)
        if (const auto body = weak.lock())
            body->drawDebug.Set(enabled, AttributeChange::LocalOnly);
    ui_->physicsDebugButton->setText(tr("Draw Debug: %1").arg(enabled ? tr("Enabled") : tr("Disabled")));
}

// The gizmo's entity or null comes here from the selection. The old body's drawing is switched off
// before the new one's is switched on, so choosing the same entity again still ends with it drawn.
void TravikBuildWidget::SetActivePhysicsEntity(EntityPtr entity)
{
    if (EC_RigidBody* old = Body(activeRigidBody_))
        old->drawDebug.Set(false, AttributeChange::LocalOnly);
    activeRigidBody_ = entity ? entity->Component(EC_RigidBody::TypeIdStatic()) : ComponentPtr();
    EC_RigidBody* body = Body(activeRigidBody_);
    if (body)
        body->drawDebug.Set(true, AttributeChange::LocalOnly);
    // The world draws only while the chosen entity has a body, so an entity without one, or no
    // entity, turns the world's debug drawing off.
    if (const boost::shared_ptr<PhysicsWorld> world = physicsWorld_.lock())
        world->SetDebugGeometryEnabled(body != nullptr);
    RefreshPhysicsEntityOptions();
}

// Brings the page in line with the active body and entity. It is called after the panel's own
// edits and by the body's AttributeChanged signal, so it must not write to the body itself.
void TravikBuildWidget::RefreshPhysicsEntityOptions()
{
    EC_RigidBody* body = Body(activeRigidBody_);
    const EntityPtr entity = activeEntity_.lock();
    if (body && entity)
    {
        // Filling these boxes would otherwise emit the same signals as a user's edit, and the
        // half-filled values would be written back to the body. The earlier blocking states are
        // kept and put back at the end, so a caller that had already blocked a box finds it still
        // blocked.
        QWidget* blocked[] = {ui_->shapeComboBox, ui_->physicsSizeXLabelSpinBox, ui_->physicsSizeYLabelSpinBox,
                              ui_->physicsSizeZLabelSpinBox};
        std::vector<bool> was;
        for (QWidget* w : blocked)
            was.push_back(w->blockSignals(true));
        const int shape = body->shapeType.Get();
        ui_->shapeComboBox->clear();
        // The height field is offered only where it can apply: the body already uses it or the
        // entity has the terrain component. Otherwise the list has seven rows instead of eight.
        const bool heightField = shape == EC_RigidBody::Shape_HeightField || entity->Component(cTerrainType);
        for (const ShapeRow& row : cShapes)
            if (row.shape != EC_RigidBody::Shape_HeightField || heightField)
                ui_->shapeComboBox->addItem(tr(row.text), row.shape);
        // A shape that has no row gives -1, and the first row is shown. As signals are blocked,
        // the body keeps its own shape.
        const int index = ui_->shapeComboBox->findData(shape);
        ui_->shapeComboBox->setCurrentIndex(index >= 0 ? index : 0);
        // Only primitive shapes have a size to edit; the others get a line of text in place of the
        // size fields.
        const bool primitive = body->IsPrimitiveShape();
        ui_->labelPhysicsShapeName->setVisible(!primitive);
        ui_->frameSizeWidgets->setVisible(primitive);
        if (primitive)
        {
            const float3 size = body->size.Get();
            ui_->physicsSizeXLabelSpinBox->setValue(size.x);
            ui_->physicsSizeYLabelSpinBox->setValue(size.y);
            ui_->physicsSizeZLabelSpinBox->setValue(size.z);
            // A box shows three fields, the first as a width. A sphere shows only x, as a radius.
            // The other primitives show x as a radius and y, with z hidden.
            ui_->physicsSizeXLabel->setText(shape == EC_RigidBody::Shape_Box ? tr("w") : tr("r"));
            ui_->physicsSizeYLabel->setVisible(shape != EC_RigidBody::Shape_Sphere);
            ui_->physicsSizeYLabelSpinBox->setVisible(shape != EC_RigidBody::Shape_Sphere);
            ui_->physicsSizeZLabel->setVisible(shape == EC_RigidBody::Shape_Box);
            ui_->physicsSizeZLabelSpinBox->setVisible(shape == EC_RigidBody::Shape_Box);
        }
        else
            ui_->labelPhysicsShapeName->setText(shape == EC_RigidBody::Shape_HeightField ? tr("Using Terrain Shape")
                                                                                          : tr("Using Mesh Shape"));
        // Any change of the body (undo, another user) shows at once.
        connect(body, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPhysicsEntityOptions,
                Qt::UniqueConnection);
        for (size_t i = 0; i < was.size(); ++i)
            blocked[i]->blockSignals(was[i]);
    }
    ui_->physicsDebugButton->setVisible(!entity);
    ui_->physicsShapeFrame->setVisible(body != nullptr);
    ui_->physicsEntityTitle->setVisible(!entity);
    ui_->physicsApplyButton->setVisible(bool(entity));
    // Blocked because this setChecked only reports whether there is a body. Let through, it could
    // reach ApplyPhysicsForEntity, which would add or remove one.
    const bool blocked = ui_->physicsApplyButton->blockSignals(true);
    ui_->physicsApplyButton->setChecked(body != nullptr);
    ui_->physicsApplyButton->blockSignals(blocked);
    ui_->physicsApplyButton->setText(tr("Apply physics: ") + (body ? tr("True") : tr("False")));
}

// The button's state is ignored. What happens depends on whether the entity has a body now: none
// makes one, an existing one is removed.
void TravikBuildWidget::ApplyPhysicsForEntity(bool)
{
    const ScenePtr s = scene_.lock();
    if (!s)
        return;
    // The panel's scene connections are off while it adds or removes the component itself. Each
    // path from here must reach ConnectToScene below, or the panel stops following the scene.
    DisconnectFromScene(s);
    if (const EntityPtr entity = activeEntity_.lock())
    {
        const ComponentPtr existing = entity->Component(EC_RigidBody::TypeIdStatic());
        if (!existing)
        {
            auto body = entity->CreateComponent<EC_RigidBody>("", AttributeChange::Default, true);
            activeRigidBody_ = body;
            if (body)
                DrawNewBodyWhenSent(body);
        }
        else
        {
            // Forgotten before the removal, so that nothing run by it finds the departing body as
            // the active one. The local pointer keeps the component alive through the call.
            activeRigidBody_.reset();
            entity->RemoveComponent(existing, AttributeChange::Default);
        }
    }
    RefreshPhysicsEntityOptions();
    ConnectToScene(s);
}

void TravikBuildWidget::DrawNewBodyWhenSent(const boost::shared_ptr<EC_RigidBody>& body)
{
    // A new component goes to the server with all its values as they are
    // at the frame's replication: the local flag is written after that
    // frame, so that it stays this user's own.
    FrameAPI* frame = Fw() ? Fw()->Frame() : nullptr;
    if (!frame)
    {
        // With no frame signal to wait for, the flag is written at once.
        body->drawDebug.Set(true, AttributeChange::LocalOnly);
        return;
    }
    // Weak, so that waiting for the frame does not keep a removed body alive.
    const boost::weak_ptr<EC_RigidBody> weak = body;
    // The slot needs its own connection to end it, but that exists only after connect returns. The
    // shared holder is filled then and read when the slot runs.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(frame, &FrameAPI::PostFrameUpdate, this, [this, weak, once](float) {
        // One frame only. If another body has become active meanwhile, or physics was switched off
        // again, the flag is left alone.
        disconnect(*once);
        const boost::shared_ptr<EC_RigidBody> b = weak.lock();
        if (b && activeRigidBody_.lock() == b)
            b->drawDebug.Set(true, AttributeChange::LocalOnly);
    });
}

// An index of -1, which an emptied combo box reports, is ignored.
void TravikBuildWidget::SetPhysicsShape(int shapeIndex)
{
    EC_RigidBody* body = Body(activeRigidBody_);
    if (!body || shapeIndex < 0)
        return;
    // Up to two attributes change below, and each would rebuild the combo box. The single refresh
    // at the end does it once and makes the connection again.
    disconnect(body, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPhysicsEntityOptions);
    const int shape = int(ui_->shapeComboBox->itemData(shapeIndex).toUInt());
    body->shapeType.Set(shape, AttributeChange::Default);
    // By the list's numbers, capsule (3), the mesh shapes, height field and cone (7) go back to a
    // size of 1, 1, 1, while box, sphere and cylinder keep the present size.
    if (shape >= EC_RigidBody::Shape_Capsule && buildEditor_)
        buildEditor_->SetAttribute(body->size, float3(1.f, 1.f, 1.f), nullptr);
    RefreshPhysicsEntityOptions();
}

void TravikBuildWidget::SetRigidBodySize(EC_RigidBody* rb, const float3& size)
{
    if (!rb || !buildEditor_)
        return;
    // The value comes from a size field, so the page need not be refreshed by its own edit while
    // the user is typing. The connection is restored right after, for changes from elsewhere.
    disconnect(rb, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPhysicsEntityOptions);
    buildEditor_->SetAttribute(rb->size, size, nullptr);
    connect(rb, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPhysicsEntityOptions,
            Qt::UniqueConnection);
}

void TravikBuildWidget::SetRigidBodySizeX(double value)
{
    // The other two axes are read from the body: with a size of (1, 2, 3), entering 5 for x gives
    // (5, 2, 3).
    if (EC_RigidBody* body = Body(activeRigidBody_))
        SetRigidBodySize(body, float3(float(value), body->size.Get().y, body->size.Get().z));
}

void TravikBuildWidget::SetRigidBodySizeY(double value)
{
    if (EC_RigidBody* body = Body(activeRigidBody_))
        SetRigidBodySize(body, float3(body->size.Get().x, float(value), body->size.Get().z));
}

void TravikBuildWidget::SetRigidBodySizeZ(double value)
{
    if (EC_RigidBody* body = Body(activeRigidBody_))
        SetRigidBodySize(body, float3(body->size.Get().x, body->size.Get().y, float(value)));
}
