// Presentation mode for the screenshot tool: opened from the lobby's
// presentation button as a signed-in user opens it, showing its start view,
// or its controls bar as it stands while a presentation plays.
#pragma once

#include <QString>

#include <functional>

class TravikPlugin;

namespace PresentationViews
{
    /// Clicks the lobby's presentation button once the lobby has settled;
    /// with controls the start view then gives way to the full controls bar
    /// along the bottom edge. The picture is worth taking about five seconds
    /// later. With document a 3-page PDF is chosen in the start view (as
    /// the chooser hands it over) a second after it opened; the new
    /// presentation is listed some seconds later.
    void Show(TravikPlugin* plugin, bool controls, bool document = false);
    /// Opens the mode as Show does, installs the file store's demo
    /// environment (from store, the static folder of the stand-in web
    /// service) as its downloads do and a presentation of three slides as a
    /// conversion leaves it, selects both in the start view's lists, presses
    /// Start and, once the controls bar is up, its start button; at the
    /// first slide it writes the picture to first (when given) and presses
    /// the Right arrow key; done comes once the camera has arrived at the
    /// second slide (with a problem's text when something failed).
    void ShowSlideShow(TravikPlugin* plugin, const QString& store, const QString& first,
                       const std::function<void(const QString&)>& done);
}
