// Engine plug-in of the windowless render system.
#pragma once

#include <OgrePlugin.h>

namespace Ogre
{
    class HeadlessRenderSystem;

    class HeadlessPlugin : public Plugin
    {
    public:
        HeadlessPlugin();

        const String& getName() const override;
        /// Creates the render system and registers it with the root.
        void install() override;
        void initialise() override;
        void shutdown() override;
        /// Deletes the render system.
        void uninstall() override;

    private:
        HeadlessRenderSystem* mRenderSystem;
    };
}
