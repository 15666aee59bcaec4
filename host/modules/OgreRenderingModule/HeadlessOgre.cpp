/*
 * Brings up an Ogre root on a render system that needs no window, for callers that have no
 * display. HeadlessOgre makes the log first, then the root, and hands both the plug-in and the
 * start-up of the managers to StartWindowless(). Teardown runs the other way: root, then
 * controllers, and the log last, so that the listener can hear all of it.
 */
#include "HeadlessOgre.h"

#include "Application.h"
#include "Framework.h"

#include <OgreControllerManager.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgreMovableObject.h>
#include <OgreParticleSystemManager.h>
#include <OgreRoot.h>

#include <QFileInfo>

namespace OgreRenderer
{
    const char* const WindowlessRenderSystemName = "Headless Rendering Subsystem";

    namespace
    {
        const char* const windowlessPlugin = "RenderSystem_Windowless";

        // The directory and the file name are joined as they are, so dir has to end with a slash.
        bool HasWindowlessPlugin(const QString& dir)
        {
            // Ogre appends this suffix to a plug-in name without extension.
            const QString suffix =
                QString(".so.%1.%2.%3").arg(OGRE_VERSION_MAJOR).arg(OGRE_VERSION_MINOR).arg(OGRE_VERSION_PATCH);
            return QFileInfo(dir + windowlessPlugin + suffix).isFile();
        }
    }

    // The first directory that holds the file wins, so the order of the list is the order of
    // preference.
    std::string WindowlessPluginPath()
    {
        const QStringList dirs = {Framework::PluginDirectory(), Application::InstallationDirectory() + "plugins/",
                                  QStringLiteral(TRAVIK_BUILD_PLUGIN_DIR "/")};
        for (const QString& dir : dirs)
            if (HasWindowlessPlugin(dir))
                return (dir + windowlessPlugin).toStdString();
        // Let Ogre name the file it could not load.
        return (dirs.first() + windowlessPlugin).toStdString();
    }

    std::string EnginePluginDirectory()
    {
        return TRAVIK_OGRE_PLUGIN_DIR;
    }

    Ogre::RenderSystem* StartWindowless(Ogre::Root* root, std::unique_ptr<Ogre::ControllerManager>& controllers)
    {
        // Loading the plug-in is what registers the render system, so the lookup by name has to
        // come after it.
        root->loadPlugin(WindowlessPluginPath());
        Ogre::RenderSystem* rs = root->getRenderSystemByName(WindowlessRenderSystemName);
        if (!rs)
            OGRE_EXCEPT(Ogre::Exception::ERR_ITEM_NOT_FOUND,
                        std::string("The plug-in registered no render system named \"") +
                            WindowlessRenderSystemName + "\".",
                        "OgreRenderer::StartWindowless");
        root->setRenderSystem(rs);
        // What Root::initialise() and its first window would do.
        if (!Ogre::ControllerManager::getSingletonPtr())
            controllers.reset(new Ogre::ControllerManager());
        // The controllers have to exist before these managers start. When a controller manager is
        // already there, the caller's pointer stays as it was.
        Ogre::MaterialManager::getSingleton().initialise();
        Ogre::ParticleSystemManager::getSingleton()._initialise();
        Ogre::MeshManager::getSingleton()._initialise();
        return rs;
    }

    HeadlessOgre::HeadlessOgre(Ogre::LogListener* listener, const std::string& logFile)
        : listener_(listener)
    {
        logManager_.reset(new Ogre::LogManager());
        // Without a file name the log is only called "Ogre.log": the last argument then suppresses
        // file output and the listener alone gets the lines.
        Ogre::Log* log = logManager_->createLog(logFile.empty() ? "Ogre.log" : logFile, true, false, logFile.empty());
        log->setLogDetail(Ogre::LL_BOREME);
        if (listener_)
            log->addListener(listener_);
        try
        {
            root_.reset(new Ogre::Root("", "", ""));
            renderSystem_ = StartWindowless(root_.get(), controllers_);
        }
        catch (...)
        {
            // The destructor does not run for an object whose constructor threw, so the same
            // teardown is done here before the exception goes on.
            Shutdown();
            if (listener_)
                log->removeListener(listener_);
            throw;
        }
    }

    HeadlessOgre::~HeadlessOgre()
    {
        Shutdown();
        if (listener_)
            logManager_->getDefaultLog()->removeListener(listener_);
    }

    void HeadlessOgre::LoadEnginePlugin(const std::string& name)
    {
        // Needs a live root, so it has to be called before Shutdown().
        root_->loadPlugin(EnginePluginDirectory() + "/" + name);
    }

    void HeadlessOgre::Shutdown()
    {
        // Scene managers hand their controllers back while the root goes.
        root_.reset();
        // Resetting an empty pointer does nothing, so the destructor may call this again after an
        // explicit Shutdown().
        controllers_.reset();
        renderSystem_ = nullptr;
    }
}
