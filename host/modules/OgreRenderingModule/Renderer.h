// The host's renderer: owns the Ogre root.
#pragma once

#include "OgreModuleFwd.h"

#include <OgreTexture.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QImage>
#include <QMap>
#include <QRect>
#include <QSize>
#include <QVector>

#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Scene;
class Entity;
class EC_Camera;

class Framework;

namespace Ogre
{
    class LogManager;
    class ControllerManager;
    class RenderWindow;
    class RenderTarget;
    class OverlaySystem;
    class Overlay;
    class OverlayElement;
    class PanelOverlayElement;
    class Camera;
    class SceneManager;
    class Viewport;
}

class UiGraphicsView;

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
        /// Renders a camera into a render texture of its own ("DariziCameraImage
        /// RTT") of the given size, overlays off, and reads it back; a null
        /// image under the windowless render system or on failure (one
        /// warning).
        QImage RenderImage(Ogre::Camera* camera, const QSize& size);

        /// One host frame of the engine (after every FrameAPI::PostFrameUpdate
        /// receiver): Ogre's frame events with the frame's time, every
        /// automatically updated render target, then the main view (the main
        /// camera on the kept main viewport, the interface overlay over it)
        /// into its render window, or, on the read-back path, into a texture
        /// read back into UiGraphicsView::SetWorldImage.
        void RenderFrame(float seconds);

        /// The main view's viewport: kept while the camera and the view's size
        /// stay, moved (with its compositors) on a camera change or resize.
        /// Null before the first frame with a graphics view and a picture.
        Ogre::Viewport* MainViewport() const { return mainViewport_; }
        /// The render window on the graphics view's viewport widget; null on
        /// the read-back path.
        Ogre::RenderWindow* MainRenderWindow() const { return viewWindow_; }
        /// Adds a compositor (by its script's name) to the main viewport's
        /// chain, now or, before there is a main viewport, when it is made.
        /// A compositor that no script defines logs one warning and changes
        /// nothing (false).
        bool AddCompositor(const std::string& name, bool enabled = true);
        /// Takes it off the main viewport's chain (nothing when not there).
        void RemoveCompositor(const std::string& name);

        /// The 2D interface texture "MainWindow RTT" (the UI graphics scene at
        /// the view's size) and the overlay element that shows it over the 3D
        /// view; null until the first frame that draws with a graphics view.
        static const char* const InterfaceTextureName;
        static const char* const InterfacePanelName;
        Ogre::OverlayElement* InterfacePanel() const { return interfacePanel_; }
        /// Times the interface image was painted and uploaded (once per frame
        /// at most, only after the UI scene changed or the size did).
        int InterfaceUploads() const { return interfaceUploads_; }

    signals:
        /// The rendering device was (re)created: dependent resources rebuild.
        void DeviceCreated();
        /// The main camera changed; null when its entity went.
        void MainCameraChanged(Entity* entity);

    private:
        void Start();
        void Stop();
        void ConnectFrame();
        /// The main view's target for this frame, ready to update; null when
        /// nothing is drawn (no view, 0 x 0, no camera on the read-back path).
        Ogre::RenderTarget* PrepareMainView();
        void TryRenderWindow(UiGraphicsView* view);
        void CloseRenderWindow();
        Ogre::Camera* FallbackCamera();
        /// The interface texture at size, uploaded when the scene changed.
        void UpdateInterface(UiGraphicsView* view, const QSize& size, bool sky);
        bool MakeInterfaceOverlay();
        /// Children of the interface panel over the areas that show something.
        void ShowInterfaceRegions(const QVector<QRect>& regions, const QSize& size);
        void PlaceMainViewport(Ogre::RenderTarget* target, Ogre::Camera* camera);
        /// Takes the main viewport off its target; its compositors wait for the next one.
        void DetachMainViewport();
        void ReadBackMainView(UiGraphicsView* view);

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
        QMetaObject::Connection frameConnection_;

        /// The render-window path (null: the read-back path).
        Ogre::RenderWindow* viewWindow_ = nullptr;
        bool windowTried_ = false;
        /// The read-back path's 3D picture.
        Ogre::TexturePtr viewTexture_;
        Ogre::Viewport* mainViewport_ = nullptr;
        /// Shows the interface overlay only in the main viewport's picture.
        struct MainViewOverlay;
        std::unique_ptr<MainViewOverlay> mainViewOverlay_;
        /// Compositors (name, enabled) waiting for the next main viewport.
        std::vector<std::pair<std::string, bool>> pendingCompositors_;
        /// An empty scene's camera: the window's viewport while there is no main camera.
        Ogre::SceneManager* fallbackScene_ = nullptr;
        Ogre::Camera* fallbackCamera_ = nullptr;

        Ogre::TexturePtr interfaceTexture_;
        Ogre::Overlay* interfaceOverlay_ = nullptr;
        Ogre::OverlayElement* interfacePanel_ = nullptr;
        std::vector<Ogre::PanelOverlayElement*> interfaceRegions_;
        bool interfaceFailed_ = false;
        bool interfaceDirty_ = true;
        bool interfaceSky_ = false;
        int interfaceUploads_ = 0;
        QPointer<QObject> interfaceScene_;
        /// One warning per kind of frame failure until a frame succeeds.
        bool frameFailed_ = false;
    };
}
