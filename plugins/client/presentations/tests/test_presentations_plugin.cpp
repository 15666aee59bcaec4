// Presentation mode inside the running client plug-in: made twelfth and
// deleted fifteenth, opened by the lobby's and the offline screen's buttons
// and by the core's entry (which closes the settings page first), closed
// when another full-screen view takes over, and refused while the client is
// connected to a real world server (a Darizi process on 127.0.0.1).
#include "Client.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "HostProcess.h"
#include "OrvaniteBackend.h"
#include "PresentationsTestSupport.h"
#include "TestSupport.h"
#include "TravikLobby.h"
#include "TravikMarlune.h"
#include "TravikMenu.h"
#include "TravikOfflineLobby.h"
#include "TravikPlugin.h"
#include "TravikSettings.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>

class TestMarlunePlugin : public QObject
{
    Q_OBJECT
    TravikPlugin* plugin = nullptr;

    TravikMarlune* Mode() const { return plugin->Marlune(); }
    bool Invoke(const char* slot, bool visible)
    {
        return QMetaObject::invokeMethod(plugin, slot, Q_ARG(bool, visible));
    }
    /// Waits for the start view's entry and ends it.
    void WaitShown()
    {
        QVERIFY(Mode()->StartView());
        QTRY_VERIFY(Mode()->IsVisible());
        FinishAnimations(Mode()->StartView());
    }

private slots:
    void initTestCase()
    {
        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        QVERIFY(Mode());
    }

    void madeAmongTheServices()
    {
        QCOMPARE(plugin->CurrentView(), MainView);
        QVERIFY(!Mode()->StartView());
        // Made right after the menu, before every other service with an entry
        // under "Utilities": a group lists its entries newest first.
        const QList<QAction*> entries = plugin->Menu()->SessionMenu()->actions();
        QAction* entry = plugin->Menu()->Action("Orvanite Marlune");
        QCOMPARE(entry, Mode()->MenuAction());
        QAction* cache = plugin->Menu()->Action("Clear Asset Cache");
        QVERIFY(cache);
        QVERIFY(entries.indexOf(plugin->Menu()->TitleAction("Utilities")) < entries.indexOf(entry));
        QVERIFY(entries.indexOf(entry) > entries.indexOf(cache));
        QAction* settingsEntry = plugin->Menu()->Action("Settings");
        QVERIFY(settingsEntry && entries.indexOf(entry) > entries.indexOf(settingsEntry));
    }

    void buttonsOpenIt_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("the lobby's") << "lobby";
        QTest::newRow("the offline screen's") << "offline";
    }
    void buttonsOpenIt()
    {
        QFETCH(QString, button);
        FreshHome home;
        if (button == "lobby")
            plugin->Lobby()->Form().buttonMarlune->click();
        else
            QTest::mousePress(plugin->OfflineLobby()->MarluneButton(), Qt::LeftButton);
        QVERIFY(Mode()->StartView());
        QCOMPARE(plugin->CurrentView(), MarluneView);
        WaitShown();
        // The core's main view closes it without the lobby's Show.
        QVERIFY(QMetaObject::invokeMethod(plugin, "RestoreMainView"));
        QVERIFY(!Mode()->StartView());
        QCOMPARE(plugin->CurrentView(), MainView);
    }

    void otherViewsTakeOver()
    {
        FreshHome home;
        TravikSettings* settings = plugin->Settings();
        QVERIFY(Invoke("SetSettingsVisible", true));
        QTRY_VERIFY(settings->IsVisible());
        QCOMPARE(plugin->CurrentView(), SettingsView);

        // The core's entry closes the settings page first.
        QVERIFY(Invoke("SetMarluneVisible", true));
        QVERIFY(!settings->IsVisible());
        QVERIFY(Mode()->StartView());
        QCOMPARE(plugin->CurrentView(), MarluneView);
        WaitShown();
        // Asking again while it shows changes nothing.
        QVERIFY(Invoke("SetMarluneVisible", true));
        QVERIFY(Mode()->StartView());

        // The settings page closes it with Close(false).
        QVERIFY(Invoke("SetSettingsVisible", true));
        QVERIFY(!Mode()->StartView());
        QCOMPARE(Mode()->MenuAction()->text(), QString("Orvanite Marlune"));
        QTRY_VERIFY(settings->IsVisible());
        QCOMPARE(plugin->CurrentView(), SettingsView);
        QVERIFY(Invoke("SetSettingsVisible", false));
        QTRY_VERIFY(!settings->IsVisible());

        // And SetMarluneVisible(false) closes it too.
        QVERIFY(Invoke("SetMarluneVisible", true));
        WaitShown();
        QVERIFY(Invoke("SetMarluneVisible", false));
        QVERIFY(!Mode()->StartView());
    }

    void refusedWhileConnected()
    {
        FreshHome home;
        HostProcess server;
        server.Start({"--config", "server.json", "--server", "--headless", "--port", "0"});
        const QString port = server.WaitFor("Server started on UDP port (\\d+)", 20000);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        DariziLogic::Client* client = plugin->GetDariziClient();
        QVERIFY(client);
        client->Login("127.0.0.1", quint16(port.toUInt()), "tester", QString(), "udp");
        QTRY_VERIFY_WITH_TIMEOUT(plugin->IsConnectedToServer(), 20000);

        const TravikView before = plugin->CurrentView();
        QVERIFY(Invoke("SetMarluneVisible", true));
        QCOMPARE(Mode()->lastSplash_, QString("Cannot start Marlune while connected to a online world, disconnect first."));
        QVERIFY(!Mode()->StartView() && !Mode()->ControlsBar());
        QCOMPARE(plugin->CurrentView(), before);
        QVERIFY(QDir(home.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{"Documents"});
        QVERIFY(QDir(home.Path() + "/Documents").isEmpty());
        // The refusal is a splash dialog; the user closes it.
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* b = qobject_cast<QMessageBox*>(w))
                if (b->isVisible() && b->text().contains("Cannot start Marlune"))
                    box = b;
        QVERIFY(box);
        box->close();

        client->Logout();
        QTRY_VERIFY_WITH_TIMEOUT(!plugin->IsConnectedToServer(), 10000);
        server.Stop();
    }

    void deletedFifteenth()
    {
        QStringList order;
        const QList<QPair<QString, QObject*>> watched{{"TravikSettings", plugin->Settings()},
                                                      {"TravikMarlune", Mode()},
                                                      {"TravikReporter", plugin->Reporter()}};
        for (const auto& service : watched)
        {
            const QString name = service.first;
            connect(service.second, &QObject::destroyed, [&order, name]() { order << name; });
        }
        // Open while the plug-in ends: its views go with it.
        FreshHome home;
        QVERIFY(Invoke("SetMarluneVisible", true));
        QPointer<HalvorsoftSlideManagerWidget> view(Mode()->StartView());
        plugin->Uninitialize();
        QCOMPARE(order, (QStringList{"TravikSettings", "TravikMarlune", "TravikReporter"}));
        QVERIFY(!plugin->Marlune());
        QVERIFY(!view);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestMarlunePlugin>(argc, argv);
}

#include "test_presentations_plugin.moc"
