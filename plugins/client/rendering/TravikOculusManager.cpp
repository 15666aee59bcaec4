/*
 * Draws the main camera's scene for a head-mounted display: two eye cameras render side by side
 * into one texture, and a full-window overlay shows it through a distortion material. A main
 * camera change drives everything: the old output is torn down, then Build makes a new one if
 * rendering is enabled and a display is listed. Each frame then copies the sensor's orientation to
 * the eye cameras, keeps the interface plane on the current interface texture and blanks the
 * ordinary main view while the overlay is visible. The output belongs to one scene manager and
 * must be torn down before that scene goes. The interface appears either as the renderer's own
 * panel or as a plane in the scene, and Shift shortcuts switch between them.
 */
#include "TravikOculusManager.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikSettings.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include "HmdKit.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgreMath.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayContainer.h>
#include <Overlay/OgreOverlayManager.h>

#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>

const char* const TravikOculusManager::SettingKey = "oculusEnabled";
const char* const TravikOculusManager::OverlayName = "OculusRiftOverlay";
// The panel outlives its overlay: TearDown only detaches it, and Build picks it up again by this
// name.
const char* const TravikOculusManager::OverlayPanelName = "OculusRiftOverlayPanel";
const char* const TravikOculusManager::TextureName = "OculusRiftOverlayTexture";
const char* const TravikOculusManager::LeftEyeName = "OculusRiftLeftEye";
const char* const TravikOculusManager::RightEyeName = "OculusRightRightEye";
const char* const TravikOculusManager::UiEntityName = "OculusRiftUiPlaneEntity";
const char* const TravikOculusManager::UiNodeName = "OculusRiftUiSceneNode";
const char* const TravikOculusManager::OverlayMaterialName = "orvanite/OculusRiftOverlay";
const char* const TravikOculusManager::UiMaterialName = "orvanite/OculusRiftUi";
const char* const TravikOculusManager::UiMeshName = "OculusRiftUiMesh.mesh";

namespace
{
    const char* const IconResource = ":/images/icon-camera.png";

    /// Only Shift of the modifiers that change a key's meaning.
    bool ShiftOnly(const KeyEvent* e)
    {
        // The mask drops flags such as Qt::KeypadModifier, so Shift on a keypad key still counts,
        // while Shift with Ctrl, Alt or Meta does not.
        const Qt::KeyboardModifiers held =
            e->modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        return held == Qt::ShiftModifier;
    }

    Ogre::MaterialPtr FindMaterial(const char* name)
    {
        return Ogre::MaterialManager::getSingleton().getByName(
            name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    }

    Ogre::TextureUnitState* FirstTextureUnit(Ogre::Pass* pass)
    {
        return pass->getNumTextureUnitStates() ? pass->getTextureUnitState(0) : pass->createTextureUnitState();
    }

    Ogre::GpuProgramParametersSharedPtr FragmentParameters(Ogre::Pass* pass)
    {
        if (!pass->hasFragmentProgram())
            return Ogre::GpuProgramParametersSharedPtr();
        // Ogre throws when a named constant is missing unless told otherwise, so the setting
        // belongs here, before any caller sets a value. A pass with no fragment program yields a
        // null pointer, which callers test before use.
        Ogre::GpuProgramParametersSharedPtr params = pass->getFragmentProgramParameters();
        // A program without one of the constants leaves it out quietly.
        if (params)
            params->setIgnoreMissingParams(true);
        return params;
    }

    // Eye cameras turn on the placeable's node; Ogre 1.12 still keeps a
    // camera's own orientation, which is what they carry.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    void SetCameraOrientation(Ogre::Camera* camera, const Ogre::Quaternion& q) { camera->setOrientation(q); }
#pragma GCC diagnostic pop
}

/// The kit's objects, started by the constructor and shut down by the destructor.
struct TravikOculusManager::OculusMembers
{
    OVR::DeviceManager* manager = nullptr;
    OVR::HMDDevice* display = nullptr;
    // Comes from the display when there is one, otherwise from a separately enumerated sensor;
    // null when neither provides it. Orientation tracking can therefore exist without a display.
    OVR::SensorDevice* sensor = nullptr;
    OVR::SensorFusion* fusion = nullptr;
    OVR::HMDInfo info;
    bool infoLoaded = false;

    OculusMembers()
    {
        OVR::Log* log = OVR::Log::GetDefaultLog();
        log->SetLoggingMask(IsLogChannelEnabled(LogChannel::Debug) ? OVR::Log::MaskAll : OVR::Log::MaskNone);
        // The kit must be initialised before the device manager is created, and the destructor's
        // Destroy call is its counterpart, made even when no manager could be created.
        OVR::System::Init(log, OVR::Allocator::GetDefaultAllocator());
        manager = OVR::DeviceManager::Create();
        if (!manager)
            return;
        // The second argument limits the enumeration to available devices. The handle's type is
        // tested before CreateDevice because an empty enumeration gives a handle of no device
        // type.
        OVR::DeviceHandle displays = manager->EnumerateDevicesEx(OVR::DeviceEnumerationArgs(OVR::DeviceTypeHMD, true));
        display = static_cast<OVR::HMDDevice*>(displays.GetType() == OVR::DeviceTypeHMD ? displays.CreateDevice() : nullptr);
        if (display)
        {
            infoLoaded = display->GetDeviceInfo(&info);
            sensor = display->GetSensor();
        }
        else
        {
            OVR::DeviceHandle sensors =
                manager->EnumerateDevicesEx(OVR::DeviceEnumerationArgs(OVR::DeviceTypeSensor, true));
            sensor = static_cast<OVR::SensorDevice*>(sensors.GetType() == OVR::DeviceTypeSensor ? sensors.CreateDevice()
                                                                                               : nullptr);
        }
        // Fusion exists only with a sensor. It comes from the kit's allocator, so the destructor
        // has to give it back to that same allocator rather than use plain delete.
        if (sensor)
            fusion = OVR::Allocator::GetDefaultAllocator()->New<OVR::SensorFusion>(sensor);
    }

    ~OculusMembers()
    {
        // The order matters: fusion is detached first so that the sensor no longer delivers to it,
        // then it is deleted, then the devices are released, then the manager, and the kit itself
        // is shut down last.
        if (fusion)
        {
            fusion->AttachToSensor(nullptr);
            OVR::Allocator::GetDefaultAllocator()->Delete(fusion);
        }
        if (sensor)
            sensor->Release();
        if (display)
            display->Release();
        if (manager)
            manager->Release();
        OVR::System::Destroy();
    }

    // Asks the kit anew on each call, so it follows plugging and unplugging, whereas the display
    // pointer is set once in the constructor. Callers that build output check both.
    bool DisplayListed() const
    {
        return manager && manager->EnumerateDevicesEx(OVR::DeviceEnumerationArgs(OVR::DeviceTypeHMD, true)).IsAvailable();
    }
};

TravikOculusManager::EyeProjections TravikOculusManager::MakeEyeProjections(const OVR::HMDInfo& info)
{
    EyeProjections p;
    // Each eye gets half the width: 1280 by 800 gives 640 / 800 = 0.8. A zero height falls back to
    // 1 rather than dividing by zero.
    p.aspect = info.VResolution ? info.HResolution * 0.5f / info.VResolution : 1.f;
    // The vertical angle that the screen fills at the eye's distance, in radians. A screen 0.08
    // high at 0.04 gives 2 * atan(1), which is 90 degrees; without a distance the angle is 1
    // radian.
    p.yfov = info.EyeToScreenDistance > 0 ? 2.f * std::atan(info.VScreenSize * 0.5f / info.EyeToScreenDistance) : 1.f;
    const Ogre::Real nearClip = 0.1f, farClip = 8000.f;
    const Ogre::Real top = nearClip * std::tan(p.yfov * 0.5f);
    const Ogre::Real right = top * p.aspect;
    const Ogre::Matrix4 projection = Ogre::Math::makePerspectiveMatrix(-right, right, -top, top, nearClip, farClip);
    p.viewCenter = info.HScreenSize * 0.25f;
    // The distance between the middle of one eye's half of the screen and its lens. With a width
    // of 0.15 and lenses 0.064 apart this is 0.0375 - 0.032 = 0.0055.
    p.eyeProjectionShift = p.viewCenter - info.LensSeparationDistance * 0.5f;
    // Converts that distance to normalised device units, where one eye's half screen spans 2: 4 *
    // 0.0055 / 0.15 is about 0.147. Zero screen width gives no shift.
    p.offset = info.HScreenSize > 0 ? 4.f * p.eyeProjectionShift / info.HScreenSize : 0.f;
    Ogre::Matrix4 shift = Ogre::Matrix4::IDENTITY;
    shift.setTrans(Ogre::Vector3(p.offset, 0, 0));
    // Multiplying the translation from the left adds offset * w to clip-space x, so after the
    // perspective division the whole image moves sideways by the offset whatever its depth. The
    // right eye gets the opposite sign.
    p.left = shift * projection;
    shift.setTrans(Ogre::Vector3(-p.offset, 0, 0));
    p.right = shift * projection;
    return p;
}

TravikOculusManager::DistortionParameters TravikOculusManager::MakeDistortionParameters(const OVR::HMDInfo& info,
                                                                                       int width, int height)
{
    // The viewport, device information and fit point all have to be set before the eye parameters
    // are read, since the kit derives those parameters from them.
    OVR::Util::Render::StereoConfig stereo(OVR::Util::Render::StereoModeLeftRightMultipass);
    OVR::Util::Render::Viewport full;
    full.w = width;
    full.h = height;
    stereo.SetFullViewport(full);
    stereo.SetHMDInfo(info);
    stereo.SetDistortionFitPointVP(-1.f, 0.f);
    const OVR::Util::Render::StereoEyeParams left = stereo.GetEyeRenderParams(OVR::Util::Render::StereoEyeLeft);
    const OVR::Util::Render::StereoEyeParams right = stereo.GetEyeRenderParams(OVR::Util::Render::StereoEyeRight);
    const float* k = left.Distortion.K;
    const float x = left.Distortion.XCenterOffset;
    const float s = left.Distortion.Scale;
    const float w = float(width > 0 ? width : 1), h = float(height > 0 ? height : 1);
    // Viewports become fractions of the window, the units of texture coordinates. For a 1280 by
    // 800 window split in two, the left one is x 0, width 0.5, height 1, and the right one starts
    // at x 0.5.
    const float vx = left.VP.x / w, vy = left.VP.y / h, vw = left.VP.w / w, vh = left.VP.h / h;
    const float rx = right.VP.x / w, rw = right.VP.w / w;

    DistortionParameters d;
    // The lens offset is in the viewport's -1 to 1 range, hence the scaling by half its width.
    // With x = 0.15, vw = 0.5 and vx = 0 this is (0.075 + 0.5) * 0.5 = 0.2875; the right lens is
    // mirrored to 0.7125.
    const float leftLensX = (x * 0.5f + vw) * 0.5f + vx;
    d.lensCenter = {leftLensX, vy + vh * 0.5f, 1.f - leftLensX, vy + vh * 0.5f};
    // Each array holds the left eye's pair followed by the right eye's, matching the two-by-two
    // upload in UpdateMaterialParams. With the split above the centres are (0.25, 0.5) and (0.75,
    // 0.5).
    d.screenCenter = {vx + vw * 0.5f, vy + vh * 0.5f, rx + rw * 0.5f, vy + vh * 0.5f};
    d.scale = {vw * 0.5f / s, vh * 0.5f / s * vh, rw * 0.5f / s, vh * 0.5f / s * vh};
    d.scaleIn = {2.f / vw, (2.f / vh) / vh, 2.f / rw, (2.f / vh) / vh};
    d.hmdWarpParam = {k[0], k[2], k[2], k[3]};
    return d;
}

TravikOculusManager::TravikOculusManager(Framework* framework, TravikNotifications* notifications)
    : TravikOculusManager(framework, notifications, Timing())
{
}

TravikOculusManager::TravikOculusManager(Framework* framework, TravikNotifications* notifications, const Timing& timing)
    : QObject(nullptr), framework_(framework), notifications_(notifications), timing_(timing)
{
    // Created before any connection or timer, because the slots use the kit without testing it for
    // null; it stays until the destructor.
    kit_ = new OculusMembers;

    if (framework_)
    {
        if (framework_->Frame())
            connect(framework_->Frame(), &FrameAPI::Updated, this, &TravikOculusManager::OnUpdated);
        if (framework_->Input())
        {
            InputContext* top = framework_->Input()->TopLevelInputContext();
            connect(top, &InputContext::KeyPressed, this, &TravikOculusManager::OnKeyPress, Qt::UniqueConnection);
            connect(top, &InputContext::MouseEventReceived, this, &TravikOculusManager::OnMouseEvent,
                    Qt::UniqueConnection);
        }
        if (framework_->Ui() && framework_->Ui()->MainWindow())
            connect(framework_->Ui()->MainWindow(), &UiMainWindow::WindowResizeEvent, this,
                    &TravikOculusManager::OnWindowResized, Qt::UniqueConnection);
    }

    // Needs the event loop, so even with no delay it fires after LoadSettings below has run, and
    // the notice sees the stored setting. Using this object as context cancels it on destruction.
    QTimer::singleShot(timing_.availableNoticeDelayMsecs, this, &TravikOculusManager::OnShowRiftAvailableNotification);

    OgreRenderer::OgreRenderingModule* module =
        framework_ ? framework_->GetModule<OgreRenderer::OgreRenderingModule>() : nullptr;
    if (module)
        renderer_ = module->GetRenderer();
    if (renderer_)
    {
        LoadSettings();
        // Building starts only from this signal; the constructor makes no output for a camera that
        // is already active.
        connect(renderer_.get(), &OgreRenderer::Renderer::MainCameraChanged, this,
                &TravikOculusManager::OnActiveCameraChanged);
    }
}

TravikOculusManager::~TravikOculusManager()
{
    // The output goes with the manager: nothing it made is left drawing
    // with parameters nobody holds.
    if (Ogre::Root::getSingletonPtr())
        TearDown();
    delete kit_;
    kit_ = nullptr;
    texture_.reset();
    overlayParameters_.reset();
    uiParameters_.reset();
    overlayMaterial_.reset();
    renderer_.reset();
}

bool TravikOculusManager::HasDevice() const { return kit_ && kit_->DisplayListed(); }

// Changes the flag alone. Output is built or removed at the next main camera change, where the
// flag is read.
void TravikOculusManager::SetEnabled(bool enabled) { enabled_ = enabled; }

bool TravikOculusManager::HasDisplayDevice() const { return kit_ && kit_->display; }

bool TravikOculusManager::HasSensorFusion() const { return kit_ && kit_->fusion; }

// Without a framework or configuration the flag keeps its present value; a missing setting reads
// as false.
void TravikOculusManager::LoadSettings()
{
    if (framework_ && framework_->Config())
        enabled_ = framework_->Config()->Read(TravikSettings::FileClient, TravikSettings::SectionClient, SettingKey, false)
                       .toBool();
}

void TravikOculusManager::OnConnectionStateChange(bool connectedToServer)
{
    if (connectedToServer)
    {
        // The shortcuts are announced only if rendering can run: enabled, a display both listed
        // and opened, and a sensor for the head orientation.
        if (!enabled_ || !kit_->DisplayListed() || !kit_->display || !kit_->sensor || !notifications_)
            return;
        TravikNotificationWidget* notice = notifications_->ShowNotification(
            "Oculus Rift rendering is enabled: Shift+C to calibrate. "
            "Shift+U to toggle user interface. Shift+O to toggle Oculus rendering.",
            IconResource);
        notice->AddButton(true, "Close");
        notice->SetAutoHide(timing_.usageNoticeAutoHideMsecs);
    }
    else
        SetInterfacePanelVisible(true);
}

void TravikOculusManager::SetInterfacePanelVisible(bool visible)
{
    Ogre::OverlayManager* overlays = Ogre::OverlayManager::getSingletonPtr();
    // The name is looked up first because Ogre throws when asked for an overlay element that does
    // not exist.
    if (!overlays || !overlays->hasOverlayElement(OgreRenderer::Renderer::InterfacePanelName))
        return;
    Ogre::OverlayElement* panel = overlays->getOverlayElement(OgreRenderer::Renderer::InterfacePanelName);
    if (visible)
        panel->show();
    else
        panel->hide();
}

int TravikOculusManager::MainWindowWidth() const
{
    // The main window's size has priority, then the renderer's; 0 means neither is there, and
    // UpdateMaterialParams ignores such a size.
    if (framework_ && framework_->Ui() && framework_->Ui()->MainWindow())
        return framework_->Ui()->MainWindow()->width();
    return renderer_ ? renderer_->WindowWidth() : 0;
}

int TravikOculusManager::MainWindowHeight() const
{
    if (framework_ && framework_->Ui() && framework_->Ui()->MainWindow())
        return framework_->Ui()->MainWindow()->height();
    return renderer_ ? renderer_->WindowHeight() : 0;
}

// Undoes Build in whatever state it stopped: every object is tested before use and every pointer
// is cleared, so calling it twice, or with nothing built, does no harm. It does not bring back the
// interface panel; callers do that where needed.
void TravikOculusManager::TearDown()
{
    // Comes first so that the main viewport gets its visibility mask and sky setting back before
    // the output goes.
    CoverMainView(false);
    Ogre::SceneManager* sm = outputSceneManager_;
    if (sm)
    {
        for (Ogre::Camera** eye : {&leftEye_, &rightEye_})
            if (*eye)
            {
                if ((*eye)->isAttached())
                    (*eye)->detachFromParent();
                sm->destroyCamera(*eye);
            }
        // The node lets go of the plane before the entity is destroyed, and is itself destroyed
        // last.
        if (uiNode_)
            uiNode_->detachAllObjects();
        if (uiEntity_)
            sm->destroyEntity(uiEntity_);
        if (uiNode_)
            sm->destroySceneNode(uiNode_);
    }
    leftEye_ = rightEye_ = nullptr;
    uiEntity_ = nullptr;
    uiNode_ = nullptr;
    if (renderTarget_)
        renderTarget_->removeAllViewports();
    renderTarget_ = nullptr;
    if (texture_)
    {
        // Unloading frees the render target; the texture leaves the manager.
        texture_->unload();
        Ogre::TextureManager::getSingleton().remove(texture_);
        texture_.reset();
    }
    Ogre::OverlayManager* overlays = Ogre::OverlayManager::getSingletonPtr();
    if (overlays && overlays->getByName(OverlayName))
    {
        Ogre::Overlay* existing = overlays->getByName(OverlayName);
        // Detaching the panel leaves it in the overlay manager, where the next Build finds it and
        // does not create a second element of the same name.
        if (overlays->hasOverlayElement(OverlayPanelName))
            existing->remove2D(static_cast<Ogre::OverlayContainer*>(overlays->getOverlayElement(OverlayPanelName)));
        overlays->destroy(existing);
    }
    overlay_ = nullptr;
    overlayMaterial_.reset();
    overlayParameters_.reset();
    uiParameters_.reset();
    outputSceneManager_ = nullptr;
    // Ends the link to the old world, so repeated builds do not pile up connections.
    disconnect(worldConnection_);
    worldConnection_ = QMetaObject::Connection();
}

void TravikOculusManager::OnWorldAboutToBeDestroyed(Ogre::SceneManager* sceneManager)
{
    // Other worlds may close while this output lives on; only the scene that holds the cameras and
    // plane matters. They must go now, as they cannot be destroyed through a scene manager that no
    // longer exists.
    if (sceneManager != outputSceneManager_)
        return;
    TearDown();
    SetInterfacePanelVisible(true);
}

void TravikOculusManager::OnActiveCameraChanged(Entity* newMainWindowCamera)
{
    // Switched off (or no display): an output built earlier goes too.
    if (!enabled_ || !kit_->display || !kit_->DisplayListed())
    {
        if (outputSceneManager_ || overlay_ || texture_)
        {
            TearDown();
            SetInterfacePanelVisible(true);
        }
        return;
    }
    if (!renderer_ || !renderer_->OgreRoot())
        return;
    // The previous output is torn down through its own scene's manager.
    TearDown();
    if (!newMainWindowCamera)
    {
        SetInterfacePanelVisible(true);
        return;
    }
    OgreRenderer::OgreWorldPtr world = renderer_->WorldOf(renderer_->MainCameraScene());
    if (!world || !world->OgreSceneManager())
        return;
    if (!newMainWindowCamera->Component<EC_Camera>() || !newMainWindowCamera->Component<EC_Placeable>())
        return;
    try
    {
        Build(newMainWindowCamera, world);
    }
    catch (const Ogre::Exception& e)
    {
        // Whatever Build had made is still in the members, so the next TearDown removes it.
        LogError(QString("TravikOculusManager::OnActiveCameraChanged: ") + e.what());
    }
}

void TravikOculusManager::Build(Entity* cameraEntity, const OgreRenderer::OgreWorldPtr& world)
{
    Ogre::SceneManager* sm = world->OgreSceneManager();
    // Stored before anything is created, so that TearDown can reach the right scene even if Build
    // returns early or throws.
    outputSceneManager_ = sm;
    worldConnection_ = connect(world.get(), &OgreRenderer::OgreWorld::AboutToBeDestroyed, this,
                               &TravikOculusManager::OnWorldAboutToBeDestroyed);
    Ogre::SceneNode* placeableNode = cameraEntity->Component<EC_Placeable>()->GetSceneNode();
    if (!placeableNode)
        return;

    const int width = MainWindowWidth(), height = MainWindowHeight();
    // The target is one and a half times the window in each direction, 1920 by 1200 for a 1280 by
    // 800 window, and holds both eyes side by side.
    texture_ = Ogre::TextureManager::getSingleton().createManual(
        TextureName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
        Ogre::uint(width * 1.5), Ogre::uint(height * 1.5), 1, 0, Ogre::PF_R8G8B8, Ogre::TU_RENDERTARGET);

    leftEye_ = sm->createCamera(LeftEyeName);
    rightEye_ = sm->createCamera(RightEyeName);
    const EyeProjections projections = MakeEyeProjections(kit_->info);
    Ogre::RenderSystem* rs = renderer_->RenderSystem();
    Ogre::Matrix4 converted;
    // The matrices are in Ogre's standard form; the render system adapts them to its own depth
    // range, which a custom projection would otherwise miss.
    rs->_convertProjectionMatrix(projections.left, converted);
    leftEye_->setCustomProjectionMatrix(true, converted);
    rs->_convertProjectionMatrix(projections.right, converted);
    rightEye_->setCustomProjectionMatrix(true, converted);
    placeableNode->attachObject(leftEye_);
    placeableNode->attachObject(rightEye_);

    Ogre::MaterialPtr uiMaterial = FindMaterial(UiMaterialName);
    if (!uiMaterial)
        return;
    uiMaterial->load();
    uiMaterial->setReceiveShadows(false);
    uiMaterial->setTransparencyCastsShadows(false);
    Ogre::Pass* uiPass = uiMaterial->getTechnique(0)->getPass(0);
    uiParameters_ = FragmentParameters(uiPass);
    // Overrides the scene's fog with none. With depth checks also off, scenery drawn earlier
    // cannot hide the interface plane, and without culling both its sides show.
    uiPass->setFog(true, Ogre::FOG_NONE);
    uiPass->setSceneBlending(Ogre::SBF_SOURCE_ALPHA, Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
    uiPass->setDepthWriteEnabled(false);
    uiPass->setDepthCheckEnabled(false);
    uiPass->setLightingEnabled(false);
    uiPass->setCullingMode(Ogre::CULL_NONE);
    Ogre::TextureUnitState* uiUnit = FirstTextureUnit(uiPass);
    uiUnit->setTextureName(OgreRenderer::Renderer::InterfaceTextureName, Ogre::TEX_TYPE_2D);
    uiUnit->setTextureFiltering(Ogre::TFO_NONE);
    uiUnit->setNumMipmaps(1);
    uiUnit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
    // The name set above lets Ogre resolve a texture; this call puts the renderer's current
    // texture object in the unit if the two differ.
    FollowInterfaceTexture();

    uiEntity_ = sm->createEntity(UiEntityName, UiMeshName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    uiEntity_->setMaterial(uiMaterial);
    uiEntity_->setCastShadows(false);
    // The plane hangs on the placeable's node while head turns go to the cameras' own orientation,
    // so it stays put in front of the placeable as the user looks around.
    uiNode_ = placeableNode->createChildSceneNode(UiNodeName, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    uiNode_->attachObject(uiEntity_);
    uiNode_->setPosition(0, 0, 0);
    // Turning -90 degrees about Y takes the mesh's -X side to -Z, the direction in which an
    // unrotated Ogre camera looks.
    uiNode_->setOrientation(Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_Y));
    uiEntity_->setVisible(true);
    SetInterfacePanelVisible(false);

    renderTarget_ = texture_->getBuffer()->getRenderTarget();
    // Each eye takes half the texture's width. The z orders 0 and 1 differ because Ogre does not
    // accept two viewports with the same one on a target.
    Ogre::Viewport* left = renderTarget_->addViewport(leftEye_, 0, 0, 0, 0.5f, 1);
    Ogre::Viewport* right = renderTarget_->addViewport(rightEye_, 1, 0.5f, 0, 0.5f, 1);
    renderTarget_->setAutoUpdated(true);
    for (Ogre::Viewport* vp : {left, right})
    {
        // Without this the distortion overlay would be drawn into the very texture it samples.
        vp->setOverlaysEnabled(false);
        vp->setClearEveryFrame(true, Ogre::FBT_COLOUR | Ogre::FBT_DEPTH);
        vp->setSkiesEnabled(true);
        vp->setShadowsEnabled(false);
    }

    Ogre::MaterialPtr material = FindMaterial(OverlayMaterialName);
    if (!material)
        return;
    material->load();
    overlayMaterial_ = material;
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    overlayParameters_ = FragmentParameters(pass);
    pass->setLightingEnabled(false);
    Ogre::TextureUnitState* unit = FirstTextureUnit(pass);
    unit->setTexture(texture_);
    unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
    UpdateMaterialParams(width, height);

    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    Ogre::Overlay* created = overlays.create(OverlayName);
    Ogre::OverlayElement* panel = overlays.hasOverlayElement(OverlayPanelName)
                                      ? overlays.getOverlayElement(OverlayPanelName)
                                      : overlays.createOverlayElement("Panel", OverlayPanelName);
    if (!created || !panel)
        return;
    panel->setMetricsMode(Ogre::GMM_RELATIVE);
    panel->setPosition(0, 0);
    panel->setDimensions(1, 1);
    panel->setMaterial(overlayMaterial_);
    panel->show();
    created->add2D(static_cast<Ogre::OverlayContainer*>(panel));
    created->show();
    // Set last, so a Build that stops early leaves the main view uncovered and the shortcuts
    // inactive, both of which depend on this pointer.
    overlay_ = created;
}

void TravikOculusManager::FollowInterfaceTexture()
{
    // Build calls this before the plane exists, so the parameters alone are enough to go on; with
    // neither there is nothing to update.
    if (!uiEntity_ && !uiParameters_)
        return;
    Ogre::MaterialPtr uiMaterial = FindMaterial(UiMaterialName);
    if (!uiMaterial || !uiMaterial->getNumTechniques() || !uiMaterial->getTechnique(0)->getNumPasses())
        return;
    Ogre::Pass* pass = uiMaterial->getTechnique(0)->getPass(0);
    if (!pass->getNumTextureUnitStates())
        return;
    Ogre::TexturePtr current = Ogre::TextureManager::getSingleton().getByName(
        OgreRenderer::Renderer::InterfaceTextureName, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
    Ogre::TextureUnitState* unit = pass->getTextureUnitState(0);
    // Compares texture objects, not names: if the interface texture is recreated under the same
    // name, the unit would otherwise go on showing the old one.
    if (current && unit->_getTexturePtr() != current)
        unit->setTexture(current);
}

void TravikOculusManager::CoverMainView(bool covered)
{
    Ogre::Viewport* main = renderer_ ? renderer_->MainViewport() : nullptr;
    // Runs every frame while covered; returning here keeps the saved mask from being overwritten
    // with the 0 set below.
    if (covered && main && coveredViewport_ == main)
        return;
    // The viewport covered before gets its own settings back while it is
    // still the main one (the host may have made a new one since).
    if (coveredViewport_ && coveredViewport_ == main)
    {
        main->setVisibilityMask(coveredMask_);
        main->setSkiesEnabled(coveredSkies_);
    }
    coveredViewport_ = nullptr;
    if (!covered || !main)
        return;
    coveredViewport_ = main;
    coveredMask_ = main->getVisibilityMask();
    coveredSkies_ = main->getSkiesEnabled();
    // A zero mask hides all scene objects from the main view, so the scene is not drawn a third
    // time behind the overlay, which the mask does not affect.
    main->setVisibilityMask(0);
    main->setSkiesEnabled(false);
}

void TravikOculusManager::OnUpdated(float)
{
    if (uiEntity_)
        FollowInterfaceTexture();
    // Follows the overlay's visibility, so hiding it with Shift+O brings the ordinary view back on
    // the next frame.
    CoverMainView(overlay_ && overlay_->isVisible());
    if (!kit_->fusion || !kit_->sensor || !leftEye_ || !rightEye_)
        return;
    OVR::Quatf q;
    {
        // The lock is held only while the orientation is copied, because the kit updates it from
        // its own thread.
        OVR::Lock::Locker lock(kit_->fusion->GetHandlerLock());
        q = kit_->fusion->GetOrientation();
    }
    const Ogre::Quaternion orientation(q.w, q.x, q.y, q.z);
    SetCameraOrientation(leftEye_, orientation);
    SetCameraOrientation(rightEye_, orientation);
}

void TravikOculusManager::OnKeyPress(KeyEvent* e)
{
    // Repeats of a held key are ignored; otherwise holding Shift+O would flip the overlay again
    // and again.
    if (!overlay_ || !e || e->eventType != KeyEvent::KeyPressed || e->keyPressCount > 1 || !ShiftOnly(e))
        return;
    switch (e->keyCode)
    {
    case Qt::Key_O:
        if (overlay_->isVisible())
            overlay_->hide();
        else
            overlay_->show();
        break;
    case Qt::Key_C:
        if (kit_->fusion)
            kit_->fusion->Reset();
        break;
    case Qt::Key_U:
    {
        // Repeated presses cycle through three states: from the plane, as Build leaves it, to
        // nothing, to the flat panel and back to the plane. Should both be showing, the panel is
        // hidden; without a plane the key just toggles the panel.
        Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
        Ogre::OverlayElement* panel = overlays.hasOverlayElement(OgreRenderer::Renderer::InterfacePanelName)
                                          ? overlays.getOverlayElement(OgreRenderer::Renderer::InterfacePanelName)
                                          : nullptr;
        const bool panelShown = panel && panel->isVisible();
        if (!uiEntity_)
        {
            SetInterfacePanelVisible(!panelShown);
            break;
        }
        const bool planeShown = uiEntity_->isVisible();
        if (panelShown && !planeShown)
        {
            SetInterfacePanelVisible(false);
            uiEntity_->setVisible(true);
        }
        else if (!panelShown && planeShown)
            uiEntity_->setVisible(false);
        else if (!panelShown && !planeShown)
            SetInterfacePanelVisible(true);
        else
            SetInterfacePanelVisible(false);
        break;
    }
    default:
        break;
    }
}

void TravikOculusManager::OnWindowResized(int width, int height)
{
    if (enabled_ && kit_->display)
        UpdateMaterialParams(width, height);
}

void TravikOculusManager::OnMouseEvent(MouseEvent* e)
{
    if (!e || !uiEntity_ || !enabled_ || !kit_->display || !uiParameters_)
        return;
    // A position outside 0 to 1 stands for no cursor and is sent whenever the cursor is hidden or
    // the view has no size.
    float position[2] = {-1.f, -1.f};
    InputAPI* input = framework_ ? framework_->Input() : nullptr;
    if (input && input->IsMouseCursorVisible())
    {
        int menuHeight = 0;
        UiMainWindow* window = framework_->Ui() ? framework_->Ui()->MainWindow() : nullptr;
        if (window && window->menuWidget() && window->menuWidget()->isVisible())
            menuHeight = window->menuWidget()->height();
        const int width = MainWindowWidth();
        const int height = MainWindowHeight() - menuHeight;
        // Positions are fractions of the view: x = 320 in a width of 1280 gives 0.25. The height
        // used leaves out a visible menu bar.
        position[0] = width > 0 ? float(e->x) / float(width) : -1.f;
        position[1] = height > 0 ? float(e->y) / float(height) : -1.f;
    }
    uiParameters_->setNamedConstant("MousePosition", position, 1, 2);
}

void TravikOculusManager::OnShowRiftAvailableNotification()
{
    if (enabled_ || !kit_->DisplayListed() || !notifications_)
        return;
    TravikNotificationWidget* notice = notifications_->ShowNotification(
        "An Oculus Rift is available. You can enable Oculus Rift rendering here or later from the settings; "
        "Shift+O toggles the Oculus rendering.",
        IconResource);
    QPushButton* button = notice->AddButton(true, "Enable Oculus Rift rendering");
    connect(button, &QPushButton::pressed, this, &TravikOculusManager::OnEnableRiftRenderingButtonPressed);
}

void TravikOculusManager::OnEnableRiftRenderingButtonPressed()
{
    // The choice is stored for later runs as well as applied now. Show only reveals an overlay
    // that already exists; building one is left to OnActiveCameraChanged.
    if (framework_ && framework_->Config())
        framework_->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, SettingKey, true);
    enabled_ = true;
    Show();
}

void TravikOculusManager::Show()
{
    if (overlay_)
        overlay_->show();
}

void TravikOculusManager::UpdateMaterialParams(int width, int height)
{
    // Runs in Build and on window resizes. The parameters are null until the overlay material has
    // been loaded, and a minimised or unknown size would leave nothing to divide by.
    if (!overlayParameters_ || width <= 0 || height <= 0)
        return;
    const DistortionParameters d = MakeDistortionParameters(kit_->info, width, height);
    // The two counts mean two vectors of two floats, the left eye's and then the right's, which is
    // all four values of the array.
    overlayParameters_->setNamedConstant("LensCenter", d.lensCenter.data(), 2, 2);
    overlayParameters_->setNamedConstant("ScreenCenter", d.screenCenter.data(), 2, 2);
    overlayParameters_->setNamedConstant("Scale", d.scale.data(), 2, 2);
    overlayParameters_->setNamedConstant("ScaleIn", d.scaleIn.data(), 2, 2);
    overlayParameters_->setNamedConstant(
        "HmdWarpParam", Ogre::Vector4(d.hmdWarpParam[0], d.hmdWarpParam[1], d.hmdWarpParam[2], d.hmdWarpParam[3]));
}
