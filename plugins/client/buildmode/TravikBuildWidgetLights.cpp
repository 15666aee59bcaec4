// Build panel: the lights and teleports pages. The lists of the scene's
// light and teleport entities kept in step with the scene, creating,
// cloning, removing and running them, the settings of the active one as
// undoable edits, and the active teleport's destination marker with its own
// gizmo.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "EntityListWidgetItem.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"

#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Name.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Renderer.h"
#include "Scene.h"
#include "TransformEditor.h"

#include <QColorDialog>
#include <QListWidget>
#include <QSet>

#include <algorithm>
#include <functional>

namespace
{
// Component type ids the scene handlers tell apart.
const u32 cEnvironmentLightType = 8;
const u32 cTerrainType = 11;
// Also used to fetch and remove lights, whose result Light() casts to EC_Light, so it must stay
// that component's type id.
const u32 cLightType = 16;
const u32 cRigidBodyType = 23;
const u32 cSkyXType = 38;

// Set on the teleport component while its settings are being filled in; OnTeleportAttributeChanged
// then leaves out the refresh.
const char* const cUpdatingProperty = "buildModeUpdatingInterface";
const QString cMarkerName = "BuildModeTeleportDestination";
/// The block placer's distance when build mode has no placer.
const float cDefaultNewLightDistance = 40.f;
/// An entity holding no more than its name, placeable and one light or
/// teleport is removed whole.
const int cRemoveWholeBelow = 4;

/// base, or "base (n)" for the first n from 2 that no entity of the scene
/// has; the search ends at 9999, which is then used untested. (The scene's
/// IsUniqueName also accepts a name that one entity has.)
QString UniqueName(const ScenePtr& scene, const QString& base)
{
    // With "Light" and "Light (2)" in the scene, "Light" gives "Light (3)". Without a scene the
    // base comes back untested.
    QString candidate = base;
    for (int i = 2; scene && scene->EntityByName(candidate) && i < 10000; ++i)
        candidate = QString("%1 (%2)").arg(base).arg(i);
    return candidate;
}

// Null when the slot is empty, expired or holds another type. The shared pointer is released on
// return, so the raw pointer is good only while the entity keeps the component: use it within one
// call and do not store it.
EC_OrvaniteTeleport* Teleport(const ComponentWeakPtr& slot)
{
    return dynamic_cast<EC_OrvaniteTeleport*>(slot.lock().get());
}

// The same terms as Teleport: a short-lived raw pointer, or null.
EC_Light* Light(const ComponentWeakPtr& slot)
{
    return dynamic_cast<EC_Light*>(slot.lock().get());
}

// Puts back the former blocking state instead of plainly unblocking, so a caller that had already
// blocked the widget keeps it blocked.
void SetBlocked(QWidget* w, const std::function<void()>& set)
{
    const bool blocked = w->blockSignals(true);
    set();
    w->blockSignals(blocked);
}

/// Colours a button with the colour (shown, not edited, here).
}  // namespace

// Meant to run once per widget: only the physics debug button and the shape box are connected with
// UniqueConnection, so a second call would make the other slots run twice for each signal.
void TravikBuildWidget::SetupLightsTeleportsAndPhysicsPages()
{
    QListWidget* lights = ui_->lightListWidget;
    QListWidget* teleports = ui_->teleportsListWidget;
    lights->setFixedHeight(150);
    teleports->setFixedHeight(150);
    // A press and a change of the current row both lead to activation. A press on the active row
    // also has to deselect it, which a change of current row cannot report, so both signals are
    // needed; lastActivatedItem_ keeps them apart.
    connect(lights, &QListWidget::itemPressed, this, &TravikBuildWidget::SetActiveLight);
    connect(lights, &QListWidget::currentItemChanged, this, &TravikBuildWidget::SetActiveLightFromSelection);
    connect(lights, &QListWidget::itemDoubleClicked, this, &TravikBuildWidget::FocusCameraToLight);
    connect(ui_->newLightButton, &QPushButton::clicked, this, &TravikBuildWidget::CreateNewLight);
    connect(ui_->lightDiffuseColorButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::OpenColorPickerForLightDiffuseColor);
    connect(ui_->lightSpecularColorButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::OpenColorPickerForLightSpecularColor);
    connect(ui_->cloneLightButton, &QPushButton::clicked, this, &TravikBuildWidget::CloneCurrentlyActiveLight);
    connect(ui_->removeLightButton, &QPushButton::clicked, this, &TravikBuildWidget::RemoveCurrentlyActiveLight);
    connect(ui_->lightTypeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TravikBuildWidget::SetLightType);
    connect(ui_->lightCastShadowsButton, &QPushButton::toggled, this, &TravikBuildWidget::SetLightCastShadowsEnabled);
    connect(ui_->setLightDirectionFromCameraButton, &QPushButton::clicked, this,
            &TravikBuildWidget::SetLightDirectionFromCamera);
    // valueChanged also fires when code calls setValue. The refresh functions therefore block
    // these boxes while filling them, or showing a value would be recorded as an edit.
    const auto valueChanged = QOverload<double>::of(&QDoubleSpinBox::valueChanged);
    connect(ui_->lightRangeSpinBox, valueChanged, this, &TravikBuildWidget::SetLightRange);
    connect(ui_->lightBrightnessSpinBox, valueChanged, this, &TravikBuildWidget::SetLightBrightness);
    connect(ui_->lightInnerAngleSpinBox, valueChanged, this, &TravikBuildWidget::SetLightInnerAngle);
    connect(ui_->lightOuterAngleSpinBox, valueChanged, this, &TravikBuildWidget::SetLightOuterAngle);

    connect(teleports, &QListWidget::itemPressed, this, &TravikBuildWidget::SetActiveTeleport);
    connect(teleports, &QListWidget::currentItemChanged, this, &TravikBuildWidget::SetActiveTeleportFromSelection);
    // The overload without arguments creates a new entity; the one with three is the shared helper
    // behind both buttons.
    connect(ui_->newTeleportButton, &QPushButton::clicked, this, QOverload<>::of(&TravikBuildWidget::AddNewTeleport));
    connect(ui_->addTeleportToEntityButton, &QPushButton::clicked, this,
            &TravikBuildWidget::AddNewTeleportToSelectedEntity);
    connect(ui_->removeTeleportButton, &QPushButton::clicked, this, &TravikBuildWidget::RemoveCurrentlyActiveTeleport);
    connect(ui_->executeTeleportButton, &QPushButton::clicked, this,
            &TravikBuildWidget::ExecuteCurrentlyActiveTeleport);
    connect(ui_->telePosXSpinBox, valueChanged, this, &TravikBuildWidget::SetTelePosX);
    connect(ui_->telePosYSpinBox, valueChanged, this, &TravikBuildWidget::SetTelePosY);
    connect(ui_->telePosZSpinBox, valueChanged, this, &TravikBuildWidget::SetTelePosZ);
    connect(ui_->teleRotXSpinBox, valueChanged, this, &TravikBuildWidget::SetTeleRotX);
    connect(ui_->teleRotYSpinBox, valueChanged, this, &TravikBuildWidget::SetTeleRotY);
    connect(ui_->teleRotZSpinBox, valueChanged, this, &TravikBuildWidget::SetTeleRotZ);
    connect(ui_->teleportProximitySpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &TravikBuildWidget::SetTeleProximity);
    connect(ui_->confirmTeleportCheckBox, &QCheckBox::toggled, this, &TravikBuildWidget::SetTeleConfirm);
    connect(ui_->teleportOnProximityCheckBox, &QCheckBox::toggled, this, &TravikBuildWidget::SetTeleOnProximity);
    connect(ui_->teleportOnClickCheckBox, &QCheckBox::toggled, this, &TravikBuildWidget::SetTeleOnClick);
    // editingFinished comes on Return or when the focus leaves, so a typed text is taken as a
    // whole and not letter by letter.
    connect(ui_->teleportTriggerEntityLineEdit, &QLineEdit::editingFinished, this,
            &TravikBuildWidget::SetTeleTriggerEntity);
    connect(ui_->teleportDestinationLineEdit, &QLineEdit::editingFinished, this,
            &TravikBuildWidget::SetTeleDestinationSpace);
    connect(ui_->teleportDestinationNameLineEdit, &QLineEdit::editingFinished, this,
            &TravikBuildWidget::SetTeleDestinationName);

    connect(ui_->physicsDebugButton, &QPushButton::toggled, this, &TravikBuildWidget::SetPhysicsDebugEnabled,
            Qt::UniqueConnection);
    connect(ui_->physicsApplyButton, &QPushButton::toggled, this, &TravikBuildWidget::ApplyPhysicsForEntity);
    connect(ui_->shapeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TravikBuildWidget::SetPhysicsShape, Qt::UniqueConnection);
    connect(ui_->physicsSizeXLabelSpinBox, valueChanged, this, &TravikBuildWidget::SetRigidBodySizeX);
    connect(ui_->physicsSizeYLabelSpinBox, valueChanged, this, &TravikBuildWidget::SetRigidBodySizeY);
    connect(ui_->physicsSizeZLabelSpinBox, valueChanged, this, &TravikBuildWidget::SetRigidBodySizeZ);
    ui_->physicsShapeFrame->hide();
    // Wide ranges make wide boxes: the rows of three stay within the
    // panel's narrowest width.
    for (QDoubleSpinBox* box : {ui_->telePosXSpinBox, ui_->telePosYSpinBox, ui_->telePosZSpinBox,
                                ui_->teleRotXSpinBox, ui_->teleRotYSpinBox, ui_->teleRotZSpinBox,
                                ui_->physicsSizeXLabelSpinBox, ui_->physicsSizeYLabelSpinBox,
                                ui_->physicsSizeZLabelSpinBox})
        box->setMinimumWidth(50);

    // With nothing active these two hide the settings and disable the buttons that need an active
    // entry.
    RefreshActiveLightSettings();
    RefreshActiveTeleportSettings();
}

// Walks the rows and skips those that are not entity rows. A null entity finds nothing.
EntityListWidgetItem* TravikBuildWidget::EntryOf(QListWidget* list, const Entity* entity)
{
    for (int i = 0; entity && i < list->count(); ++i)
        if (auto* item = dynamic_cast<EntityListWidgetItem*>(list->item(i)))
            if (item->BelongsTo(entity))
                return item;
    return nullptr;
}

// Lists

void TravikBuildWidget::RefreshLightsPage()
{
    const ScenePtr s = scene_.lock();
    if (!s)
        return;
    // The scene's handlers stay disconnected until ConnectToScene at the end, so none of them
    // changes the list while it is being rebuilt. A new early return in between would have to
    // reconnect first.
    DisconnectFromScene(s);
    // One pass over the scene for the three types.
    std::vector<ComponentPtr> lights, environmentLights, skies;
    // Read through a const map: a loop over the returned one would copy the
    // scene's whole map first.
    const Scene::EntityMap entities = s->Entities();
    for (const EntityPtr& e : entities)
        for (const ComponentPtr& c : e->Components())
        {
            const u32 type = c->TypeId();
            if (type == cLightType)
                lights.push_back(c);
            else if (type == cEnvironmentLightType)
                environmentLights.push_back(c);
            else if (type == cSkyXType)
                skies.push_back(c);
        }
    // A source is chosen only while none is held; one chosen earlier stays, even if a SkyX has
    // joined the scene since.
    if (environmentLightComponent_.expired())
    {
        // The first environment light, or SkyX where the scene has one; the
        // component not chosen stays in the world.
        if (environmentLights.size() > 1)
            LogWarning("TravikBuildEditor: More than one EnvironmentLight components found in the scene.");
        ComponentPtr source = environmentLights.empty() ? ComponentPtr() : environmentLights.front();
        if (!skies.empty())
        {
            if (source)
                LogWarning("TravikBuildEditor: EnvironmentLight will be replaced with SkyX.");
            // SkyX wins over any environment light: with two environment lights and one SkyX both
            // warnings are logged and the SkyX is used.
            source = skies.front();
        }
        environmentLightComponent_ = source;
        // The slot is looked up by name first, because a string-based connect to a slot that does
        // not exist fails only at run time. UniqueConnection keeps a source that is chosen again
        // from being connected twice.
        if (source && metaObject()->indexOfMethod("RefreshEnvironmentLightSettings()") >= 0)
            connect(source.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this,
                    SLOT(RefreshEnvironmentLightSettings()), Qt::UniqueConnection);
    }
    RefreshEnvironmentLightSettings();
    FillList(ui_->lightListWidget, lights);
    RefreshActiveLightSettings();
    ConnectToScene(s);
}

void TravikBuildWidget::RefreshTeleportsPage()
{
    const ScenePtr s = scene_.lock();
    if (!s)
        return;
    // As on the lights page, the handlers are off while the list is rebuilt.
    DisconnectFromScene(s);
    FillList(ui_->teleportsListWidget, s->Components(EC_OrvaniteTeleport::TypeIdStatic()));
    RefreshActiveTeleportSettings();
    ConnectToScene(s);
}

void TravikBuildWidget::ClearTeleportItems()
{
    // clear() deletes the rows, and lastActivatedItem_ is not told of that; left alone it would
    // point at a deleted row.
    ui_->teleportsListWidget->clearSelection();
    ui_->teleportsListWidget->clear();
    // The entry pressed last may have been one of them.
    lastActivatedItem_ = nullptr;
}

EntityListWidgetItem* TravikBuildWidget::AppendEntry(QListWidget* list, Entity* entity)
{
    // Named before it joins the list: a named item in a list looks for its
    // row among all the rows (the list's rows grow one by one here).
    auto* item = new EntityListWidgetItem(entity->shared_from_this());
    // From here the list owns the item and deletes it with its other rows.
    list->addItem(item);
    // An entity without a name component gets a row all the same; FollowName then does nothing.
    FollowName(item, entity->Component(EC_Name::TypeIdStatic()));
    return item;
}

void TravikBuildWidget::FollowName(EntityListWidgetItem* item, const ComponentPtr& name)
{
    // A row that follows this component already is left alone. An entity with both a light and a
    // teleport has a row in each list, and UniqueConnection stops the second row from connecting
    // the same signal again.
    if (!name || item->Follows(name.get()))
        return;
    connect(name.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::UpdateEntityName,
            Qt::UniqueConnection);
    item->SetFollowed(name);
}

void TravikBuildWidget::FillList(QListWidget* list, const std::vector<ComponentPtr>& components)
{
    // Each entity once, in the order of the components (an entity's
    // components are next to each other).
    std::vector<Entity*> entities;
    entities.reserve(components.size());
    // Only the entity before is compared: components of A, A, B give the rows A, B, but A, B, A
    // would give A twice. The input must therefore keep an entity's components together.
    for (const ComponentPtr& c : components)
        if (Entity* entity = c ? c->ParentEntity() : nullptr)
            if (entities.empty() || entities.back() != entity)
                entities.push_back(entity);
    // The entries start unselected, none pressed last.
    list->clearSelection();
    lastActivatedItem_ = nullptr;
    // The rows are kept only when number, order and entities all agree; one difference rebuilds
    // the whole list.
    bool same = list->count() == int(entities.size());
    for (int i = 0; same && i < list->count(); ++i)
    {
        QListWidgetItem* item = list->item(i);
        // The type is tested first because the static_cast after it checks nothing.
        same = item->type() == EntityListWidgetItem::Type &&
               static_cast<EntityListWidgetItem*>(item)->BelongsTo(entities[size_t(i)]);
    }
    // Cleared while the model's signals still get through, so the view hears that its rows are
    // gone.
    if (!same)
        list->clear();
    // The view takes the rows at once at the end rather than row by row.
    const bool blocked = list->model()->blockSignals(true);
    if (same)
    {
        // A list of these very entities keeps its entries (made and deleted
        // again they cost far more than the scene's walk), their names up to
        // date; the current entry goes as with new entries.
        list->selectionModel()->reset();
        // The reset above forgets the selection and the current row without emitting signals, so
        // no slot takes it for a choice by the user.
        for (int i = 0; i < list->count(); ++i)
        {
            auto* item = static_cast<EntityListWidgetItem*>(list->item(i));
            const ComponentPtr nameComponent = entities[size_t(i)]->Component(EC_Name::TypeIdStatic());
            const EC_Name* name = qobject_cast<const EC_Name*>(nameComponent.get());
            const QString text = name ? name->name.Get() : QString();
            // Written only when it differs, which spares unchanged rows the work of an update.
            if (item->text() != text)
                item->setText(text);
            FollowName(item, name ? nameComponent : ComponentPtr());
        }
    }
    else
        for (Entity* entity : entities)
            AppendEntry(list, entity);
    // The view heard nothing of the rows added or renamed while the model was blocked; reset()
    // makes it read them all anew. It has to come after the unblocking.
    list->model()->blockSignals(blocked);
    list->reset();
}

// One row stands for an entity however many lights or teleports it has: a second light on it finds
// the row that is there. A component without a parent entity gets none.
EntityListWidgetItem* TravikBuildWidget::AddEntry(QListWidget* list, const ComponentPtr& component, bool select)
{
    Entity* entity = component ? component->ParentEntity() : nullptr;
    if (!entity)
        return nullptr;
    EntityListWidgetItem* item = EntryOf(list, entity);
    if (!item)
        item = AppendEntry(list, entity);
    if (select)
    {
        // The selection slots ignore a row equal to lastActivatedItem_. Forgetting it first lets
        // setCurrentItem, through currentItemChanged, activate the row.
        lastActivatedItem_ = nullptr;
        list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    }
    return item;
}

// With select the new light also becomes the active one; OnComponentAdded passes false, so a light
// arriving from the scene does not take over the builder's selection.
EntityListWidgetItem* TravikBuildWidget::AddLight(ComponentPtr light, bool select)
{
    return AddEntry(ui_->lightListWidget, light, select);
}

EntityListWidgetItem* TravikBuildWidget::AddTeleport(ComponentPtr teleport, bool select)
{
    return AddEntry(ui_->teleportsListWidget, teleport, select);
}

// Turns to the entity overload; the shared pointer made here keeps the entity alive until that
// removal is finished.
void TravikBuildWidget::RemoveLight(ComponentPtr light, bool removeParentEntity)
{
    if (light && light->ParentEntity())
        RemoveLight(light->ParentEntity()->shared_from_this(), removeParentEntity);
}

void TravikBuildWidget::RemoveTeleport(ComponentPtr teleport, bool removeParentEntity)
{
    if (teleport && teleport->ParentEntity())
        RemoveTeleport(teleport->ParentEntity()->shared_from_this(), removeParentEntity);
}

// The scene's own changes (another user, an undo) only update the lists:
// removing what the scene removes itself, or the entity's other lights or
// teleports, would delete them for everyone. An entry goes when its entity
// keeps no light (teleport).

void TravikBuildWidget::OnEntityRemoved(Entity* entity)
{
    if (!entity)
        return;
    // Held for the rest of the call, as dropping a row can release other references to the entity.
    const EntityPtr e = entity->shared_from_this();
    // Works only while the entity still has its components, since they tell which lists it is in.
    // One with a light and a teleport leaves both lists.
    if (entity->Component(cLightType))
        DropListEntry(ui_->lightListWidget, e);
    if (entity->Component(EC_OrvaniteTeleport::TypeIdStatic()))
        DropListEntry(ui_->teleportsListWidget, e);
}

void TravikBuildWidget::OnComponentAdded(Entity* entity, IComponent* component)
{
    if (!component)
        return;
    const u32 type = component->TypeId();
    // Types other than teleport and light go on to OnComponentRemoved, because their pages are
    // rebuilt in the same way whether a component came or went. No list row can be dropped on that
    // route.
    if (type == EC_OrvaniteTeleport::TypeIdStatic())
        AddTeleport(component->shared_from_this(), false);
    else if (type == cLightType)
        AddLight(component->shared_from_this(), false);
    else
        OnComponentRemoved(entity, component);
}

namespace
{
/// Whether the entity keeps a component of the type beside this one.
bool KeepsAnother(Entity* entity, IComponent* component)
{
    // Compares pointers, so the answer is right whether or not the leaving component is still on
    // the entity. With two lights, removing one gives true and the row stays.
    const auto all = entity->ComponentsOfType(component->TypeId());
    return std::any_of(all.begin(), all.end(), [component](const ComponentPtr& c) { return c.get() != component; });
}
}  // namespace

// Environment light, terrain and rigid body rebuild their page; a light or teleport drops its row
// only when it was the entity's last of that type. Other types are ignored.
void TravikBuildWidget::OnComponentRemoved(Entity* entity, IComponent* component)
{
    if (!component)
        return;
    const u32 type = component->TypeId();
    switch (type)
    {
    case cEnvironmentLightType:
        RefreshLightsPage();
        break;
    // (The environment page follows its own components: queued, while it
    // is shown.)
    case cTerrainType:
        RefreshTerrainPage();
        break;
    case cLightType:
        if (entity && !KeepsAnother(entity, component))
            DropListEntry(ui_->lightListWidget, entity->shared_from_this());
        break;
    case cRigidBodyType:
        RefreshPhysicsPage();
        break;
    default:
        // Tested here and not as a case because the teleport's type id comes from a function call
        // and not from one of the constants above.
        if (type == EC_OrvaniteTeleport::TypeIdStatic() && entity && !KeepsAnother(entity, component))
            DropListEntry(ui_->teleportsListWidget, entity->shared_from_this());
        break;
    }
}

// Takes an entity's row out and, if the entity was the active one, clears the selection with it.
// Nothing is removed from the scene here. False means there was no row, which RemoveLight and
// RemoveTeleport take as a reason to stop.
bool TravikBuildWidget::DropListEntry(QListWidget* list, const EntityPtr& entity)
{
    EntityListWidgetItem* item = EntryOf(list, entity.get());
    if (!item)
        return false;
    // The builder's work on something else stays as it is.
    const bool lights = list == ui_->lightListWidget;
    if ((lights ? activeLightEntity_ : activeTeleportEntity_).lock() == entity)
    {
        // Everything that refers to the row or its entity is cleared before the row is deleted
        // below: the last press, the current row, the build selection and the active entity.
        lastActivatedItem_ = nullptr;
        list->setCurrentItem(item, QItemSelectionModel::Clear | QItemSelectionModel::Deselect);
        if (buildEditor_)
            buildEditor_->SetSelection(EntityPtr());
        if (lights)
            SetActiveLightEntity(EntityPtr());
        else
            SetActiveTeleportEntity(EntityPtr());
    }
    // The row pressed last may be this one even when its entity was not the active one.
    if (lastActivatedItem_ == item)
        lastActivatedItem_ = nullptr;
    // Deleting the item also takes it out of the list; no separate removal is needed.
    delete item;
    return true;
}

// Removing

void TravikBuildWidget::RemoveLight(const EntityPtr& entity, bool removeParentEntity)
{
    // The row goes before the light does, so the scene's own removal signal finds no row and does
    // nothing further to the list. An entity that is not listed is not touched.
    if (!DropListEntry(ui_->lightListWidget, entity))
        return;
    const ScenePtr s = scene_.lock();
    // Asked for the whole entity but without a scene, nothing more is removed than the row.
    if (removeParentEntity && s)
        s->RemoveEntity(entity->Id(), AttributeChange::Default);
    else if (!removeParentEntity)
        entity->RemoveComponents(cLightType, AttributeChange::Default);
    RefreshCurrentObjectSelection();
}

// Follows RemoveLight step by step. Without removeParentEntity only the teleports go, and the rest
// of the block stays.
void TravikBuildWidget::RemoveTeleport(const EntityPtr& entity, bool removeParentEntity)
{
    if (!DropListEntry(ui_->teleportsListWidget, entity))
        return;
    const ScenePtr s = scene_.lock();
    if (removeParentEntity && s)
        s->RemoveEntity(entity->Id(), AttributeChange::Default);
    else if (!removeParentEntity)
        entity->RemoveComponents(EC_OrvaniteTeleport::TypeIdStatic(), AttributeChange::Default);
    RefreshCurrentObjectSelection();
}

// Lights page

void TravikBuildWidget::RefreshActiveLightSettings()
{
    // Shows the active light's values, or hides the settings when there is none. It also runs on
    // every attribute change of that light, through the connection made in SetActiveLightEntity.
    const EntityPtr e = activeLightEntity_.lock();
    ui_->removeLightButton->setEnabled(bool(e));
    ui_->cloneLightButton->setEnabled(bool(e));
    ui_->lightSettingsWidget->setVisible(bool(e));
    ui_->lightSettingsTitle->setVisible(bool(e));
    if (!e)
    {
        // With the last press forgotten, the next press on the same row activates it again instead
        // of counting as a second press.
        lastActivatedItem_ = nullptr;
        ui_->lightListWidget->clearSelection();
        return;
    }
    EC_Light* light = Light(activeLightComponent_);
    if (!light)
    {
        LogError("TravikBuildEditor: Light " + e->ToString() + " is missing the Light component!");
        return;
    }
    // Without a placeable the fields are not filled in: the error is logged and they keep what
    // they showed before.
    if (!e->Component<EC_Placeable>())
    {
        LogError("TravikBuildEditor: Light " + e->ToString() + " is missing the Placeable component!");
        return;
    }
    // Blocked while being filled, since setValue, setChecked and setCurrentIndex emit the same
    // signals as the user does and each would come back as an edit of the light.
    QWidget* blocked[] = {ui_->lightTypeComboBox,     ui_->lightCastShadowsButton,  ui_->lightRangeSpinBox,
                          ui_->lightBrightnessSpinBox, ui_->lightInnerAngleSpinBox, ui_->lightOuterAngleSpinBox};
    std::vector<bool> was;
    for (QWidget* w : blocked)
        was.push_back(w->blockSignals(true));
    SetButtonColor(ui_->lightDiffuseColorButton, light->diffColor.Get());
    SetButtonColor(ui_->lightSpecularColorButton, light->specColor.Get());
    // The stored type serves directly as the combo box index, so the box's entries must stay in
    // the order of the type values. Type 1 shows the angles and the direction button but no shadow
    // switch; type 2 shows the shadow switch and direction but no angles; type 0 none of them.
    const int type = light->type.Get();
    ui_->lightTypeComboBox->setCurrentIndex(type);
    ui_->lightCastShadowsButton->setVisible(type == 2);
    ui_->labelCastShadows->setVisible(type == 2);
    ui_->lightCastShadowsButton->setChecked(light->castShadows.Get());
    ui_->lightCastShadowsButton->setText(light->castShadows.Get() ? tr("Enabled") : tr("Disabled"));
    ui_->lightRangeSpinBox->setValue(light->range.Get());
    ui_->lightBrightnessSpinBox->setValue(light->brightness.Get());
    ui_->lightInnerAngleSpinBox->setValue(light->innerAngle.Get());
    ui_->lightOuterAngleSpinBox->setValue(light->outerAngle.Get());
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->lightInnerAngleLabel), static_cast<QWidget*>(ui_->lightInnerAngleSpinBox),
          static_cast<QWidget*>(ui_->lightOuterAngleLabel), static_cast<QWidget*>(ui_->lightOuterAngleSpinBox)})
        w->setVisible(type == 1);
    ui_->lightDirectionLabel->setVisible(type != 0);
    ui_->setLightDirectionFromCameraButton->setVisible(type != 0);
    // Restored from was by position, so each widget gets back its own former state.
    for (size_t i = 0; i < was.size(); ++i)
        blocked[i]->blockSignals(was[i]);
}

void TravikBuildWidget::CreateNewLight()
{
    const ScenePtr s = scene_.lock();
    if (!s)
        return;
    // Disconnected so that OnComponentAdded does not list the light while the entity is half
    // built; AddLight below lists it and selects it.
    DisconnectFromScene(s);
    const EntityPtr e = s->CreateEntity(0, QStringList(), AttributeChange::Default, true, true, false);
    // Named before the light is listed, so that the row can show the name and follow it from the
    // start. The entity has no name yet and so cannot clash with itself.
    e->SetName(UniqueName(s, "Light"));
    auto placeable = e->CreateComponent<EC_Placeable>("", AttributeChange::Default, true);
    auto light = e->CreateComponent<EC_Light>("", AttributeChange::Default, true);
    AddLight(light, true);
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    // A new light appears as far away as the placer would put a block at most, or 40 units away
    // without a placer.
    const float distance = placer ? placer->maxBlockDistance : cDefaultNewLightDistance;
    Entity* camera = Fw() && Fw()->Renderer() ? Fw()->Renderer()->MainCamera() : nullptr;
    placeable->SetPosition(ComputePositionInFrontOfCamera(camera, distance));
    ConnectToScene(s);
}

void TravikBuildWidget::CloneCurrentlyActiveLight()
{
    auto* item = dynamic_cast<EntityListWidgetItem*>(ui_->lightListWidget->currentItem());
    const EntityPtr source = item ? item->Entity() : EntityPtr();
    if (!source)
        return;
    const QString name = source->Name().isEmpty() ? QString("Light") : source->Name();
    const EntityPtr clone = source->Clone(false, false, name, AttributeChange::Default);
    // The scene's handlers are still connected here, so the clone may have a row already; AddEntry
    // then finds that row and only selects it.
    if (clone)
        AddLight(clone->Component(cLightType), true);
}

void TravikBuildWidget::RemoveCurrentlyActiveLight()
{
    auto* item = dynamic_cast<EntityListWidgetItem*>(ui_->lightListWidget->currentItem());
    const EntityPtr e = item ? item->Entity() : EntityPtr();
    // An entity with a name, a placeable and one light has 3 components, which is below 4, so it
    // is removed whole. A block with 5 components loses only its lights. The shared pointer e
    // outlives the row it came from.
    if (e)
        RemoveLight(e, e->NumComponents() < cRemoveWholeBelow);
}

void TravikBuildWidget::SetActiveLight(QListWidgetItem* item)
{
    // An entity comes back only if it was the build selection already; otherwise the result is
    // null and the changed selection has to do the activating.
    if (const EntityPtr e = ActivateListEntry(ui_->lightListWidget, item))
        SetActiveLightEntity(e);
}

EntityPtr TravikBuildWidget::ActivateListEntry(QListWidget* list, QListWidgetItem* item)
{
    // A second press on the active entry deselects it; the entry's entity
    // becomes the build selection. The entity comes back when it was the
    // active one already (the selection did not change, so nothing else
    // activates it again).
    if (!item)
        return EntityPtr();
    if (item == lastActivatedItem_)
    {
        // Blocked so that the list's selection signals do not run in the middle of the press. The
        // row now counts as unselected, which makes e null below and clears the build selection.
        SetBlocked(list, [item]() { item->setSelected(false); });
        lastActivatedItem_ = nullptr;
    }
    else
        lastActivatedItem_ = item;
    auto* entry = dynamic_cast<EntityListWidgetItem*>(item);
    const EntityPtr e = entry && item->isSelected() ? entry->Entity() : EntityPtr();
    if (!buildEditor_)
        return EntityPtr();
    // Has to be read before SetSelection, which would change the answer.
    const bool wasActive = e && buildEditor_->ActiveEntity() == e;
    buildEditor_->SetSelection(e);
    return wasActive ? e : EntityPtr();
}

void TravikBuildWidget::SetActiveLightFromSelection(QListWidgetItem* selected, QListWidgetItem*)
{
    // A row that is current but not selected is not meant as a choice. The last test keeps a row
    // just activated from being activated again, which ActivateListEntry would take for a second
    // press and undo.
    if (selected && selected->isSelected() && selected != lastActivatedItem_)
        SetActiveLight(selected);
}

void TravikBuildWidget::FocusCameraToLight(QListWidgetItem* item)
{
    if (auto* entry = dynamic_cast<EntityListWidgetItem*>(item))
        FocusCameraToEntity(entry->Entity());
}

// Makes the entity's light the one the page edits; a null entity, or one without a light, leaves
// nothing active.
void TravikBuildWidget::SetActiveLightEntity(EntityPtr entity)
{
    // Done before the slot is replaced; otherwise the former light would go on refreshing the page
    // with every change of its own.
    if (const ComponentPtr old = activeLightComponent_.lock())
        disconnect(old.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshActiveLightSettings);
    const ComponentPtr light = entity ? entity->Component(cLightType) : ComponentPtr();
    activeLightEntity_ = light ? entity : EntityPtr();
    activeLightComponent_ = light;
    // Undo, redo and other users' edits show at once (the settings are
    // filled with their signals blocked, so this pushes nothing).
    if (light)
        connect(light.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshActiveLightSettings,
                Qt::UniqueConnection);
    RefreshActiveLightSettings();
}

void TravikBuildWidget::SetLightType(int index)
{
    if (EC_Light* light = Light(activeLightComponent_))
        if (buildEditor_)
            buildEditor_->SetAttribute(light->type, index, nullptr);
    // Which fields are shown depends on the type, so the page is laid out again after the change.
    // Without an active light this hides the settings.
    RefreshActiveLightSettings();
}

void TravikBuildWidget::SetLightCastShadowsEnabled(bool enabled)
{
    EC_Light* light = Light(activeLightComponent_);
    if (!light || !buildEditor_)
        return;
    buildEditor_->SetAttribute(light->castShadows, enabled, nullptr);
    ui_->lightCastShadowsButton->setText(enabled ? tr("Enabled") : tr("Disabled"));
}

// which is a position in the array below and must be 0 to 3: SetLightBrightness passes 1 and so
// reaches brightness. The order here and the numbers in the four slots after it have to change
// together.
void TravikBuildWidget::SetLightAttribute(int which, float value)
{
    EC_Light* light = Light(activeLightComponent_);
    if (!light || !buildEditor_)
        return;
    Attribute<float>* attributes[] = {&light->range, &light->brightness, &light->innerAngle, &light->outerAngle};
    buildEditor_->SetAttribute(*attributes[which], value, nullptr);
}

void TravikBuildWidget::SetLightRange(double value)
{
    SetLightAttribute(0, float(value));
}

void TravikBuildWidget::SetLightBrightness(double value)
{
    SetLightAttribute(1, float(value));
}

void TravikBuildWidget::SetLightInnerAngle(double value)
{
    SetLightAttribute(2, float(value));
}

void TravikBuildWidget::SetLightOuterAngle(double value)
{
    SetLightAttribute(3, float(value));
}

// Turns the light to look where the main camera looks. Does nothing without a scene, an active
// light or a placeable on both the light and the camera.
void TravikBuildWidget::SetLightDirectionFromCamera()
{
    const EntityPtr e = activeLightEntity_.lock();
    Entity* camera = Fw() && Fw()->Renderer() ? Fw()->Renderer()->MainCamera() : nullptr;
    const auto cameraPlaceable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    const auto placeable = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!scene_.lock() || !cameraPlaceable || !placeable || !Light(activeLightComponent_))
        return;
    // Lights shine along their -Z, as cameras look.
    const float3 front = cameraPlaceable->WorldOrientation() * float3(0, 0, -1);
    // Finds the rotation that takes -Z to the camera's front while keeping +Y as near to up as it
    // can. For an unrotated camera the front is (0, 0, -1) and the light ends up unrotated too.
    placeable->SetOrientation(Quat::LookAt(float3(0, 0, -1), front, float3::unitY, float3::unitY));
}

// Teleports page

EntityPtr TravikBuildWidget::TeleportDestinationMarker() const
{
    // Null while no teleport is active: SetActiveTeleportEntity makes and removes the marker.
    return teleportDestinationEntity_.lock();
}

void TravikBuildWidget::AddNewTeleport()
{
    ScenePtr s = scene_.lock();
    if (!s)
        return;
    DisconnectFromScene(s);
    EntityPtr e = s->CreateEntity(0, QStringList(), AttributeChange::Default, true, true, false);
    // The true lets the helper give the new entity a placeable and put it at the camera.
    AddNewTeleport(s, e, true);
    ConnectToScene(s);
}

void TravikBuildWidget::AddNewTeleportToSelectedEntity()
{
    ScenePtr s = scene_.lock();
    EntityPtr e = activeEntity_.lock();
    if (!s || !e)
        return;
    DisconnectFromScene(s);
    // The block keeps its place: with false, no placeable is created or moved.
    AddNewTeleport(s, e, false);
    ConnectToScene(s);
}

// Shared by both buttons. The callers disconnect the scene's handlers around it, so the teleport
// gets its row from AddTeleport at the end and not while it is being set up.
void TravikBuildWidget::AddNewTeleport(ScenePtr& scene, EntityPtr& target, bool setupPlaceable)
{
    if (!scene || !target)
        return;
    // A block that has a name keeps it; a nameless one becomes "Teleport", or "Teleport (2)" if
    // that is taken.
    if (target->Name().isEmpty())
        target->SetName(UniqueName(scene, "Teleport"));
    boost::shared_ptr<EC_Placeable> placeable =
        setupPlaceable ? target->GetOrCreateComponent<EC_Placeable>("", AttributeChange::Default, true)
                       : target->Component<EC_Placeable>();
    auto teleport = target->CreateComponent<EC_OrvaniteTeleport>("", AttributeChange::Default, true);
    if (!teleport)
        return;
    teleport->teleportOnProximity.Set(true, AttributeChange::Default);
    // Called right after proximity is switched on and before the entity is moved: a new teleport
    // is placed at the camera's reference position, where the user is already within its range.
    teleport->IgnoreCurrentProximity();
    Entity* camera = Fw() && Fw()->Renderer() ? Fw()->Renderer()->MainCamera() : nullptr;
    const float3 reference = CameraPosition(camera, true);
    // For a new teleport the destination lies one and a half times its range above it, and so
    // outside the range: a range of 10 puts it 15 up. On an existing block it is 2 above the
    // camera's reference position.
    const float height = setupPlaceable ? 1.5f * float(teleport->teleportProximity.Get()) : 2.f;
    teleport->destinationPos.Set(reference + float3(0, height, 0), AttributeChange::Default);
    if (setupPlaceable && placeable)
        placeable->SetPosition(reference);
    // Last, because selecting the row fills the page, which should show the destination and
    // proximity set above.
    AddTeleport(teleport, true);
}

void TravikBuildWidget::RemoveCurrentlyActiveTeleport()
{
    auto* item = dynamic_cast<EntityListWidgetItem*>(ui_->teleportsListWidget->currentItem());
    const EntityPtr e = item ? item->Entity() : EntityPtr();
    // The same limit as for lights: name, placeable and teleport make 3 components, so such an
    // entity goes whole.
    if (e)
        RemoveTeleport(e, e->NumComponents() < cRemoveWholeBelow);
}

void TravikBuildWidget::ExecuteCurrentlyActiveTeleport()
{
    if (EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_))
        teleport->TeleportNow();
}

void TravikBuildWidget::SetActiveTeleport(QListWidgetItem* item)
{
    // As with lights, an entity comes back only when it already was the build selection.
    if (const EntityPtr e = ActivateListEntry(ui_->teleportsListWidget, item))
        SetActiveTeleportEntity(e);
}

void TravikBuildWidget::SetActiveTeleportFromSelection(QListWidgetItem* selected, QListWidgetItem*)
{
    if (selected && selected->isSelected() && selected != lastActivatedItem_)
        SetActiveTeleport(selected);
}

// Keeps one marker entity and one gizmo for whichever teleport is active: they are made for the
// first, moved to the next, and taken down when the entity is null or has no teleport.
void TravikBuildWidget::SetActiveTeleportEntity(EntityPtr entity)
{
    if (const ComponentPtr old = activeTeleportComponent_.lock())
        disconnect(old.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::OnTeleportAttributeChanged);
    const ComponentPtr teleportComponent =
        entity ? entity->Component(EC_OrvaniteTeleport::TypeIdStatic()) : ComponentPtr();
    activeTeleportEntity_ = teleportComponent ? entity : EntityPtr();
    // Replaced before the marker is moved. The marker may still be connected from the teleport
    // before, and its change is then compared with the new teleport's own destination, finds no
    // difference and writes nothing; with the old one still in place its destination would be
    // overwritten.
    activeTeleportComponent_ = teleportComponent;
    EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_);
    const ScenePtr s = scene_.lock();
    EntityPtr marker = teleportDestinationEntity_.lock();
    if (teleport && s)
    {
        if (!marker)
        {
            // A local entity created with a local-only change, as the marker is an aid for this
            // builder and not part of the shared scene.
            marker = s->CreateLocalEntity({EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic()},
                                          AttributeChange::LocalOnly, false, true);
            teleportDestinationEntity_ = marker;
            marker->SetName(cMarkerName);
        }
        auto placeable = marker->Component<EC_Placeable>();
        // Read first, so that the parts of the transform other than position and rotation stay as
        // they are.
        Transform t = placeable->transform.Get();
        t.pos = teleport->destinationPos.Get();
        t.rot = teleport->destinationRot.Get();
        placeable->transform.Set(t, AttributeChange::Default);
        // The marker is kept from one teleport to the next, so without UniqueConnection each
        // change of teleport would add another connection.
        connect(placeable.get(), &IComponent::AttributeChanged, this,
                &TravikBuildWidget::OnTeleportDestinationAttributeChanged, Qt::UniqueConnection);
        if (!teleportGizmo_)
        {
            // No undo manager: a drag of the destination is no undo step.
            teleportGizmo_.reset(new TransformEditor(s.get(), nullptr));
            teleportGizmo_->SetUserInterfaceEnabled(false);
            teleportGizmo_->SetGizmoUsesLocalAxes(true);
            teleportGizmo_->SetDragPlaceableAxisEnabled(false);
        }
        teleportGizmo_->SetSelection({marker});
        teleportGizmo_->FocusGizmoPivotToAabbCenter();
        teleportGizmo_->SetGizmoVisible(true);
    }
    else
    {
        // The gizmo has the marker as its selection, so it goes before the marker does.
        teleportGizmo_.reset();
        if (marker)
        {
            if (auto placeable = marker->Component<EC_Placeable>())
                disconnect(placeable.get(), &IComponent::AttributeChanged, this,
                           &TravikBuildWidget::OnTeleportDestinationAttributeChanged);
            // Forgotten before its removal, so code that runs because of the removal finds no
            // marker. The local shared pointer keeps it alive until the end.
            teleportDestinationEntity_.reset();
            // The marker is removed from the scene it is in, which does not depend on scene_ still
            // being alive.
            if (::Scene* markerScene = marker->ParentScene())
                markerScene->RemoveEntity(marker->Id(), AttributeChange::Default);
        }
    }
    const EntityPtr active = activeTeleportEntity_.lock();
    // A teleport can become active without its row having been pressed; the row is then selected
    // to match. Selecting it may lead back into this method, but the selection is no longer empty
    // by then, so it does not repeat.
    if (active && ui_->teleportsListWidget->selectedItems().isEmpty())
        if (EntityListWidgetItem* item = EntryOf(ui_->teleportsListWidget, active.get()))
        {
            lastActivatedItem_ = nullptr;
            ui_->teleportsListWidget->setCurrentItem(item, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Current);
        }
    RefreshActiveTeleportSettings();
    // Connected after the page is filled. The selection just above may have connected it in a
    // nested call already, which UniqueConnection allows for.
    if (const ComponentPtr c = activeTeleportComponent_.lock())
        connect(c.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::OnTeleportAttributeChanged,
                Qt::UniqueConnection);
}

void TravikBuildWidget::RefreshActiveTeleportSettings()
{
    const EntityPtr selected = activeEntity_.lock();
    const EntityPtr active = activeTeleportEntity_.lock();
    if (!active)
    {
        // A teleport can be added to the selected block only while no teleport is active.
        ui_->addTeleportToEntityButton->setEnabled(bool(selected));
        ui_->removeTeleportButton->setEnabled(false);
        ui_->teleportSettingsPanel->hide();
        lastActivatedItem_ = nullptr;
        ui_->teleportsListWidget->clearSelection();
        return;
    }
    ui_->addTeleportToEntityButton->setEnabled(false);
    ui_->removeTeleportButton->setEnabled(true);
    ui_->teleportSettingsPanel->show();
    EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_);
    if (!teleport)
        return;
    // Blocking the widgets stops edits going out, and this mark stops a refresh coming in:
    // OnTeleportAttributeChanged sees it and does not start this method again.
    teleport->setProperty(cUpdatingProperty, true);
    QWidget* widgets[] = {ui_->teleportTriggerEntityLineEdit, ui_->teleportDestinationLineEdit,
                          ui_->teleportDestinationNameLineEdit, ui_->telePosXSpinBox,
                          ui_->telePosYSpinBox, ui_->telePosZSpinBox,
                          ui_->teleRotXSpinBox, ui_->teleRotYSpinBox,
                          ui_->teleRotZSpinBox, ui_->teleportProximitySpinBox,
                          ui_->confirmTeleportCheckBox, ui_->teleportOnProximityCheckBox,
                          ui_->teleportOnClickCheckBox};
    std::vector<bool> was;
    for (QWidget* w : widgets)
        was.push_back(w->blockSignals(true));
    ui_->teleportProximitySpinBox->setEnabled(teleport->teleportOnProximity.Get());
    // The attribute is unsigned and the box takes an int. The cap comes before the conversion, so
    // a value of 4000000000 is shown as 100000 and not as a negative number.
    ui_->teleportProximitySpinBox->setValue(int(qMin<uint>(teleport->teleportProximity.Get(), 100000u)));
    ui_->teleportTriggerEntityLineEdit->setText(teleport->triggerEntity.Get().ref);
    ui_->teleportDestinationLineEdit->setText(teleport->destinationScene.Get());
    ui_->teleportDestinationNameLineEdit->setText(teleport->destinationName.Get());
    ui_->confirmTeleportCheckBox->setChecked(teleport->confirmTeleport.Get());
    ui_->teleportOnProximityCheckBox->setChecked(teleport->teleportOnProximity.Get());
    ui_->teleportOnClickCheckBox->setChecked(teleport->teleportOnLeftClick.Get());
    const float3 pos = teleport->destinationPos.Get(), rot = teleport->destinationRot.Get();
    ui_->telePosXSpinBox->setValue(pos.x);
    ui_->telePosYSpinBox->setValue(pos.y);
    ui_->telePosZSpinBox->setValue(pos.z);
    ui_->teleRotXSpinBox->setValue(rot.x);
    ui_->teleRotYSpinBox->setValue(rot.y);
    ui_->teleRotZSpinBox->setValue(rot.z);
    // Has to follow the setText of the trigger field, since it also looks at whether that field is
    // empty.
    SetTeleportTriggerColour();
    for (size_t i = 0; i < was.size(); ++i)
        widgets[i]->blockSignals(was[i]);
    // Must be cleared on every way out after it was set, or later changes would no longer refresh
    // the page.
    teleport->setProperty(cUpdatingProperty, false);
}

void TravikBuildWidget::SetTeleportTriggerColour()
{
    EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_);
    const ScenePtr s = scene_.lock();
    // Only a reference that is given but finds no entity in the scene counts as missing; an empty
    // one does not.
    const bool missing = teleport && s && !teleport->triggerEntity.Get().IsEmpty() &&
                         !teleport->triggerEntity.Get().Lookup(s.get());
    // An empty field keeps no colour of its own, so that its placeholder
    // ("Parent Entity") shows as one and not as a value.
    QLineEdit* edit = ui_->teleportTriggerEntityLineEdit;
    edit->setStyleSheet(missing ? QString("color: red;")
                                : edit->text().isEmpty() ? QString() : QString("color: black;"));
}

void TravikBuildWidget::OnTeleportDestinationAttributeChanged(IAttribute* attribute, AttributeChange::Type)
{
    EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_);
    // The signal comes for any attribute of the marker's placeable, and only its transform says
    // where the destination is.
    if (!attribute || !teleport || attribute->Id() != "transform")
        return;
    auto* placeable = dynamic_cast<EC_Placeable*>(attribute->Owner());
    if (!placeable)
        return;
    const Transform t = placeable->transform.Get();
    // Marker and teleport each pass their changes on to the other, and the tolerance ends that
    // exchange: a value that has just been copied is equal and is not sent back. A move of 0.01 is
    // passed on, one of 0.0005 is not.
    if (!t.pos.Equals(teleport->destinationPos.Get(), 0.001f))
        teleport->destinationPos.Set(t.pos, AttributeChange::Default);
    if (!t.rot.Equals(teleport->destinationRot.Get(), 0.001f))
        teleport->destinationRot.Set(t.rot, AttributeChange::Default);
}

void TravikBuildWidget::OnTeleportAttributeChanged(IAttribute* attribute, AttributeChange::Type)
{
    EC_OrvaniteTeleport* teleport = Teleport(activeTeleportComponent_);
    if (!teleport)
        return;
    const EntityPtr marker = teleportDestinationEntity_.lock();
    const auto placeable = marker ? marker->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    bool moved = false;
    // The attribute is recognised by its address, as it is a member of the teleport. The marker is
    // moved only for a change of the destination's position or rotation.
    if (placeable && attribute == &teleport->destinationPos)
    {
        // The other half of the exchange with OnTeleportDestinationAttributeChanged: while the
        // marker is being dragged it is already where the teleport says, so it is not set again
        // and the gizmo's pivot is left alone.
        moved = !placeable->transform.Get().pos.Equals(teleport->destinationPos.Get(), 0.001f);
        if (moved)
            placeable->SetPosition(teleport->destinationPos.Get());
    }
    else if (placeable && attribute == &teleport->destinationRot)
    {
        Transform t = placeable->transform.Get();
        moved = !t.rot.Equals(teleport->destinationRot.Get(), 0.001f);
        if (moved)
        {
            t.rot = teleport->destinationRot.Get();
            placeable->transform.Set(t, AttributeChange::Default);
        }
    }
    // The gizmo stands where the marker now is (it follows only its own drags).
    if (moved && teleportGizmo_)
        teleportGizmo_->FocusGizmoPivotToAabbCenter();
    // Left out while the page itself is being filled; see the mark set in
    // RefreshActiveTeleportSettings.
    if (!teleport->property(cUpdatingProperty).toBool())
        RefreshActiveTeleportSettings();
}

namespace
{
/// One undoable edit of an attribute of the active teleport; nothing
/// without one.
template <typename T>
void EditTeleport(const ComponentWeakPtr& slot, TravikBuildEditor* editor, Attribute<T> EC_OrvaniteTeleport::*member,
                  const T& value)
{
    // T is deduced from the member and from the value, so both must agree exactly: a uint
    // attribute needs a uint value, which is why SetTeleProximity converts.
    if (EC_OrvaniteTeleport* t = Teleport(slot))
        if (editor)
            editor->SetAttribute(t->*member, value, nullptr);
}

/// The same for one axis of a vector attribute.
void EditTeleportAxis(const ComponentWeakPtr& slot, TravikBuildEditor* editor,
                      Attribute<float3> EC_OrvaniteTeleport::*member, int axis, double value)
{
    if (EC_OrvaniteTeleport* t = Teleport(slot))
    {
        // The attribute holds the whole vector, so it is read, changed on one axis and written
        // back as one edit: (1, 2, 3) with axis 1 and value 5 becomes (1, 5, 3).
        float3 v = (t->*member).Get();
        v[axis] = float(value);
        EditTeleport(slot, editor, member, v);
    }
}
}  // namespace

void TravikBuildWidget::SetTelePos(float3 pos)
{
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationPos, pos);
}

void TravikBuildWidget::SetTeleRot(float3 rot)
{
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationRot, rot);
}

// This slot and the five after it differ only in attribute and axis, where 0, 1 and 2 are x, y and
// z.
void TravikBuildWidget::SetTelePosX(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationPos, 0, value);
}

void TravikBuildWidget::SetTelePosY(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationPos, 1, value);
}

void TravikBuildWidget::SetTelePosZ(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationPos, 2, value);
}

void TravikBuildWidget::SetTeleRotX(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationRot, 0, value);
}

void TravikBuildWidget::SetTeleRotY(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationRot, 1, value);
}

void TravikBuildWidget::SetTeleRotZ(double value)
{
    EditTeleportAxis(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationRot, 2, value);
}

void TravikBuildWidget::SetTeleProximity(int value)
{
    // Raised to 0 before the conversion, since -1 as a uint would be the largest possible range.
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::teleportProximity, uint(qMax(value, 0)));
}

void TravikBuildWidget::SetTeleConfirm(bool value)
{
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::confirmTeleport, value);
}

void TravikBuildWidget::SetTeleOnProximity(bool value)
{
    // The attribute's change signal brings on a refresh, and that is what enables or disables the
    // range box.
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::teleportOnProximity, value);
}

void TravikBuildWidget::SetTeleOnClick(bool value)
{
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::teleportOnLeftClick, value);
}

void TravikBuildWidget::SetTeleTriggerEntity()
{
    // Without an active teleport the field's colour is left alone too.
    if (!Teleport(activeTeleportComponent_))
        return;
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::triggerEntity,
                 EntityReference(ui_->teleportTriggerEntityLineEdit->text().trimmed()));
    // After the edit, because the colour depends on whether the new reference finds an entity.
    SetTeleportTriggerColour();
}

void TravikBuildWidget::SetTeleDestinationSpace()
{
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationScene,
                 ui_->teleportDestinationLineEdit->text().trimmed());
}

void TravikBuildWidget::SetTeleDestinationName()
{
    // Taken exactly as typed, unlike the trigger and the destination space, which are trimmed.
    EditTeleport(activeTeleportComponent_, buildEditor_, &EC_OrvaniteTeleport::destinationName,
                 ui_->teleportDestinationNameLineEdit->text());
}

// The active light's colours: the environment page's colour protocol (live
// preview without undo, one undoable edit on accept, the colour before the
// pick back on cancel).

void TravikBuildWidget::OpenColorPickerForLightDiffuseColor()
{
    // Both light colours share colorBeforePick_ for cancelling, so an open picker has to be closed
    // before another one begins. The slots are passed as strings; renaming one without changing
    // its string here is noticed only at run time.
    CloseColorPicker();
    if (EC_Light* light = Light(activeLightComponent_))
        OpenColorPicker(light->diffColor.Get(), SLOT(SetLightDiffuseColorNoUndo(const QColor&)),
                        SLOT(SetLightDiffuseColorUndo(const QColor&)), SLOT(RestoreLightDiffuseColor()),
                        ui_->lightDiffuseColorButton->objectName());
}

void TravikBuildWidget::OpenColorPickerForLightSpecularColor()
{
    CloseColorPicker();
    if (EC_Light* light = Light(activeLightComponent_))
        OpenColorPicker(light->specColor.Get(), SLOT(SetLightSpecularColorNoUndo(const QColor&)),
                        SLOT(SetLightSpecularColorUndo(const QColor&)), SLOT(RestoreLightSpecularColor()),
                        ui_->lightSpecularColorButton->objectName());
}

void TravikBuildWidget::SetLightDiffuseColor(const QColor& color, bool undoable)
{
    EC_Light* light = Light(activeLightComponent_);
    // sender() is the dialog when its signal led here and gives null for a direct call. Without an
    // active light the attribute passed on is null.
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), light ? &light->diffColor : nullptr, Color(color), undoable);
}

// Not undoable, because the previews it takes back were no undo steps either.
void TravikBuildWidget::RestoreLightDiffuseColor()
{
    EC_Light* light = Light(activeLightComponent_);
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), light ? &light->diffColor : nullptr, colorBeforePick_, false);
}

// The same path as for the diffuse colour, aimed at specColor; the button's live preview and
// accept differ only in undoable.
void TravikBuildWidget::SetLightSpecularColor(const QColor& color, bool undoable)
{
    EC_Light* light = Light(activeLightComponent_);
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), light ? &light->specColor : nullptr, Color(color), undoable);
}

void TravikBuildWidget::RestoreLightSpecularColor()
{
    EC_Light* light = Light(activeLightComponent_);
    // Goes back to the one shared colour kept from before the pick, which fits because only one
    // picker is open at a time.
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), light ? &light->specColor : nullptr, colorBeforePick_, false);
}
