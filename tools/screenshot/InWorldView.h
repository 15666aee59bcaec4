// The client in the local world for the screenshot tool, reached as a new
// user reaches it: the lobby's login page is filled in and sent (alice of
// data/webservice/accounts.json), the harbour world's card is opened in the
// world grid, its "Login to Harbour" button pressed, and the loading view
// followed until the user's avatar is in the 3D view and the lobby gone.
#pragma once

#include <functional>

class QString;
class TravikPlugin;

namespace InWorldView
{
    /// Starts the walk; `done` is called once, with an empty text when the
    /// client is in the world (the picture is worth taking then), else with
    /// what did not happen. Each step is printed as it is reached.
    void Start(TravikPlugin* plugin, const std::function<void(const QString& problem)>& done);
}
