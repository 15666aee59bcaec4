/*
 * Draws a private Ogre scene, with its own scene manager, root node and camera, either into a
 * window embedded in a QWidget or into a texture. Both constructors run Initialize() before they
 * make their target, and the viewport has to be made again whenever the texture behind it is
 * replaced. Scene nodes are recorded in createdNodes_, entities and lights in trackedObjects_; the
 * following camera and the destructor work from these lists. Frame updates move the camera and
 * build the debug lines, while a separate, optional timer path redraws the texture. Meshes
 * requested by reference live as PendingObjectCreation records, found again through uuids stored
 * on the asset transfers.
 */
#include "TravikOgreSceneRenderer.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "DebugLines.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "TextureAsset.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayContainer.h>
#include <Overlay/OgreOverlayManager.h>

#include <QEvent>
#include <QUuid>

#include <algorithm>

// A dynamic property on the transfer that holds a list of uuids instead of pointers. A record that
// has already been removed is then just not found, and one transfer can serve several records.
const char* const PendingObjectCreation::cTransferProperty = "PendingObjectCreationUUID";

namespace
{
// Ogre colours run from 0 to 1, so 20 / 255 gives about 0.078 per channel: an opaque, nearly black
// grey.
const Color cDefaultBackground(20.f / 255.f, 20.f / 255.f, 20.f / 255.f, 1.f);

Ogre::ColourValue ToOgre(const Color& c)
{
    return Ogre::ColourValue(c.r, c.g, c.b, c.a);
}

typedef TravikOgreSceneRenderer::CommandLine CommandLine;

/// The first value of an option, or "" when it is not given.
QString FirstValue(const CommandLine& options, const QString& option, bool* given)
{
    // An unset function counts as no options at all, so callers may pass an empty CommandLine.
    const QStringList values = options ? options(option) : QStringList();
    *given = !values.isEmpty();
    return *given ? values.first() : QString();
}

/// The host rendering setting as text ("" when absent).
QString RenderingSetting(ConfigAPI* config, const QString& key)
{
    if (!config || !config->HasKey(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key))
        return QString();
    return config->Get(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key).toString();
}

/// The option's first value when given, else the rendering setting.
QString OptionOrSetting(const CommandLine& options, ConfigAPI* config, const QString& option, const QString& key)
{
    bool given = false;
    // Presence decides, not content: an option given with an empty value still hides the rendering
    // setting.
    const QString value = FirstValue(options, option, &given);
    return given ? value : RenderingSetting(config, key);
}

Ogre::Quaternion ToOgre(const Quat& q)
{
    // Ogre's constructor takes w first, whereas Quat takes it last (see NodeTransform()).
    return Ogre::Quaternion(q.w, q.x, q.y, q.z);
}
}

// PendingObjectCreation

void PendingObjectCreation::Listen(IAssetTransfer* transfer) const
{
    if (!transfer)
        return;
    // The property hands out a copy, so the extended list has to be written back. A uuid is stored
    // once at most: a duplicate would put the same record twice into the list FinishCreations()
    // walks, the second time after its deletion.
    QStringList ids = transfer->property(cTransferProperty).toStringList();
    if (!ids.contains(uuid))
    {
        ids << uuid;
        transfer->setProperty(cTransferProperty, ids);
    }
}

bool PendingObjectCreation::Listening(IAssetTransfer* transfer) const
{
    return transfer && transfer->property(cTransferProperty).toStringList().contains(uuid);
}

// Returns true once no material is outstanding, which tells the caller to remove the record. A
// null or unloaded asset, as after a failed transfer, still counts as an answer; the submesh then
// keeps the material it has.
bool PendingObjectCreation::ApplyMaterial(const QString& sourceUrl, const AssetPtr& asset)
{
    auto* material = dynamic_cast<OgreMaterialAsset*>(asset.get());
    // Every submesh that waited for this transfer gets its material: two
    // submeshes naming the same material share one transfer.
    int matched = 0;
    // The index in requestedUrls is the submesh index, so served entries are blanked instead of
    // removed. An index beyond the entity's submeshes is counted but sets nothing.
    for (int i = 0; i < requestedUrls.size(); ++i)
    {
        if (requestedUrls[i] != sourceUrl || sourceUrl.isEmpty())
            continue;
        ++matched;
        requestedUrls[i] = QString();  // served: a later transfer of the same URL finds the next
        if (entity && material && material->IsLoaded() && material->ogreMaterial &&
            i < int(entity->getNumSubEntities()))
            entity->getSubEntity(i)->setMaterial(material->ogreMaterial);
    }
    // From here on materialRefs serves as a counter, so it doesn't matter which entries go. With
    // the URLs A, B, A, the end of A serves submeshes 0 and 2 and removes two entries; one is
    // left, and the end of B finishes the record.
    for (int i = 0; i < matched && !materialRefs.isEmpty(); ++i)
        materialRefs.removeFirst();
    return materialRefs.isEmpty();
}

// Construction and destruction

TravikOgreSceneRenderer::TravikOgreSceneRenderer(Framework* framework, QWidget* renderWidget, QObject* parent)
    : QObject(parent),
      framework_(framework ? framework : Framework::instance),
      mode_(RM_RenderWidget),
      pixelFormat_(Ogre::PF_R8G8B8),
      renderWidget_(renderWidget)
{
    // Without a scene no window is made, and the object stays around with IsValid() false.
    if (!Initialize())
        return;
    if (!renderWidget)
    {
        LogError(logPrefix_ + "Render target QWidget* is null!");
        return;
    }
    CreateRenderWindow(renderWidget, Id("RenderWindow"), renderWidget->width(), renderWidget->height(), 0, 0, false);
    // Ogre draws into the native window of the widget. Qt's own updates and background clearing
    // are switched off, since they would paint over the picture or make it flicker.
    renderWidget->setUpdatesEnabled(false);
    renderWidget->setAttribute(Qt::WA_DontShowOnScreen, false);
    renderWidget->setAttribute(Qt::WA_PaintOnScreen, false);
    renderWidget->setAttribute(Qt::WA_NoSystemBackground, true);
    renderWidget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    renderWidget->installEventFilter(this);
    // Dragging a window edge sends many resize events. Each one restarts this timer, so the render
    // window is resized once, after the events have paused.
    resizeTimer_.setSingleShot(true);
    connect(&resizeTimer_, &QTimer::timeout, this, &TravikOgreSceneRenderer::OnRenderTargetResized);
    // The viewport is auto-updated, so Ogre draws it along with its other render targets;
    // OnUpdate() does nothing in this mode.
    CreateViewport(true, false, cDefaultBackground);
}

TravikOgreSceneRenderer::TravikOgreSceneRenderer(Framework* framework, const QSize& size, Ogre::PixelFormat format,
                                                 QObject* parent)
    : QObject(parent),
      framework_(framework ? framework : Framework::instance),
      mode_(RM_RenderTexture),
      pixelFormat_(format)
{
    // Resize() finds no texture yet and makes the first one together with its viewport. It needs
    // the scene from Initialize() and returns early without it.
    if (Initialize())
        Resize(size);
}

bool TravikOgreSceneRenderer::Initialize()
{
    logPrefix_ = "[TravikOgreSceneRenderer]: ";
    // Ogre looks up textures, materials and overlays by name in managers shared by the whole
    // program. A fresh uuid in the prefix keeps several renderers from clashing.
    idPrefix_ = "TravikOgreSceneRenderer_" + QUuid::createUuid().toString().remove('{').remove('}');
    if (framework_)
        for (IModule* module : framework_->Modules())
            if (auto* rendering = qobject_cast<OgreRenderer::OgreRenderingModule*>(module))
            {
                // The renderer is found by module type. If that module isn't loaded, renderer_
                // stays null and the scene check below fails.
                renderer_ = rendering->GetRenderer();
                break;
            }
    if (renderer_ && renderer_->OgreRoot())
    {
        try
        {
            sceneManager_ = renderer_->OgreRoot()->createSceneManager("DefaultSceneManager", IdStd(QString()));
            rootNode_ = sceneManager_->getRootSceneNode();
            camera_ = sceneManager_->createCamera(IdStd("Camera"));
        }
        catch (const std::exception& e)
        {
            LogError(logPrefix_ + "Ogre scene: " + QString::fromStdString(e.what()));
        }
    }
    // Ogre reports failure by exception, which may leave only some of the three set, so all are
    // checked before any is used.
    if (!sceneManager_ || !camera_ || !rootNode_)
    {
        LogError(logPrefix_ + "Ogre scene initialization failed");
        return false;
    }
    sceneManager_->setAmbientLight(ToOgre(OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor()));
    // The camera takes the aspect ratio of its viewport, so resizing the target doesn't stretch
    // the picture.
    camera_->setAutoAspectRatio(true);
    camera_->setNearClipDistance(0.1f);
    camera_->setFarClipDistance(10000.f);
    camera_->setFOVy(Ogre::Degree(60.f));
    // The camera is moved through its parent node, as CameraNode() shows, so it needs one of its
    // own. CreateSceneNode() requires a valid scene, hence its place after the check.
    if (Ogre::SceneNode* node = CreateSceneNode())
        node->attachObject(camera_);

    // Made with new and not through the scene manager, so the destructor has to delete both
    // itself.
    debugLines_ = new OgreRenderer::DebugLines("PhysicsDebug");
    debugLinesNoDepth_ = new OgreRenderer::DebugLines("PhysicsDebugNoDepth");
    // These lines ignore depth and are drawn in a later queue group than ordinary objects, so
    // meshes don't cover them.
    debugLinesNoDepth_->SetDepthTest(false);
    debugLinesNoDepth_->setRenderQueueGroup(100);
    rootNode_->attachObject(debugLines_);
    rootNode_->attachObject(debugLinesNoDepth_);

    // Connected for the whole life of the renderer, apart from autoUpdateConnection_: camera and
    // debug lines are kept up even when the texture is redrawn by hand.
    if (framework_ && framework_->Frame())
        connect(framework_->Frame(), &FrameAPI::Updated, this, &TravikOgreSceneRenderer::OnStateUpdate);
    return true;
}

TravikOgreSceneRenderer::~TravikOgreSceneRenderer()
{
    // The overlay goes first because its material samples the render texture that is removed
    // further down.
    DestroyOverlay();
    if (Ogre::RenderTarget* target = RenderTarget())
    {
        // The viewports refer to the camera, so they have to go before the camera is destroyed.
        target->removeAllViewports();
        target->removeAllListeners();
        // A render window is destroyed here; a texture's target goes with
        // its texture below (the pixel buffer owns it).
        if (renderWindow_ && renderer_ && renderer_->OgreRoot())
            renderer_->OgreRoot()->destroyRenderTarget(renderWindow_);
    }
    renderWindow_ = nullptr;
    viewport_ = nullptr;
    if (mode_ == RM_RenderTexture && Ogre::TextureManager::getSingletonPtr())
        if (Ogre::Texture* texture = RenderTexture())
            Ogre::TextureManager::getSingleton().remove(texture->getHandle());

    if (rootNode_)
    {
        // Takes the debug lines out of the scene before they are deleted, and lets go of the child
        // nodes, which are destroyed one by one below.
        rootNode_->detachAllObjects();
        rootNode_->removeAllChildren();
        rootNode_ = nullptr;
    }
    delete debugLines_;
    debugLines_ = nullptr;
    delete debugLinesNoDepth_;
    debugLinesNoDepth_ = nullptr;

    if (sceneManager_)
    {
        // Objects are detached before their nodes are destroyed, so neither keeps a pointer to the
        // other when destroyMovableObject() runs afterwards.
        for (Ogre::SceneNode* node : createdNodes_)
        {
            node->detachAllObjects();
            node->removeAllChildren();
            sceneManager_->destroySceneNode(node);
        }
        createdNodes_.clear();
        for (Ogre::MovableObject* object : trackedObjects_)
            sceneManager_->destroyMovableObject(object);
        trackedObjects_.clear();
        if (camera_)
            sceneManager_->destroyCamera(camera_);
        camera_ = nullptr;
        sceneManager_->destroyAllLights();
        if (renderer_ && renderer_->OgreRoot())
            renderer_->OgreRoot()->destroySceneManager(sceneManager_);
        sceneManager_ = nullptr;
    }
    // Creations still waiting are dropped. Their transfers may go on, but Qt cuts the signal
    // connections when this object is gone.
    qDeleteAll(pending_);
    pending_.clear();
    // Released last, because the steps above reach OgreRoot() through it.
    renderer_.reset();
}

// State

bool TravikOgreSceneRenderer::IsValid() const
{
    return sceneManager_ && camera_ && rootNode_;
}

bool TravikOgreSceneRenderer::IsCameraValid() const
{
    return IsValid() && camera_->getParentSceneNode();
}

QString TravikOgreSceneRenderer::Id(const QString& name) const
{
    return name.isEmpty() ? idPrefix_ : QString("%1_%2").arg(idPrefix_, name);
}

// Looked up on each call instead of being kept, since the texture and its target are replaced on
// resize. Null means there is nothing to draw into, and callers have to check for it.
Ogre::RenderTarget* TravikOgreSceneRenderer::RenderTarget() const
{
    if (mode_ == RM_RenderWidget)
        return renderWindow_;
    if (mode_ == RM_RenderTexture)
        if (Ogre::Texture* texture = RenderTexture())
        {
            // Asking a texture without a usable buffer for its target can throw; that is treated
            // like having no target.
            try
            {
                return texture->getBuffer()->getRenderTarget();
            }
            catch (const std::exception&)
            {
            }
        }
    return nullptr;
}

Ogre::Texture* TravikOgreSceneRenderer::RenderTexture() const
{
    if (mode_ != RM_RenderTexture || !Ogre::TextureManager::getSingletonPtr())
        return nullptr;
    // The returned raw pointer is kept alive by the texture manager and must not be used after the
    // texture is removed or recreated.
    return Ogre::TextureManager::getSingleton().getByName(IdStd("RenderTexture"), Ogre::RGN_AUTODETECT).get();
}

void TravikOgreSceneRenderer::SetBackgroundColor(const Color& color)
{
    // The colour is kept in the viewport alone, which is why OnDeviceCreated() reads it back
    // before rebuilding.
    if (viewport_)
        viewport_->setBackgroundColour(ToOgre(color));
}

void TravikOgreSceneRenderer::SetAmbientLightColor(const Color& color)
{
    if (sceneManager_)
        sceneManager_->setAmbientLight(ToOgre(color));
}

// Render targets

TravikOgreSceneRenderer::CommandLine TravikOgreSceneRenderer::Options() const
{
    // The function holds a guarded pointer, so if it outlives the framework it reports no options
    // instead of reaching a deleted object.
    QPointer<Framework> fw = framework_;
    return [fw](const QString& option) { return fw ? fw->CommandLineParameters(option) : QStringList(); };
}

ConfigAPI* TravikOgreSceneRenderer::Config() const
{
    return framework_ ? framework_->Config() : nullptr;
}

Ogre::NameValuePairList TravikOgreSceneRenderer::WindowParameters(const CommandLine& options, ConfigAPI* config,
                                                                  unsigned long windowId, int left, int top)
{
    // The keys are the parameter names Ogre's createRenderWindow() understands. A setting that is
    // absent or empty is left out, so Ogre's own default applies.
    Ogre::NameValuePairList params;
    bool given = false;
    // The frequency comes from the command line alone, unlike vsync and antialias, which fall back
    // to the rendering settings.
    const QString frequency = FirstValue(options, "--vsyncFrequency", &given);
    if (given)
        params["displayFrequency"] = frequency.toStdString();
    const QString vsync = OptionOrSetting(options, config, "--vsync", "vsync");
    if (!vsync.isEmpty())
        params["vsync"] = vsync.toStdString();
    const QString fsaa = OptionOrSetting(options, config, "--antialias", "antialias");
    if (!fsaa.isEmpty())
        params["FSAA"] = fsaa.toStdString();
    // Makes Ogre draw inside the widget's existing native window instead of opening one of its
    // own.
    params["externalWindowHandle"] = QString::number(windowId).toStdString();
    // These two matter to Ogre's macOS windows, where the handle Qt gives is an NSView.
    params["macAPI"] = "cocoa";
    params["macAPICocoaUseNSView"] = "true";
    // -1 stands for no wish, and Ogre then chooses the placement; 0 is a real coordinate and is
    // passed on.
    if (left != -1)
        params["left"] = QString::number(left).toStdString();
    if (top != -1)
        params["top"] = QString::number(top).toStdString();
    return params;
}

unsigned int TravikOgreSceneRenderer::ReadFSAASetting(const CommandLine& options, ConfigAPI* config)
{
    const QString text = OptionOrSetting(options, config, "--antialias", "antialias");
    bool ok = false;
    const int level = text.toInt(&ok, 10);
    // Anything but a plain number from zero up means no antialiasing: "4" gives 4, while "4x",
    // "-1" and an absent setting give 0.
    return !text.isEmpty() && ok && level >= 0 ? unsigned(level) : 0u;
}

void TravikOgreSceneRenderer::CreateRenderWindow(QWidget* widget, const QString& name, int width, int height, int left,
                                                 int top, bool fullscreen)
{
    if (!renderer_ || !renderer_->OgreRoot())
        return;
    // winId() makes Qt create the native window if the widget has none yet, so a usable handle
    // exists before Ogre asks for it.
    const Ogre::NameValuePairList params =
        WindowParameters(Options(), Config(), widget ? (unsigned long)widget->winId() : 0ul, left, top);
    try
    {
        // A widget that hasn't been laid out can have a zero size, which a render window can't
        // have, so at least one pixel is asked for.
        renderWindow_ = renderer_->OgreRoot()->createRenderWindow(name.toStdString(), unsigned(qMax(1, width)),
                                                                  unsigned(qMax(1, height)), fullscreen, &params);
        // Keeps the window drawing while the focus is elsewhere, which is the usual case for an
        // embedded preview.
        renderWindow_->setDeactivateOnFocusChange(false);
    }
    catch (const std::exception& e)
    {
        // With no window RenderTarget() returns null, so CreateViewport() logs and leaves
        // viewport_ unset.
        renderWindow_ = nullptr;
        LogError(logPrefix_ + "Render window: " + QString::fromStdString(e.what()));
    }
}

void TravikOgreSceneRenderer::CreateViewport(bool autoUpdated, bool overlaysEnabled, const Color& background)
{
    Ogre::RenderTarget* target = RenderTarget();
    if (!target || !camera_)
    {
        LogError(logPrefix_ + "Failed to create viewport");
        return;
    }
    // Runs again on each texture resize. The unique connection keeps OnDeviceCreated() from being
    // called several times for one signal.
    if (renderer_)
        connect(renderer_.get(), &OgreRenderer::Renderer::DeviceCreated, this,
                &TravikOgreSceneRenderer::OnDeviceCreated, Qt::UniqueConnection);
    // Ogre refuses a second viewport with the same z-order on a target, so the old one has to go
    // before 0 is used again.
    target->removeAllViewports();
    viewport_ = target->addViewport(camera_, 0, 0.f, 0.f, 1.f, 1.f);
    viewport_->setAutoUpdated(autoUpdated);
    viewport_->setOverlaysEnabled(overlaysEnabled);
    viewport_->setBackgroundColour(ToOgre(background));
    viewport_->_updateDimensions();
}

void TravikOgreSceneRenderer::CreateTexture(const QSize& size)
{
    try
    {
        // Makes the texture without a viewport; both callers' paths run CreateViewport()
        // afterwards. The format was chosen in the constructor, and a zero size is raised to one
        // pixel.
        Ogre::TextureManager::getSingleton().createManual(
            IdStd("RenderTexture"), Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, unsigned(qMax(1, size.width())),
            unsigned(qMax(1, size.height())), 1, 0, pixelFormat_, Ogre::TU_RENDERTARGET, nullptr, false,
            ReadFSAASetting(Options(), Config()), Ogre::BLANKSTRING);
    }
    catch (const std::exception& e)
    {
        // The windowless render system makes no textures: no render target then.
        LogDebug(logPrefix_ + "Render texture: " + QString::fromStdString(e.what()));
        // The failed call may have left the texture registered. RenderTexture() would then find an
        // unusable one, and the name would stay taken for the next attempt.
        if (Ogre::Texture* half = RenderTexture())
            Ogre::TextureManager::getSingleton().remove(half->getHandle());
    }
}

void TravikOgreSceneRenderer::RecreateTexture(Ogre::Texture* texture, const QSize& size)
{
    if (!texture)
        return;
    // The viewports are removed while the target still exists. Afterwards viewport_ would point at
    // a destroyed object, so it is cleared until the caller makes a new one.
    if (Ogre::RenderTarget* target = RenderTarget())
    {
        target->removeAllViewports();
        target->removeAllListeners();
    }
    viewport_ = nullptr;
    // The texture's pixel buffer destroys its render target with it.
    Ogre::TextureManager::getSingleton().remove(texture->getName(), texture->getGroup());
    // The new texture takes the same name, which is free only after the removal above. The texture
    // pointer passed in is dead by now.
    CreateTexture(size);
}

void TravikOgreSceneRenderer::Resize(const QSize& size)
{
    if (!IsValid())
        return;
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "TravikOgreSceneRenderer_Resize");
    if (mode_ == RM_RenderWidget)
    {
        // The render window follows its widget.
        if (renderWindow_)
        {
            // Lets Ogre read the new size from the native window; the explicit resize below is for
            // when that has no effect.
            renderWindow_->windowMovedOrResized();
            // Ogre may not see the new size of a window it does not own yet.
            if (size.width() > 0 && size.height() > 0 &&
                (int(renderWindow_->getWidth()) != size.width() || int(renderWindow_->getHeight()) != size.height()))
                renderWindow_->resize(unsigned(size.width()), unsigned(size.height()));
            if (viewport_)
                viewport_->_updateDimensions();
        }
        return;
    }
    if (mode_ != RM_RenderTexture || !Ogre::TextureManager::getSingletonPtr())
        return;
    Ogre::Texture* texture = RenderTexture();
    // A change in either dimension needs a new texture: 256 x 256 asked to become 512 x 256 is
    // recreated, while the same size keeps the texture and its contents.
    if (texture && (int(texture->getWidth()) != size.width() || int(texture->getHeight()) != size.height()))
        RecreateTexture(texture, size);
    else if (!texture)
        CreateTexture(size);
    // The viewport is renewed even if the texture stayed. It isn't auto-updated, so OnUpdate()
    // draws it.
    CreateViewport(false, false, cDefaultBackground);
}

bool TravikOgreSceneRenderer::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != renderWidget_.data() || !watched)
        return QObject::eventFilter(watched, e);
    switch (e->type())
    {
    case QEvent::Resize:
        // Restarts the 100 ms wait if it is already running. Returning false lets the widget
        // handle its resize as usual.
        resizeTimer_.start(100);
        return false;
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Paint:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::UpdateRequest:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
        // Returning true stops these events here, so Qt neither repaints the widget nor reacts to
        // hovering over Ogre's picture. Other events, such as mouse and key input, pass through.
        e->accept();
        return true;
    default:
        return false;
    }
}

void TravikOgreSceneRenderer::OnRenderTargetResized()
{
    // Takes the size the widget has now, so after a burst of resize events the last size counts.
    if (mode_ == RM_RenderWidget && renderWidget_)
        Resize(renderWidget_->size());
}

void TravikOgreSceneRenderer::OnDeviceCreated()
{
    Ogre::Texture* texture = RenderTexture();
    if (mode_ != RM_RenderTexture || !texture)
        return;
    // Both values are read first, because RecreateTexture() drops the viewport that holds them.
    const bool autoUpdated = viewport_ && viewport_->isAutoUpdated();
    const Color background = viewport_ ? Color(viewport_->getBackgroundColour()) : Color::Black;
    // The size is copied into the QSize before the call, so it stays valid when the texture it
    // came from is removed.
    RecreateTexture(texture, QSize(int(texture->getWidth()), int(texture->getHeight())));
    CreateViewport(false, false, background);
    // The overlay's material refers to the replaced texture, so the overlay is built anew with its
    // stored size and position. CreateOverlay() also restores the auto-update state.
    if (overlayElement_)
        CreateOverlay(overlaySize_, overlayPosition_, autoUpdated);
}

// Update scheduling

void TravikOgreSceneRenderer::SetAutoUpdateInterval(float seconds)
{
    // Drops the earlier connection first; otherwise a second call would make OnUpdate() run twice
    // per frame and count the time double.
    disconnect(autoUpdateConnection_);
    if (seconds > 0.f)
    {
        autoUpdateInterval_ = seconds;
        accumulatedTime_ = 0.f;
        if (framework_ && framework_->Frame())
            autoUpdateConnection_ =
                connect(framework_->Frame(), &FrameAPI::Updated, this, &TravikOgreSceneRenderer::OnUpdate);
    }
    else
        autoUpdateInterval_ = -1.f;
}

void TravikOgreSceneRenderer::SetAutoUpdateInterval(int milliseconds)
{
    // 40 becomes 0.04 seconds; zero and negative values become 0, which switches automatic updates
    // off.
    SetAutoUpdateInterval(milliseconds > 0 ? float(milliseconds / 1000.0) : 0.f);
}

void TravikOgreSceneRenderer::Update()
{
    // Draws by hand, and does nothing while an interval is set, so the two ways of updating don't
    // mix.
    if (autoUpdateInterval_ <= 0.f)
        OnUpdate(0.f);
}

void TravikOgreSceneRenderer::OnUpdate(float frametime)
{
    if (autoUpdateInterval_ > 0.f)
    {
        // With an interval of 0.1 and frames of 0.04 seconds, the sums 0.04 and 0.08 are skipped
        // and 0.12 draws. The sum then restarts at 0 without carrying over the extra 0.02, so the
        // interval is a minimum.
        accumulatedTime_ += frametime;
        if (autoUpdateInterval_ > accumulatedTime_)
            return;
        accumulatedTime_ = 0.f;
    }
    if (mode_ != RM_RenderTexture)
        return;
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "TravikOgreSceneRenderer_Update");
    // Counts draws that were due, including those that fail below for want of a target.
    ++redraws_;
    Ogre::RenderTarget* target = RenderTarget();
    if (!target || !viewport_)
    {
        LogError(logPrefix_ + "Update failed to get render target");
        return;
    }
    // Ogre draws an auto-updated viewport itself, so drawing it here too would be double work.
    if (viewport_->isAutoUpdated())
        return;
    try
    {
        // RenderTarget::update draws only auto-updated viewports.
        target->_beginUpdate();
        target->_updateViewport(viewport_, true);
        target->_endUpdate();
    }
    catch (const std::exception& e)
    {
        LogError(logPrefix_ + "Update: " + QString::fromStdString(e.what()));
    }
}

QImage TravikOgreSceneRenderer::ToQImage()
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "TravikOgreSceneRenderer_ToQImage");
    if (mode_ == RM_RenderWidget)
    {
        LogError(logPrefix_ +
                 "QImage rendering not supported for RM_RenderWidget mode. Create me with the RM_RenderTexture contructor.");
        return QImage();
    }
    Ogre::Texture* texture = RenderTexture();
    // Reads what the texture holds and draws nothing, so without automatic updates call Update()
    // first to get the current scene.
    return texture ? TextureAsset::ToQImage(texture, 0, 0) : QImage();
}

// Nodes and objects

Ogre::SceneNode* TravikOgreSceneRenderer::CreateSceneNode()
{
    if (!IsValid() || !renderer_)
        return nullptr;
    // The unique node name is also the base for the names of the entity or light put on the node.
    Ogre::SceneNode* node = sceneManager_->createSceneNode(renderer_->GenerateUniqueObjectName(IdStd("Node")));
    // Also enters the node's rotation into rotationCache_, which NodeTransform() relies on.
    SetNodeTransform(node, Transform());
    // The renderer owns the node from here on: DestroyObject() or the destructor destroys it.
    createdNodes_ << node;
    rootNode_->addChild(node);
    return node;
}

void TravikOgreSceneRenderer::SetNodeTransform(Ogre::SceneNode* node, const Transform& transform)
{
    if (!node)
        return;
    // Position, rotation and scale are checked separately, so a non-finite position is skipped
    // while the rest still applies.
    if (transform.pos.IsFinite())
        node->setPosition(transform.pos.x, transform.pos.y, transform.pos.z);
    const float toRadians = 0.017453292f;
    const Quat q = Quat::FromEulerZYX(transform.rot.z * toRadians, transform.rot.y * toRadians,
                                      transform.rot.x * toRadians);
    if (q.IsFinite())
    {
        node->setOrientation(ToOgre(q));
        // Written only together with the orientation, so a rejected rotation leaves both at their
        // old values.
        rotationCache_[node] = transform.rot;
    }
    float3 scale = transform.scale;
    // Tests the squared length: a uniform scale of 0.0005 gives 7.5e-7 and is replaced. The
    // negated comparison also catches NaN, for which a plain "less than" would be false.
    if (!(scale.x * scale.x + scale.y * scale.y + scale.z * scale.z > 1e-6f))
    {
        LogWarning(logPrefix_ + "SetNodeTransform scale too close to zero, correcting to 0.0001.");
        scale = float3(0.0001f, 0.0001f, 0.0001f);
    }
    node->setScale(scale.x, scale.y, scale.z);
}

Transform TravikOgreSceneRenderer::NodeTransform(Ogre::SceneNode* node) const
{
    Transform t;
    if (!node)
        return t;
    const Ogre::Vector3& p = node->getPosition();
    const Ogre::Vector3& s = node->getScale();
    t.pos = float3(p.x, p.y, p.z);
    t.scale = float3(s.x, s.y, s.z);
    // The degrees are returned as they were set. Converting back from the quaternion is ambiguous:
    // 270 degrees could come back as -90.
    auto cached = rotationCache_.constFind(node);
    if (cached != rotationCache_.constEnd())
        t.rot = cached.value();
    else
    {
        LogWarning(logPrefix_ +
                   "NodeTransform() Failed to find rotation in degrees from cache for node. Did you use "
                   "CreateSceneNode() to create it?!");
        const Ogre::Quaternion& o = node->getOrientation();
        Transform converted;
        converted.SetOrientation(Quat(o.x, o.y, o.z, o.w));
        t.rot = converted.rot;
    }
    return t;
}

Ogre::Entity* TravikOgreSceneRenderer::CreateMesh(OgreMeshAsset* asset)
{
    if (!IsValid() || !asset || !asset->IsLoaded() || asset->OgreMeshName().empty())
        return nullptr;
    Ogre::SceneNode* node = CreateSceneNode();
    if (!node)
        return nullptr;
    try
    {
        Ogre::Entity* entity = sceneManager_->createEntity(node->getName() + "_Mesh", asset->OgreMeshName(),
                                                           Ogre::RGN_AUTODETECT);
        // Replaces the materials named in the mesh on all submeshes, so the entity can be drawn
        // before SetMaterial() or a material transfer supplies the real ones.
        entity->setMaterialName("BaseWhite");
        node->attachObject(entity);
        trackedObjects_ << entity;
        return entity;
    }
    catch (const std::exception& e)
    {
        LogError(logPrefix_ + "CreateMesh: " + QString::fromStdString(e.what()));
        // The node made for this mesh is useless without it. It is taken off both records before
        // it is destroyed, or the destructor would destroy it a second time.
        createdNodes_.removeAll(node);
        rotationCache_.remove(node);
        rootNode_->removeChild(node);
        sceneManager_->destroySceneNode(node);
        return nullptr;
    }
}

Ogre::Entity* TravikOgreSceneRenderer::CreateMesh(Ogre::SceneManager::PrefabType type)
{
    Ogre::SceneNode* node = CreateSceneNode();
    if (!node)
        return nullptr;
    Ogre::Entity* entity = sceneManager_->createEntity(node->getName() + "_Mesh_Prefab", type);
    entity->setMaterialName("BaseWhite");
    node->attachObject(entity);
    trackedObjects_ << entity;
    return entity;
}

bool TravikOgreSceneRenderer::SetMaterial(Ogre::Entity* entity, OgreMaterialAsset* asset, int submeshIndex)
{
    // The material on the submesh is left alone when anything is missing or the index is out of
    // range.
    if (!entity || !asset || !asset->IsLoaded() || !asset->ogreMaterial || submeshIndex < 0 ||
        submeshIndex >= int(entity->getNumSubEntities()))
        return false;
    entity->getSubEntity(unsigned(submeshIndex))->setMaterial(asset->ogreMaterial);
    return true;
}

bool TravikOgreSceneRenderer::SetMaterials(Ogre::Entity* entity, const QList<OgreMaterialAsset*>& assets)
{
    // Nothing to set counts as success, even without an entity.
    if (assets.isEmpty())
        return true;
    if (!entity)
        return false;
    bool all = true;
    // List position is submesh index. SetMaterial() stands left of &&, so the remaining submeshes
    // are still tried after one fails.
    for (int i = 0; i < assets.size(); ++i)
        all = SetMaterial(entity, assets[i], i) && all;
    return all;
}

Ogre::Light* TravikOgreSceneRenderer::CreateLight(Ogre::Light::LightTypes type, const Color& diffuse)
{
    Ogre::SceneNode* node = CreateSceneNode();
    if (!node)
        return nullptr;
    Ogre::Light* light = sceneManager_->createLight(node->getName() + "_Light");
    light->setType(type);
    light->setDiffuseColour(ToOgre(diffuse));
    // The light is placed and aimed through this node, so its transform is changed with
    // SetNodeTransform() on the parent.
    node->attachObject(light);
    trackedObjects_ << light;
    return light;
}

bool TravikOgreSceneRenderer::AttachObject(Ogre::MovableObject* object, Ogre::SceneNode* newParent)
{
    if (!object || !newParent)
        return false;
    // Ogre doesn't accept an object that is still attached elsewhere. The old node stays in
    // createdNodes_ even if it is empty now.
    if (Ogre::SceneNode* current = object->getParentSceneNode())
        current->detachObject(object);
    newParent->attachObject(object);
    return true;
}

bool TravikOgreSceneRenderer::DestroyObject(Ogre::MovableObject* object)
{
    if (!sceneManager_ || !object)
        return false;
    // OnStateUpdate() and the destructor walk this list, so the object must leave it before it is
    // destroyed.
    trackedObjects_.removeAll(object);
    if (Ogre::SceneNode* node = object->getParentSceneNode())
    {
        node->detachObject(object);
        // The node goes too, but only if it was made here and this was its last object; a node
        // shared through AttachObject() survives.
        if (createdNodes_.contains(node) && node->numAttachedObjects() == 0)
        {
            createdNodes_.removeAll(node);
            // The cache is keyed by address, so a stale entry could be taken for a later node
            // allocated at the same place.
            rotationCache_.remove(node);
            if (rootNode_ && node->getParent() == rootNode_)
                rootNode_->removeChild(node);
            sceneManager_->destroySceneNode(node);
        }
    }
    sceneManager_->destroyMovableObject(object);
    return true;
}

// Camera

Ogre::SceneNode* TravikOgreSceneRenderer::CameraNode() const
{
    return camera_ ? camera_->getParentSceneNode() : nullptr;
}

void TravikOgreSceneRenderer::SetCameraDistance(float distance)
{
    // Switches following on; the camera itself moves at the next OnStateUpdate(). A negative
    // distance is treated as 0.
    cameraFollow_ = true;
    cameraDistance_ = distance < 0.f ? 0.f : distance;
}

void TravikOgreSceneRenderer::SetCameraTransform(const Transform& transform)
{
    // Following has to stop, or the next frame would overwrite the transform set here. The other
    // camera setters do the same.
    cameraFollow_ = false;
    if (Ogre::SceneNode* node = CameraNode())
        SetNodeTransform(node, transform);
}

Transform TravikOgreSceneRenderer::CameraTransform() const
{
    Ogre::SceneNode* node = CameraNode();
    return node ? NodeTransform(node) : Transform();
}

void TravikOgreSceneRenderer::SetCameraPosition(const float3& position)
{
    Ogre::SceneNode* node = CameraNode();
    if (!node)
        return;
    cameraFollow_ = false;
    node->setPosition(position.x, position.y, position.z);
}

float3 TravikOgreSceneRenderer::CameraPosition() const
{
    Ogre::SceneNode* node = CameraNode();
    if (!node)
        return float3::zero;
    const Ogre::Vector3& p = node->getPosition();
    return float3(p.x, p.y, p.z);
}

void TravikOgreSceneRenderer::SetCameraLookAt(const float3& position)
{
    if (!camera_)
        return;
    cameraFollow_ = false;
    const Ogre::Vector3 target(position.x, position.y, position.z);
    // The target is in world space and the camera turns where it stands. Later movement of the
    // target isn't tracked.
    if (Ogre::SceneNode* node = CameraNode())
        node->lookAt(target, Ogre::Node::TS_WORLD);
}

void TravikOgreSceneRenderer::OnStateUpdate(float /*frametime*/)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "TravikOgreSceneRenderer_DrawDebug");
    // Follows the first entity in trackedObjects_; lights are passed over, and the break ends the
    // search. If that entity is destroyed, the next one takes its place.
    if (cameraFollow_)
        for (Ogre::MovableObject* object : trackedObjects_)
        {
            auto* entity = dynamic_cast<Ogre::Entity*>(object);
            if (!entity)
                continue;
            // The box as it is now (Ogre's own is only brought up to date when drawn).
            const Ogre::AxisAlignedBox box = entity->getWorldBoundingBox(true);
            // An empty or infinite box has no centre, so the origin is used instead.
            const Ogre::Vector3 c = box.isFinite() ? box.getCenter() : Ogre::Vector3::ZERO;
            if (Ogre::SceneNode* node = CameraNode())
            {
                // The camera sits on the +X side: a centre of (1, 2, 3) and a distance of 10 put
                // it at (11, 2, 3).
                node->setPosition(c + Ogre::Vector3(cameraDistance_, 0.f, 0.f));
                // At distance 0 the camera is at the centre itself, so there is no direction to
                // look in and the orientation is kept.
                if (cameraDistance_ > 0.f)
                    node->lookAt(c, Ogre::Node::TS_WORLD);
            }
            break;
        }
    // Runs once per frame in both modes, whether or not the texture is redrawn in that frame.
    if (debugLines_)
        debugLines_->Build();
    if (debugLinesNoDepth_)
        debugLinesNoDepth_->Build();
}

// Debug drawing

void TravikOgreSceneRenderer::AddDebugDrawLineSegment(const LineSegment& l, const Color& clr, bool depthTest)
{
    // There is no drawer when the scene failed to initialize; the line is then dropped.
    if (OgreRenderer::DebugLines* lines = DebugDrawer(depthTest))
        lines->AddLine(l.a, l.b, clr);
}

void TravikOgreSceneRenderer::AddDebugBox(const OBB& box, const Color& clr, bool depthTest)
{
    OgreRenderer::DebugLines* lines = DebugDrawer(depthTest);
    if (!lines)
        return;
    for (int i = 0; i < 12; ++i)
    {
        const LineSegment edge = box.Edge(i);
        lines->AddLine(edge.a, edge.b, clr);
    }
}

void TravikOgreSceneRenderer::AddDebugDrawAABB(const AABB& aabb, const Color& clr, bool depthTest)
{
    // Both box kinds go through AddDebugBox(), which draws the twelve edges of an oriented box.
    AddDebugBox(OBB(aabb), clr, depthTest);
}

void TravikOgreSceneRenderer::AddDebugDrawOBB(const OBB& obb, const Color& clr, bool depthTest)
{
    AddDebugBox(obb, clr, depthTest);
}

// Overlay

Ogre::OverlayElement* TravikOgreSceneRenderer::CreateOverlay(const float2& size, const float2& position,
                                                             bool autoUpdate)
{
    // Works in texture mode only, since RenderTexture() is null for a widget.
    Ogre::Texture* texture = RenderTexture();
    if (!texture || !viewport_ || !Ogre::OverlayManager::getSingletonPtr())
        return nullptr;
    // With true Ogre redraws the texture in its own frame loop and OnUpdate() leaves the drawing
    // to it; with false the overlay shows the last manual or timed draw.
    viewport_->setAutoUpdated(autoUpdate);
    // The argument may be overlaySize_ itself, as in OnDeviceCreated(); the clamped value is
    // complete before it is assigned.
    overlaySize_ = float2(qBound(1.f, size.x, 10000.f), qBound(1.f, size.y, 10000.f));
    overlayPosition_ = float2(qBound(0.f, position.x, 10000.f), qBound(0.f, position.y, 10000.f));
    // Material, panel and overlay get the same names each time, so the old ones have to be gone
    // before they are created again.
    DestroyOverlay();

    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(MaterialIdStd("Material"), Ogre::RGN_DEFAULT);
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    Ogre::TextureUnitState* unit = pass->createTextureUnitState();
    unit->setTextureName(texture->getName(), Ogre::TEX_TYPE_2D);
    unit->setTextureFiltering(Ogre::TFO_NONE);
    unit->setNumMipmaps(1);
    unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
    // The true overrides the scene's fog and FOG_NONE replaces it with none, so fog doesn't tint
    // the picture on screen.
    pass->setFog(true, Ogre::FOG_NONE);
    pass->setSceneBlending(Ogre::SBF_SOURCE_ALPHA, Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
    pass->setDepthWriteEnabled(false);
    pass->setDepthCheckEnabled(false);
    pass->setLightingEnabled(false);
    pass->setCullingMode(Ogre::CULL_NONE);

    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    overlayElement_ = overlays.createOverlayElement("Panel", OverlayIdStd("Overlay_Panel"));
    overlayElement_->setMaterialName(material->getName());
    // Set before the dimensions and position, so that both are taken as pixels and not as
    // fractions of the screen.
    overlayElement_->setMetricsMode(Ogre::GMM_PIXELS);
    overlayElement_->setDimensions(overlaySize_.x, overlaySize_.y);
    overlayElement_->setPosition(overlayPosition_.x, overlayPosition_.y);
    overlay_ = overlays.create(OverlayIdStd("Overlay"));
    // The cast holds because a "Panel" element is a container, which is what add2D() takes.
    overlay_->add2D(static_cast<Ogre::OverlayContainer*>(overlayElement_));
    overlay_->setZOrder(501);
    // A new overlay is hidden until it is shown.
    overlay_->show();
    return overlayElement_;
}

void TravikOgreSceneRenderer::DestroyOverlay()
{
    // Everything is looked up by name, so the call does no harm when no overlay exists. The
    // singletons are tested because the destructor may run when Ogre's managers are already gone.
    if (Ogre::MaterialManager::getSingletonPtr())
        if (Ogre::MaterialManager::getSingleton().resourceExists(MaterialIdStd("Material"), Ogre::RGN_DEFAULT))
            Ogre::MaterialManager::getSingleton().remove(MaterialIdStd("Material"), Ogre::RGN_DEFAULT);
    if (Ogre::OverlayManager* overlays = Ogre::OverlayManager::getSingletonPtr())
    {
        // The overlay holds the panel, so it is destroyed first.
        if (overlays->getByName(OverlayIdStd("Overlay")))
            overlays->destroy(OverlayIdStd("Overlay"));
        if (overlays->hasOverlayElement(OverlayIdStd("Overlay_Panel")))
            overlays->destroyOverlayElement(OverlayIdStd("Overlay_Panel"));
    }
    overlayElement_ = nullptr;
    overlay_ = nullptr;
}

void TravikOgreSceneRenderer::SetOverlayPosition(const float2& position)
{
    if (!overlayElement_)
        return;
    // The clamped position is stored as well as applied, because OnDeviceCreated() rebuilds the
    // overlay from it.
    overlayPosition_ = float2(qBound(0.f, position.x, 10000.f), qBound(0.f, position.y, 10000.f));
    overlayElement_->setPosition(overlayPosition_.x, overlayPosition_.y);
}

void TravikOgreSceneRenderer::SetOverlaySize(const float2& size)
{
    if (!overlayElement_)
        return;
    // A size of (0, 20000) becomes (1, 10000).
    overlaySize_ = float2(qBound(1.f, size.x, 10000.f), qBound(1.f, size.y, 10000.f));
    overlayElement_->setDimensions(overlaySize_.x, overlaySize_.y);
}

// Asynchronous mesh creation

PendingObjectCreation* TravikOgreSceneRenderer::NewPendingObjectCreation(const AssetTransferPtr& transfer,
                                                                         const QStringList& materialAssetRefs,
                                                                         const Transform& transform)
{
    auto* pending = new PendingObjectCreation;
    pending->uuid = QUuid::createUuid().toString().remove('{').remove('}');
    pending->materialRefs = materialAssetRefs;
    pending->transform = transform;
    pending->renderer = this;
    if (transfer)
    {
        pending->Listen(transfer.get());
        // Two creations waiting for one shared transfer make one connection. The slot runs once
        // and finds both records through the uuids on the transfer.
        connect(transfer.get(), &IAssetTransfer::Succeeded, this, &TravikOgreSceneRenderer::OnMeshAssetLoaded,
                Qt::UniqueConnection);
        connect(transfer.get(), &IAssetTransfer::Failed, this, &TravikOgreSceneRenderer::OnMeshAssetFailed,
                Qt::UniqueConnection);
    }
    // The renderer owns the record, and a signal can find it only from here on.
    pending_ << pending;
    return pending;
}

void TravikOgreSceneRenderer::CreateMesh(const QString& meshAssetRef, const QStringList& materialAssetRefs,
                                         const Transform& transform)
{
    if (!framework_ || !framework_->Asset())
        return;
    // The mesh appears later, from OnMeshAssetLoaded(). If no transfer starts, no record is kept.
    AssetTransferPtr transfer = framework_->Asset()->RequestAsset(meshAssetRef, "OgreMesh", false);
    if (transfer)
        NewPendingObjectCreation(transfer, materialAssetRefs, transform);
}

PendingObjectCreationList TravikOgreSceneRenderer::PendingCreation(IAssetTransfer* transfer) const
{
    PendingObjectCreationList list;
    if (!transfer)
        return list;
    // Uuids that match no record here are skipped: the creation may be finished, or belong to
    // another renderer that shares the transfer.
    for (const QString& uuid : transfer->property(PendingObjectCreation::cTransferProperty).toStringList())
        if (PendingObjectCreation* pending = PendingCreationByUUID(uuid))
            list << pending;
    return list;
}

PendingObjectCreation* TravikOgreSceneRenderer::PendingCreationByUUID(const QString& uuid) const
{
    if (uuid.isEmpty())
        return nullptr;
    for (PendingObjectCreation* pending : pending_)
        if (pending->uuid == uuid)
            return pending;
    return nullptr;
}

void TravikOgreSceneRenderer::RemovePendingCreation(PendingObjectCreation* pending)
{
    if (pending)
        RemovePendingCreation(pending->uuid);
}

void TravikOgreSceneRenderer::RemovePendingCreation(const QString& uuid)
{
    for (int i = 0; i < pending_.size(); ++i)
        if (pending_[i]->uuid == uuid)
        {
            // The uuid may be a reference into the record being deleted, as the overload above
            // passes pending->uuid. It must not be read after this, so the function returns at
            // once.
            delete pending_.takeAt(i);
            return;
        }
}

void TravikOgreSceneRenderer::ApplyPendingMaterial(PendingObjectCreation* pending, IAssetTransfer* transfer)
{
    if (!pending || !transfer)
        return;
    if (pending->ApplyMaterial(transfer->SourceUrl(), transfer->Asset()))
        RemovePendingCreation(pending);
}

void TravikOgreSceneRenderer::FinishCreations(IAssetTransfer* transfer,
                                              const std::function<bool(PendingObjectCreation*)>& done)
{
    // Walks a list of its own, so RemovePendingCreation() can shorten pending_ during the loop.
    // The callback returns true when its record is finished, and the record is deleted right
    // after.
    for (PendingObjectCreation* pending : PendingCreation(transfer))
        if (done(pending))
            RemovePendingCreation(pending);
}

void TravikOgreSceneRenderer::OnMeshAssetLoaded(AssetPtr asset)
{
    // The signal carries only the asset, so the transfer comes from sender(). Called directly,
    // without a signal, this finds no records and does nothing.
    auto* transfer = qobject_cast<IAssetTransfer*>(sender());
    FinishCreations(transfer, [this, asset](PendingObjectCreation* pending) {
        // Returning true drops the record: here the asset is no mesh, below the entity couldn't be
        // made, or no materials were asked for.
        auto* mesh = dynamic_cast<OgreMeshAsset*>(asset.get());
        if (!mesh)
            return true;
        pending->entity = CreateMesh(mesh);
        if (!pending->entity)
            return true;
        SetNodeTransform(pending->entity->getParentSceneNode(), pending->transform);
        if (pending->materialRefs.isEmpty())
            return true;
        // Filled with one entry per material reference, blank ones included, so that positions
        // keep matching submesh indices in ApplyMaterial().
        pending->requestedUrls.clear();
        int notStarted = 0;
        for (const QString& ref : pending->materialRefs)
        {
            AssetTransferPtr material = framework_->Asset()->RequestAsset(ref, "OgreMaterial", false);
            if (!material)
            {
                // Nothing will end for this submesh: it keeps "BaseWhite".
                pending->requestedUrls << QString();
                ++notStarted;
                continue;
            }
            // The same record now waits on the material transfers too. If two references yield one
            // transfer, Listen() adds the uuid once and both entries carry the same URL.
            pending->Listen(material.get());
            pending->requestedUrls << material->SourceUrl();
            connect(material.get(), &IAssetTransfer::Succeeded, this, &TravikOgreSceneRenderer::OnMaterialAssetLoaded,
                    Qt::UniqueConnection);
            connect(material.get(), &IAssetTransfer::Failed, this, &TravikOgreSceneRenderer::OnMaterialAssetFailed,
                    Qt::UniqueConnection);
        }
        // Taken off after the loop, since the loop walks materialRefs itself. Three references of
        // which one didn't start leave two entries, as many as there are transfers to wait for.
        for (int i = 0; i < notStarted && !pending->materialRefs.isEmpty(); ++i)
            pending->materialRefs.removeFirst();
        return pending->materialRefs.isEmpty();
    });
}

void TravikOgreSceneRenderer::OnMeshAssetFailed(IAssetTransfer* /*transfer*/, QString /*reason*/)
{
    // Without the mesh there is nothing to place, so the waiting records are dropped and their
    // materials aren't requested.
    FinishCreations(qobject_cast<IAssetTransfer*>(sender()), [](PendingObjectCreation*) { return true; });
}

void TravikOgreSceneRenderer::OnMaterialAssetLoaded(AssetPtr /*asset*/)
{
    auto* transfer = qobject_cast<IAssetTransfer*>(sender());
    if (!transfer)
        return;
    const QString url = transfer->SourceUrl();
    const AssetPtr material = transfer->Asset();
    // One finished transfer can serve several meshes; each record sets its own submeshes and is
    // removed once its last material is in.
    FinishCreations(transfer, [&url, &material](PendingObjectCreation* pending) {
        return pending->ApplyMaterial(url, material);
    });
}

void TravikOgreSceneRenderer::OnMaterialAssetFailed(IAssetTransfer* transfer, QString /*reason*/)
{
    const QString url = transfer ? transfer->SourceUrl() : QString();
    FinishCreations(qobject_cast<IAssetTransfer*>(sender()), [&url](PendingObjectCreation* pending) {
        // The null asset marks the submeshes as answered without changing them. They keep
        // "BaseWhite", and the record can still finish when the other materials end.
        return pending->ApplyMaterial(url, AssetPtr());
    });
}
