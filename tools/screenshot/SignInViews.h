// The lobby's sign-in views for the screenshot tool: the stand-in's login
// page inside the lobby, or the offline screen of a service that cannot be
// reached.
#pragma once

class TravikPlugin;

namespace SignInViews
{
    /// Shows the lobby and opens the service's login page in it. With the
    /// service unreachable the lobby brings up the offline screen. The
    /// picture is worth taking about two seconds later.
    void Show(TravikPlugin* plugin);
}
