// Ogre without a display: the windowless render system and its set-up.
#pragma once

#include "OgreModuleFwd.h"

#include <memory>
#include <string>

namespace Ogre
{
    class LogManager;
    class ControllerManager;
}

namespace OgreRenderer
{
    /// Name under which the windowless render system registers with the root.
    extern const char* const WindowlessRenderSystemName;

    /// Path of the windowless render-system plug-in without its suffix, as
    /// Root::loadPlugin takes it: in the host's plug-ins folder, else in the
    /// installation's "plugins" folder, else in the build's plug-ins folder.
    std::string WindowlessPluginPath();
    /// Folder of the engine's own plug-ins (GL, ParticleFX, ...).
    std::string EnginePluginDirectory();

    /// Loads the windowless render-system plug-in into the root, selects it
    /// and makes the engine ready for resources (materials, meshes, particle
    /// systems) as Root::initialise() would, which this render system refuses.
    /// That includes the controller manager, which the caller keeps until the
    /// root is deleted. Throws Ogre::Exception on failure.
    Ogre::RenderSystem* StartWindowless(Ogre::Root* root, std::unique_ptr<Ogre::ControllerManager>& controllers);

    /// A ready Ogre for tests and tools: a root with the windowless render
    /// system selected. One at a time per process (the root is a singleton).
    ///
    ///   OgreRenderer::HeadlessOgre ogre;              // throws Ogre::Exception on failure
    ///   ogre.LoadEnginePlugin("Plugin_ParticleFX");   // optional
    ///   Ogre::SceneManager* sm = ogre.Root()->createSceneManager();
    ///
    /// The Ogre log keeps every level of detail; it goes to logFile when one
    /// is named (give each test a folder of its own) and to the listener, when
    /// given, from the first plug-in line to the last line of the shutdown.
    class HeadlessOgre
    {
    public:
        explicit HeadlessOgre(Ogre::LogListener* listener = nullptr, const std::string& logFile = std::string());
        /// Shuts down, when not done yet. Release every resource pointer first.
        ~HeadlessOgre();

        HeadlessOgre(const HeadlessOgre&) = delete;
        HeadlessOgre& operator=(const HeadlessOgre&) = delete;

        /// Null after Shutdown().
        Ogre::Root* Root() const { return root_.get(); }
        Ogre::RenderSystem* RenderSystem() const { return renderSystem_; }

        /// Loads one of the engine's own plug-ins by name, e.g. "Plugin_ParticleFX".
        void LoadEnginePlugin(const std::string& name);
        /// Deletes the root (and with it the plug-ins); the log lives on until
        /// destruction, so the listener hears the whole shutdown.
        void Shutdown();

    private:
        std::unique_ptr<Ogre::LogManager> logManager_;
        std::unique_ptr<Ogre::ControllerManager> controllers_;
        std::unique_ptr<Ogre::Root> root_;
        Ogre::RenderSystem* renderSystem_ = nullptr;
        Ogre::LogListener* listener_ = nullptr;
    };
}
