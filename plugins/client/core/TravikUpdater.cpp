#include "TravikUpdater.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikPlugin.h"

namespace
{
    TravikUpdater::PlatformUpdaterFactory& Factory()
    {
        static TravikUpdater::PlatformUpdaterFactory factory;
        return factory;
    }
}

void TravikUpdater::SetPlatformUpdaterFactory(const PlatformUpdaterFactory& factory)
{
    Factory() = factory;
}

TravikUpdater::TravikUpdater(TravikPlugin* plugin)
    : framework(plugin ? plugin->GetFramework() : nullptr), updater(nullptr)
{
    if (framework && framework->HasCommandLineParameter("--travik-no-update"))
        return;
    if (Factory())
        updater = Factory()(framework);
    if (framework && !framework->IsHeadless())
        CheckUpdates("/silent");
}

TravikUpdater::~TravikUpdater()
{
    delete updater;
    updater = nullptr;
}

void TravikUpdater::CheckUpdates(QString parameter)
{
    if (framework && framework->HasCommandLineParameter("--travik-no-update"))
        return;
    if (!updater)
    {
        if (parameter == "/checknow")
            LogInfo("[TravikUpdater]: Software updates are not available on this platform.");
        return;
    }
    updater->checkForUpdates(parameter);
}

void TravikUpdater::CheckUpdates()
{
    CheckUpdates(QStringLiteral("/checknow"));
}
