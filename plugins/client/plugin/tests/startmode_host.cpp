// A client host for one start mode: the plug-in in a client process with
// the given host arguments. Prints what the start left, once right after
// the modules' start and once after the first login attempt has ended (or
// two seconds):
//   <phase> lobby <0|1> loader <0|1> message <text>
//   <phase> frame <0|1> check-updates <enabled|disabled|missing>
#include "Client.h"
#include "Framework.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikPlugin.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QFrame>
#include <QGraphicsScene>
#include <QMenu>

#include <cstdio>

namespace
{
    // Reads state without changing it, so both phases can be compared line by line.
    void Report(const char* phase, Framework& framework, TravikPlugin* plugin)
    {
        TravikLobby* lobby = plugin->Lobby();
        QString message;
        // The items are searched instead of asking the lobby, so the text is found even for a
        // hidden loader. With no loader in the scene the message stays empty.
        for (QGraphicsItem* item : framework.Ui()->GraphicsScene()->items())
            if (TravikLoaderWidget* loader = dynamic_cast<TravikLoaderWidget*>(item->toGraphicsObject()))
                message = loader->Message();
        // The message comes last because it may contain spaces or be empty.
        std::printf("%s lobby %d loader %d message %s\n", phase, lobby && lobby->isVisible() ? 1 : 0,
                    lobby && lobby->IsLoaderVisible() ? 1 : 0, qPrintable(message));
        // Tells whether such a proxy is in the scene, not whether it is visible.
        bool frame = false;
        for (QGraphicsItem* item : framework.Ui()->GraphicsScene()->items())
            if (QGraphicsProxyWidget* proxy = dynamic_cast<QGraphicsProxyWidget*>(item->toGraphicsObject()))
                if (proxy->widget() && proxy->widget()->objectName() == "parentFrame")
                    frame = true;
        QString updates = "missing";
        for (QAction* action : framework.Ui()->MainWindow()->findChildren<QAction*>())
            if (action->text() == "Check Updates")
                updates = action->isEnabled() ? "enabled" : "disabled";
        // Also looks at actions owned directly by the plug-in. A match here overrides one from the
        // main window, and "missing" remains only if neither search finds the text.
        for (QObject* child : plugin->children())
            if (QAction* action = qobject_cast<QAction*>(child))
                if (action->text() == "Check Updates")
                    updates = action->isEnabled() ? "enabled" : "disabled";
        std::printf("%s frame %d check-updates %s\n", phase, frame ? 1 : 0, qPrintable(updates));
        // Output to a pipe is block buffered; flushing hands over this phase even if the process
        // dies later.
        std::fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    Framework framework(argc, argv);
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteHttpPlugin.so"))
        return 3;
    // Must be registered before InitializeModules, which starts it together with the HTTP plug-in.
    TravikPlugin* plugin = new TravikPlugin();
    framework.RegisterModule(plugin);
    framework.InitializeModules();
    if (!plugin->Lobby())
        return 4;
    Report("start", framework, plugin);
    bool ended = false;
    if (DariziLogic::Client* client = plugin->GetDariziClient())
    {
        // Either signal ends the wait below; a successful login does not, so it runs the full two
        // seconds, as it does without a client.
        QObject::connect(client, &DariziLogic::Client::LoginFailed, [&ended]() { ended = true; });
        QObject::connect(client, &DariziLogic::Client::Disconnected, [&ended]() { ended = true; });
    }
    PumpFramesUntil(&framework, [&ended]() { return ended; }, 2000);
    // The condition is never true, so frames run for 100 ms and reactions to the ended attempt can
    // settle before the second report.
    PumpFramesUntil(&framework, []() { return false; }, 100);
    Report("later", framework, plugin);
    framework.UninitializeModules();
    return 0;
}
