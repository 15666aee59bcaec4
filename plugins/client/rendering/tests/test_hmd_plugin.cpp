// The head-mounted display output inside the client plug-in: made by
// Initialize with the shell's notices (the availability notice of a
// simulated display), handed to the settings page, which offers the option,
// and shut down with the kit's objects when the plug-in ends.
#include "TestSupport.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikOculusManager.h"
#include "TravikPlugin.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"

#include "HmdSimulation.h"

#include <QPushButton>
#include <QtTest>

class TestHmdPlugin : public QObject
{
    Q_OBJECT
private slots:
    void madeAndEndedByThePlugin()
    {
        OVR::Simulation::Setup setup;
        setup.display = true;
        setup.info = OVR::Simulation::TypicalDisplay();
        setup.sensor = true;
        OVR::Simulation::Configure(setup);
        TravikPlugin* plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        TravikOculusManager* manager = plugin->OculusManager();
        QVERIFY(manager);
        QVERIFY(manager->HasDevice() && manager->HasSensorFusion());

        // The notice of the display, one second after the start.
        QTRY_COMPARE_WITH_TIMEOUT(plugin->Notifications()->Notifications().size(), 1, 10000);
        QVERIFY(plugin->Notifications()->Notifications().first()->Message().contains("Oculus Rift is available"));

        // The page offers the option and switches this manager.
        TravikSettings* settings = plugin->Settings();
        settings->ToggleSettingsWidget();
        QWidget* page = settings->SettingsWidget()->widget();
        QVERIFY(!page->findChild<QWidget*>("frameOculus")->isHidden());
        page->findChild<QPushButton*>("oculusEnabled")->click();
        QVERIFY(manager->IsEnabled());

        OVR::Simulation::ClearCalls();
        plugin->Uninitialize();
        QVERIFY(!plugin->OculusManager());
        const std::vector<std::string> calls = OVR::Simulation::Calls();
        QVERIFY(!calls.empty());
        QCOMPARE(calls.back(), std::string("System::Destroy"));
        QCOMPARE(OVR::Simulation::LiveObjects(), 0);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestHmdPlugin>(argc, argv);
}

#include "test_hmd_plugin.moc"
