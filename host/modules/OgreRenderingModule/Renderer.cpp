#include "Renderer.h"
#include "HeadlessOgre.h"
#include "OgreAssetSupport.h"

#include "OgreWorld.h"

#include "Application.h"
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

#include <OgreControllerManager.h>
#include <OgreLogManager.h>
#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlaySystem.h>
#include <OgreRoot.h>

#include <QDir>
#include <QFileInfo>

namespace OgreRenderer
{
    namespace
    {
        const char* const glRenderSystemName = "OpenGL Rendering Subsystem";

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
                groups.addResourceLocation(QDir::toNativeSeparators(folder).toStdString(), "FileSystem",
                                           Renderer::MediaResourceGroup, false, true);
                groups.initialiseResourceGroup(Renderer::MediaResourceGroup);
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: the media folder's scripts are not loaded: %1").arg(e.what()));
            }
        }
    }

    const char* const Renderer::MediaResourceGroup = "Ogre Media";

    std::string Renderer::DefaultMaterialName;
    std::string Renderer::ErrorMaterialName;

    std::string Renderer::MaterialOrBaseWhite(const std::string& name)
    {
        return name.empty() ? std::string("BaseWhite") : name;
    }

    Renderer::Renderer(Framework* framework)
        : framework_(framework)
    {
        if (framework_->Config())
            shadowQuality_ = framework_->Config()
                                 ->Read(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0)
                                 .toInt();
        Start();
        framework_->RegisterRenderer(this);
        if (framework_->Frame())
            connect(framework_->Frame(), &FrameAPI::PostFrameUpdate, this, [this]() {
                // What is in view before the picture of the same frame.
                for (const OgreWorldPtr& world : worlds_.values())
                    world->UpdateView();
                RenderMainView();
                // The world's one-frame debug lines were in that picture.
                for (const OgreWorldPtr& world : worlds_.values())
                    world->FrameRendered();
            });
    }

    Renderer::~Renderer()
    {
        if (framework_ && framework_->Renderer() == this)
            framework_->RegisterRenderer(nullptr);
        Stop();
    }

    void Renderer::Start()
    {
        const bool windowless = framework_->IsHeadless() || qgetenv("DISPLAY").isEmpty();
        try
        {
            // The log is ours, not the root's: it lives until the root is gone.
            if (!Ogre::LogManager::getSingletonPtr())
            {
                logManager_.reset(new Ogre::LogManager());
                Ogre::Log* log = logManager_->createLog("Ogre.log", true, false, true);
                if (IsLogChannelEnabled(LogChannel::Debug))
                    log->setLogDetail(Ogre::LL_BOREME);
                logForwarder_.reset(new LogForwarder);
                log->addListener(logForwarder_.get());
            }
            root_.reset(new Ogre::Root("", "", ""));
            if (windowless)
                renderSystem_ = StartWindowless(root_.get(), controllers_);
            else
            {
                root_->loadPlugin(EnginePluginDirectory() + "/RenderSystem_GL");
                renderSystem_ = root_->getRenderSystemByName(glRenderSystemName);
                if (!renderSystem_)
                    OGRE_EXCEPT(Ogre::Exception::ERR_ITEM_NOT_FOUND, "No GL render system.", "Renderer::Start");
                root_->setRenderSystem(renderSystem_);
                root_->initialise(false);
                // The GL render system has no context, textures or buffers
                // until a window exists: one hidden window holds them.
                Ogre::NameValuePairList params;
                params["hidden"] = "true";
                hiddenWindow_ = root_->createRenderWindow("DariziContextWindow", 1, 1, false, &params);
                hiddenWindow_->setAutoUpdated(false);
            }
            // PNG, JPEG, BMP, TGA (DDS is built in).
            try
            {
                root_->loadPlugin(EnginePluginDirectory() + "/Codec_STBI");
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("OgreRenderer: no image codecs, only DDS textures load: %1").arg(e.what()));
            }
            overlaySystem_.reset(new Ogre::OverlaySystem());
            AddMediaResourceGroup();
            LogDebug("OgreRenderer: render system \"" + renderSystem_->getName() + "\".");
        }
        catch (const std::exception& e)
        {
            LogError(QString("OgreRenderer: Ogre cannot start, rendering is off: %1").arg(e.what()));
            Stop();
        }
    }

    Framework* Renderer::GetFramework() const
    {
        return framework_.data();
    }

    std::string Renderer::GenerateUniqueObjectName(const std::string& prefix)
    {
        static unsigned long long counter = 0;
        return prefix + "_" + std::to_string(++counter);
    }

    OgreWorldPtr Renderer::ActiveOgreWorld() const
    {
        if (framework_ && framework_->Scene())
            if (const OgreWorldPtr world = worlds_.value(framework_->Scene()->MainCameraScene()))
                return world;
        return worlds_.isEmpty() ? OgreWorldPtr() : worlds_.first();
    }

    Entity* Renderer::Raycast(int x, int y)
    {
        const OgreWorldPtr world = ActiveOgreWorld();
        return world ? world->Raycast(x, y)->entity : nullptr;
    }

    void Renderer::CreateWorld(Scene* scene)
    {
        if (!scene || !scene->ViewEnabled() || !root_ || !framework_ || framework_->IsHeadless() || worlds_.contains(scene))
            return;
        try
        {
            OgreWorldPtr world(new OgreWorld(this, scene));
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
        mainCamera_ = camera;
        if (framework_ && framework_->Scene())
            framework_->Scene()->SetMainCameraScene(camera ? camera->ParentScene() : nullptr);
        emit MainCameraChanged(camera ? camera->ParentEntity() : nullptr);
    }

    int Renderer::WindowWidth() const
    {
        if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsView())
            return framework_->Ui()->GraphicsView()->width();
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
        if (!camera || !root_ || IsWindowlessRenderSystem() || size.width() <= 0 || size.height() <= 0)
            return QImage();
        try
        {
            Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
            const char* const name = "MainWindow RTT";
            Ogre::TexturePtr rtt = textures.getByName(name, Ogre::RGN_INTERNAL);
            if (rtt && (int(rtt->getWidth()) != size.width() || int(rtt->getHeight()) != size.height()))
            {
                textures.remove(rtt);
                rtt.reset();
            }
            if (!rtt)
                rtt = textures.createManual(name, Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, Ogre::uint(size.width()),
                                            Ogre::uint(size.height()), 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
            Ogre::RenderTexture* target = rtt->getBuffer()->getRenderTarget();
            target->setAutoUpdated(false);
            target->removeAllViewports();
            Ogre::Viewport* viewport = target->addViewport(camera);
            viewport->setClearEveryFrame(true);
            viewport->setBackgroundColour(Ogre::ColourValue::Black);
            viewport->setOverlaysEnabled(false);
            target->update();
            QImage image(size, QImage::Format_RGBA8888);
            Ogre::PixelBox box(Ogre::uint32(size.width()), Ogre::uint32(size.height()), 1, Ogre::PF_BYTE_RGBA, image.bits());
            box.rowPitch = Ogre::uint32(image.bytesPerLine() / 4);
            target->copyContentsToMemory(Ogre::Box(0, 0, Ogre::uint32(size.width()), Ogre::uint32(size.height())), box,
                                         Ogre::RenderTarget::FB_AUTO);
            target->removeAllViewports();
            return image;
        }
        catch (const std::exception& e)
        {
            LogWarning(QString("OgreRenderer: cannot render the camera: %1").arg(e.what()));
            return QImage();
        }
    }

    void Renderer::RenderMainView()
    {
        UiGraphicsView* view = framework_ && framework_->Ui() ? framework_->Ui()->GraphicsView() : nullptr;
        if (!view)
            return;
        Ogre::Camera* camera = mainCamera_ ? mainCamera_->OgreCamera() : nullptr;
        if (!camera || !root_ || IsWindowlessRenderSystem())
        {
            if (!view->WorldImage().isNull())
                view->SetWorldImage(QImage());
            return;
        }
        camera->setAspectRatio(mainCamera_->AspectRatio());
        view->SetWorldImage(RenderImage(camera, view->size()));
    }

    void Renderer::Stop()
    {
        worlds_.clear();
        overlaySystem_.reset();
        hiddenWindow_ = nullptr;
        renderSystem_ = nullptr;
        root_.reset();
        controllers_.reset();
        if (logManager_)
        {
            logManager_->getDefaultLog()->removeListener(logForwarder_.get());
            logManager_.reset();
            logForwarder_.reset();
        }
    }
}
