// TravikWebBrowser --port PORT --id KEY [--pid PID] [--debug]
// The connection token comes in the environment (TRAVIK_WEBBROWSER_TOKEN).
// Exit code 1 when the program could not start, otherwise 0.
#include "TravikWebBrowser.h"

int main(int argc, char** argv)
{
    TravikWebBrowserApplication::PrepareEnvironment();
    QString profile;
    const int result = HelperChannel::RunProgram<TravikWebBrowserApplication, TravikWebBrowser>(
        argc, argv, [&profile](TravikWebBrowser& browser) { profile = browser.ProfileFolder(); });
    // The engine writes into its profile until it has shut down with the
    // application: the folder goes after that.
    TravikWebBrowser::RemoveProfile(profile);
    return result;
}
