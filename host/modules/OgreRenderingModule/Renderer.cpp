/*
 * Hosts Ogre inside the application: it starts and stops the engine, holds the worlds made for
 * scenes and draws one picture for each PostFrameUpdate signal. ConnectFrame() brings the worlds
 * up to date and calls RenderFrame(), where PrepareMainView() picks the target: the view's native
 * window, or a texture that is read back into an image. The Qt interface is painted into a texture
 * and laid over the 3D picture as overlay panels. Compositors wait in a pending list whenever
 * there is no main viewport, and move along when the target changes. Viewports, textures, overlays
 * and worlds depend on the Ogre root, so Stop() releases them before it.
 */
#include "Renderer.h"

#include "CrnImageCodec.h"
#include "HeadlessOgre.h"
#include "OgreAssetSupport.h"

#include "OgreWorld.h"
#include "PhysicsWorld.h"

#include "Application.h"
#include "AudioAPI.h"
#include "EC_Placeable.h"
#include "Framework.h"
#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "FrameAPI.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "LoggingFunctions.h"

#include <OgreCamera.h>
#include <OgreCompositionPass.h>
#include <OgreCompositor.h>
#include <OgreCompositorChain.h>
#include <OgreCompositorInstance.h>
#include <OgreCompositorManager.h>
#include <OgreControllerManager.h>
#include <OgreFrameListener.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderTargetListener.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreScriptCompiler.h>
#include <OgreSceneManager.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayContainer.h>
#include <Overlay/OgreOverlayManager.h>
#include <Overlay/OgreOverlaySystem.h>
#include <Overlay/OgrePanelOverlayElement.h>
#include <OgreRoot.h>

#include <QDir>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QVector>
#include <QGuiApplication>
#include <QPainter>

namespace OgreRenderer
{
    namespace
    {
        // Start() finds the render system by this name and TryRenderWindow() compares against it,
        // so it has to match the name Ogre's GL plugin registers.
        const char* const glRenderSystemName = "OpenGL Rendering Subsystem";
        const char* const interfaceOverlayName = "MainWindow Overlay";
        // The panels refer to the material by name, and UpdateInterface() looks it up again by
        // name when it puts in a new texture.
        const char* const interfaceMaterialName = "MainWindow Material";
        /// The read-back path's 3D picture and EC_Camera::ToQImage's.
        const char* const mainViewTextureName = "DariziMainView RTT";
        // A name of its own, since RenderTextureOfSize() removes a texture whose size differs:
        // with a shared name, a camera image of another size would take away the main view's
        // target.
        const char* const cameraImageTextureName = "DariziCameraImage RTT";

        /// A render texture of the size (made again when the size changed).
        Ogre::TexturePtr RenderTextureOfSize(Ogre::TexturePtr texture, const char* name, const QSize& size)
        {
            Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
            // A null handle still finds the texture made earlier under this name. RenderImage()
            // keeps no handle and relies on that to reuse its texture.
            if (!texture)
                texture = textures.getByName(name, Ogre::RGN_INTERNAL);
            if (texture && (int(texture->getWidth()) != size.width() || int(texture->getHeight()) != size.height()))
            {
                // The name has to be free before createManual() can use it again. A viewport on
                // the old target goes with it, which is why PrepareMainView() detaches the main
                // viewport first.
                textures.remove(texture);
                texture.reset();
            }
            if (!texture)
            {
                texture = textures.createManual(name, Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, Ogre::uint(size.width()),
                                                Ogre::uint(size.height()), 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
                // With automatic updates on, _updateAllRenderTargets() in RenderFrame() would draw
                // this texture every frame too. Its users call update() themselves.
                texture->getBuffer()->getRenderTarget()->setAutoUpdated(false);
            }
            return texture;
        }

        /// A render target's pixels as an image.
        QImage ReadBack(Ogre::RenderTarget* target, const QSize& size)
        {
            // Qt's RGBA8888 and Ogre's PF_BYTE_RGBA have the same byte order, so Ogre writes
            // straight into the image's buffer and no conversion follows.
            QImage image(size, QImage::Format_RGBA8888);
            Ogre::PixelBox box(Ogre::uint32(size.width()), Ogre::uint32(size.height()), 1, Ogre::PF_BYTE_RGBA, image.bits());
            // Ogre counts the pitch in pixels, Qt in bytes: an image 640 wide has 2560 bytes a
            // line, which gives a pitch of 640.
            box.rowPitch = Ogre::uint32(image.bytesPerLine() / 4);
            target->copyContentsToMemory(Ogre::Box(0, 0, Ogre::uint32(size.width()), Ogre::uint32(size.height())), box,
                                         Ogre::RenderTarget::FB_AUTO);
            return image;
        }

        /// At most this many separate areas of the interface are drawn; more
        /// become one rectangle around them all.
        const int maxInterfaceRegions = 32;

        /// Where the interface shows something: the rectangles of the
        /// visible top-level items (with their children), overlapping ones
        /// merged; the whole view when the image carries the sky. Only these
        /// are drawn over the 3D picture, not a full-view quad of mostly
        /// transparent pixels.
        QVector<QRect> InterfaceRegions(QGraphicsScene* scene, const QSize& size, bool sky)
        {
            const QRect view(QPoint(0, 0), size);
            // The sky fills the view, so it needs one region even without a scene. With neither
            // sky nor scene the list is empty and every panel ends up hidden.
            if (sky || !scene)
                return sky ? QVector<QRect>{view} : QVector<QRect>();
            QVector<QRect> regions;
            for (QGraphicsItem* item : scene->items())
            {
                if (item->parentItem() || !item->isVisible())
                    continue;
                // A graphics effect (a shadow) may draw a little outside.
                const int margin = item->graphicsEffect() ? 16 : 1;
                // childrenBoundingRect() is in the item's own coordinates, so it is mapped to the
                // scene before the two rectangles are united.
                const QRectF bounds = item->sceneBoundingRect() | item->mapRectToScene(item->childrenBoundingRect());
                // toAlignedRect() rounds outwards: an item from x 10.4 to 30.4 covers pixels 10 to
                // 30, and with a margin of 1 pixels 9 to 31. Clipping to the view leaves an empty
                // rectangle for an item wholly outside, and that one is dropped.
                const QRect r = bounds.toAlignedRect().adjusted(-margin, -margin, margin, margin) & view;
                if (!r.isEmpty())
                    regions << r;
            }
            // A merged rectangle can reach one that neither part touched, so the search starts
            // over after each merge and ends with a pass that finds no overlap. Spans 0-10, 18-30
            // and 8-20 become 0-20 and 18-30, then 0-30. Regions left overlapping would blend the
            // same interface pixels twice, and translucent parts would come out too strong.
            for (bool merged = true; merged;)
            {
                merged = false;
                for (int i = 0; i < regions.size() && !merged; ++i)
                    for (int j = i + 1; j < regions.size() && !merged; ++j)
                        if (regions[i].intersects(regions[j]))
                        {
                            regions[i] |= regions[j];
                            regions.remove(j);
                            merged = true;
                        }
            }
            // The limit also bounds how many panels ShowInterfaceRegions() ever makes, since it
            // keeps the ones it has made.
            if (regions.size() > maxInterfaceRegions)
            {
                // Uniting a null QRect with another gives the other one, so the first region sets
                // the starting bounds.
                QRect all;
                for (const QRect& r : regions)
                    all |= r;
                regions = {all};
            }
            return regions;
        }

        /// A viewport's compositors in chain order: (name, enabled).
        std::vector<std::pair<std::string, bool>> CompositorsOf(Ogre::Viewport* viewport)
        {
            std::vector<std::pair<std::string, bool>> list;
            Ogre::CompositorManager& compositors = Ogre::CompositorManager::getSingleton();
            // Asked first because getCompositorChain() would make a chain for a viewport that has
            // none.
            if (!viewport || !compositors.hasCompositorChain(viewport))
                return list;
            for (Ogre::CompositorInstance* instance : compositors.getCompositorChain(viewport)->getCompositorInstances())
                list.emplace_back(instance->getCompositor()->getName(), instance->getEnabled());
            return list;
        }

        // Appends the listed compositors to the viewport's chain in list order. A name that cannot
        // be added yields null and is passed over, so the rest still apply. The state is set for
        // each one because Ogre adds a compositor disabled.
        void AddCompositors(Ogre::Viewport* viewport, const std::vector<std::pair<std::string, bool>>& list)
        {
            Ogre::CompositorManager& compositors = Ogre::CompositorManager::getSingleton();
            for (const auto& c : list)
                if (compositors.addCompositor(viewport, c.first))
                    compositors.setCompositorEnabled(viewport, c.first, c.second);
        }

        /// Ogre's log lines go to the host's debug channel.
        struct LogForwarder : Ogre::LogListener
        {
            void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                               bool&) override
            {
                LogDebug("Ogre: " + message);
            }
        };

        /// The installation's media folder as Ogre's resource group: the
        /// scripts at its top level are parsed now (the client's own group
        /// lies below it). A script that does not parse costs Ogre's error
        /// lines, not the group.
        /// Ogre's own shadow programs ("ShadowVolume" of its media), which
        /// its scene manager looks up whenever a shadow technique is on, even
        /// a texture one: without them no frame with shadows is drawn.
        void AddEngineShadowPrograms()
        {
            const QString folder = QString(TRAVIK_OGRE_MEDIA_DIR) + "/ShadowVolume";
            if (!QFileInfo(folder + "/ShadowVolumeExtude.program").isFile())
            {
                LogWarning("OgreRenderer: Ogre's shadow programs are missing (" + folder + "); shadows are off.");
                return;
            }
            // The programs go into Ogre's internal group, next to the engine's other built-in
            // resources.
            const std::string group = Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME;
            // Caught here because an exception that reached Start() would shut down the whole
            // renderer, not just cost these programs.
            try
            {
                Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
                groups.addResourceLocation(folder.toStdString(), "FileSystem", group);
                Ogre::DataStreamPtr script = groups.openResource("ShadowVolumeExtude.program", group);
                // Adding a location parses nothing by itself, so the one script needed is opened
                // and parsed directly.
                Ogre::ScriptCompilerManager::getSingleton().parseScript(script, group);
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: Ogre's shadow programs do not load: %1").arg(e.what()));
            }
        }

        // Makes the group from the "media" folder below the installation directory. The folder is
        // optional: without it the function returns early and the group does not exist.
        void AddMediaResourceGroup()
        {
            const QString folder = Application::InstallationDirectory() + "media";
            if (!QFileInfo(folder).isDir())
                return;
            Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
            try
            {
                // In the global pool: a mesh of the assets' group finds them by name.
                groups.createResourceGroup(Renderer::MediaResourceGroup, true);
                // The two flags mean not recursive and read-only: subfolders are left out of this
                // group.
                groups.addResourceLocation(QDir::toNativeSeparators(folder).toStdString(), "FileSystem",
                                           Renderer::MediaResourceGroup, false, true);
                // Initialising the group is what parses its scripts, so the location has to be
                // there before this call.
                groups.initialiseResourceGroup(Renderer::MediaResourceGroup);
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: the media folder's scripts are not loaded: %1").arg(e.what()));
            }
        }
    }

    /// The interface overlay only in the main view's picture, not in other
    /// targets' viewports that leave overlays on (a reflection, a preview).
    struct Renderer::MainViewOverlay : Ogre::RenderTargetListener
    {
        // Neither pointer is owned. The overlay may be made before or after this listener, so both
        // MakeInterfaceOverlay() and PlaceMainViewport() fill it in; while it is null the
        // callbacks do nothing.
        Ogre::Overlay* overlay = nullptr;
        Ogre::Viewport* viewport = nullptr;
        void preViewportUpdate(const Ogre::RenderTargetViewportEvent& e) override
        {
            // The target may carry several viewports and reports each of them, hence the
            // comparison with the main one.
            if (overlay && e.source == viewport)
                overlay->show();
        }
        void postViewportUpdate(const Ogre::RenderTargetViewportEvent& e) override
        {
            if (overlay && e.source == viewport)
                overlay->hide();
        }
    };

    const char* const Renderer::MediaResourceGroup = "Ogre Media";
    const char* const Renderer::InterfaceTextureName = "MainWindow RTT";
    const char* const Renderer::InterfacePanelName = "MainWindow Overlay Panel";

    std::string Renderer::DefaultMaterialName;
    std::string Renderer::ErrorMaterialName;

    // An empty name becomes Ogre's built-in white material, so the result can be handed to Ogre
    // even while DefaultMaterialName is unset. A name that is not empty comes back as it is,
    // without a check that the material exists.
    std::string Renderer::MaterialOrBaseWhite(const std::string& name)
    {
        return name.empty() ? std::string("BaseWhite") : name;
    }

    Renderer::Renderer(Framework* framework)
        : framework_(framework)
    {
        // Without a configuration the member keeps its initial value; with one that lacks the
        // entry, 0 is read.
        if (framework_->Config())
            shadowQuality_ = framework_->Config()
                                 ->Read(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0)
                                 .toInt();
        // An engine error does not leave Start(): it is logged and root_ ends up null. The
        // renderer is registered all the same, so its methods have to cope with a missing engine.
        Start();
        framework_->RegisterRenderer(this);
        ConnectFrame();
        // Spatial sound hears from the main camera: its world position is the
        // listener's, set at the start of every frame's update.
        if (framework_->Frame())
            connect(framework_->Frame(), &FrameAPI::Updated, this, [this](float) {
                // Looked up on each update, since the main camera can change or go away between
                // frames. Without a camera or a placeable no position is passed on.
                Entity* camera = MainCamera();
                auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
                if (placeable && framework_ && framework_->Audio())
                    framework_->Audio()->SetListenerPosition(placeable->WorldPosition());
            });
    }

    void Renderer::ConnectFrame()
    {
        if (!framework_ || !framework_->Frame())
            return;
        // Connected again after each frame, so the renderer is the last
        // PostFrameUpdate receiver (of those connected before the frame):
        // what the others did is in the picture.
        disconnect(frameConnection_);
        frameConnection_ = connect(framework_->Frame(), &FrameAPI::PostFrameUpdate, this, [this](float seconds) {
            // What is in view before the picture of the same frame.
            for (const OgreWorldPtr& world : worlds_.values())
            {
                // values() returns a copy that holds shared pointers, so a world removed from
                // worlds_ during the loop stays alive until the loop is done.
                world->UpdateView();
                if (PhysicsWorld* physics = world->Physics())
                    physics->UpdateDebugGeometry();
            }
            // Exceptions are caught inside, so FrameRendered() is called and the next connection
            // is made even when the picture failed.
            RenderFrame(seconds);
            // The world's one-frame debug lines were in that picture.
            for (const OgreWorldPtr& world : worlds_.values())
                world->FrameRendered();
            // Not while the signal is being emitted.
            QMetaObject::invokeMethod(this, [this]() { ConnectFrame(); }, Qt::QueuedConnection);
        });
    }

    Renderer::~Renderer()
    {
        // Unregistered only while it is still the registered one, so a renderer registered since
        // then stays in place. This comes before Stop(), so the framework no longer hands out a
        // renderer that is being taken apart.
        if (framework_ && framework_->Renderer() == this)
            framework_->RegisterRenderer(nullptr);
        Stop();
    }

    void Renderer::Start()
    {
        // A host that is not headless but has an unset or empty DISPLAY also runs windowless: the
        // GL plugin is not loaded and no window is made.
        const bool windowless = framework_->IsHeadless() || qgetenv("DISPLAY").isEmpty();
        try
        {
            // The log is ours, not the root's: it lives until the root is gone.
            if (!Ogre::LogManager::getSingletonPtr())
            {
                // If a log manager exists already, it is used as it is and logManager_ stays null,
                // which tells Stop() to leave it alone.
                logManager_.reset(new Ogre::LogManager());
                // The flags make it the default log, without debugger output and without a file,
                // so the messages go out through the listener alone.
                Ogre::Log* log = logManager_->createLog("Ogre.log", true, false, true);
                if (IsLogChannelEnabled(LogChannel::Debug))
                    log->setLogDetail(Ogre::LL_BOREME);
                logForwarder_.reset(new LogForwarder);
                log->addListener(logForwarder_.get());
            }
            // Empty names for the plugin, configuration and log files: no plugin list and no saved
            // settings are read, and what is needed is loaded by the calls below.
            root_.reset(new Ogre::Root("", "", ""));
            if (windowless)
                renderSystem_ = StartWindowless(root_.get(), controllers_);
            else
            {
                root_->loadPlugin(EnginePluginDirectory() + "/RenderSystem_GL");
                renderSystem_ = root_->getRenderSystemByName(glRenderSystemName);
                // The exception lands in the outer catch of this method, so a missing render
                // system ends like any other startup error: logged, then Stop().
                if (!renderSystem_)
                    OGRE_EXCEPT(Ogre::Exception::ERR_ITEM_NOT_FOUND, "No GL render system.", "Renderer::Start");
                root_->setRenderSystem(renderSystem_);
                // With false, Ogre makes no window of its own; the hidden one below is made
                // explicitly.
                root_->initialise(false);
                // The GL render system has no context, textures or buffers
                // until a window exists: one hidden window holds them.
                Ogre::NameValuePairList params;
                params["hidden"] = "true";
                hiddenWindow_ = root_->createRenderWindow("DariziContextWindow", 1, 1, false, &params);
                // Nothing is shown in this window, so the automatic update of all targets passes
                // it by.
                hiddenWindow_->setAutoUpdated(false);
            }
            // PNG, JPEG, BMP, TGA (DDS is built in).
            try
            {
                // This plugin and the particle one have try blocks of their own: a failure costs
                // that feature only, while the outer catch would stop the whole renderer.
                root_->loadPlugin(EnginePluginDirectory() + "/Codec_STBI");
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: no image codecs, only DDS textures load: %1").arg(e.what()));
            }
            // The installation's CRN textures (what the scene optimizer writes).
            CrnImageCodec::Register();
            // Particle systems' emitters, affectors and billboard renderer.
            try
            {
                root_->loadPlugin(EnginePluginDirectory() + "/Plugin_ParticleFX");
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: no particle systems: %1").arg(e.what()));
            }
            // Made after the root and before the media scripts are parsed: it brings the
            // OverlayManager, which MakeInterfaceOverlay() uses and which overlay scripts need.
            overlaySystem_.reset(new Ogre::OverlaySystem());
            AddMediaResourceGroup();
            AddEngineShadowPrograms();
            LogDebug("OgreRenderer: render system \"" + renderSystem_->getName() + "\".");
        }
        catch (const std::exception& e)
        {
            LogError(QString("OgreRenderer: Ogre cannot start, rendering is off: %1").arg(e.what()));
            // Releases whatever was built before the error and leaves root_ and renderSystem_
            // null, the state in which CreateWorld(), RenderFrame() and RenderImage() turn back at
            // once.
            Stop();
        }
    }

    Framework* Renderer::GetFramework() const
    {
        return framework_.data();
    }

    std::string Renderer::GenerateUniqueObjectName(const std::string& prefix)
    {
        // One counter serves all prefixes, so numbers are not consecutive within a prefix: asking
        // for "a", "b" and "a" as the first three gives a_1, b_2 and a_3.
        static unsigned long long counter = 0;
        return prefix + "_" + std::to_string(++counter);
    }

    OgreWorldPtr Renderer::ActiveOgreWorld() const
    {
        // The world of the main camera's scene is preferred. If that scene has none, value() gives
        // null and the first world in the map stands in; the result is null only when there are no
        // worlds.
        if (framework_ && framework_->Scene())
            if (const OgreWorldPtr world = worlds_.value(framework_->Scene()->MainCameraScene()))
                return world;
        return worlds_.isEmpty() ? OgreWorldPtr() : worlds_.first();
    }

    Entity* Renderer::Raycast(int x, int y)
    {
        const OgreWorldPtr world = ActiveOgreWorld();
        // The result is dereferenced directly, so OgreWorld::Raycast() has to return an object for
        // a miss as well. Null comes back when there is no world.
        return world ? world->Raycast(x, y)->entity : nullptr;
    }

    void Renderer::CreateWorld(Scene* scene)
    {
        // A second call for the same scene does nothing. A headless host gets no worlds although
        // Ogre runs there, while a host that merely lacks a display does get them.
        if (!scene || !scene->ViewEnabled() || !root_ || !framework_ || framework_->IsHeadless() || worlds_.contains(scene))
            return;
        try
        {
            OgreWorldPtr world(new OgreWorld(this, scene));
            // Entered only after the constructor has succeeded: if it throws, neither the map nor
            // the scene refers to a half-made world.
            worlds_[scene] = world;
            scene->SetSubsystem(world);
        }
        catch (const std::exception& e)
        {
            LogError("OgreRenderer: no world for scene \"" + scene->Name() + "\": " + QString::fromStdString(e.what()));
        }
    }

    void Renderer::RemoveWorld(Scene* scene)
    {
        // take() gives null for an unknown scene, and nothing happens then. Otherwise this handle
        // keeps the world alive until the scene's subsystem has been cleared.
        const OgreWorldPtr world = worlds_.take(scene);
        if (world && scene)
            scene->SetSubsystem(OgreWorldPtr());
    }

    Entity* Renderer::MainCamera() const
    {
        return mainCamera_ ? mainCamera_->ParentEntity() : nullptr;
    }

    EC_Camera* Renderer::MainCameraComponent() const
    {
        return mainCamera_.data();
    }

    Scene* Renderer::MainCameraScene() const
    {
        return mainCamera_ ? mainCamera_->ParentScene() : nullptr;
    }

    void Renderer::SetMainCamera(EC_Camera* camera)
    {
        if (camera == mainCamera_.data())
            return;
        // Stored before the scene API and the signal are told, so a receiver that asks
        // MainCamera() already gets the new one. Null is allowed: it clears the main camera and
        // announces a null entity.
        mainCamera_ = camera;
        if (framework_ && framework_->Scene())
            framework_->Scene()->SetMainCameraScene(camera ? camera->ParentScene() : nullptr);
        emit MainCameraChanged(camera ? camera->ParentEntity() : nullptr);
    }

    int Renderer::WindowWidth() const
    {
        if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsView())
            return framework_->Ui()->GraphicsView()->width();
        // Without a view the size is reported as 800 by 600, here and in WindowHeight(), so
        // callers get a usable 4:3 size and not zero.
        return 800;
    }

    int Renderer::WindowHeight() const
    {
        if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsView())
            return framework_->Ui()->GraphicsView()->height();
        return 600;
    }

    QImage Renderer::RenderImage(Ogre::Camera* camera, const QSize& size)
    {
        // Callers get a null image when nothing can be drawn, and likewise after an exception
        // below.
        if (!camera || !root_ || IsWindowlessRenderSystem() || size.width() <= 0 || size.height() <= 0)
            return QImage();
        try
        {
            const Ogre::TexturePtr rtt = RenderTextureOfSize(Ogre::TexturePtr(), cameraImageTextureName, size);
            Ogre::RenderTexture* target = rtt->getBuffer()->getRenderTarget();
            // The texture is reused between calls of the same size, so a viewport left behind by a
            // call that threw is removed before the new one is added.
            target->removeAllViewports();
            Ogre::Viewport* viewport = target->addViewport(camera);
            viewport->setClearEveryFrame(true);
            viewport->setBackgroundColour(Ogre::ColourValue::Black);
            viewport->setOverlaysEnabled(false);
            target->update();
            const QImage image = ReadBack(target, size);
            // The viewport points to the caller's camera, which may be destroyed later, while the
            // texture stays in the manager for the next call.
            target->removeAllViewports();
            return image;
        }
        catch (const std::exception& e)
        {
            LogWarning(QString("OgreRenderer: cannot render the camera: %1").arg(e.what()));
            return QImage();
        }
    }

    void Renderer::RenderFrame(float seconds)
    {
        if (!root_ || !renderSystem_)
            return;
        try
        {
            Ogre::FrameEvent event;
            event.timeSinceLastFrame = seconds;
            event.timeSinceLastEvent = seconds;
            // The steps of Ogre's own frame loop are called one by one, in its order, so that the
            // main view can be prepared and drawn apart from the automatically updated targets.
            root_->_fireFrameStarted(event);
            // Controllers (particle systems, animated textures) advance by
            // the frame's time even when no scene is drawn (the windowless
            // render system draws none); Ogre runs them once a frame.
            if (Ogre::ControllerManager* controllers = Ogre::ControllerManager::getSingletonPtr())
                controllers->updateAllControllers();
            // Prepared before the other targets are drawn, so one that shows the interface texture
            // gets this frame's contents.
            Ogre::RenderTarget* main = PrepareMainView();
            // Every automatically updated target (reflections, previews,
            // stereo textures), then the main view last.
            renderSystem_->_updateAllRenderTargets(false);
            // With false the buffers are not swapped yet; that waits until the queued event has
            // been sent.
            if (main)
                main->update(false);
            root_->_fireFrameRenderingQueued(event);
            renderSystem_->_swapAllRenderTargetBuffers();
            // The view's window has automatic updates off, so the common swap above passes it by
            // and it is swapped here. Any other main target is the read-back texture, whose pixels
            // go to the view as an image.
            if (main && main == viewWindow_)
                viewWindow_->swapBuffers();
            else if (main)
                ReadBackMainView(framework_->Ui()->GraphicsView());
            // Ogre collects level-of-detail changes while it draws. Its own frame loop delivers
            // them at this point, so this one has to do it too.
            for (const auto& scene : root_->getSceneManagers())
                scene.second->_handleLodEvents();
            root_->_fireFrameEnded(event);
            frameFailed_ = false;
        }
        catch (const std::exception& e)
        {
            // One warning for a run of failures: if frames 5 to 9 fail, only frame 5 is logged.
            // The next frame that succeeds clears the flag, so a failure at frame 20 is logged
            // again.
            if (!frameFailed_)
                LogWarning(QString("OgreRenderer: the frame is not drawn: %1").arg(e.what()));
            frameFailed_ = true;
        }
    }

    Ogre::RenderTarget* Renderer::PrepareMainView()
    {
        UiGraphicsView* view = framework_ && framework_->Ui() ? framework_->Ui()->GraphicsView() : nullptr;
        if (!view || IsWindowlessRenderSystem())
        {
            // A picture from earlier frames would stay on show, so it is taken out; the test
            // avoids setting an empty image again on every frame.
            if (view && !view->WorldImage().isNull())
                view->SetWorldImage(QImage());
            return nullptr;
        }
        const QSize size = view->size();
        // A view without area gives no valid texture or window size, so the frame is left out and
        // the existing target stays as it is.
        if (size.width() <= 0 || size.height() <= 0)
            return nullptr;
        if (!windowTried_)
            TryRenderWindow(view);
        // Null also when the component exists but has no engine camera yet; the later tests treat
        // that like having no camera.
        Ogre::Camera* camera = mainCamera_ ? mainCamera_->OgreCamera() : nullptr;
        if (!camera && !viewWindow_)
        {
            // The read-back path without a camera: the view paints the sky and its panels.
            if (!view->WorldImage().isNull())
                view->SetWorldImage(QImage());
            return nullptr;
        }
        // Set on every frame, so a changed ratio shows in this very picture.
        if (camera)
            camera->setAspectRatio(mainCamera_->AspectRatio());
        else
            camera = FallbackCamera();
        // In a window without a camera the interface image carries the sky.
        UpdateInterface(view, size, !mainCamera_ || !mainCamera_->OgreCamera());
        Ogre::RenderTarget* target = nullptr;
        if (viewWindow_)
        {
            // The window is Qt's: its size is the view's (Ogre's own query
            // of the window may see the size before Qt's resize arrived).
            if (int(viewWindow_->getWidth()) != size.width() || int(viewWindow_->getHeight()) != size.height())
                viewWindow_->resize(Ogre::uint(size.width()), Ogre::uint(size.height()));
            target = viewWindow_;
        }
        else
        {
            // A first frame without a texture does not count as resized. After a change from
            // 800x600 to 1024x768 the viewport is detached and placed again on the new texture
            // below.
            const bool resized = viewTexture_ && (int(viewTexture_->getWidth()) != size.width() ||
                                                  int(viewTexture_->getHeight()) != size.height());
            if (resized)
                DetachMainViewport();  // before its texture goes
            viewTexture_ = RenderTextureOfSize(viewTexture_, mainViewTextureName, size);
            target = viewTexture_->getBuffer()->getRenderTarget();
        }
        PlaceMainViewport(target, camera);
        return target;
    }

    void Renderer::PlaceMainViewport(Ogre::RenderTarget* target, Ogre::Camera* camera)
    {
        // The usual case: the target is the same as in the last frame, so viewport and compositor
        // chain stay and at most the camera is exchanged.
        if (mainViewport_ && mainViewport_->getTarget() == target)
        {
            if (mainViewport_->getCamera() != camera)
                mainViewport_->setCamera(camera);
            return;
        }
        // A new target (the read-back texture of a new size): the viewport
        // moves there with its compositors.
        DetachMainViewport();
        // DetachMainViewport() has just put the old viewport's compositors into the pending list.
        // The swap takes them together with the waiting ones and empties the list, so none is
        // added twice at the next move.
        std::vector<std::pair<std::string, bool>> compositors;
        compositors.swap(pendingCompositors_);
        mainViewport_ = target->addViewport(camera);
        if (!mainViewOverlay_)
            mainViewOverlay_.reset(new MainViewOverlay);
        // One listener object serves each main target in turn, so it is pointed at the new
        // viewport before it is added to the new target.
        mainViewOverlay_->viewport = mainViewport_;
        mainViewOverlay_->overlay = interfaceOverlay_;
        target->addListener(mainViewOverlay_.get());
        mainViewport_->setClearEveryFrame(true);
        mainViewport_->setBackgroundColour(Ogre::ColourValue::Black);
        mainViewport_->setOverlaysEnabled(true);
        AddCompositors(mainViewport_, compositors);
    }

    void Renderer::DetachMainViewport()
    {
        if (!mainViewport_)
            return;
        // Read out before the chain is removed, since the names and states are known only from the
        // chain.
        std::vector<std::pair<std::string, bool>> compositors = CompositorsOf(mainViewport_);
        // Put in front to keep the order: with A and B on the viewport and C still waiting, the
        // next viewport gets A, B, C.
        pendingCompositors_.insert(pendingCompositors_.begin(), compositors.begin(), compositors.end());
        // The chain works on the viewport, so it goes before the viewport is removed from its
        // target.
        Ogre::CompositorManager::getSingleton().removeCompositorChain(mainViewport_);
        mainViewport_->getTarget()->removeListener(mainViewOverlay_.get());
        // Ogre identifies a target's viewports by their Z order, so that is the key for removing
        // this one.
        mainViewport_->getTarget()->removeViewport(mainViewport_->getZOrder());
        mainViewport_ = nullptr;
        mainViewOverlay_->viewport = nullptr;
    }

    bool Renderer::AddCompositor(const std::string& name, bool enabled)
    {
        // root_ is tested first because the compositor manager does not exist without it.
        if (!root_ || !Ogre::CompositorManager::getSingleton().getByName(name))
        {
            LogWarning(QString("OgreRenderer: no compositor \"%1\" is defined; the view stays as it was.")
                           .arg(QString::fromStdString(name)));
            return false;
        }
        if (!mainViewport_)
        {
            // Before the first drawn frame, or between two targets, the request is kept with its
            // state until PlaceMainViewport() has a viewport for it.
            pendingCompositors_.emplace_back(name, enabled);
            return true;
        }
        AddCompositors(mainViewport_, {{name, enabled}});
        return true;
    }

    void Renderer::RemoveCompositor(const std::string& name)
    {
        // Removes every waiting entry of the name, so it does not come back with the next
        // viewport. erase() returns the following element, so the iterator moves on only past
        // entries that stay.
        for (auto i = pendingCompositors_.begin(); i != pendingCompositors_.end();)
            i = i->first == name ? pendingCompositors_.erase(i) : i + 1;
        // The chain is asked for first, so that removing a name does not make an empty chain on a
        // viewport that has none.
        if (mainViewport_ && Ogre::CompositorManager::getSingleton().hasCompositorChain(mainViewport_))
            Ogre::CompositorManager::getSingleton().removeCompositor(mainViewport_, name);
    }

    void Renderer::TryRenderWindow(UiGraphicsView* view)
    {
        // Set before the checks, so a view that cannot be drawn into directly is not tried again
        // every frame. CloseRenderWindow() clears it for a new window.
        windowTried_ = true;
        // Only Ogre's GL render system on an X display, for a view with a native window.
        if (renderSystem_->getName() != glRenderSystemName || QGuiApplication::platformName() != "xcb")
            return;
        const WId window = view->StartNativeRendering();
        if (!window)
            return;
        try
        {
            Ogre::NameValuePairList params;
            // Ogre takes the handle as decimal text and draws into Qt's window where it would
            // otherwise open its own.
            params["externalWindowHandle"] = std::to_string(window);
            viewWindow_ = root_->createRenderWindow("DariziMainWindow", Ogre::uint(view->width()),
                                                   Ogre::uint(view->height()), false, &params);
            // RenderFrame() updates and swaps this window itself, after the other targets.
            viewWindow_->setAutoUpdated(false);
            // The Ogre window has to go before the native one it draws into. The connection is
            // unique because this method runs again for the same view after its window was closed.
            connect(view, &UiGraphicsView::NativeWindowClosing, this, &Renderer::CloseRenderWindow, Qt::UniqueConnection);
        }
        catch (const std::exception& e)
        {
            LogWarning(QString("OgreRenderer: the 3D view cannot render into its window and is read back instead: %1")
                           .arg(e.what()));
            viewWindow_ = nullptr;
            view->StopNativeRendering();
        }
    }

    void Renderer::CloseRenderWindow()
    {
        if (!viewWindow_)
            return;
        // The viewport belongs to the window that is about to be destroyed. Its compositors move
        // to the pending list and wait for the next target.
        DetachMainViewport();
        if (root_)
            root_->destroyRenderTarget(viewWindow_);
        viewWindow_ = nullptr;
        // A view that made its window again gets a render window on the new one.
        windowTried_ = false;
    }

    Ogre::Camera* Renderer::FallbackCamera()
    {
        if (!fallbackCamera_)
        {
            // A viewport cannot draw without a camera, even when only the interface is to be seen.
            // This scene is empty, is made on first use and is kept until Stop().
            fallbackScene_ = root_->createSceneManager();
            // Overlays are drawn through a scene manager's render queue, so without this listener
            // the interface would be missing from the fallback picture.
            if (overlaySystem_)
                fallbackScene_->addRenderQueueListener(overlaySystem_.get());
            fallbackCamera_ = fallbackScene_->createCamera("DariziFallbackCamera");
            fallbackScene_->getRootSceneNode()->attachObject(fallbackCamera_);
        }
        return fallbackCamera_;
    }

    bool Renderer::MakeInterfaceOverlay()
    {
        // Both outcomes are remembered. After a failure no second attempt is made, since names
        // such as the material's may already be taken.
        if (interfacePanel_ || interfaceFailed_)
            return interfacePanel_ != nullptr;
        try
        {
            Ogre::MaterialPtr material =
                Ogre::MaterialManager::getSingleton().create(interfaceMaterialName, Ogre::RGN_INTERNAL);
            Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
            // The interface is a flat picture over the finished view: light, depth and facing must
            // neither change nor hide it, and it must not write depth.
            pass->setLightingEnabled(false);
            pass->setDepthCheckEnabled(false);
            pass->setDepthWriteEnabled(false);
            pass->setCullingMode(Ogre::CULL_NONE);
            // The image's alpha is premultiplied.
            pass->setSceneBlending(Ogre::SBF_ONE, Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
            Ogre::TextureUnitState* unit = pass->createTextureUnitState();
            // Each area shows its part of the texture at one texel per pixel, so filtering could
            // only blur the text.
            unit->setTextureFiltering(Ogre::TFO_NONE);
            unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
            Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
            interfaceOverlay_ = overlays.create(interfaceOverlayName);
            interfaceOverlay_->setZOrder(650);  // the highest: over every other overlay
            auto* panel = static_cast<Ogre::OverlayContainer*>(overlays.createOverlayElement("Panel", InterfacePanelName));
            // Relative units run from 0 to 1 across the viewport, so the panel covers it at any
            // size and needs no change on a resize.
            panel->setMetricsMode(Ogre::GMM_RELATIVE);
            panel->setPosition(0, 0);
            panel->setDimensions(1, 1);
            panel->setMaterialName(interfaceMaterialName, Ogre::RGN_INTERNAL);
            // The panel draws its areas (children), not itself.
            static_cast<Ogre::PanelOverlayElement*>(panel)->setTransparent(true);
            panel->initialise();
            interfaceOverlay_->add2D(panel);
            // Shown only while the main viewport draws (MainViewOverlay).
            interfaceOverlay_->hide();
            // Set only when the panel is complete, because a non-null interfacePanel_ means
            // success here and in ReadBackMainView().
            interfacePanel_ = panel;
            // On the first frame there is no listener yet, since PrepareMainView() calls
            // UpdateInterface() before PlaceMainViewport(), which then takes over the overlay
            // itself.
            if (mainViewOverlay_)
                mainViewOverlay_->overlay = interfaceOverlay_;
        }
        catch (const std::exception& e)
        {
            LogWarning(QString("OgreRenderer: no interface overlay, the panels are drawn over the read-back picture: %1")
                           .arg(e.what()));
            interfaceFailed_ = true;
        }
        return interfacePanel_ != nullptr;
    }

    void Renderer::UpdateInterface(UiGraphicsView* view, const QSize& size, bool sky)
    {
        if (!MakeInterfaceOverlay())
            return;
        QGraphicsScene* scene = view->scene();
        if (scene && interfaceScene_ != scene)
        {
            // Remembered so that the connection below is made when the view's scene changes and
            // not on every frame.
            interfaceScene_ = scene;
            // Changes wholly outside the view (a panel tucked away past its
            // edge) leave the picture as it is.
            connect(scene, &QGraphicsScene::changed, this, [this, scene](const QList<QRectF>& areas) {
                const QRectF view = scene->sceneRect();
                for (const QRectF& area : areas)
                    if (area.intersects(view))
                        interfaceDirty_ = true;
            });
            // A scene that had a whole-scene update while nothing listened
            // drops every later update until it delivers one: deliver it now.
            QMetaObject::invokeMethod(scene, "_q_emitUpdated", Qt::DirectConnection);
            interfaceDirty_ = true;
        }
        // What the scene has queued (its dirty items, then its changed
        // signal) before this frame's picture, not in the next frame's.
        if (scene)
            for (int pass = 0; pass < 2; ++pass)
                QCoreApplication::sendPostedEvents(scene, QEvent::MetaCall);
        if (!interfaceTexture_ || int(interfaceTexture_->getWidth()) != size.width() ||
            int(interfaceTexture_->getHeight()) != size.height())
        {
            Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
            // The texture's name is fixed, so the old one has to leave the manager before another
            // can be created.
            if (interfaceTexture_)
                textures.remove(interfaceTexture_);
            interfaceTexture_ = textures.createManual(InterfaceTextureName, Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D,
                                                      Ogre::uint(size.width()), Ogre::uint(size.height()), 0,
                                                      Ogre::PF_A8R8G8B8, Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE);
            // The indices 0 below are the single technique, pass and texture unit that
            // MakeInterfaceOverlay() set up, so this must not run before it has succeeded.
            Ogre::MaterialPtr material =
                Ogre::MaterialManager::getSingleton().getByName(interfaceMaterialName, Ogre::RGN_INTERNAL);
            material->getTechnique(0)->getPass(0)->getTextureUnitState(0)->setTexture(interfaceTexture_);
            // The new texture is filled before it is drawn.
            interfaceDirty_ = true;
        }
        // The sky comes and goes with the camera, which no signal of the Qt scene reports, so the
        // change has to force a repaint itself.
        if (sky != interfaceSky_)
        {
            interfaceSky_ = sky;
            interfaceDirty_ = true;
        }
        // Also while the panel is hidden: the texture may be shown elsewhere
        // (the head-mounted display's interface plane).
        if (!interfaceDirty_)
            return;
        // Qt's premultiplied ARGB32 and Ogre's PF_A8R8G8B8 share one 32-bit layout, and the
        // material blends with premultiplied alpha, so the pixels are uploaded as they are.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Places where no item paints need alpha 0, so that
        // the 3D picture shows through.
        image.fill(Qt::transparent);
        {
            // The painter lives only in this block, so its work is finished before the pixels are
            // handed to Ogre.
            QPainter painter(&image);
            const QRectF rect(0, 0, size.width(), size.height());
            if (sky)
                view->PaintSky(&painter, rect);
            // Source and target rectangle are the same, so scene coordinates map one to one to
            // pixels; InterfaceRegions() counts on that.
            if (scene)
                scene->render(&painter, rect, rect);
        }
        Ogre::PixelBox box(Ogre::uint32(size.width()), Ogre::uint32(size.height()), 1, Ogre::PF_A8R8G8B8, image.bits());
        box.rowPitch = Ogre::uint32(image.bytesPerLine() / 4);
        interfaceTexture_->getBuffer()->blitFromMemory(box);
        ++interfaceUploads_;
        if (framework_ && framework_->Ui())
            framework_->Ui()->NoteInterfaceRepaint();
        // Cleared only after the upload: if something above throws, RenderFrame() catches it and
        // the next frame paints again.
        interfaceDirty_ = false;
        // The regions are worked out only together with a repaint, since they follow from the same
        // items as the picture.
        ShowInterfaceRegions(InterfaceRegions(scene, size, sky), size);
    }

    void Renderer::ShowInterfaceRegions(const QVector<QRect>& regions, const QSize& size)
    {
        // Needs the panel made by MakeInterfaceOverlay(). The areas are a growing pool: panel i
        // serves region i, is made when first needed and is reused afterwards.
        auto* panel = static_cast<Ogre::OverlayContainer*>(interfacePanel_);
        const float w = float(size.width()), h = float(size.height());
        for (int i = 0; i < regions.size(); ++i)
        {
            if (i >= int(interfaceRegions_.size()))
            {
                auto* area = static_cast<Ogre::PanelOverlayElement*>(Ogre::OverlayManager::getSingleton().createOverlayElement(
                    "Panel", std::string(InterfacePanelName) + " area " + std::to_string(i)));
                // An area gets the same units and material as its parent; all of them show the one
                // interface texture and differ only in position and UV.
                area->setMetricsMode(Ogre::GMM_RELATIVE);
                area->setMaterialName(interfaceMaterialName, Ogre::RGN_INTERNAL);
                area->initialise();
                panel->addChild(area);
                interfaceRegions_.push_back(area);
            }
            const QRect& r = regions[i];
            Ogre::PanelOverlayElement* area = interfaceRegions_[size_t(i)];
            area->setPosition(r.x() / w, r.y() / h);
            area->setDimensions(r.width() / w, r.height() / h);
            // Position and UV use the same fractions, so each area shows exactly the part of the
            // image it covers. In a view of 800x600, a region at 200,150 of size 400x300 gets
            // position 0.25,0.25, size 0.5,0.5 and UV from 0.25,0.25 to 0.75,0.75.
            area->setUV(r.x() / w, r.y() / h, (r.x() + r.width()) / w, (r.y() + r.height()) / h);
            area->show();
        }
        // Areas beyond the current count stay in the pool but hidden: going from five regions to
        // two hides areas 2, 3 and 4.
        for (size_t i = size_t(regions.size()); i < interfaceRegions_.size(); ++i)
            interfaceRegions_[i]->hide();
    }

    void Renderer::ReadBackMainView(UiGraphicsView* view)
    {
        if (!view || !viewTexture_)
            return;
        // The texture's own size is used, since that is the size this frame was drawn at.
        const QSize size(int(viewTexture_->getWidth()), int(viewTexture_->getHeight()));
        // The flag tells the view whether the interface overlay exists and so is already part of
        // this picture.
        view->SetWorldImage(ReadBack(viewTexture_->getBuffer()->getRenderTarget(), size), interfacePanel_ != nullptr);
    }

    void Renderer::Stop()
    {
        // The view is told first, while the Ogre window on its native window still exists.
        if (viewWindow_ && framework_ && framework_->Ui() && framework_->Ui()->GraphicsView())
            framework_->Ui()->GraphicsView()->StopNativeRendering();
        if (mainViewport_)
            Ogre::CompositorManager::getSingleton().removeCompositorChain(mainViewport_);
        mainViewport_ = nullptr;
        viewWindow_ = nullptr;
        // These handles are released while the root and its texture manager are still there.
        viewTexture_.reset();
        interfaceTexture_.reset();
        if (interfaceOverlay_)
        {
            Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
            if (interfacePanel_)
            {
                for (Ogre::PanelOverlayElement* area : interfaceRegions_)
                {
                    // Each area leaves the panel before it is destroyed, so the panel keeps no
                    // pointer to a dead element; the panel itself then leaves the overlay in the
                    // same way.
                    static_cast<Ogre::OverlayContainer*>(interfacePanel_)->removeChild(area->getName());
                    overlays.destroyOverlayElement(area);
                }
                interfaceRegions_.clear();
                interfaceOverlay_->remove2D(static_cast<Ogre::OverlayContainer*>(interfacePanel_));
                overlays.destroyOverlayElement(interfacePanel_);
            }
            overlays.destroy(interfaceOverlay_);
        }
        interfaceOverlay_ = nullptr;
        interfacePanel_ = nullptr;
        // The listener outlives the overlay, so its pointer is cleared here.
        if (mainViewOverlay_)
            mainViewOverlay_->overlay = nullptr;
        // Only FallbackCamera() makes this scene, and it needs the root to do so, so root_ is set
        // whenever this is. The camera goes with the scene.
        if (fallbackScene_)
            root_->destroySceneManager(fallbackScene_);
        fallbackScene_ = nullptr;
        fallbackCamera_ = nullptr;
        // Worlds are built on the engine, so they are let go before the root.
        worlds_.clear();
        // Goes after the fallback scene, which has it as a render queue listener, and before the
        // root it was made under.
        overlaySystem_.reset();
        hiddenWindow_ = nullptr;
        renderSystem_ = nullptr;
        root_.reset();
        controllers_.reset();
        if (logManager_)
        {
            // Reached only if Start() made the log manager. The root still logs while it shuts
            // down, so the log goes after it, and the forwarder is taken off the log before either
            // is deleted.
            logManager_->getDefaultLog()->removeListener(logForwarder_.get());
            logManager_.reset();
            logForwarder_.reset();
        }
    }
}
