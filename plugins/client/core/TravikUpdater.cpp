/*
 * Obtains the platform updater once, in the constructor, from a process-wide factory, and hands
 * checks to it. A factory set afterwards does not affect an existing object. Headless runs skip
 * only the start-up check.
 */
#include "TravikUpdater.h"

#include "Framework.h"
#include "LoggingFunctions.h"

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

TravikUpdater::TravikUpdater(Framework* fw)
    : framework_(fw), updater_(nullptr)
{
    if (framework_ && framework_->HasCommandLineParameter("--travik-no-update"))
        return;
    // Calling an empty std::function would throw, so an unset factory leaves updater_ null.
    if (Factory())
        updater_ = Factory()(framework_);
    if (framework_ && !framework_->IsHeadless())
        CheckUpdates("/silent");
}

TravikUpdater::~TravikUpdater()
{
    delete updater_;
    updater_ = nullptr;
}

void TravikUpdater::CheckUpdates(QString parameter)
{
    if (framework_ && framework_->HasCommandLineParameter("--travik-no-update"))
        return;
    if (!updater_)
    {
        if (parameter == "/checknow")
            LogInfo("[TravikUpdater]: Software updates are not available on this platform.");
        return;
    }
    // Binds to a non-const reference, so any change the updater makes stays in this by-value copy.
    updater_->checkForUpdates(parameter);
}

void TravikUpdater::CheckUpdates()
{
    CheckUpdates(QStringLiteral("/checknow"));
}
