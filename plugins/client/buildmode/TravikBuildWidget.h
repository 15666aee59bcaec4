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

#include "AssetFwd.h"
#include "AttributeChange.h"
#include "Color.h"
#include "EC_Fog.h"
#include "EC_OrvaniteSky.h"
#include "EC_SkyX.h"
#include "MathTypes.h"
#include "OrvaniteStorageItem.h"
#include "SceneFwd.h"
#include "TravikSceneWidget.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <boost/weak_ptr.hpp>

#include <functional>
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
class IAttribute;
class IComponent;
class OrvaniteAsset;
class OrvaniteAssetLibrary;
class OrvaniteStorage;
class QAbstractButton;
class QButtonGroup;
class QMenu;
class QPushButton;
class QColorDialog;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QTime;
template <typename T> class Attribute;
class TravikBuildContextWidget;
class TravikBuildEditor;
class TravikComponentConfigurationDialog;
class TravikOgreSceneRenderer;
class TravikScenePackagerPage;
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

    /// One material card of the blocks page (a plain copyable record).
    struct MaterialSelector
    {
        /// The card of this submesh; null until created.
        QPushButton* button = nullptr;
        /// The material shown on the card; null = none chosen.
        OrvaniteAsset* asset = nullptr;
        /// The submesh the card stands for (0-based).
        int index = 0;
        /// A library or storage picker opened from this card waits for a choice.
        bool picking = false;
    };

    /// The questions the block functionality asks (web and media addresses,
    /// the submesh, the removal question, the HTTPS notice): the host main
    /// window's dialogs unless a test sets its own. ok is false for a
    /// cancelled dialog.
    struct Prompts
    {
        std::function<bool(const QString& title, const QString& text)> askYes;
        std::function<QString(const QString& title, const QString& label, const QString& text, bool* ok)> getText;
        std::function<int(const QString& title, const QString& label, int value, int min, int max, bool* ok)>
            getInt;
        std::function<void(const QString& title, const QString& text)> inform;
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
    /// Enables the camera box's items whose cameras exist.
    void UpdateCameraModeItems();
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

    // Blocks page, selection follow-up and block functionality
    // (TravikBuildWidgetBlocks.cpp, TravikBuildWidgetSelection.cpp,
    // TravikBuildWidgetFunctionality.cpp)
    /// Brings the blocks page in line with the placer and the active entity.
    void RefreshBlocksPage();
    /// Rebuilds the mesh card and the material cards.
    void RefreshBlocksVisualsSettings();
    /// Display name of a component type: "Media Player" for EC_MediaBrowser,
    /// else the name without "EC_" split before capitals ("Web Browser").
    static QString UserFriendlyComponentName(const QString& componentType);
    void ShowBlockMeshSelection();
    void ShowStorageMeshSelection();
    void ShowBlockMaterialSelection();
    void ShowBlockMaterialSelection(int submeshIndex);
    void ShowStorageMaterialSelection();
    void ShowStorageMaterialEditor();
    void SetBlockMesh(OrvaniteAsset* asset);
    void SetBlockMesh(const OrvaniteStorageItem& item);
    void SetBlockMaterial(OrvaniteAsset* asset);
    void SetBlockMaterial(uint materialIndex, OrvaniteAsset* asset);
    void SetBlockMaterial(const OrvaniteStorageItem& item);
    void OnStorageSelectionCanceled();
    /// The build editor's SelectionChanged: the selection's only entity
    /// into the open page, the context panel's visibility.
    void SetActiveEntity(const EntityList& entities);
    /// The selection into the gizmo, the gizmo's combo boxes into the
    /// context panel; nothing without the editor's gizmo.
    void RefreshCurrentObjectSelection();
    bool ShouldShowContextWidget() const;
    void UpdateEntityName(IAttribute* attribute);
    void RefreshPlaceableOptions();
    void SetPlaceableScale(EC_Placeable* placeable, float3 size);
    void SetPlaceableScaleX(double value);
    void SetPlaceableScaleY(double value);
    void SetPlaceableScaleZ(double value);
    void SetBlockPlacerMode(int mode);
    void SetBlockPlacementMode(int mode);
    void SetMaxBlockDistance(double distance);
    void CloseComponentEditor();
    void ShowComponentEditor(int componentTypeId, bool skipMenu = false);
    ComponentPtr AddOrRemoveComponent(bool enabled, u32 componentTypeId);
    void AddOrRemoveComponent(QObject* sender);
    void EditComponent(int unused = 0);
    void AddWebBrowserFunctionality(ComponentPtr component);
    void AddMediaBrowserFunctionality(ComponentPtr component);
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
    void OpenColorPickerForLightDiffuseColor();
    void OpenColorPickerForLightSpecularColor();
    void SetLightDiffuseColor(const QColor& color, bool undoable);
    void SetLightDiffuseColorNoUndo(const QColor& color) { SetLightDiffuseColor(color, false); }
    void SetLightDiffuseColorUndo(const QColor& color) { SetLightDiffuseColor(color, true); }
    void RestoreLightDiffuseColor();
    void SetLightSpecularColor(const QColor& color, bool undoable);
    void SetLightSpecularColorNoUndo(const QColor& color) { SetLightSpecularColor(color, false); }
    void SetLightSpecularColorUndo(const QColor& color) { SetLightSpecularColor(color, true); }
    void RestoreLightSpecularColor();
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
    // Environment page (TravikBuildWidgetEnvironment.cpp): component slots,
    // edit routing, colour and material pickers, sky and time of day, water,
    // fog, shadows and post-processing, and the lights page's environment
    // light.
    EnvironmentSettingMode SkyMode() const { return skyMode_; }
    EnvironmentSettingMode WaterMode() const { return waterMode_; }
    /// Replace the sky (water) slot's component by "TravikSky" ("TravikWater")
    /// of the mode's type; direct, not undoable.
    void SetSkyMode(EnvironmentSettingMode mode);
    void SetWaterMode(EnvironmentSettingMode mode);
    ComponentPtr SkyComponent() const { return skyComponent_.lock(); }
    ComponentPtr WaterComponent() const { return waterComponent_.lock(); }
    ComponentPtr FogComponent() const { return fogComponent_.lock(); }
    ComponentPtr ShadowSetupComponent() const { return shadowSetupComponent_.lock(); }
    ComponentPtr TerrainComponent() const { return terrainComponent_.lock(); }
    ComponentPtr EnvironmentLightComponent() const { return environmentLightComponent_.lock(); }
    ComponentPtr CompositorComponent(const QString& name) const;
    void SetSkyComponent(ComponentPtr component);
    void SetWaterComponent(ComponentPtr component);
    void SetFogComponent(ComponentPtr component);
    void SetShadowSetupComponent(ComponentPtr component);
    void SetTerrainComponent(ComponentPtr component);
    void SetEnvironmentLightComponent(ComponentPtr component);
    /// Only "HDR" and "Bloom"; another name is refused with a warning.
    void SetCompositorComponent(const QString& name, ComponentPtr component);
    /// Finds what the scene has for the empty slots and redraws the page.
    void RefreshEnvironmentPage();
    void RefreshTerrainPage();
    void RefreshTerrainSettings() {}

    // Sky
    /// The sky combo box: asks before the sky in the scene goes.
    void SetSkyMode(int index);
    void ShowSkyAdvancedOptions(bool show);
    void SetSkyTime(int value);
    void SetSkyTime(const QTime& time);
    void SetSkyDirection(int value);
    void SetSkySpeed(int value);
    void SetSkyTimeMultiplier(double value);
    void SetSkyLatitude(double value);
    void SetSkyLongitude(double value);
    void SetSkyLightIntensity(double value);
    void SetSkyGodRayIntensity(double value);
    void SetSkyGamma(double value);
    void SetSkyTimeMode(int index);
    void SetSkyTimeZone(const QString& text);
    void SetSkyDate();
    EC_SkyX::CloudType CloudType() const;
    void SetCloudType(int index);
    void SetCloudType(EC_SkyX::CloudType type);
    void SetCloudType(EC_OrvaniteSky::CloudCoverage coverage);
    void OpenMaterialPickerForSky();
    void SetSkyMaterial(const OrvaniteStorageItem& item);
    void SetSkyMaterial(AssetPtr asset);
    void RestoreOriginalSkyMaterial();
    void RefreshSkySettings();
    static QString GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone zone);

    // Environment light (shown on the lights page)
    void OpenColorPickerForSunlightColor();
    void SetSunlightColor(const QColor& color, bool undoable);
    void SetSunlightColorNoUndo(const QColor& color) { SetSunlightColor(color, false); }
    void SetSunlightColorUndo(const QColor& color) { SetSunlightColor(color, true); }
    void RestoreSunlightColor();
    void OpenColorPickerForAmbientLightColor();
    void SetAmbientLightColor(const QColor& color, bool undoable);
    void SetAmbientLightColorNoUndo(const QColor& color) { SetAmbientLightColor(color, false); }
    void SetAmbientLightColorUndo(const QColor& color) { SetAmbientLightColor(color, true); }
    void RestoreAmbientLightColor();
    void SetEnvironmentLightDirectionFromCamera();
    void RefreshEnvironmentLightSettings();

    // Water
    /// The water combo box: asks before the water in the scene goes.
    void SetWaterMode(int index);
    void ShowWaterAdvancedOptions(bool show);
    void SetWaterHeight(double height);
    void SetWaterPlaneHeight(double height);
    void SetOrvaniteWaterHeight(double height);
    void SetOrvaniteSimModel(int index);
    void SetOrvaniteWaterWeatherCondition(int index);
    void SetOrvaniteWaterChoppiness(double value);
    void SetOrvaniteWaterReflectionIntensity(double value);
    void SetOrvaniteWaterSpray(bool enabled);
    void SetOrvaniteReflections(bool enabled);
    void OpenColorPickerForOrvaniteWater();
    void SetOrvaniteWaterColor(const QColor& color, bool undoable);
    void SetOrvaniteWaterColorNoUndo(const QColor& color) { SetOrvaniteWaterColor(color, false); }
    void SetOrvaniteWaterColorUndo(const QColor& color) { SetOrvaniteWaterColor(color, true); }
    void RestoreOrvaniteWaterColor();
    void OpenMaterialPickerForWater();
    void SetWaterMaterial(const OrvaniteStorageItem& item);
    void SetWaterMaterial(AssetPtr asset);
    void RestoreOriginalWaterMaterial();
    void RefreshWaterSettings();

    // Fog
    EC_Fog::FogMode FogMode() const;
    bool IsFogEnabled() const { return FogMode() != EC_Fog::None; }
    /// Creates "TravikFog" (1750 to 3000) or removes it; direct.
    void SetFogEnabled(bool enabled);
    void SetFogMode(EC_Fog::FogMode mode);
    void SetFogModeInternal(int index);
    void ShowFogAdvancedOptions(bool show);
    void SetFogStartDistance(double value);
    void SetFogEndDistance(double value);
    void SetFogExpDensity(double value);
    void OpenColorPickerForFogColor();
    void SetFogColor(const QColor& color, bool undoable);
    void SetFogColorNoUndo(const QColor& color) { SetFogColor(color, false); }
    void SetFogColorUndo(const QColor& color) { SetFogColor(color, true); }
    void RestoreFogColor();
    void RefreshFogSettings();

    // Shadows
    void ShowShadowSetupAdvancedOptions(bool show);
    void SetShadowFirstSplitDist(double value);
    void SetShadowFarDist(double value);
    void SetShadowFadeDist(double value);
    void SetShadowSplitLambda(double value);
    /// Depth bias 1 to 4 by the sending spin box's "shadowBiasIndex".
    void SetShadowDepthBias(double value);
    /// The renderer's shadow debug overlays; a view setting, no attribute.
    void EnableShadowDebugPanels(bool enabled);
    void RefreshShadowSetupSettings();

    // Post-processing
    /// Creates and turns on, or removes, the compositor; direct.
    void SetCompositorEnabled(const QString& name, bool enabled);
    void SetHdrEnabled(bool enabled);
    void SetBloomEnabled(bool enabled);
    double CompositorParameterDefaultValue(const char* compositor, const char* parameter) const;
    double CompositorParameterValue(const char* compositor, const char* parameter) const;
    void SetCompositorParameterValue(const char* compositor, const char* parameter, double value);
    void SetBloomBlurWeight(double value) { SetCompositorParameterValue("Bloom", "BlurWeight", value); }
    void SetBloomOriginalImageWeight(double value) { SetCompositorParameterValue("Bloom", "OriginalImageWeight", value); }
    void SetHdrBloomWeight(double value) { SetCompositorParameterValue("HDR", "BloomWeight", value); }
    void SetHdrMinLuminance(double value) { SetCompositorParameterValue("HDR", "LuminanceMin", value); }
    void SetHdrMaxLuminance(double value) { SetCompositorParameterValue("HDR", "LuminanceMax", value); }
    void RefreshCompositorSettings();

    /// The file name an asset reference shows (no "Ogre Media:", no folders).
    static QString AssetFilename(QString ref);

public:
    // Environment page: typed slot access, edit routing and the pickers.
    /// The slot's component as T, or null (empty, expired, another type).
    template <typename T> T* Component(const ComponentWeakPtr& slot) const
    {
        return dynamic_cast<T*>(slot.lock().get());
    }
    /// Puts the component into the slot: the live one held before (when it
    /// is another) is disconnected from refreshSlot and removed from its
    /// entity; the new one's attribute changes are connected to refreshSlot.
    void SetComponentInternal(ComponentPtr component, ComponentWeakPtr& slot, const char* refreshSlot);
    /// A colour dialog with live preview: closes the open one (cancelling
    /// it), remembers initial and connects the three handlers.
    void OpenColorPicker(const Color& initial, const char* onChanged, const char* onSelected, const char* onCanceled,
                         const QString& buttonName);
    /// Colour of a picker's signal: repaints the dialog's button, then a
    /// direct change or, undoable, one edit from the remembered colour.
    void SetColorInternal(QColorDialog* dialog, Attribute<Color>* attribute, const Color& color, bool undoable);
    static void SetButtonColor(QAbstractButton* button, const Color& color);
    /// The host's asset picker of one asset type (a tool window).
    void OpenAssetPicker(const QString& assetType, const char* onChanged, const char* onPicked, const char* onCanceled);
    /// The storage's file picker, when there is a storage.
    void OpenStoragePicker(const QStringList& suffixes, const char* onSelected, const char* onCanceled);
    QColorDialog* ColorPicker() const;
    QWidget* AssetPicker() const;

private slots:
    void Resize();
    void SetPinned(bool pinned);
    void ShowHelp();
    void RefreshScenePackagerPage();
    void RefreshSelectedCameraMode(Entity* activeCam);
    void SetMode(int modeIndex) { SetMode(BuildMode(modeIndex)); }
    void SetCameraMode(int modeIndex) { SetCameraMode(BuildCameraMode(modeIndex)); }
    void ShowBlocksFunctionalityOptions(bool show);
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
    QList<MaterialSelector> materialSelectors_;
    TravikOgreSceneRenderer* axisRenderer_;

    // Blocks page, selection follow-up and block functionality
public:
    void CreateMaterialButton(MaterialSelector& material, int row, int col);
    const QList<MaterialSelector>& MaterialSelectors() const { return materialSelectors_; }
    QButtonGroup* ComponentButtons() const { return componentButtonGroup_; }
    TravikComponentConfigurationDialog* ComponentEditorPopup() const;
    /// The "Edit..."/"Remove" menu while it exists.
    QMenu* ComponentMenu() const { return componentMenu_; }
    const std::map<u32, ComponentPtr>& EditedBlockComponents() const { return editedBlockComponents_; }
    EntityPtr SelectedEntity() const;
    void SetPrompts(const Prompts& prompts) { prompts_ = prompts; }
    /// Web addresses builders may give a surface: http and https with a host.
    static bool IsAcceptedWebUrl(const QString& url);
    /// Media addresses: http, https, rtsp and rtmp with a host.
    static bool IsAcceptedMediaUrl(const QString& url);

private:
    /// The constructor's wiring of the scale fields, the visual help, the
    /// functionality buttons and the editor's selection.
    void SetUpBlocksPage();
    OrvaniteAssetLibrary* AssetLibrary() const;
    OrvaniteStorage* Storage() const;
    /// The edited placeable of the scale fields: the selected block's in
    /// edit mode, the placer's ghost block otherwise.
    EC_Placeable* ScaledPlaceable() const;
    /// The shape the page shows (library asset, cached storage asset or the
    /// placer's mesh asset) and whether the active entity is a library block.
    OrvaniteAsset* ShapeAsset(bool* libraryBlock) const;
    /// The pages' parts of the selection follow-up (SetActiveLightEntity,
    /// SetActivePhysicsEntity, SetActiveTeleportEntity).
    void SelectionToLightsPage(const EntityPtr& entity);
    void SelectionToPhysicsPage(const EntityPtr& entity);
    void SelectionToTeleportsPage(const EntityPtr& entity);
    /// The live entities of the selected light list items.
    EntityList SelectedLightListEntities() const;
    /// The entity a lights or teleports list item stands for; null for none.
    EntityPtr EntityOfListItem(QListWidgetItem* item) const;
    /// Asks for an address and a submesh index; false when cancelled or refused.
    bool AskSurfaceSettings(const QString& urlKey, const QString& label, bool media, QString& url, int& submesh);
    QMenu* componentMenu_ = nullptr;
    OrvaniteStorageItem lastStorageDirectory_;
    Prompts prompts_;

    // Scene optimizer page (TravikBuildWidgetOptimizer.cpp)
    /// The page closes: the optimizer's widget hides, a run goes on.
    void CloseScenePackagerPage();
    /// Hiding the panel while a run is under way: true when the panel must
    /// stay for now (the user declined to stop, or it hides on Stopped()).
    bool KeepShownForScenePackager();
    void HideAfterScenePackagerStopped();
    /// Made by the build editor's factory on the page's first refresh.
    QPointer<TravikScenePackagerPage> scenePackager_;
    // Lights, teleports and physics pages.
    /// Wires the three pages' controls (called by the constructor).
    void SetupLightsTeleportsAndPhysicsPages();
    /// The entry of the list belonging to the entity; null without one.
    static EntityListWidgetItem* EntryOf(QListWidget* list, const Entity* entity);
    /// A press on an entry of the lights or teleports list: a second press
    /// deselects it; its entity becomes the build selection. Returns the
    /// entity when it was the build selection already, else null.
    EntityPtr ActivateListEntry(QListWidget* list, QListWidgetItem* item);
    /// Drops the entity's entry of the list (deselecting, ending the active
    /// light or teleport); false without one.
    bool DropListEntry(QListWidget* list, const EntityPtr& entity);
    /// A new entry of the entity at the end of the list (renamed with it).
    EntityListWidgetItem* AppendEntry(QListWidget* list, Entity* entity);
    /// The entry follows the changes of its entity's name component.
    void FollowName(EntityListWidgetItem* item, const ComponentPtr& name);
    /// The entity's entry, appended when missing; select makes it current.
    EntityListWidgetItem* AddEntry(QListWidget* list, const ComponentPtr& component, bool select);
    /// The list shows the components' entities (an entity's components next
    /// to each other, as the scene lists them), once each, in order, none
    /// selected; a list showing those very entities keeps its entries.
    void FillList(QListWidget* list, const std::vector<ComponentPtr>& components);
    /// Marks a body this panel has just made for debug drawing once its
    /// first state has been replicated (the flag stays local).
    void DrawNewBodyWhenSent(const boost::shared_ptr<EC_RigidBody>& body);
    void SetLightAttribute(int which, float value);
    void SetTeleportTriggerColour();
    std::shared_ptr<TransformEditor> teleportGizmo_;
    std::vector<boost::weak_ptr<EC_RigidBody>> rigidBodies_;
    // Environment page
    /// Where the sunlight colour goes: fixed when its picker opens.
    enum SunlightTarget
    {
        NoSunlightTarget,
        EnvironmentLightSun,
        SkyXSun,
        SkyXMoon
    };
    Attribute<Color>* SunlightAttribute(SunlightTarget target) const;
    SunlightTarget CurrentSunlightTarget() const;
    Attribute<Color>* AmbientLightAttribute() const;
    /// The panel's button of that object name, or null.
    QAbstractButton* PanelButton(const QString& name) const;
    /// Asks yes or cancel with the picture; false without anyone to ask.
    bool Confirm(const QString& text, const QString& pixmap) const;
    /// A switch away from a live component asks first; on no, the combo box
    /// shows the current mode again without a signal.
    bool ConfirmSwitch(bool live, const QString& text, const QString& pixmap, QComboBox* combo, int current) const;
    /// Closes the open colour picker (which cancels it).
    void CloseColorPicker();
    template <typename T> void Edit(Attribute<T>& attribute, const T& value);
    void ConnectEnvironmentWidgets();
    /// A component of a slot removed by anyone: the page detects again
    /// once the removal is through (while it is open).
    void OnEnvironmentComponentRemoved(Entity* entity, IComponent* component);
    /// A sky, water, fog, light, shadow setup or compositor added by anyone
    /// (the network): the page detects again for its empty slots.
    void OnEnvironmentComponentAdded(Entity* entity, IComponent* component);
    void QueueEnvironmentRefresh();
    bool environmentRefreshQueued_ = false;
    SunlightTarget sunlightTarget_ = NoSunlightTarget;
    QString waterMaterialRefBeforePick_;
};
