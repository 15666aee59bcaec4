// The rendering preparation on the windowless render system: the resource
// group "Orvanite" and its locations, the persistent materials, the stage
// lines of the debug log.
#include "ConfigAPI.h"
#include "OgreMaterialAsset.h"
#include "RenderingTestSupport.h"
#include "TestSupport.h"

#include <OgreHighLevelGpuProgramManager.h>
#include <OgreMaterialManager.h>
#include <OgreResourceGroupManager.h>

#include <QElapsedTimer>
#include <functional>
#include <QRegularExpression>

using namespace RenderingTest;

namespace
{
    const QString defaultRef = "Ogre Media:OrvaniteEmptyMaterial.material";
    const QString errorRef = "Ogre Media:OrvaniteErrorMaterial.material";

    // Returns the archive names in the order Ogre lists them, so a comparison with a list checks
    // the order of the locations too. Ogre throws for a group that does not exist, so call this
    // only after a run that has created the group.
    QStringList GroupLocations()
    {
        QStringList names;
        for (const Ogre::ResourceGroupManager::ResourceLocation& l :
             Ogre::ResourceGroupManager::getSingleton().getResourceLocationList("Orvanite"))
            names << QString::fromStdString(l.archive->getName());
        return names;
    }

    std::string OgreNameOf(AssetAPI* assets, const QString& ref)
    {
        const OgreMaterialAssetPtr m = assets->FindAsset<OgreMaterialAsset>(ref);
        return m ? m->OgreMaterialName() : std::string();
    }
}

// Each test builds its own Prepared, calls the plug-in's steps by hand and judges the result by
// the captured log, Ogre's singletons and the renderer's static material names. The static names
// and the state of the log channel outlive a test, which is why init() sets both again.
class TestRenderingPreparation : public QObject
{
    Q_OBJECT

    /// The client's media in an installation folder, a framework on it and
    /// a plug-in on the framework (not initialised: the tests run its steps).
    struct Prepared
    {
        explicit Prepared(bool withOrvanite = true, bool headless = false,
                          const std::function<void(Framework*)>& before = nullptr)
            : install(withOrvanite), t(headless, before)
        {
            plugin.framework_ = t.fw.get();
        }
        // The order of the members matters: the folder exists before the framework is built, and
        // on destruction the plug-in goes first, while the framework it points to is still alive.
        Installation install;
        RenderTestFramework t;
        TravikPlugin plugin;
    };

private slots:
    // Qt Test calls this before every test function and every data row. stageLinesAtDebugLevel
    // leaves the Debug channel off, and without the reset a material name from an earlier test
    // could satisfy the waits for a non-empty name.
    void init()
    {
        SetLogChannelEnabled(LogChannel::Debug, true);
        ResetMaterialNames();
    }

    void locationsFollowShadowQuality_data()
    {
        QTest::addColumn<QVariant>("quality");
        QTest::addColumn<QString>("shadows");
        QTest::newRow("absent") << QVariant() << "scripts/shadows_off";
        QTest::newRow("0") << QVariant(0) << "scripts/shadows_off";
        QTest::newRow("1") << QVariant(1) << "scripts/shadows_low";
        QTest::newRow("2") << QVariant(2) << "scripts/shadows_high";
        // A number outside 0 to 2 falls back to the low quality folder, the same as 1, and not to
        // the nearest end of the range.
        QTest::newRow("7") << QVariant(7) << "scripts/shadows_low";
    }
    void locationsFollowShadowQuality()
    {
        QFETCH(QVariant, quality);
        QFETCH(QString, shadows);
        Prepared p(true, false, [&](Framework* fw) {
            if (quality.isValid())
                fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", quality);
        });
        QVERIFY(p.t.Renderer() && p.t.Renderer()->OgreRoot());
        // Defined only in the materials folder, which is added last.
        p.install.Write("orvanite/materials/fixture.material",
                        "material fixture/OnlyInMaterials\n{\n technique\n {\n  pass\n  {\n  }\n }\n}\n");
        LogCapture log;
        p.plugin.InitializeRendering();

        const QString root = p.install.Root();
        // The shadow folder comes sixth of seven, after the general scripts and before the
        // materials. For quality 2 that entry is the root followed by /scripts/shadows_high, and
        // the other two shadow folders must not appear at all.
        QCOMPARE(GroupLocations(), QStringList({root, root + "/meshes", root + "/textures", root + "/programs",
                                                root + "/scripts", root + "/" + shadows, root + "/materials"}));
        Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
        QVERIFY(materials.resourceExists("fixture/OnlyInMaterials", "Orvanite"));
        QVERIFY(materials.resourceExists("orvanite/Basic", "Orvanite"));
        // Only the chosen shadow folder's scripts.
        QVERIFY(materials.resourceExists("orvanite/ShadowCaster", "Orvanite"));
        QVERIFY(!log.Contains("Error"));

        // A second run adds nothing and parses nothing twice.
        p.plugin.InitializeRendering();
        QCOMPARE(GroupLocations().size(), 7);
        QVERIFY(!log.Contains("Error"));
    }

    // Without the media root no group is created, but the run is not aborted: the instancing stage
    // still logs its line and the persistent materials are still requested.
    void missingRootPreparesNoGroup()
    {
        Prepared p(false);
        LogCapture log;
        p.plugin.InitializeRendering();

        // A warning about a subfolder would contain the same text, because its path begins with
        // the root. One match therefore also means that the subfolders are not reported one by
        // one.
        QCOMPARE(log.Count("Warning: [Travik]: Orvanite resource location does not exist: " + p.install.Root()), 1);
        QVERIFY(!Ogre::ResourceGroupManager::getSingleton().resourceGroupExists("Orvanite"));
        QVERIFY(!log.Contains("Orvanite material location added"));
        QVERIFY(log.Contains("Orvanite instanced shaders generated"));
        // The persistent materials come all the same.
        QTRY_COMPARE(OgreRenderer::Renderer::DefaultMaterialName, OgreNameOf(p.t.Assets(), defaultRef));
    }

    void stageLinesAtDebugLevel()
    {
        Prepared p;
        LogCapture log;
        p.plugin.InitializeRendering();

        const QStringList stages = {"Orvanite media locations added", "Orvanite shaders generated",
                                    "Orvanite instanced shaders generated", "Orvanite material location added"};
        int previous = -1;
        for (const QString& stage : stages)
        {
            // The anchors make the expression cover the whole log line, and the time must have
            // exactly four decimals: "0.0312 msec" matches, "0.031 msec" does not.
            const QRegularExpression line("^Debug: \\[Travik\\]: " + stage + " in \\d+\\.\\d{4} msec$");
            QCOMPARE(log.lines.filter(line).size(), 1);
            const int at = log.lines.indexOf(line);
            QVERIFY2(at > previous, qPrintable(stage));
            previous = at;
        }
        // The windowless render system compiles no GLSL: one warning naming
        // it, and no generated program is registered.
        QCOMPARE(log.Count("Warning: [TravikGPUProgramGenerator]: The render system Headless Rendering Subsystem "
                           "compiles no GLSL: no shader programs are generated."),
                 1);
        Ogre::ResourceManager::ResourceMapIterator programs =
            Ogre::HighLevelGpuProgramManager::getSingleton().getResourceIterator();
        while (programs.hasMoreElements())
        {
            const QString name = QString::fromStdString(programs.getNext()->getName());
            QVERIFY2(!name.startsWith("orvanite/Diffuse") && !name.startsWith("orvanite/WeightedDiffuse"),
                     qPrintable(name));
        }

        // Not at the default log level.
        SetLogChannelEnabled(LogChannel::Debug, false);
        // A capture of its own, because log already holds the stage lines of the first run. With
        // the Debug channel off, the second run must leave no line naming Orvanite at any level.
        LogCapture quiet;
        p.plugin.InitializeRendering();
        QVERIFY(!quiet.Contains("Orvanite"));
    }

    // The media folder is installed here, so the silence comes from headless mode and not from
    // missing files. LoadPersistentMedia is also called directly, so it has to do nothing on its
    // own account too.
    void headlessPreparesNothing()
    {
        Prepared p(true, true);
        LogCapture log;
        p.plugin.InitializeRendering();
        p.plugin.LoadPersistentMedia();
        QVERIFY(!log.Contains("Orvanite"));
        QVERIFY(!log.Contains("[Travik]"));
        QVERIFY(OgreRenderer::Renderer::DefaultMaterialName.empty());
    }

    void persistentMaterialsFollowTheirAssets()
    {
        Prepared p;
        LogCapture log;
        p.plugin.InitializeRendering();

        // Not loaded yet: requested, the names follow their arrival.
        QTRY_VERIFY(!OgreRenderer::Renderer::DefaultMaterialName.empty());
        QTRY_VERIFY(!OgreRenderer::Renderer::ErrorMaterialName.empty());
        const std::string defaultName = OgreNameOf(p.t.Assets(), defaultRef);
        const std::string errorName = OgreNameOf(p.t.Assets(), errorRef);
        // Rules out the empty result of a failed lookup and two refs leading to one material.
        // Otherwise the comparisons below could hold without proving that each name follows its
        // own asset.
        QVERIFY(!defaultName.empty() && defaultName != errorName);
        QCOMPARE(OgreRenderer::Renderer::DefaultMaterialName, defaultName);
        QCOMPARE(OgreRenderer::Renderer::ErrorMaterialName, errorName);
        QVERIFY(Ogre::MaterialManager::getSingleton().getByName(defaultName));
        QVERIFY(log.Contains("Debug: [Travik]: Setting Renderer default material to '" + QString::fromStdString(defaultName) + "'"));
        QCOMPARE(log.Count("Debug: [Travik]: Setting Renderer error material to '" + QString::fromStdString(errorName) + "'"), 1);

        // Found loaded: set at once.
        ResetMaterialNames();
        p.plugin.LoadPersistentMedia();
        // No events are processed between the call and these checks, so the names have to be set
        // inside LoadPersistentMedia and not by a later transfer signal.
        QCOMPARE(OgreRenderer::Renderer::DefaultMaterialName, defaultName);
        QCOMPARE(OgreRenderer::Renderer::ErrorMaterialName, errorName);
    }

    void unloadsWithinTheWaitReloadOnce()
    {
        Prepared p;
        // The timer is set up here because Prepared does not initialise the plug-in. Single shot
        // makes one wait end in one reload; a repeating timer would go on firing every 300 ms.
        p.plugin.persistentMediaTimer_.setSingleShot(true);
        connect(&p.plugin.persistentMediaTimer_, SIGNAL(timeout()), &p.plugin, SLOT(LoadPersistentMedia()));
        p.plugin.persistentMediaReloadMsec_ = 300;
        p.plugin.InitializeRendering();
        QTRY_VERIFY(!OgreRenderer::Renderer::DefaultMaterialName.empty());
        const std::string defaultName = OgreRenderer::Renderer::DefaultMaterialName;
        QSignalSpy reloads(&p.plugin.persistentMediaTimer_, &QTimer::timeout);

        // Unloaded: the name is empty ("BaseWhite" stands in) until the reload.
        const OgreMaterialAssetPtr material = p.t.Assets()->FindAsset<OgreMaterialAsset>(defaultRef);
        QVERIFY(material);
        QElapsedTimer sinceFirst;
        // The checks that follow run without the event loop, so the name has to be emptied and the
        // wait started within Unload itself. The stopwatch starts after the call and so reads
        // slightly less than the time since the wait began.
        material->Unload();
        sinceFirst.start();
        QVERIFY(OgreRenderer::Renderer::DefaultMaterialName.empty());
        QCOMPARE(OgreRenderer::Renderer::MaterialOrBaseWhite(OgreRenderer::Renderer::DefaultMaterialName),
                 std::string("BaseWhite"));
        QVERIFY(!OgreRenderer::Renderer::ErrorMaterialName.empty());
        QVERIFY(p.plugin.persistentMediaTimer_.isActive());

        // Back, and unloaded again when half the wait is over: the wait starts again.
        QVERIFY(material->LoadFromFile(material->DiskSource()));
        QVERIFY(material->IsLoaded());
        QTRY_VERIFY(p.plugin.persistentMediaTimer_.remainingTime() < 150);
        QVERIFY(reloads.isEmpty());
        QElapsedTimer sinceSecond;
        material->Unload();
        sinceSecond.start();
        // The time left was under 150 ms just before, so a value over 200 can come only from a
        // restarted timer.
        QVERIFY(p.plugin.persistentMediaTimer_.remainingTime() > 200);
        QVERIFY(reloads.wait(5000));
        // Timers may be 5 % early.
        QVERIFY(sinceSecond.elapsed() >= 280);
        // The second unload comes at least 150 ms after the first, and a full wait of 300 makes
        // 450. With the second wait allowed to end at 280, the sum is 430. Had the timer not been
        // restarted, it would have fired at about 300.
        QVERIFY(sinceFirst.elapsed() >= 430);
        QCOMPARE(reloads.size(), 1);
        QVERIFY(!p.plugin.persistentMediaTimer_.isActive());
        // The reload requests the unloaded material again and takes it back.
        QTRY_COMPARE(OgreRenderer::Renderer::DefaultMaterialName, defaultName);
        QCOMPARE(reloads.size(), 1);

        // Forgotten (the asset cache cleared): the same.
        p.t.Assets()->ForgetAsset(defaultRef, false);
        QVERIFY(OgreRenderer::Renderer::DefaultMaterialName.empty());
        QVERIFY(reloads.wait(5000));
        QTRY_COMPARE(OgreRenderer::Renderer::DefaultMaterialName, OgreNameOf(p.t.Assets(), defaultRef));
        QCOMPARE(reloads.size(), 2);
    }

    void repeatedLoadsConnectOnce()
    {
        Prepared p;
        LogCapture log;
        // Three runs while both transfers are on the way: each run finds the
        // same transfers and connects to them once.
        for (int i = 0; i < 3; ++i)
            p.plugin.LoadPersistentMedia();
        QTRY_VERIFY(!OgreRenderer::Renderer::DefaultMaterialName.empty() &&
                    !OgreRenderer::Renderer::ErrorMaterialName.empty());
        // Lets events already queued be delivered, so a second or third connection would have
        // logged its line before the count.
        QTest::qWait(0);
        QCOMPARE(log.Count("Setting Renderer error material to"), 1);

        // An unload empties only its own material's name and starts the wait.
        QVERIFY(!p.plugin.persistentMediaTimer_.isActive());
        p.t.Assets()->ForgetAsset(errorRef, false);
        QVERIFY(p.plugin.persistentMediaTimer_.isActive());
        QVERIFY(OgreRenderer::Renderer::ErrorMaterialName.empty());
        QVERIFY(!OgreRenderer::Renderer::DefaultMaterialName.empty());
    }

    void failedMaterialLeavesBaseWhite_data()
    {
        QTest::addColumn<QByteArray>("script");  // empty: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("broken") << QByteArray("material {{{ not a script");
    }
    void failedMaterialLeavesBaseWhite()
    {
        QFETCH(QByteArray, script);
        Prepared p;
        QFile::remove(p.install.Media() + "OrvaniteErrorMaterial.material");
        if (!script.isEmpty())
            p.install.Write("OrvaniteErrorMaterial.material", script);
        p.plugin.InitializeRendering();
        QTRY_VERIFY(!OgreRenderer::Renderer::DefaultMaterialName.empty());
        const AssetTransferPtr again = p.t.Assets()->RequestAsset(errorRef);
        // Waiting for the request to end gives the next check its meaning: an empty name right
        // after the start could just mean that the transfer is still under way.
        QVERIFY(RenderTest::WaitForTransfer(again) != "ok");
        QTest::qWait(0);
        QVERIFY(OgreRenderer::Renderer::ErrorMaterialName.empty());
        QCOMPARE(OgreRenderer::Renderer::MaterialOrBaseWhite(OgreRenderer::Renderer::ErrorMaterialName),
                 std::string("BaseWhite"));
    }
};

QTEST_MAIN(TestRenderingPreparation)
#include "test_rendering.moc"
