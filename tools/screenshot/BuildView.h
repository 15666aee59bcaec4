// Build mode's build panel in the local world for the screenshot tool, once
// the client is in the world (InWorldView): build mode opened with Ctrl+B in
// the 3D view as the user does, then, when a page is named, that page picked
// in the panel's mode selector; the picture is worth taking once the panel
// has slid in and its axis gizmo shows.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TravikPlugin;

namespace BuildView
{
    /// The page names, in the order of the panel's mode selector.
    QStringList PageNames();

    /// `page` is one of PageNames(), or empty for the page the panel opens
    /// with. `done` is called once, with an empty text when the panel shows
    /// the page, else with what did not happen.
    void Start(TravikPlugin* plugin, const QString& page, const std::function<void(const QString& problem)>& done);
}
