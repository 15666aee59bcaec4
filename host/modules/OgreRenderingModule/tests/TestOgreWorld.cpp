// Worlds (the engine side of scenes) under the windowless render system.
#include "RenderTestSupport.h"

#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreRoot.h>
#include <OgreSceneManager.h>

class TestOgreWorld : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void worldPerViewEnabledScene_data();
    void worldPerViewEnabledScene();
    void worldMembersAndRemoval();
    void deviceCreatedOnce();
};

void TestOgreWorld::worldPerViewEnabledScene_data()
{
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("viewEnabled");
    QTest::addColumn<bool>("sceneFirst");  // the scene exists before the module starts
    QTest::addColumn<bool>("world");
    QTest::newRow("view-enabled") << false << true << false << true;
    QTest::newRow("view-enabled, there before the module") << false << true << true << true;
    QTest::newRow("view disabled") << false << false << false << false;
    QTest::newRow("headless process") << true << true << false << false;
    QTest::newRow("headless process, there before the module") << true << true << true << false;
}

void TestOgreWorld::worldPerViewEnabledScene()
{
    QFETCH(bool, headless);
    QFETCH(bool, viewEnabled);
    QFETCH(bool, sceneFirst);
    QFETCH(bool, world);
    ScenePtr scene;
    RenderTestFramework t(headless, [&](Framework* fw) {
        if (sceneFirst)
            scene = fw->Scene()->CreateScene("DariziServer", viewEnabled, true);
    });
    QVERIFY(t.Renderer()->OgreRoot());
    if (!sceneFirst)
        scene = t.fw->Scene()->CreateScene("DariziServer", viewEnabled, true);
    const OgreRenderer::OgreWorldPtr made = scene->Subsystem<OgreRenderer::OgreWorld>();
    QCOMPARE(bool(made), world);
    QCOMPARE(t.Renderer()->ActiveOgreWorld(), made);
    // Only worlds make scene managers.
    QCOMPARE(int(t.Renderer()->OgreRoot()->getSceneManagers().size()), world ? 1 : 0);
    scene.reset();
}

void TestOgreWorld::worldMembersAndRemoval()
{
    RenderTestFramework t;
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    OgreRenderer::OgreWorldPtr world = scene->Subsystem<OgreRenderer::OgreWorld>();
    QVERIFY(world);
    QCOMPARE(world->Renderer(), t.Renderer());
    QCOMPARE(world->ParentScene(), scene.get());
    Ogre::SceneManager* manager = world->OgreSceneManager();
    QVERIFY(manager);
    const Color ambient = OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor();
    QCOMPARE(manager->getAmbientLight(), Ogre::ColourValue(ambient.r, ambient.g, ambient.b, ambient.a));
    const std::string a = world->GenerateUniqueObjectName("EC_Thing"), b = t.Renderer()->GenerateUniqueObjectName("EC_Thing");
    QVERIFY(a != b);
    QVERIFY(QString::fromStdString(a).startsWith("EC_Thing_"));

    // A second scene gets a world of its own.
    ScenePtr other = t.fw->Scene()->CreateScene("Other", true, true);
    QVERIFY(other->Subsystem<OgreRenderer::OgreWorld>());
    QVERIFY(other->Subsystem<OgreRenderer::OgreWorld>() != world);

    const std::string name = manager->getName();
    world.reset();
    QVERIFY(t.fw->Scene()->RemoveScene("World"));
    QVERIFY(!t.Renderer()->OgreRoot()->hasSceneManager(name));
    QVERIFY(!t.Renderer()->WorldOf(scene.get()));
    QCOMPARE(int(t.Renderer()->OgreRoot()->getSceneManagers().size()), 1);
    scene.reset();
    other.reset();
}

void TestOgreWorld::deviceCreatedOnce()
{
    RenderTestFramework t;
    QSignalSpy created(t.Renderer(), &OgreRenderer::Renderer::DeviceCreated);
    t.fw->InitializeModules();
    QVERIFY(created.wait(5000));
    QTest::qWait(20);
    QCOMPARE(created.size(), 1);
}

QTEST_GUILESS_MAIN(TestOgreWorld)
#include "TestOgreWorld.moc"
