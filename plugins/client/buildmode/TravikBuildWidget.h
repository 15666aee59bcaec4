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

#include "Color.h"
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
    // The scene's physics world comes with the physics page: not yet present.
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
    TravikOgreSceneRenderer* axisRenderer_;

    // Scene optimizer page (TravikBuildWidgetOptimizer.cpp)
    /// The page closes: the optimizer's widget hides, a run goes on.
    void CloseScenePackagerPage();
    /// Hiding the panel while a run is under way: true when the panel must
    /// stay for now (the user declined to stop, or it hides on Stopped()).
    bool KeepShownForScenePackager();
    void HideAfterScenePackagerStopped();
    /// Made by the build editor's factory on the page's first refresh.
    QPointer<TravikScenePackagerPage> scenePackager_;
};
