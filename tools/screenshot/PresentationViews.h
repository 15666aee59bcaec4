// Presentation mode for the screenshot tool: opened from the lobby's
// presentation button as a signed-in user opens it, showing its start view,
// or its controls bar as it stands while a presentation plays.
#pragma once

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
}
