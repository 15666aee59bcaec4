#include "PresentationViews.h"

#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "TravikLobby.h"
#include "TravikMarlune.h"
#include "TravikPlugin.h"

#include <QTimer>

#include <cstdio>

void PresentationViews::Show(TravikPlugin* plugin, bool controls)
{
    QTimer::singleShot(2500, plugin, [plugin, controls]() {
        plugin->Lobby()->Form().buttonMarlune->click();
        TravikMarlune* mode = plugin->Marlune();
        if (!mode || !mode->StartView())
        {
            std::fprintf(stderr, "travik_screenshot: presentation mode did not open\n");
            return;
        }
        if (!controls)
            return;
        // As when an environment has loaded: the lobby and the start view
        // give way, the bar comes up and its start button is pressed.
        QTimer::singleShot(1000, plugin, [plugin, mode]() {
            if (!mode->StartView())
                return;
            mode->StartView()->hide();
            plugin->Hide();
            mode->ShowStart();
            mode->ControlsBar()->Form().startButton->click();
            mode->ControlsBar()->Form().labelSlide->setText("2 of 7");
            mode->ControlsBar()->Form().labelDuration->setText("00:07");
        });
    });
}
