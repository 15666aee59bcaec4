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

    /// Once Continue has signed the page in: an optimization run through the
    /// page's own controls as the user goes. "Run" pressed, the page's
    /// questions answered (the working folder's clearing with Yes), the
    /// summary and its confirmation box followed, `shoot("summary")` with the
    /// box shown, the box's Ok pressed, `shoot("log")` of the log with the
    /// summary, "Optimize Scene" pressed and the run followed to its end;
    /// the whole log is written to `logFile`. `done` is called once the run
    /// has ended, with an empty text when it ended without an error in its
    /// log, else with what went wrong.
    void Optimize(TravikPlugin* plugin, const QString& logFile, const std::function<void(const QString& name)>& shoot,
                  const std::function<void(const QString& problem)>& done);
}
