// The build panel: the tall in-scene panel at the left edge of the 3D view
// through which a permitted user edits the world in build mode. A mode
// selector switches its pages (environment, lights, physics, teleports,
// blocks, scene optimizer), a second one the camera (avatar or free look),
// a pin keeps the build editor from tucking it away, and while it is shown a
// small axis gizmo drawn off-screen sits in the 3D view right of it.
//
// The build editor creates, shows and deletes the panel. The pages' own
// behaviour lives with each page; this class holds their seams
// (OnPageClosing, RefreshPage) and the members they share.
#pragma once

#include "AttributeChange.h"
#include "Color.h"
#include "MathTypes.h"
#include "SceneFwd.h"
#include "TravikSceneWidget.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <boost/weak_ptr.hpp>

#include <map>
#include <memory>
#include <vector>

class EC_Camera;
class EC_RigidBody;
class EntityListWidgetItem;
class IAttribute;
class PhysicsWorld;
class TransformEditor;
class EC_Mesh;
class EC_Placeable;
class Entity;
class IComponent;
class QButtonGroup;
class QColorDialog;
class QListWidget;
class QListWidgetItem;
class TravikBuildContextWidget;
class TravikBuildEditor;
class TravikComponentConfigurationDialog;
class TravikOgreSceneRenderer;
class TravikTaskbar;
namespace OgreRenderer
{
class OgreWorld;
}
namespace Ui
{
class TravikBuildWidget;
}

class TravikBuildWidget : public TravikSceneWidget
{
    Q_OBJECT

public:
    enum BuildMode
    {
        EnvironmentMode = 0,
        LightsMode = 1,
        PhysicsMode = 2,
        TeleportsMode = 3,
        BlocksMode = 4,
        ScenePackager = 5
    };
    Q_ENUM(BuildMode)

    enum BuildCameraMode
    {
        AvatarCameraMode = 0,
        FreeLookCameraMode = 1,
        SceneCameraMode = 2,
        NumCameraModes = 3
    };
    Q_ENUM(BuildCameraMode)

    /// Which component implements the sky or the water.
    enum EnvironmentSettingMode
    {
        ES_None = 0,
        Simple = 1,
        Complex = 2,
        ComplexOrvanite = 3
    };
    Q_ENUM(EnvironmentSettingMode)

    /// One material card of the blocks page.
    struct MaterialSelector
    {
        int slot = -1;
        QWidget* widget = nullptr;
    };

    /// Pixel size of the axis gizmo's picture.
    static constexpr int cAxisSize = 80;
    /// The panel's narrowest width.
    static constexpr float cMinWidth = 390.f;

    /// The build editor gives the block placer, the undo manager, the
    /// environment entity and the taskbar (UpdateTaskbarEntry). Hidden until
    /// SetVisible(true); the editor then hands over the context panel.
    TravikBuildWidget(Framework* framework, TravikBuildEditor* buildEditor);
    ~TravikBuildWidget() override;

    Ui::TravikBuildWidget* Form() const { return ui_; }
    /// Takes ownership of the context panel; it sits right of this panel.
    void SetContextWidget(TravikBuildContextWidget* contextWidget);
    TravikBuildContextWidget* ContextWidget() const { return buildContextWidget_; }
    bool IsPinned() const;
    /// Whether the blocks page's "Physics" and "Functionality" are ticked.
    bool ApplyPhysics() const;
    bool ApplyFunctionality() const;
    /// The prototype components of a block about to be created (for
    /// TravikBuildEditor::CreateBlock); empty without scene.
    std::vector<ComponentPtr> ComponentsForNewBlock();
    void FocusCameraToEntity(const EntityPtr& entity);
    void OnPageClosing(BuildMode mode);
    void RefreshPage(BuildMode mode);
    /// Fills the camera list from the scene (three entries) when it has one.
    void InitializeCameraModes();
    void CreateSceneCamera() {}
    void ClearLightItems();
    void ConnectToScene(const ScenePtr& scene) const;
    void DisconnectFromScene(const ScenePtr& scene);
    /// The camera of a mode; null when missing or out of range.
    EC_Camera* CameraOf(int mode) const;
    TravikOgreSceneRenderer* AxisRenderer() const { return axisRenderer_; }
    /// The functionality components prepared for new blocks (the blocks page
    /// fills it), by type id.
    std::map<u32, ComponentPtr>& NewBlockComponents() { return newBlockComponents_; }

public slots:
    void Show() override;
    void SetVisible(bool visible) override;
    void Hide(TravikAnimations::Animation anim = TravikAnimations::NoAnimation,
              const QRectF& sceneRect = QRectF()) override;
    ScenePtr Scene() const { return scene_.lock(); }
    void SetScene(ScenePtr scene);
    BuildMode Mode() const { return buildMode_; }
    void SetMode(BuildMode mode);
    BuildCameraMode CameraMode() const { return cameraMode_; }
    /// Refused with a warning for a value outside 0 to 2, before the scene
    /// has cameras, or for a camera entity without placeable.
    void SetCameraMode(BuildCameraMode mode);
    /// Per frame while shown: the axis gizmo turns with the main camera.
    void Update(float frametime);
    void RepositionSceneAxisOverlay();

    // Lights, teleports and physics pages (TravikBuildWidgetLights.cpp,
    // TravikBuildWidgetPhysics.cpp).
    /// The lists are rebuilt from the scene on entering a page; between
    /// rebuilds the scene handlers add and drop entries.
    void RefreshLightsPage();
    void RefreshTeleportsPage();
    /// The entry of the component's entity, appended when missing; select
    /// makes it the list's current, selected entry.
    EntityListWidgetItem* AddLight(ComponentPtr light, bool select = false);
    EntityListWidgetItem* AddTeleport(ComponentPtr teleport, bool select = false);
    void RemoveLight(ComponentPtr light, bool removeParentEntity);
    void RemoveTeleport(ComponentPtr teleport, bool removeParentEntity);
    /// Drops the entity's entry; then removes the entity (removeParentEntity)
    /// or its lights (teleports). Nothing for an entity without entry.
    void RemoveLight(const EntityPtr& entity, bool removeParentEntity);
    void RemoveTeleport(const EntityPtr& entity, bool removeParentEntity);
    void RefreshActiveLightSettings();
    void RefreshActiveTeleportSettings();
    void ClearTeleportItems();
    void CreateNewLight();
    void CloneCurrentlyActiveLight();
    void RemoveCurrentlyActiveLight();
    void SetActiveLight(QListWidgetItem* item);
    void SetActiveLightFromSelection(QListWidgetItem* selected, QListWidgetItem* previous);
    void FocusCameraToLight(QListWidgetItem* item);
    void SetActiveLightEntity(EntityPtr entity);
    void SetLightType(int index);
    void SetLightCastShadowsEnabled(bool enabled);
    void SetLightRange(double value);
    void SetLightBrightness(double value);
    void SetLightInnerAngle(double value);
    void SetLightOuterAngle(double value);
    /// Turns the active light to shine where the main camera looks (direct).
    void SetLightDirectionFromCamera();
    void AddNewTeleport();
    void AddNewTeleportToSelectedEntity();
    void AddNewTeleport(ScenePtr& scene, EntityPtr& target, bool setupPlaceable);
    void RemoveCurrentlyActiveTeleport();
    void ExecuteCurrentlyActiveTeleport();
    void SetActiveTeleport(QListWidgetItem* item);
    void SetActiveTeleportFromSelection(QListWidgetItem* selected, QListWidgetItem* previous);
    void SetActiveTeleportEntity(EntityPtr entity);
    void SetTelePosX(double value);
    void SetTelePosY(double value);
    void SetTelePosZ(double value);
    void SetTelePos(float3 pos);
    void SetTeleRotX(double value);
    void SetTeleRotY(double value);
    void SetTeleRotZ(double value);
    void SetTeleRot(float3 rot);
    void SetTeleProximity(int value);
    void SetTeleConfirm(bool value);
    void SetTeleOnProximity(bool value);
    void SetTeleOnClick(bool value);
    void SetTeleTriggerEntity();
    void SetTeleDestinationSpace();
    void SetTeleDestinationName();
    void OnTeleportAttributeChanged(IAttribute* attribute, AttributeChange::Type change);
    void OnTeleportDestinationAttributeChanged(IAttribute* attribute, AttributeChange::Type change);
    /// The destination marker of the active teleport; null without one.
    EntityPtr TeleportDestinationMarker() const;
    std::shared_ptr<TransformEditor> TeleportDestinationGizmo() const { return teleportGizmo_; }
    void RefreshPhysicsPage();
    void SetPhysicsDebugEnabled(bool enabled);
    void SetActivePhysicsEntity(EntityPtr entity);
    void RefreshPhysicsEntityOptions();
    void ApplyPhysicsForEntity(bool);
    void SetPhysicsShape(int shapeIndex);
    void SetRigidBodySizeX(double value);
    void SetRigidBodySizeY(double value);
    void SetRigidBodySizeZ(double value);
    void SetRigidBodySize(EC_RigidBody* rb, const float3& size);

private slots:
    void Resize();
    void SetPinned(bool pinned);
    void ShowHelp();
    void RefreshScenePackagerPage();
    void RefreshSelectedCameraMode(Entity* activeCam);
    void SetMode(int modeIndex) { SetMode(BuildMode(modeIndex)); }
    void SetCameraMode(int modeIndex) { SetCameraMode(BuildCameraMode(modeIndex)); }
    void ShowBlocksFunctionalityOptions(bool show);
    void CloseComponentEditor();
    void SetBlockPlacerMode(int mode);
    void SetBlockPlacementMode(int mode);
    void SetMaxBlockDistance(double distance);
    void RefreshBlocksPage();
    void OnEntityRemoved(Entity* entity);
    void OnComponentAdded(Entity* entity, IComponent* component);
    void OnComponentRemoved(Entity* entity, IComponent* component);

private:
    QRectF UiSceneRect() const;
    TravikTaskbar* Taskbar() const;
    void BuildAxisRenderer();

    Ui::TravikBuildWidget* ui_;
    QPointer<TravikBuildEditor> buildEditor_;
    TravikBuildContextWidget* buildContextWidget_;
    SceneWeakPtr scene_;
    boost::weak_ptr<OgreRenderer::OgreWorld> ogreWorld_;
    boost::weak_ptr<PhysicsWorld> physicsWorld_;
    BuildMode buildMode_;
    BuildCameraMode cameraMode_;
    EnvironmentSettingMode skyMode_;
    EnvironmentSettingMode waterMode_;
    bool fogEnabled_;
    int lastFogMode_;
    ComponentWeakPtr waterComponent_, skyComponent_, shadowSetupComponent_, fogComponent_, terrainComponent_,
        environmentLightComponent_;
    QMap<QString, ComponentWeakPtr> compositorComponents_;
    QString materialRefBeforePick_;
    ComponentWeakPtr activeTeleportComponent_, activeLightComponent_;
    boost::weak_ptr<EC_Placeable> activePlaceable_;
    boost::weak_ptr<EC_Mesh> activeMesh_;
    EntityWeakPtr activeEntity_, activeLightEntity_, activeTeleportEntity_, teleportDestinationEntity_;
    QListWidgetItem* lastActivatedItem_;
    std::vector<boost::weak_ptr<EC_Mesh>> selectedMeshes_;
    bool physicsDebugEnabled_;
    ComponentWeakPtr activeRigidBody_;
    std::vector<boost::weak_ptr<EC_Camera>> cameras_;
    QPointer<QColorDialog> colorDialog_;
    Color colorBeforePick_;
    QPointer<QObject> assetPicker_;
    QButtonGroup* componentButtonGroup_;
    QButtonGroup* blockModeGroup_;
    QButtonGroup* placementGroup_;
    std::map<u32, ComponentPtr> newBlockComponents_;
    std::map<u32, ComponentPtr> editedBlockComponents_;
    QPointer<TravikComponentConfigurationDialog> componentEditor_;
    QWidget* componentEditorWidget_;
    QList<MaterialSelector> materialSelectors_;
    // The scene optimizer's page comes with the optimizer: not yet present.
    TravikOgreSceneRenderer* axisRenderer_;

    // Lights, teleports and physics pages.
    /// Wires the three pages' controls (called by the constructor).
    void SetupLightsTeleportsAndPhysicsPages();
    /// Follows the build selection on these pages (the entity activates
    /// its light, teleport or body by page).
    void FollowSelectionOnEntityPages(const EntityList& entities);
    /// Renames the entries of the name's entity in both lists.
    void RenameListEntries(IAttribute* attribute);
    /// Calls a slot of another page when the panel has it (the environment
    /// page's refreshes, the selection's refresh).
    void InvokePageSlot(const char* slot);
    /// The entry of the list belonging to the entity; null without one.
    static EntityListWidgetItem* EntryOf(QListWidget* list, const Entity* entity);
    /// Drops the entity's entry of the list (deselecting, ending the active
    /// light or teleport); false without one.
    bool DropListEntry(QListWidget* list, const EntityPtr& entity);
    /// A new entry of the entity at the end of the list (renamed with it).
    EntityListWidgetItem* AppendEntry(QListWidget* list, Entity* entity);
    /// The entity's entry, appended when missing; select makes it current.
    EntityListWidgetItem* AddEntry(QListWidget* list, const ComponentPtr& component, bool select);
    /// Entries of the components' entities into an empty list, in order.
    void FillList(QListWidget* list, const std::vector<ComponentPtr>& components);
    /// Marks a body this panel has just made for debug drawing once its
    /// first state has been replicated (the flag stays local).
    void DrawNewBodyWhenSent(const boost::shared_ptr<EC_RigidBody>& body);
    void SetLightAttribute(int which, float value);
    void SetTeleportTriggerColour();
    std::shared_ptr<TransformEditor> teleportGizmo_;
    std::vector<boost::weak_ptr<EC_RigidBody>> rigidBodies_;
};
