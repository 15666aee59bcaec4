// The settings inside the running client plug-in: made by Initialize, the
// stored settings published once at its end (and the interface sounds muted
// through them), the page refused while a world is connected (a host server
// on 127.0.0.1), stored when the plug-in ends.
#include "Client.h"
#include "Server.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikSceneWidget.h"
#include "TravikSettings.h"
#include "TravikSounds.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Qt's hook for watching every signal emission (what QTest's -vs uses),
// declared here as Qt 5.15 exports it.
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject* caller, int signalOrMethodIndex, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signalBegin, slotBegin;
    EndCallback signalEnd, slotEnd;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbacks);

namespace
{
    /// Every SettingsApplied while it lives: the record's sound setting and
    /// whether the plug-in's last service already existed.
    struct SettingsEmissions
    {
        struct Emission
        {
            bool enableSounds;
            int numProcessesWeb;
            bool servicesComplete;
        };
        static SettingsEmissions*& Current()
        {
            static SettingsEmissions* current = nullptr;
            return current;
        }
        static void OnSignal(QObject* caller, int index, void** argv)
        {
            TravikSettings* settings = qobject_cast<TravikSettings*>(caller);
            SettingsEmissions* self = Current();
            if (!settings || !self || index != SignalIndex())
                return;
            const ClientSettings* record = *reinterpret_cast<const ClientSettings* const*>(argv[1]);
            self->emissions << Emission{record->enableSounds, record->numProcessesWeb,
                                        self->plugin->FileSystem() != nullptr && self->plugin->Sounds() != nullptr};
        }

        /// The hook numbers signals only, base classes' first.
        static int SignalIndex()
        {
            const QMetaObject& mo = TravikSettings::staticMetaObject;
            const int method = mo.indexOfSignal("SettingsApplied(const ClientSettings*)");
            int index = 0;
            for (int i = 0; i < method; ++i)
                if (mo.method(i).methodType() == QMetaMethod::Signal)
                    ++index;
            return index;
        }

        explicit SettingsEmissions(TravikPlugin* p) : plugin(p)
        {
            Current() = this;
            callbacks = QSignalSpyCallbackSet{&OnSignal, nullptr, nullptr, nullptr};
            qt_register_signal_spy_callbacks(&callbacks);
        }
        ~SettingsEmissions()
        {
            qt_register_signal_spy_callbacks(nullptr);
            Current() = nullptr;
        }

        TravikPlugin* plugin;
        QSignalSpyCallbackSet callbacks;
        QList<Emission> emissions;
    };
}

class TestTravikSettings : public QObject
{
    Q_OBJECT

    FreshConfig config;
    TravikPlugin* plugin = nullptr;

private slots:
    void madeByThePlugin()
    {
        config.SetClient("numprocessesweb", 3);
        config.SetClient("enablesounds", false);
        plugin = new TravikPlugin();
        {
            SettingsEmissions published(plugin);
            Framework::instance->RegisterModule(plugin);
            Framework::instance->InitializeModules();
            // Once, after the last service was made, with the stored values.
            QCOMPARE(published.emissions.size(), 1);
            QVERIFY(published.emissions[0].servicesComplete);
            QCOMPARE(published.emissions[0].numProcessesWeb, 3);
            QCOMPARE(published.emissions[0].enableSounds, false);
        }
        // The interface sounds follow the settings signal.
        QVERIFY(plugin->Sounds() && plugin->Sounds()->IsMuted());
        config.SetClient("enablesounds", true);
        plugin->Settings()->EmitSettings();
        QVERIFY(!plugin->Sounds()->IsMuted());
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
        plugin->Settings()->ui_.spinBoxNumProcessMedia->setValue(12);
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
