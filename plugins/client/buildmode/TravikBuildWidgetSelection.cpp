// The build panel follows the build selection: the selection's only entity
// into the open page, the gizmo and its combo boxes in the context panel,
// the scale fields of the edited placeable, the placer's settings, and once
// a frame the editing aids in the 3D view and the placer's own update.
#include "TravikBuildWidget.h"

#include "EntityListWidgetItem.h"

#include "ui_TravikBuildContextWidget.h"
#include "ui_TravikBuildWidget.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikBuildModeAids.h"
#include "TravikOgreSceneRenderer.h"

#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "Renderer.h"
#include "TransformEditor.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include <OgreCamera.h>
#include <OgreSceneNode.h>

namespace
{
// Pi divided by 180: 90 degrees become about 1.5708 radians.
constexpr float cDegToRad = 0.0174533f;
}

// Must be called each frame the light is to be seen, as Update does. World transforms are used, so
// a light below a parent is drawn where it really stands.
void DrawLightAid(OgreRenderer::OgreWorld* world, const EC_Light& light, const EC_Placeable& placeable)
{
    if (!world)
        return;
    world->DebugDrawLight(
        float3x4::FromTRS(placeable.WorldPosition(), placeable.WorldOrientation(), placeable.WorldScale()),
        light.type.Get(), light.range.Get(), light.outerAngle.Get(), light.diffColor.Get(), true);
}

void DrawTeleportAids(OgreRenderer::OgreWorld* world, const EC_OrvaniteTeleport& teleport,
                      const EC_Placeable& placeable)
{
    if (!world)
        return;
    // The sphere marks the distance at which the teleport acts, so it is left out when proximity
    // is off or zero.
    if (teleport.teleportOnProximity.Get() && teleport.teleportProximity.Get() != 0)
        world->DebugDrawSphere(placeable.WorldPosition(), float(teleport.teleportProximity.Get()), 384, Color::Green,
                               true);
    // A destination in another scene has no place in this view; the box is drawn only when no
    // scene is named.
    if (teleport.destinationScene.Get().isEmpty())
    {
        // The attribute holds degrees and the matrix takes radians. The angles are passed as z, y,
        // x, in the order of the function's name.
        const float3 rot = teleport.destinationRot.Get() * cDegToRad;
        OBB box(AABB(float3(-2.5f, -2.5f, -2.5f), float3(3.f, 3.f, 3.f)));
        box.Transform(float3x4::FromTRS(teleport.destinationPos.Get(), float3x3::FromEulerZYX(rot.z, rot.y, rot.x),
                                        float3::one));
        world->DebugDrawOBB(box, Color::Magenta, true);
    }
}

// Also tidies the caller's list: entries whose mesh is gone are erased, even when there is no
// world to draw in.
void DrawMeshBounds(OgreRenderer::OgreWorld* world, std::vector<boost::weak_ptr<EC_Mesh>>& meshes)
{
    for (auto it = meshes.begin(); it != meshes.end();)
    {
        boost::shared_ptr<EC_Mesh> mesh = it->lock();
        if (!mesh)
        {
            // Erase returns the next entry, so the loop must not step forward as well.
            it = meshes.erase(it);
            continue;
        }
        // A mesh with no Ogre entity yet is skipped but stays in the list, so its box appears once
        // the entity exists.
        if (world && mesh->OgreEntity())
            world->DebugDrawOBB(mesh->WorldOBB(), Color::Red, true);
        ++it;
    }
}

void TravikBuildWidget::SetUpBlocksPage()
{
    // These connections are not unique ones, so this is to run once per panel; a second run would
    // make each edit of a scale field push two undo commands. QOverload chooses the double version
    // of a signal that Qt 5 also has with text.
    connect(ui_->scaleXSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TravikBuildWidget::SetPlaceableScaleX);
    connect(ui_->scaleYSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TravikBuildWidget::SetPlaceableScaleY);
    connect(ui_->scaleZSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TravikBuildWidget::SetPlaceableScaleZ);
    connect(componentButtonGroup_, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            [this](int id) { ShowComponentEditor(id); });
    // SetActiveEntity refreshes the gizmo itself, except for a block picked
    // while creating, cloning or removing blocks.
    if (buildEditor_)
        connect(buildEditor_.data(), &TravikBuildEditor::SelectionChanged, this, &TravikBuildWidget::SetActiveEntity);
}

EntityPtr TravikBuildWidget::SelectedEntity() const
{
    return activeEntity_.lock();
}

// Following the selection

void TravikBuildWidget::SetActiveEntity(const EntityList& entities)
{
    // Bounds are drawn for each selected mesh, while the pages below edit one entity only. The
    // list is filled afresh each time and held weakly.
    selectedMeshes_.clear();
    for (const EntityPtr& e : entities)
        if (e)
            if (auto mesh = e->Component<EC_Mesh>())
                selectedMeshes_.push_back(mesh);
    // With none or several selected this is null, which also clears the active entity, placeable
    // and mesh, and the open page is told that nothing is chosen.
    EntityPtr selected = entities.size() == 1 ? entities.first() : EntityPtr();
    activeEntity_ = selected;
    activePlaceable_ = selected ? selected->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    activeMesh_ = selected ? selected->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();

    // A missing placer counts as not editing.
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    const bool editing = placer && placer->placerMode == TravikBlockPlacer::EditBlock;
    switch (buildMode_)
    {
    case LightsMode:
        SelectionToLightsPage(selected);
        break;
    case PhysicsMode:
        SelectionToPhysicsPage(selected);
        break;
    case TeleportsMode:
        SelectionToTeleportsPage(selected);
        break;
    case BlocksMode:
        if (auto placeable = activePlaceable_.lock())
        {
            // The fields are filled now and again on each change of the placeable. Choosing the
            // same entity twice must not connect twice, hence the unique connection.
            RefreshPlaceableOptions();
            connect(placeable.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPlaceableOptions,
                    Qt::UniqueConnection);
        }
        break;
    default:
        break;
    }
    // Creating, cloning or removing blocks, a click on a block is the
    // placer's: neither the gizmo nor the page follow it.
    if (!(buildMode_ == BlocksMode && !editing && selected))
    {
        RefreshCurrentObjectSelection();
        RefreshBlocksPage();
    }
    // Set last, because the refresh above is skipped for a block picked while placing. Several
    // selected entities still show the panel: it asks whether the list is empty, not whether there
    // is a single active entity.
    if (buildContextWidget_)
        buildContextWidget_->SetVisible(!entities.isEmpty() && buildMode_ != ScenePackager &&
                                        (buildMode_ != BlocksMode || editing));
}

// The mode half of the rule only: never on the packager page, and on the blocks page only while a
// block is edited. The caller adds whether anything is selected.
bool TravikBuildWidget::ShouldShowContextWidget() const
{
    if (buildMode_ == ScenePackager)
        return false;
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    return !(buildMode_ == BlocksMode && !(placer && placer->placerMode == TravikBlockPlacer::EditBlock));
}

// Hands the present selection to the gizmo, then moves the gizmo's combo boxes into the context
// panel. It can be called repeatedly: boxes already moved are found again.
void TravikBuildWidget::RefreshCurrentObjectSelection()
{
    std::shared_ptr<TransformEditor> gizmo = buildEditor_ ? buildEditor_->GizmoEditor() : nullptr;
    if (!gizmo)
        return;
    EntityList list;
    // Rows marked in the light list go before the editor's selection. With no row marked, the
    // lights page uses the selection like the others.
    if (buildMode_ == LightsMode && !ui_->lightListWidget->selectedItems().isEmpty())
        list = SelectedLightListEntities();
    else
        list = buildEditor_->Selection();
    // The selection goes first, since the pivot is then centred on the box around what the gizmo
    // holds.
    gizmo->SetSelection(list);
    gizmo->FocusGizmoPivotToAabbCenter();
    gizmo->SetGizmoVisible(!list.isEmpty());
    if (!buildContextWidget_)
        return;
    buildContextWidget_->SetVisible(ShouldShowContextWidget() && !list.isEmpty());
    RepositionSceneAxisOverlay();

    QWidget* settings = gizmo->SettingsWidget();
    if (!settings)
        return;
    // The boxes are the settings widget's until the first selection moves
    // them into the context panel.
    QBoxLayout* layout = buildContextWidget_->Form()->gizmoSettingsLayout;
    // Adding a box to the layout makes it a child of the layout's parent widget, so after the
    // first move it is no longer found below the settings widget. Settings are searched first, so
    // that a new gizmo's boxes win over old ones still in the panel.
    auto findBox = [&](const char* name) {
        auto* box = settings->findChild<QComboBox*>(name);
        if (!box && layout->parentWidget())
            box = layout->parentWidget()->findChild<QComboBox*>(name);
        return box;
    };
    QComboBox* axisBox = findBox("axisComboBox");
    QComboBox* modeBox = findBox("modeComboBox");
    if (axisBox && modeBox)
    {
        if (list.isEmpty())
        {
            // This takes the boxes out of the layout but leaves their parent, so findBox still
            // finds them at the next selection. They are hidden below.
            layout->removeWidget(axisBox);
            layout->removeWidget(modeBox);
        }
        else
        {
            for (const char* name : {"axisLabel", "modeLabel"})
                if (auto* label = settings->findChild<QLabel*>(name))
                    label->clear();
            axisBox->setToolTip(tr("Manipulation axes"));
            modeBox->setToolTip(tr("Manipulation mode"));
            // Axis before mode, which is also their order in the panel.
            for (QComboBox* box : {axisBox, modeBox})
            {
                // Boxes of an earlier gizmo (of a scene before) leave.
                for (int i = layout->count() - 1; i >= 0; --i)
                {
                    auto* old = qobject_cast<QComboBox*>(layout->itemAt(i)->widget());
                    if (old && old != box && old->objectName() == box->objectName())
                    {
                        layout->removeWidget(old);
                        old->deleteLater();
                    }
                }
                // A box that is already in the layout is taken out and added again by Qt, so it
                // never stands there twice.
                layout->addWidget(box, 0);
                // Only an editable combo box has the line edit styled below. Text typed into it is
                // not added to the choices.
                box->setEditable(true);
                box->setInsertPolicy(QComboBox::NoInsert);
                if (QLineEdit* edit = box->lineEdit())
                    edit->setStyleSheet("QLineEdit { background-color:  rgba(215, 215, 215, 150); }");
            }
        }
        axisBox->setVisible(!list.isEmpty());
        modeBox->setVisible(!list.isEmpty());
    }
    // What is left of the settings widget is not shown; its boxes are used from the context panel.
    settings->hide();
}

void TravikBuildWidget::SelectionToLightsPage(const EntityPtr& entity)
{
    SetActiveLightEntity(entity);
}

void TravikBuildWidget::SelectionToPhysicsPage(const EntityPtr& entity)
{
    SetActivePhysicsEntity(entity);
}

void TravikBuildWidget::SelectionToTeleportsPage(const EntityPtr& entity)
{
    SetActiveTeleportEntity(entity);
}

EntityList TravikBuildWidget::SelectedLightListEntities() const
{
    // Items whose entity is gone are skipped.
    EntityList entities;
    for (QListWidgetItem* item : ui_->lightListWidget->selectedItems())
        if (EntityPtr e = EntityOfListItem(item))
            entities << e;
    return entities;
}

// Null for no item, for a row of another item class and for a row whose entity is gone, so callers
// check only the result.
EntityPtr TravikBuildWidget::EntityOfListItem(QListWidgetItem* item) const
{
    auto* entry = dynamic_cast<EntityListWidgetItem*>(item);
    return entry ? entry->Entity() : EntityPtr();
}

void TravikBuildWidget::UpdateEntityName(IAttribute* attribute)
{
    // Works only as a slot of a name component's signal; called directly there is no sender and
    // nothing happens. Changes of the component's other attributes are passed over.
    auto* name = qobject_cast<EC_Name*>(sender());
    if (!name || attribute != &name->name)
        return;
    Entity* entity = name->ParentEntity();
    if (!entity)
        return;
    // Both lists are searched to the end, as one entity may be both a light and a teleport.
    for (QListWidget* list : {ui_->lightListWidget, ui_->teleportsListWidget})
        for (int i = 0; i < list->count(); ++i)
            if (QListWidgetItem* item = list->item(i))
                if (EntityOfListItem(item).get() == entity)
                    item->setText(entity->Name());
}

// Per frame

namespace
{
/// Shows the value in the box, its signals held back. A box that shows that
/// value already is left alone: setValue repaints it even then, and the
/// placer's block moves every frame.
void ShowValue(QDoubleSpinBox* box, double value)
{
    // Rounded and clamped as the box does it, so that the comparison can be exact: with two
    // decimals 1.23456 becomes 1.23, equal to a box that shows 1.23.
    const double shown = qBound(box->minimum(), QString::number(value, 'f', box->decimals()).toDouble(), box->maximum());
    if (shown == box->value())
        return;
    // The value comes from the scene; let out as a signal, it would return as an edit by the user
    // and be pushed for undo.
    const bool blocked = box->blockSignals(true);
    box->setValue(value);
    box->blockSignals(blocked);
}
}  // namespace

void TravikBuildWidget::Update(float)
{
    // Without a world nothing below runs, the placer's update included.
    boost::shared_ptr<OgreRenderer::OgreWorld> world = ogreWorld_.lock();
    if (!world)
        return;
    if (axisRenderer_ && Fw() && Fw()->Renderer())
    {
        Entity* camera = Fw()->Renderer()->MainCamera();
        if (auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>())
        {
            // At the main camera's orientation applied to (0, 0, 8.5),
            // looking at the origin. A look-at turns the camera by the
            // shortest arc from where it last looked, so its roll would
            // drift (the gizmo standing on its head after some turns): the
            // camera takes the main camera's own orientation, which looks at
            // the origin from there.
            const Quat orientation = placeable->WorldOrientation();
            // Turning the vector keeps its length, so the axis camera stays 8.5 from the origin.
            // An unturned main camera puts it at (0, 0, 8.5).
            axisRenderer_->SetCameraPosition(orientation * float3(0.f, 0.f, 8.5f));
            // After the position, because moving the camera also turns it and would replace this
            // orientation. Ogre's quaternion takes w first.
            if (Ogre::Camera* axisCamera = axisRenderer_->OgreCamera())
                if (Ogre::SceneNode* node = axisCamera->getParentSceneNode())
                    node->setOrientation(Ogre::Quaternion(orientation.w, orientation.x, orientation.y, orientation.z));
        }
    }
    // Light and teleport aids stand at the active placeable, so they need a single selected
    // entity; the mesh bounds below do not.
    boost::shared_ptr<EC_Placeable> placeable = activePlaceable_.lock();
    if (placeable)
    {
        if (auto light = boost::dynamic_pointer_cast<EC_Light>(activeLightComponent_.lock()))
            DrawLightAid(world.get(), *light, *placeable);
        if (auto teleport = boost::dynamic_pointer_cast<EC_OrvaniteTeleport>(activeTeleportComponent_.lock()))
            DrawTeleportAids(world.get(), *teleport, *placeable);
    }
    DrawMeshBounds(world.get(), selectedMeshes_);
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (buildMode_ == BlocksMode && placer)
    {
        // Updated before the help is drawn, so that the help is drawn from this frame's state.
        placer->Update();
        if (ui_->blockExtraVisualizationButton->isChecked())
            placer->DrawVisualHelp();
    }
}

// Scale of a placeable

EC_Placeable* TravikBuildWidget::ScaledPlaceable() const
{
    // What the scale fields stand for: the selected block while editing, the placer's own block in
    // its other modes. The lock ends on return, so the pointer must be used at once and not
    // stored.
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (!placer)
        return nullptr;
    if (placer->placerMode == TravikBlockPlacer::EditBlock)
        return activePlaceable_.lock().get();
    return placer->placerPlaceable.lock().get();
}

void TravikBuildWidget::RefreshPlaceableOptions()
{
    EC_Placeable* placeable = ScaledPlaceable();
    if (!placeable)
        return;
    // The placeable's own scale, not the world scale, since this is what SetPlaceableScale writes
    // back.
    const float3 scale = placeable->transform.Get().scale;
    QDoubleSpinBox* boxes[3] = {ui_->scaleXSpinBox, ui_->scaleYSpinBox, ui_->scaleZSpinBox};
    const float values[3] = {scale.x, scale.y, scale.z};
    for (int i = 0; i < 3; ++i)
        ShowValue(boxes[i], double(values[i]));
}

// Makes one undo command per change of a field. Without an undo manager the scale is left alone.
void TravikBuildWidget::SetPlaceableScale(EC_Placeable* placeable, float3 size)
{
    UndoManager* undos = buildEditor_ ? buildEditor_->Undos() : nullptr;
    if (!placeable || !undos)
        return;
    // The panel's own edit must not refresh the fields while the user is typing in them. The
    // connection made again below also covers the placer's block, which SetActiveEntity never
    // connects.
    disconnect(placeable, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPlaceableOptions);
    // The whole transform is one attribute, so a copy is changed and position and rotation go
    // along unchanged.
    Transform t = placeable->transform.Get();
    t.scale = size;
    undos->Push(new EditAttributeCommand<Transform>(&placeable->transform, t));
    connect(placeable, &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPlaceableOptions,
            Qt::UniqueConnection);
}

namespace
{
/// The placeable's scale with one axis (0 x, 1 y, 2 z) replaced.
float3 ScaleWithAxis(const EC_Placeable& placeable, int axis, double value)
{
    // A copy, in which the choice below picks the member to write: (1, 2, 3) with axis 1 and value
    // 5 gives (1, 5, 3). An axis other than 0 or 1 means z.
    float3 s = placeable.transform.Get().scale;
    (axis == 0 ? s.x : axis == 1 ? s.y : s.z) = float(value);
    return s;
}
}  // namespace

// The other axes come from the placeable and not from their fields, which show rounded values;
// editing x would otherwise round y and z too.
void TravikBuildWidget::SetPlaceableScaleX(double value)
{
    if (EC_Placeable* placeable = ScaledPlaceable())
        SetPlaceableScale(placeable, ScaleWithAxis(*placeable, 0, value));
}

void TravikBuildWidget::SetPlaceableScaleY(double value)
{
    if (EC_Placeable* placeable = ScaledPlaceable())
        SetPlaceableScale(placeable, ScaleWithAxis(*placeable, 1, value));
}

void TravikBuildWidget::SetPlaceableScaleZ(double value)
{
    if (EC_Placeable* placeable = ScaledPlaceable())
        SetPlaceableScale(placeable, ScaleWithAxis(*placeable, 2, value));
}

// Block placer settings

void TravikBuildWidget::SetBlockPlacerMode(int mode)
{
    // Editor, component lists and selection belong to the mode being left, so they are cleared
    // before the placer changes over. This happens even if the new mode is then refused.
    CloseComponentEditor();
    newBlockComponents_.clear();
    editedBlockComponents_.clear();
    if (buildEditor_)
        buildEditor_->ClearSelection();
    if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
        if (mode >= 0 && mode < TravikBlockPlacer::NumPlacerModes)
            placer->SetBlockPlacerMode(TravikBlockPlacer::PlacerMode(mode));
}

void TravikBuildWidget::SetBlockPlacementMode(int mode)
{
    // The number is checked before the cast, so the placer never gets a mode outside its enum;
    // others are ignored.
    if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
        if (mode >= 0 && mode < TravikBlockPlacer::NumPlacementModes)
            placer->SetBlockPlacementMode(TravikBlockPlacer::PlacementMode(mode));
}

void TravikBuildWidget::SetMaxBlockDistance(double distance)
{
    if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
        placer->SetMaxBlockDistance(float(distance));
}
