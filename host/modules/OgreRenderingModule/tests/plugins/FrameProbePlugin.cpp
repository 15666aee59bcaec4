// Test plug-in: tells when the host's frame loop runs and which modules it
// drives, in order.
#include "Framework.h"
#include "IModule.h"
#include "LoggingFunctions.h"

#include <QStringList>

namespace
{
class FrameProbe : public IModule
{
public:
    FrameProbe() : IModule("FrameProbe") {}

    void Update(double) override
    {
        if (seen_)
            return;
        seen_ = true;
        QStringList names;
        for (IModule* m : framework_->Modules())
            names << m->Name();
        LogInfo("[FrameProbe] frame loop runs; modules: " + names.join(", "));
    }

private:
    bool seen_ = false;
};
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->RegisterModule(new FrameProbe);
}
