// The environment plug-in: the sky and cloud layer components over the sky
// kit. It has no module object; it registers its component factories only.
#include "EC_OrvaniteCloudLayer.h"
#include "EC_OrvaniteSky.h"

#include "Framework.h"
#include "IComponentFactory.h"
#include "SceneAPI.h"

#include <boost/make_shared.hpp>

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    SceneAPI* scenes = framework->Scene();
    // Not yet present: the ocean (EC_OrvaniteWater, 506) registers first,
    // once it comes with the ocean kit's components.
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteSky>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteCloudLayer>>());
}
