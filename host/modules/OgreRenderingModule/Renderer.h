// The host's renderer: owns the Ogre root.
#pragma once

#include "OgreModuleFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class Framework;

namespace Ogre
{
    class LogManager;
    class ControllerManager;
    class RenderWindow;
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
        /// The selected render system, or null.
        Ogre::RenderSystem* RenderSystem() const { return renderSystem_; }

        /// Materials for meshes without one of their own and for meshes whose
        /// material failed. Written by the client plug-in; while empty, Ogre's
        /// "BaseWhite" is used (see MaterialOrBaseWhite).
        static std::string DefaultMaterialName;
        static std::string ErrorMaterialName;
        /// The name, or "BaseWhite" while it is empty.
        static std::string MaterialOrBaseWhite(const std::string& name);

    signals:
        /// The rendering device was (re)created: dependent resources rebuild.
        void DeviceCreated();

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
        /// With a display: the GL render system's context lives in a window.
        Ogre::RenderWindow* hiddenWindow_ = nullptr;
    };
}
