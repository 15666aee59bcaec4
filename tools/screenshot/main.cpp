// Starts the client's shell in a host with a display, opens a notification,
// a splash dialog, the taskbar and the "Session" menu, and writes what the
// screen shows to the PNG file named on the command line. Meant for a
// virtual X display (see screenshot.sh).
#include "Framework.h"
#include "TravikMenu.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: travik_screenshot <output.png>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    char* hostArgv[] = {argv[0], nullptr};
    Framework fw(1, hostArgv);
    if (fw.IsHeadless() || !fw.Ui())
    {
        std::fprintf(stderr, "travik_screenshot: needs a display (run it through screenshot.sh)\n");
        return 1;
    }

    TravikPlugin* plugin = new TravikPlugin();
    fw.RegisterModule(plugin);
    fw.InitializeModules();
    if (!plugin->Menu() || !plugin->Notifications())
    {
        std::fprintf(stderr, "travik_screenshot: the client plug-in did not start\n");
        return 1;
    }

    UiMainWindow* window = fw.Ui()->MainWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->setGeometry(screen);
    window->show();

    // Entries the other services put into the menu at their start-up.
    TravikMenu* menu = plugin->Menu();
    for (const char* text : {"Direct Login", "Edit Profile", "Disconnect"})
        menu->AddAction(new QAction(text, menu), "Session");
    for (const char* text : {"Settings", "Clear Asset Cache", "Check Updates"})
        menu->AddAction(new QAction(text, menu), "Utilities");

    // Inside a world: the taskbar with a few tools and a download running.
    plugin->AddTaskbar();
    TravikTaskbar* taskbar = plugin->Taskbar();
    taskbar->AddAction(QIcon(":/images/icon-copy-32x32.png"), "Storage", taskbar);
    taskbar->AddAction("Build", taskbar);
    taskbar->AddAction(QIcon(":/images/icon-questionmark.png"), "Help", taskbar);
    taskbar->StartLoadAnimation("Loading 12 assets");

    TravikNotificationWidget* notice = plugin->Notifications()->ShowNotification(
        "Welcome to the demo world. Press Ctrl+B to start building.", ":/images/logo-orvanite.png");
    notice->AddCheckBox("Do not show again");
    notice->AddButton(true, "OK");

    QTimer::singleShot(300, [&]() {
        plugin->Notifications()->ShowSplashDialog("The world server asks to reload the scene.\nReload now?",
                                                  ":/images/icon-questionmark.png",
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    });
    QTimer::singleShot(900, [&]() {
        QMenuBar* bar = window->menuBar();
        for (QAction* a : bar->actions())
            if (a->menu() == menu->SessionMenu())
            {
                const QRect r = bar->actionGeometry(a);
                menu->SessionMenu()->popup(bar->mapToGlobal(r.bottomLeft()));
            }
    });
    QTimer::singleShot(1800, [&]() {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        const bool saved = shot.save(output, "PNG");
        std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(output), shot.width(),
                    shot.height());
        fw.SetExitCode(saved ? 0 : 1);
        menu->SessionMenu()->hide();
        fw.Exit();
    });
    return fw.Go();
}
