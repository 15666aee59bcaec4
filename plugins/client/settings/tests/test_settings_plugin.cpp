// The settings inside the running client plug-in: made by Initialize, the
// stored settings published once at its end, the page refused while a world
// is connected (a host server on 127.0.0.1), stored when the plug-in ends.
#include "Client.h"
#include "Server.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestTravikSettings : public QObject
{
    Q_OBJECT

    FreshConfig config;
    TravikPlugin* plugin = nullptr;

private slots:
    void madeByThePlugin()
    {
        config.SetClient("numprocessesweb", 3);
        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        QVERIFY(plugin->Settings());
        QVERIFY(plugin->Notifications());
        QVERIFY(!plugin->Settings()->SettingsWidget());
        QCOMPARE(plugin->Settings()->CurrentSettings().numProcessesWeb, 3);
    }

    void refusedWhileConnected()
    {
        TravikSettings* settings = plugin->Settings();
        DariziLogic::Server server(Framework::instance);
        QVERIFY(server.Start(0));
        DariziLogic::Client* client = plugin->GetDariziClient();
        QVERIFY(client);
        QSignalSpy connected(client, SIGNAL(Connected(UserConnectedResponseData*)));
        client->Login("127.0.0.1", server.Port(), "tester", "pw", "udp");
        QVERIFY(connected.count() > 0 || connected.wait(5000));
        QVERIFY(plugin->IsConnectedToServer());

        const QString refusal = "Cannot edit settings while connected to a online world, disconnect first.";
        settings->Open();
        QCOMPARE(settings->lastSplash_, refusal);
        QVERIFY(!settings->SettingsWidget());
        settings->lastSplash_.clear();
        settings->ToggleSettingsWidget();
        QCOMPARE(settings->lastSplash_, refusal);
        QVERIFY(!settings->SettingsWidget());
        QVERIFY(!settings->IsVisible());

        // While connected, a step down of the graphics mode is stored, but
        // the multi-screen keys are left to the room's output.
        config.SetClient("graphicsmode", 2);
        settings->DowngradeGraphicsMode();
        QCOMPARE(config.Client("graphicsmode").toInt(), 3);
        QVERIFY(!config.Cave("enabled").isValid());
        QVERIFY(!settings->IsVisible());

        client->Logout();
        QTRY_VERIFY(!plugin->IsConnectedToServer());
        settings->ToggleSettingsWidget();
        QTRY_VERIFY(settings->IsVisible());
        settings->ToggleSettingsWidget();
        QVERIFY(!settings->IsVisible());
        QCOMPARE(config.Cave("enabled").toBool(), false);
    }

    void storedWhenThePluginEnds()
    {
        plugin->Settings()->ui.spinBoxNumProcessMedia->setValue(12);
        plugin->Uninitialize();
        QVERIFY(!plugin->Settings());
        QCOMPARE(config.Client("numprocessesmedia").toInt(), 12);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikSettings>(argc, argv);
}

#include "test_settings_plugin.moc"
