#include "SignInViews.h"

#include "OrvaniteBackend.h"
#include "TravikLobby.h"
#include "TravikOfflineLobby.h"
#include "TravikPlugin.h"

namespace SignInViews
{
    void Show(TravikPlugin* plugin)
    {
        TravikLobby* lobby = plugin->Lobby();
        OrvaniteBackend* backend = plugin->Backend();
        if (!lobby || !backend)
            return;
        lobby->Show(false);
        // The offline screen fades in at once, without the wait of a fade.
        if (plugin->OfflineLobby())
            plugin->OfflineLobby()->SetFadeDuration(1);
        backend->OpenLogin();
    }
}
