// The scene optimizer's page in the local world for the screenshot tool,
// once BuildView has opened build mode on it: the storage's key dialog, which
// the page's sign-in brings up, answered with the local S3 server's keys as
// the user does; with undock the log then moved into its own window by its
// "Undock Log" button.
#pragma once

#include "StorageView.h"

#include <functional>

class QString;
class TravikPlugin;

namespace OptimizerView
{
    /// `done` is called once, with an empty text when the page shows signed
    /// in (and, with undock, the log window is open), else with what did not
    /// happen.
    void Continue(TravikPlugin* plugin, const StorageScreenshotView::Server& server, bool undock,
                  const std::function<void(const QString& problem)>& done);
}
