// Head-mounted display output: the world rendered twice side by side into
// one texture (a camera per eye, each with its own shifted projection),
// warped for the display's lenses by a full-screen overlay, the eyes turned
// by the display's head-tracking sensor every frame and the 2D interface on
// a plane in front of the viewer. The display is reached through our
// head-mounted display kit (platform/hmdkit).
#pragma once

#include "OgreModuleFwd.h"
#include "TravikHeadMountedDisplay.h"

#include <OgreGpuProgramParams.h>
#include <OgreMaterial.h>
#include <OgreMatrix4.h>
#include <OgreTexture.h>

#include <QObject>
#include <QPointer>

#include <array>

class Entity;
class Framework;
class KeyEvent;
class MouseEvent;
class TravikNotifications;
class TravikNotificationWidget;

namespace Ogre
{
    class Camera;
    class Entity;
    class Overlay;
    class RenderTarget;
    class SceneManager;
    class SceneNode;
    class Viewport;
}

namespace OVR
{
    struct HMDInfo;
}

class TravikOculusManager : public QObject, public ITravikHeadMountedDisplay
{
    Q_OBJECT
public:
    /// The waits of the notices (tests shorten them).
    struct Timing
    {
        /// From construction to the availability notice.
        int availableNoticeDelayMsecs = 1000;
        /// The usage notice closes by itself after this.
        int usageNoticeAutoHideMsecs = 30000;
    };

    /// The eye cameras' projections for a display description.
    struct EyeProjections
    {
        float aspect = 0, yfov = 0, viewCenter = 0, eyeProjectionShift = 0, offset = 0;
        Ogre::Matrix4 left, right;
    };
    static EyeProjections MakeEyeProjections(const OVR::HMDInfo& info);

    /// What the warping program receives for a window, left eye first.
    struct DistortionParameters
    {
        std::array<float, 4> lensCenter{}, screenCenter{}, scale{}, scaleIn{};
        std::array<float, 4> hmdWarpParam{};
    };
    static DistortionParameters MakeDistortionParameters(const OVR::HMDInfo& info, int width, int height);

    /// notifications may be null (no notices).
    TravikOculusManager(Framework* framework, TravikNotifications* notifications);
    TravikOculusManager(Framework* framework, TravikNotifications* notifications, const Timing& timing);
    ~TravikOculusManager() override;

    bool HasDevice() const override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override { return enabled_; }

    /// The setting ("halvorsoft", "clientplugin").
    static const char* const SettingKey;
    static const char* const OverlayName;
    static const char* const OverlayPanelName;
    static const char* const TextureName;
    static const char* const LeftEyeName;
    static const char* const RightEyeName;
    static const char* const UiEntityName;
    static const char* const UiNodeName;
    static const char* const OverlayMaterialName;
    static const char* const UiMaterialName;
    static const char* const UiMeshName;

    // What the output holds now (null while it is not built).
    Ogre::Overlay* DistortionOverlay() const { return overlay_; }
    Ogre::Camera* LeftEye() const { return leftEye_; }
    Ogre::Camera* RightEye() const { return rightEye_; }
    Ogre::Entity* UiEntity() const { return uiEntity_; }
    Ogre::SceneNode* UiNode() const { return uiNode_; }
    Ogre::TexturePtr StereoTexture() const { return texture_; }
    Ogre::RenderTarget* StereoTarget() const { return renderTarget_; }
    Ogre::GpuProgramParametersSharedPtr OverlayParameters() const { return overlayParameters_; }
    Ogre::GpuProgramParametersSharedPtr UiParameters() const { return uiParameters_; }
    /// The display device and sensor fusion of the kit exist.
    bool HasDisplayDevice() const;
    bool HasSensorFusion() const;

public slots:
    void LoadSettings();
    void OnConnectionStateChange(bool connectedToServer);
    void OnActiveCameraChanged(Entity* newMainWindowCamera);
    void OnUpdated(float frametime);
    void OnKeyPress(KeyEvent* e);
    void OnWindowResized(int width, int height);
    void OnMouseEvent(MouseEvent* e);
    void OnShowRiftAvailableNotification();
    void OnEnableRiftRenderingButtonPressed();
    void Show();
    void UpdateMaterialParams(int width, int height);

private:
    struct OculusMembers;

    /// Destroys what the output made, through the scene manager of the
    /// scene it was made in (while that still lives), and forgets it.
    void TearDown();
    void Build(Entity* cameraEntity, const OgreRenderer::OgreWorldPtr& world);
    /// Shows or hides the host's interface panel when it exists.
    static void SetInterfacePanelVisible(bool visible);
    void OnWorldAboutToBeDestroyed(Ogre::SceneManager* sceneManager);
    int MainWindowWidth() const;
    int MainWindowHeight() const;
    /// The plane's texture unit follows "MainWindow RTT" when the host makes it anew.
    void FollowInterfaceTexture();
    /// The main view draws its scene only while the overlay does not cover it.
    void CoverMainView(bool covered);

    bool enabled_ = false;
    OculusMembers* kit_ = nullptr;
    OgreRenderer::RendererPtr renderer_;
    Ogre::Overlay* overlay_ = nullptr;
    Ogre::Camera* leftEye_ = nullptr;
    Ogre::Camera* rightEye_ = nullptr;
    Ogre::MaterialPtr overlayMaterial_;
    Ogre::GpuProgramParametersSharedPtr overlayParameters_;
    Ogre::GpuProgramParametersSharedPtr uiParameters_;
    Ogre::Entity* uiEntity_ = nullptr;
    Ogre::SceneNode* uiNode_ = nullptr;
    Ogre::TexturePtr texture_;
    Ogre::RenderTarget* renderTarget_ = nullptr;
    Framework* framework_;
    QPointer<TravikNotifications> notifications_;
    Timing timing_;
    /// The scene manager the eyes and the plane were made in, and its world.
    Ogre::SceneManager* outputSceneManager_ = nullptr;
    /// While the distortion overlay covers the main view, that view draws
    /// no scene objects under it: the viewport and its mask before.
    Ogre::Viewport* coveredViewport_ = nullptr;
    unsigned coveredMask_ = 0xFFFFFFFF;
    bool coveredSkies_ = true;
    QMetaObject::Connection worldConnection_;
};
