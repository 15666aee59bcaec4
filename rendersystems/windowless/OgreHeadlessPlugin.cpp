/*
 * Makes a render system available to the engine while the plug-in library is loaded.
 * dllStartPlugin creates the plug-in object and hands it to Root, whose installPlugin calls
 * install(). dllStopPlugin undoes this through the same file-level pointer.
 */
#include "OgreHeadlessPlugin.h"
#include "OgreHeadlessRenderSystem.h"

#include <OgreLogManager.h>
#include <OgreRoot.h>

namespace Ogre
{
    namespace
    {
        const String pluginName = "Headless RenderSystem";
        HeadlessPlugin* plugin = 0;
    }

    HeadlessPlugin::HeadlessPlugin()
        : mRenderSystem(0)
    {
    }

    const String& HeadlessPlugin::getName() const
    {
        return pluginName;
    }

    void HeadlessPlugin::install()
    {
        LogManager::getSingleton().logMessage("HeadlessPlugin::install", LML_TRIVIAL);
        mRenderSystem = OGRE_NEW HeadlessRenderSystem();
        Root::getSingleton().addRenderSystem(mRenderSystem);
    }

    void HeadlessPlugin::initialise() {}

    void HeadlessPlugin::shutdown() {}

    void HeadlessPlugin::uninstall()
    {
        // The destructor of the render system also releases its managers; without a prior
        // install() there is nothing to delete.
        if (mRenderSystem)
            OGRE_DELETE mRenderSystem;
        mRenderSystem = 0;
    }
}

extern "C" __attribute__((visibility("default"))) void dllStartPlugin()
{
    Ogre::plugin = OGRE_NEW Ogre::HeadlessPlugin();
    Ogre::Root::getSingleton().installPlugin(Ogre::plugin);
}

extern "C" __attribute__((visibility("default"))) void dllStopPlugin()
{
    // Root calls back into the plug-in here, so it must still exist.
    Ogre::Root::getSingleton().uninstallPlugin(Ogre::plugin);
    OGRE_DELETE Ogre::plugin;
    Ogre::plugin = 0;
}
