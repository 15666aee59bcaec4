// The environment plug-in: the ocean, sky and cloud layer components over
// the ocean and sky kits. It has no module object; it registers its component factories only.
#include "EC_OrvaniteCloudLayer.h"
#include "EC_OrvaniteSky.h"
#include "EC_OrvaniteWater.h"

#include "Framework.h"
#include "IComponentFactory.h"
#include "SceneAPI.h"

#include <boost/make_shared.hpp>

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    SceneAPI* scenes = framework->Scene();
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteWater>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteSky>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteCloudLayer>>());
}
