// Build mode's block placer in the local world for the screenshot tool, once
// the client is in the world (InWorldView): build mode opened from its
// taskbar entry as the user does, the placer shown and run every frame as
// the build panel will, the mouse over the scene; then a block made where
// the placer shows it, a clone of it, and the clone removed again.
#pragma once

#include <functional>

class QString;
class TravikPlugin;

namespace BlocksView
{
    /// `shot(path)` writes the screen into path; `done` is called once, with
    /// an empty text when every step happened, else with what did not.
    void Start(TravikPlugin* plugin, const std::function<void(const QString& path)>& shot,
               const std::function<void(const QString& problem)>& done);
}
