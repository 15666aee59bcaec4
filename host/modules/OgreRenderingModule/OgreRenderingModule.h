// The host's rendering module: always present, even when Ogre is not.
#pragma once

#include "IModule.h"
#include "OgreModuleFwd.h"

class Framework;

namespace OgreRenderer
{
    /// Owns the renderer. The host registers this module in every process
    /// (see DariziPluginMain in OgreRenderingModule.cpp); the renderer's root
    /// may be null where Ogre cannot start.
    class OgreRenderingModule : public IModule
    {
        Q_OBJECT
    public:
        /// Creates the renderer at once, so that plug-ins find it from their
        /// entry on.
        explicit OgreRenderingModule(Framework* framework);
        ~OgreRenderingModule() override;

        RendererPtr GetRenderer() const { return renderer_; }
        void Initialize() override;

    private:
        RendererPtr renderer_;
        Framework* framework_;
    };
}
