// The scene optimizer's page in the local world for the screenshot tool, once
// the client is in the world (InWorldView): build mode opened from its
// taskbar entry, "Space Optimizer" picked in the build panel's top bar as
// the user does, the storage's key dialog answered with the local S3
// server's keys; with undock the log then moved into its own window by its
// "Undock Log" button.
#pragma once

#include "StorageView.h"

#include <functional>

class QString;
class TravikPlugin;

namespace OptimizerView
{
    /// `done` is called once, with an empty text when the page shows (signed
    /// in to the storage), else with what did not happen.
    void Start(TravikPlugin* plugin, const StorageScreenshotView::Server& server, bool undock,
               const std::function<void(const QString& problem)>& done);
}
