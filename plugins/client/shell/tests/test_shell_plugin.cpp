// The plug-in's shell services: created by Initialize, the taskbar only
// while the host client is connected, all gone after Uninitialize.
#include "Client.h"
#include "ShellTestSupport.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikSounds.h"
#include "TravikTaskbar.h"

#include <QAction>
#include <QMenu>

class TestShellPlugin : public QObject
{
    Q_OBJECT

private slots:
    void servicesAndTaskbarLifetime()
    {
        ShellTestFramework t;
        TravikPlugin* plugin = t.plugin;
        t.fw->InitializeModules();
        QVERIFY(plugin->Sounds() && plugin->Notifications() && plugin->Menu());
        QVERIFY(plugin->Menu()->SessionMenu());
        QCOMPARE(plugin->property("menu").value<QObject*>(), static_cast<QObject*>(plugin->Menu()));
        QVERIFY(!plugin->Taskbar());

        DariziLogic::Client* client = plugin->GetDariziClient();
        QVERIFY(client);
        emit client->Connected(nullptr);
        TravikTaskbar* taskbar = plugin->Taskbar();
        QVERIFY(taskbar);
        plugin->Hide();  // the loading screen ends: the taskbar shows
        QVERIFY(taskbar->isVisible());
        QCOMPARE(taskbar->scene(), t.Scene());
        emit client->Connected(nullptr);
        QCOMPARE(plugin->Taskbar(), taskbar);  // one taskbar per connection

        // Taskbar actions are listed under "Applications" while they live
        // (the storage's own entry among them).
        const int services = plugin->Menu()->ApplicationMenuActionCount();
        taskbar->AddAction("Other", taskbar);
        QCOMPARE(plugin->Menu()->ApplicationMenuActionCount(), services + 1);
        QVERIFY(plugin->Menu()->ApplicationMenu()->isEnabled());

        emit client->Disconnected();
        QVERIFY(!plugin->Taskbar());
        QCOMPARE(plugin->Menu()->ApplicationMenuActionCount(), 0);
        QVERIFY(!plugin->Menu()->ApplicationMenu()->isEnabled());

        emit client->Connected(nullptr);
        QVERIFY(plugin->Taskbar());
        QPointer<TravikTaskbar> last(plugin->Taskbar());
        plugin->Uninitialize();
        QVERIFY(last.isNull());
        QVERIFY(!plugin->Taskbar() && !plugin->Sounds() && !plugin->Notifications() && !plugin->Menu());
    }
};

QTEST_MAIN(TestShellPlugin)
#include "test_shell_plugin.moc"
