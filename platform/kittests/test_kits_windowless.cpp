// The kits under the windowless render system: all their logic runs, the GPU
// resources they cannot make are logged once, and nothing is drawn.
#include "HeadlessOgre.h"
#include "SilverLining.h"
#include "Triton.h"

#include <OgreLogManager.h>
#include <OgreRenderQueueListener.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>

#include <QtTest>

namespace
{
    struct LogLines : Ogre::LogListener
    {
        QStringList lines;
        void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                           bool&) override
        {
            lines << QString::fromStdString(message);
        }
        int Count(const QString& start) const
        {
            int n = 0;
            for (const QString& line : lines)
                n += line.startsWith(start) ? 1 : 0;
            return n;
        }
    };

    /// Draws the kits as the environment plug-in's listeners do: sky in
    /// queue 5, ocean in queue 6.
    struct KitListener : Ogre::RenderQueueListener
    {
        SilverLining::Atmosphere* atmosphere = nullptr;
        Triton::Ocean* ocean = nullptr;
        int drawn = 0, calls = 0;
        void renderQueueStarted(Ogre::uint8 queue, const Ogre::String&, bool&) override
        {
            ++calls;
            if (queue == 5)
            {
                drawn += atmosphere->DrawSky(true, false, 0.0, true, true, true);
                drawn += atmosphere->DrawObjects(true, false, false, 0.7f);
            }
            if (queue == 6)
                drawn += ocean->Draw(12.5, true, true, true);
        }
    };
}

class TestKitsWindowless : public QObject
{
    Q_OBJECT

private slots:
    void kitsRunWithoutDrawing();
};

void TestKitsWindowless::kitsRunWithoutDrawing()
{
    LogLines log;
    OgreRenderer::HeadlessOgre ogre(&log);
    Ogre::SceneManager* sm = ogre.Root()->createSceneManager();

    const QByteArray skyFolder = qEnvironmentVariable("SILVERLINING_MEDIA_DIR").toLocal8Bit();
    std::unique_ptr<SilverLining::Atmosphere> atmosphere(new SilverLining::Atmosphere);
    QCOMPARE(atmosphere->Initialize(0, skyFolder.constData(), false, nullptr), 0);
    atmosphere->SetUpVector(0, 1, 0);
    atmosphere->SetRightVector(1, 0, 0);
    SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(SilverLining::STRATUS);
    layer->SetBaseAltitude(2000, true);
    layer->SeedClouds(*atmosphere);
    const int id = atmosphere->GetConditions()->AddCloudLayer(layer);
    QVERIFY(id >= 0);

    const QByteArray seaFolder = qEnvironmentVariable("TRITON_MEDIA_DIR").toLocal8Bit();
    Triton::ResourceLoader loader(seaFolder.constData(), false);
    Triton::Environment env;
    QCOMPARE(env.Initialize(5, 0, &loader, nullptr, false), 0);
    env.SimulateSeaState(5, 0.0);
    std::unique_ptr<Triton::Ocean> ocean(Triton::Ocean::Create(&env, 3, true, false));
    QVERIFY(ocean);

    KitListener listener;
    listener.atmosphere = atmosphere.get();
    listener.ocean = ocean.get();
    sm->addRenderQueueListener(&listener);
    // The windowless render system has no targets to render: the callbacks
    // are called as the scene manager would, for two frames.
    for (int frame = 0; frame < 2; ++frame)
        for (Ogre::uint8 queue : {Ogre::uint8(5), Ogre::uint8(6)})
        {
            bool skip = false;
            listener.renderQueueStarted(queue, "", skip);
        }
    QCOMPARE(listener.calls, 4);
    QCOMPARE(listener.drawn, 0);
    const QString skyRefusal = "SilverLining: cannot make GPU resources, the sky is not drawn: ";
    const QString seaRefusal = "Triton: cannot make GPU resources, the ocean is not drawn: ";
    QCOMPARE(log.Count(skyRefusal), 1);
    QCOMPARE(log.Count(seaRefusal), 1);

    // The logic ran all the same: the ocean took the time over and answers
    // height queries; the sky has its sun.
    QCOMPARE(ocean->GetTime(), 12.5);
    float h = 0;
    Triton::Vector3 n;
    QVERIFY(ocean->GetHeight(Triton::Vector3(0, 50, 0), Triton::Vector3(0, -1, 0), h, n));
    float x, y, z;
    atmosphere->GetSunOrMoonPosition(&x, &y, &z);
    QVERIFY(std::abs(x * x + y * y + z * z - 1.0f) < 1e-4f);

    // A lost and reset device tries once more, and says so once more.
    atmosphere->D3D9DeviceLost();
    ocean->D3D9DeviceLost();
    QVERIFY(!atmosphere->DrawSky(true, false, 0.0, true, true, true));
    QVERIFY(!ocean->Draw(13.0));
    QCOMPARE(log.Count(skyRefusal), 1);
    atmosphere->D3D9DeviceReset();
    ocean->D3D9DeviceReset();
    QVERIFY(!atmosphere->DrawSky(true, false, 0.0, true, true, true));
    QVERIFY(!ocean->Draw(13.0));
    QCOMPARE(log.Count(skyRefusal), 2);
    QCOMPARE(log.Count(seaRefusal), 2);

    sm->removeRenderQueueListener(&listener);
    QVERIFY(atmosphere->GetConditions()->RemoveCloudLayer(id));
    ocean.reset();
    atmosphere.reset();
}

QTEST_GUILESS_MAIN(TestKitsWindowless)
#include "test_kits_windowless.moc"
