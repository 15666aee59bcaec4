#include "OgreRenderingModule.h"
#include "Renderer.h"

#include "Framework.h"

namespace OgreRenderer
{
    OgreRenderingModule::OgreRenderingModule(Framework* framework)
        : IModule("OgreRenderingModule")
        , renderer_(new Renderer(framework))
    {
    }

    OgreRenderingModule::~OgreRenderingModule()
    {
        renderer_.reset();
    }
}

/// The host loads this library by name at start-up (run()); a second load,
/// e.g. from a start-up configuration, adds nothing.
DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    if (!fw->GetModule<OgreRenderer::OgreRenderingModule>())
        fw->RegisterModule(new OgreRenderer::OgreRenderingModule(fw));
}
