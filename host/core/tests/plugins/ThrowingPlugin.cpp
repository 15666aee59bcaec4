// Test plug-in whose entry registers a module and then throws, as an entry
// that finds something missing would.
#include "Framework.h"
#include "IModule.h"

#include <stdexcept>

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->RegisterModule(new IModule("HalfStarted"));
    throw std::runtime_error("the licence file is missing");
}
