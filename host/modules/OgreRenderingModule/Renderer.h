// The host's renderer: owns the Ogre root.
#pragma once

#include "OgreModuleFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QImage>
#include <QMap>
#include <QSize>

#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>

class Scene;
class Entity;
class EC_Camera;

class Framework;

namespace Ogre
{
    class LogManager;
    class ControllerManager;
    class RenderWindow;
    class OverlaySystem;
    class Camera;
}

namespace OgreRenderer
{
    /// Creates the Ogre root with the windowless render system when the
    /// process is headless or has no X display (DISPLAY unset), and with Ogre's
    /// GL render system otherwise. When Ogre cannot start, the error is logged
    /// and the root is null; the renderer exists all the same. Registers itself
    /// with the framework (Framework::Renderer()) for its lifetime.
    class Renderer : public QObject
    {
        Q_OBJECT
    public:
        explicit Renderer(Framework* framework);
        ~Renderer() override;

        /// Null when Ogre could not start.
        OgreRootPtr OgreRoot() const { return root_; }
        /// Null once the framework is gone.
        Framework* GetFramework() const;
        /// The selected render system, or null.
        Ogre::RenderSystem* RenderSystem() const { return renderSystem_; }

        /// Materials for meshes without one of their own and for meshes whose
        /// material failed. Written by the client plug-in; while empty, Ogre's
        /// "BaseWhite" is used (see MaterialOrBaseWhite).
        static std::string DefaultMaterialName;
        static std::string ErrorMaterialName;
        /// The name, or "BaseWhite" while it is empty.
        static std::string MaterialOrBaseWhite(const std::string& name);

        /// Ogre's resource group over the installation's media folder (its top
        /// level): its scripts are parsed when the renderer starts, so Ogre
        /// knows their materials by their own names (e.g. "LitTextured", the
        /// material imported models' submeshes start with). Absent when the
        /// folder is.
        static const char* const MediaResourceGroup;

        /// The user's shadow quality: the int "shadow quality" of the framework
        /// configuration's rendering section (ConfigAPI::FILE_FRAMEWORK,
        /// SECTION_RENDERING) read when the renderer starts; 0 when absent.
        /// 0 is off, 2 high, any other value low.
        int ShadowQuality() const { return shadowQuality_; }

        /// Unique engine object names in this process: prefix + "_" + a number.
        std::string GenerateUniqueObjectName(const std::string& prefix);
        /// Ogre's overlay system, added to every world's scene manager; null
        /// without a root.
        Ogre::OverlaySystem* OverlaySystem() const { return overlaySystem_.get(); }

        /// The world of the main camera's scene, else the first world; null without worlds.
        OgreWorldPtr ActiveOgreWorld() const;
        /// The world of a scene, or null.
        OgreWorldPtr WorldOf(Scene* scene) const { return worlds_.value(scene); }
        /// The entity under view pixel (x, y) in the active world (its
        /// nearest mesh hit through the main camera); null on a miss.
        Entity* Raycast(int x, int y);
        /// Makes the world of a view-enabled scene (not in a headless process,
        /// not without a root); nothing when it has one.
        void CreateWorld(Scene* scene);
        /// Destroys a scene's world and everything in it.
        void RemoveWorld(Scene* scene);

        /// The main camera's entity, component and scene; null while there is none.
        Entity* MainCamera() const;
        EC_Camera* MainCameraComponent() const;
        Scene* MainCameraScene() const;
        /// Makes a camera the main one (null: none), sets the main camera scene
        /// (SceneAPI::SetMainCameraScene) and emits MainCameraChanged when it changed.
        void SetMainCamera(EC_Camera* camera);

        /// The main view's size: the graphics view's when there is one, else 800 x 600.
        int WindowWidth() const;
        int WindowHeight() const;
        /// Renders a camera into the render texture "MainWindow RTT" of the
        /// given size and reads it back; a null image (one warning per call
        /// site's caller) under the windowless render system or on failure.
        QImage RenderImage(Ogre::Camera* camera, const QSize& size);
        /// With a graphics view: the main camera's picture at the view's size
        /// behind the in-scene panels (UiGraphicsView::SetWorldImage); the
        /// plain sky while there is no main camera or nothing renders. Runs
        /// once per frame after every module's Update and FrameAPI::Updated.
        void RenderMainView();

    signals:
        /// The rendering device was (re)created: dependent resources rebuild.
        void DeviceCreated();
        /// The main camera changed; null when its entity went.
        void MainCameraChanged(Entity* entity);

    private:
        void Start();
        void Stop();

        /// A plug-in may hold the renderer past the framework.
        QPointer<Framework> framework_;
        std::unique_ptr<Ogre::LogManager> logManager_;
        std::unique_ptr<Ogre::LogListener> logForwarder_;
        std::unique_ptr<Ogre::ControllerManager> controllers_;
        /// Hold it no longer than the renderer lives.
        OgreRootPtr root_;
        Ogre::RenderSystem* renderSystem_ = nullptr;
        int shadowQuality_ = 0;
        std::unique_ptr<Ogre::OverlaySystem> overlaySystem_;
        QMap<Scene*, OgreWorldPtr> worlds_;
        QPointer<EC_Camera> mainCamera_;
        /// With a display: the GL render system's context lives in a window.
        Ogre::RenderWindow* hiddenWindow_ = nullptr;
    };
}
