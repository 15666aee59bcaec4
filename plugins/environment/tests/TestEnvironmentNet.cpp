// A world server started with server.json (a real Darizi process on
// loopback) holds a scene with a sky and a cloud layer; this headless client
// joins it, receives both with their attributes, edits the sky and makes a
// second one, and a second login receives the edits from the server. A
// counting kit allocator shows that no kit object is made on the way.
#include "RenderTestSupport.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_OrvaniteCloudLayer.h"
#include "EC_OrvaniteSky.h"
#include "EC_OrvaniteWater.h"
#include "Entity.h"
#include "HostProcess.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include "SilverLining.h"

namespace
{
    class CountingAllocator : public SilverLining::Allocator
    {
    public:
        int allocations = 0;
        void* alloc(size_t bytes) override
        {
            ++allocations;
            return SilverLining::Allocator::alloc(bytes);
        }
    };
}

class TestEnvironmentNet : public QObject
{
    Q_OBJECT
    CountingAllocator counting_;
    std::unique_ptr<RenderTestFramework> t_;
    HostProcess server_;
    QString port_;

    DariziLogic::Client* Client() const { return t_->fw->GetModule<DariziLogic::DariziLogicModule>()->GetClient(); }
    EntityPtr Named(const QString& name) const
    {
        ScenePtr scene = Client()->GetScene();
        return scene ? scene->EntityByName(name) : EntityPtr();
    }
    bool Join(const std::function<bool()>& arrived)
    {
        Client()->Login("127.0.0.1", quint16(port_.toUInt()), "alice", QString(), "udp");
        return PumpFramesUntil(t_->fw.get(), [&]() { return Client()->IsConnected() && arrived(); }, 20000);
    }
    bool Leave()
    {
        Client()->Logout();
        return PumpFramesUntil(t_->fw.get(), [this]() { return !Client()->IsConnected(); });
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        SilverLining::Allocator::SetAllocator(&counting_);
        const QString scene = qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/sky.txml";
        // Every user may build, as the edits below do.
        const QString levels = qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/everyone-builds.json";
        server_.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene,
                       "--worldServerConfig", levels});
        port_ = server_.WaitFor("Server started on UDP port (\\d+)", 20000);
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));
        t_.reset(new RenderTestFramework(true));
        QVERIFY(t_->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"));
        t_->fw->InitializeModules();
    }
    void cleanupTestCase()
    {
        if (t_ && Client()->IsConnected())
            Client()->Logout();
        t_.reset();
        server_.Stop();
        SilverLining::Allocator::SetAllocator(nullptr);
    }

    void skyReplicatesWithoutTheKit()
    {
        QVERIFY(!server_.output.contains("not found"));
        QVERIFY2(Join([this]() {
            EntityPtr e = Named("TravikEnvironment");
            return e && e->Component<EC_OrvaniteSky>() && e->Component<EC_OrvaniteCloudLayer>() &&
                   e->Component<EC_OrvaniteWater>();
        }), qPrintable(server_.output));
        EntityPtr e = Named("TravikEnvironment");
        auto sky = e->Component<EC_OrvaniteSky>();
        auto layer = e->Component<EC_OrvaniteCloudLayer>();
        QCOMPARE(sky->cloudCoverage.Get(), 3u);
        QCOMPARE(sky->timeMode.Get(), 1u);
        QCOMPARE(sky->time.Get(), 17.5f);
        QCOMPARE(sky->date.Get(), QString("24/12/2015"));
        QCOMPARE(layer->cloudType.Get(), 4u);
        QCOMPARE(layer->altitude.Get(), 1800.f);
        QVERIFY(!sky->Atmosphere());
        QCOMPARE(layer->LayerId(), -1);
        auto water = e->Component<EC_OrvaniteWater>();
        QCOMPARE(water->seaLevel.Get(), -1.f);
        QVERIFY(water->reflectionsEnabled.Get());
        QVERIFY(!water->State().environment);  // headless: no kit object

        // Edits of this client, and a second sky it makes (in the same frame,
        // so the server's id for the new entity says it has them all), reach
        // the server.
        QSignalSpy acked(Client()->GetScene().get(), &Scene::EntityIdChanged);
        sky->time.Set(9.25f);
        sky->cloudCoverage.Set(6);
        layer->density.Set(0.2f);
        water->beaufortScale.Set(9);
        water->waterColor.Set(Color(0.1f, 0.3f, 0.5f, 1.f));
        EntityPtr second = Client()->GetScene()->CreateEntity();
        second->SetName("SecondSky");
        auto other = t_->fw->Scene()->CreateComponent<EC_OrvaniteSky>(Client()->GetScene().get());
        other->windSpeed.Set(12.f, AttributeChange::Disconnected);
        other->gamma.Set(2.2f, AttributeChange::Disconnected);
        second->AddComponent(other);
        QVERIFY2(PumpFramesUntil(t_->fw.get(), [&]() { return acked.count() > 0; }, 20000), qPrintable(server_.output));
        QVERIFY(Leave());

        QVERIFY2(Join([this]() {
            EntityPtr s = Named("SecondSky"), env = Named("TravikEnvironment");
            return s && s->Component<EC_OrvaniteSky>() && s->Component<EC_OrvaniteSky>()->gamma.Get() == 2.2f && env &&
                   env->Component<EC_OrvaniteSky>() && env->Component<EC_OrvaniteSky>()->time.Get() == 9.25f &&
                   env->Component<EC_OrvaniteCloudLayer>() &&
                   env->Component<EC_OrvaniteCloudLayer>()->density.Get() == 0.2f &&
                   env->Component<EC_OrvaniteWater>() && env->Component<EC_OrvaniteWater>()->beaufortScale.Get() == 9u;
        }), qPrintable(server_.output));
        QCOMPARE(Named("TravikEnvironment")->Component<EC_OrvaniteSky>()->cloudCoverage.Get(), 6u);
        QCOMPARE(Named("SecondSky")->Component<EC_OrvaniteSky>()->windSpeed.Get(), 12.f);
        QCOMPARE(Named("TravikEnvironment")->Component<EC_OrvaniteWater>()->waterColor.Get(), Color(0.1f, 0.3f, 0.5f, 1.f));
        QCOMPARE(counting_.allocations, 0);
        // The allocator in force is the one the plug-in's kit uses.
        delete new SilverLining::WindVolume;
        QCOMPARE(counting_.allocations, 1);
    }
};

QTEST_GUILESS_MAIN(TestEnvironmentNet)
#include "TestEnvironmentNet.moc"
