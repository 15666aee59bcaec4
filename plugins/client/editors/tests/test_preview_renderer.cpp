// The preview renderer's logic on the windowless render system (Qt
// offscreen): names, window parameters and the FSAA level, update
// scheduling, node transforms, object and node life, the camera, debug lines,
// and meshes created from references served on 127.0.0.1. With
// "-no-rendering" the host has no rendering module: the renderer is invalid.
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "DebugLines.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "IAssetTransfer.h"
#include "IAsset.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikOgreSceneRenderer.h"

#include <OgreEntity.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <limits>
#include <memory>


namespace
{
Framework* Fw()
{
    return Framework::instance;
}

std::unique_ptr<TravikOgreSceneRenderer> TextureRenderer()
{
    return std::make_unique<TravikOgreSceneRenderer>(Fw(), QSize(64, 64), Ogre::PF_A8R8G8B8);
}

void Frame(float seconds)
{
    emit Fw()->Frame()->Updated(seconds);
}

const QString cMaterialA = "material A\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0 0 1\n  }\n }\n}\n";
}

class TestPreviewRenderer : public QObject
{
    Q_OBJECT

    LoopbackHttpServer http_;
    QTemporaryDir dir_;
    int serial_ = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(http_.Start());
        qRegisterMetaType<AssetPtr>("AssetPtr");
    }

    void names()
    {
        auto a = TextureRenderer();
        auto b = TextureRenderer();
        QVERIFY(a->IsValid() && b->IsValid());
        QVERIFY(a->IsCameraValid());
        QVERIFY(QRegularExpression("^TravikOgreSceneRenderer_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(a->IdPrefix())
                    .hasMatch());
        QVERIFY(a->IdPrefix() != b->IdPrefix());
        QCOMPARE(a->Id(QString()), a->IdPrefix());
        QCOMPARE(a->Id("Camera"), a->IdPrefix() + "_Camera");
        QCOMPARE(QString::fromStdString(a->OgreCamera()->getName()), a->Id("Camera"));
        QCOMPARE(QString::fromStdString(a->SceneManager()->getName()), a->IdPrefix());
        // The windowless render system makes no textures: no target, and a
        // redraw says so.
        QVERIFY(!a->RenderTexture() && !a->RenderTarget() && !a->OgreViewport());
        LogCapture log;
        a->Update();
        QVERIFY(log.Contains("[TravikOgreSceneRenderer]: Update failed to get render target"));
        QVERIFY(a->ToQImage().isNull());
        // Destroying one keeps the other's scene.
        const std::string bScene = b->SceneManager()->getName();
        a.reset();
        QVERIFY(Ogre::Root::getSingleton().hasSceneManager(bScene));
        QVERIFY(b->CreateSceneNode());
    }

    void fsaa_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("level");
        QTest::newRow("x") << QStringList{"x"} << QVariant() << 0;
        QTest::newRow("-2") << QStringList{"-2"} << QVariant(8) << 0;
        QTest::newRow("4 over the setting") << QStringList{"4", "2"} << QVariant(8) << 4;
        QTest::newRow("the setting") << QStringList() << QVariant(2) << 2;
        QTest::newRow("neither") << QStringList() << QVariant() << 0;
        QTest::newRow("empty value") << QStringList{""} << QVariant(8) << 0;
    }
    void fsaa()
    {
        QFETCH(QStringList, option);
        QFETCH(QVariant, setting);
        QFETCH(int, level);
        ConfigAPI* config = Fw()->Config();
        if (setting.isValid())
            config->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "antialias", setting);
        auto options = [option](const QString& name) { return name == "--antialias" ? option : QStringList(); };
        QCOMPARE(int(TravikOgreSceneRenderer::ReadFSAASetting(options, setting.isValid() ? config : nullptr)), level);
    }

    void windowParameters_data()
    {
        QTest::addColumn<QStringList>("args");  // option=value pairs
        QTest::addColumn<QString>("vsyncSetting");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<QStringList>("expected");  // key=value, sorted
        const QStringList fixed = {"externalWindowHandle=77", "macAPI=cocoa", "macAPICocoaUseNSView=true"};
        QTest::newRow("--vsync over the setting")
            << QStringList{"--vsync=0"} << "1" << 0 << 0 << (fixed + QStringList{"left=0", "top=0", "vsync=0"});
        QTest::newRow("the setting") << QStringList() << "1" << 5 << 6
                                     << (fixed + QStringList{"left=5", "top=6", "vsync=1"});
        QTest::newRow("neither, -1 left out") << QStringList() << "" << -1 << -1 << fixed;
        QTest::newRow("frequency and antialias")
            << QStringList{"--vsyncFrequency=60", "--antialias=4"} << "" << -1 << 3
            << (fixed + QStringList{"FSAA=4", "displayFrequency=60", "top=3"});
    }
    void windowParameters()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, vsyncSetting);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(QStringList, expected);
        ConfigAPI* config = Fw()->Config();
        config->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "vsync", vsyncSetting);
        config->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "antialias", "");
        auto options = [args](const QString& name) {
            QStringList values;
            for (const QString& a : args)
                if (a.section('=', 0, 0) == name)
                    values << a.section('=', 1);
            return values;
        };
        QStringList got;
        for (const auto& kv : TravikOgreSceneRenderer::WindowParameters(options, config, 77, left, top))
            got << QString::fromStdString(kv.first + "=" + kv.second);
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    void updates_data()
    {
        QTest::addColumn<int>("milliseconds");  // -1: the seconds column
        QTest::addColumn<float>("seconds");
        QTest::addColumn<float>("frame");
        QTest::addColumn<QList<int>>("redraws");  // after each of six frames
        QTest::newRow("0.5 s, 0.2 s frames") << -1 << 0.5f << 0.2f << QList<int>{0, 0, 1, 1, 1, 2};
        QTest::newRow("300 ms") << 300 << 0.f << 0.2f << QList<int>{0, 1, 1, 2, 2, 3};
        QTest::newRow("1500 ms") << 1500 << 0.f << 0.5f << QList<int>{0, 0, 1, 1, 1, 2};
        QTest::newRow("0 ms: manual") << 0 << 0.f << 0.5f << QList<int>{0, 0, 0, 0, 0, 0};
    }
    void updates()
    {
        QFETCH(int, milliseconds);
        QFETCH(float, seconds);
        QFETCH(float, frame);
        QFETCH(QList<int>, redraws);
        auto r = TextureRenderer();
        LogCapture quiet;
        if (milliseconds < 0)
            r->SetAutoUpdateInterval(seconds);
        else
            r->SetAutoUpdateInterval(milliseconds);
        QList<int> got;
        for (int i = 0; i < 6; ++i)
        {
            Frame(frame);
            got << r->RedrawCount();
        }
        QCOMPARE(got, redraws);
        const int before = r->RedrawCount();
        r->Update();
        QCOMPARE(r->RedrawCount(), before + (r->AutoUpdateInterval() > 0 ? 0 : 1));
        // Back to manual updates.
        r->SetAutoUpdateInterval(0.0f);
        QCOMPARE(r->AutoUpdateInterval(), -1.f);
        const int manual = r->RedrawCount();
        Frame(10.f);
        QCOMPARE(r->RedrawCount(), manual);
        r->Update();
        QCOMPARE(r->RedrawCount(), manual + 1);
    }

    void nodeTransform()
    {
        auto r = TextureRenderer();
        Ogre::SceneNode* node = r->CreateSceneNode();
        QVERIFY(node && node->getParent() == r->SceneManager()->getRootSceneNode());
        const Transform t(float3(1, 2, 3), float3(370, -20, 45), float3(2, 2, 2));
        r->SetNodeTransform(node, t);
        QCOMPARE(r->NodeTransform(node).rot, float3(370, -20, 45));
        QCOMPARE(r->NodeTransform(node).pos, float3(1, 2, 3));
        const Ogre::Quaternion q = node->getOrientation();
        const Quat expected = Quat::FromEulerZYX(DegToRad(45), DegToRad(-20), DegToRad(370));
        QVERIFY(Quat(q.x, q.y, q.z, q.w).Equals(expected, 1e-4f));

        // A non-finite position keeps the position; rotation and scale apply.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        r->SetNodeTransform(node, Transform(float3(nan, 0, 0), float3(10, 0, 0), float3(3, 3, 3)));
        QCOMPARE(r->NodeTransform(node).pos, float3(1, 2, 3));
        QCOMPARE(r->NodeTransform(node).rot, float3(10, 0, 0));
        QCOMPARE(r->NodeTransform(node).scale, float3(3, 3, 3));

        // A node made elsewhere has no cached rotation: one warning, the
        // orientation's angles.
        Ogre::SceneNode* foreign = r->SceneManager()->getRootSceneNode()->createChildSceneNode();
        foreign->setOrientation(Ogre::Quaternion(Ogre::Degree(30), Ogre::Vector3::UNIT_Y));
        LogCapture log;
        const float3 rot = r->NodeTransform(foreign).rot;
        QCOMPARE(log.Count("NodeTransform() Failed to find rotation in degrees from cache"), 1);
        QVERIFY(rot.Equals(float3(0, 30, 0), 1e-3f));
        QVERIFY(r->NodeTransform(nullptr) == Transform());
    }

    void scaleCorrection_data()
    {
        QTest::addColumn<float3>("scale");
        QTest::addColumn<bool>("corrected");
        QTest::newRow("zero") << float3(0, 0, 0) << true;
        QTest::newRow("0.0005") << float3(0.0005f, 0, 0) << true;
        QTest::newRow("0.01") << float3(0.01f, 0, 0) << false;
    }
    void scaleCorrection()
    {
        QFETCH(float3, scale);
        QFETCH(bool, corrected);
        auto r = TextureRenderer();
        Ogre::SceneNode* node = r->CreateSceneNode();
        LogCapture log;
        r->SetNodeTransform(node, Transform(float3::zero, float3::zero, scale));
        QCOMPARE(log.Count("SetNodeTransform scale too close to zero, correcting to 0.0001."), corrected ? 1 : 0);
        QCOMPARE(r->NodeTransform(node).scale, corrected ? float3(0.0001f, 0.0001f, 0.0001f) : scale);
    }

    void destroyObject()
    {
        auto r = TextureRenderer();
        Ogre::Entity* cube = r->CreateMesh(Ogre::SceneManager::PT_CUBE);
        QVERIFY(cube);
        QCOMPARE(cube->getSubEntity(0)->getMaterialName(), std::string("BaseWhite"));
        Ogre::SceneNode* node = cube->getParentSceneNode();
        const std::string nodeName = node->getName();
        QCOMPARE(cube->getName(), nodeName + "_Mesh_Prefab");
        QVERIFY(r->DestroyObject(cube));
        QVERIFY(!r->SceneManager()->hasSceneNode(nodeName));

        // A light on a node the renderer did not make: the node stays.
        Ogre::Light* light = r->CreateLight(Ogre::Light::LT_POINT, Color::Red);
        QCOMPARE(light->getName(), light->getParentSceneNode()->getName() + "_Light");
        QCOMPARE(light->getDiffuseColour(), Ogre::ColourValue::Red);
        const std::string lightNode = light->getParentSceneNode()->getName();
        Ogre::SceneNode* foreign = r->SceneManager()->getRootSceneNode()->createChildSceneNode("foreign");
        QVERIFY(r->AttachObject(light, foreign));
        QVERIFY(!r->AttachObject(nullptr, foreign));
        QVERIFY(r->DestroyObject(light));
        QVERIFY(r->SceneManager()->hasSceneNode("foreign"));
        // Its first node, empty but kept: only destroying an object takes a node.
        QVERIFY(r->SceneManager()->hasSceneNode(lightNode));
        QVERIFY(!r->DestroyObject(nullptr));
    }

    void materials()
    {
        auto r = TextureRenderer();
        AssetPtr mesh = Fw()->Asset()->CreateNewAsset("OgreMesh", "materials-test.mesh");
        QVERIFY(!r->CreateMesh(dynamic_cast<OgreMeshAsset*>(mesh.get())));  // not loaded yet
        QVERIFY(mesh->LoadFromFileInMemory(RenderTest::MakeThreeSubmeshMesh(dir_.filePath("materials.mesh"))));
        Ogre::Entity* entity = r->CreateMesh(dynamic_cast<OgreMeshAsset*>(mesh.get()));
        QVERIFY(entity && entity->getNumSubEntities() == 3);
        QCOMPARE(entity->getName(), entity->getParentSceneNode()->getName() + "_Mesh");
        for (unsigned i = 0; i < 3; ++i)
            QCOMPARE(entity->getSubEntity(i)->getMaterialName(), std::string("BaseWhite"));
        AssetPtr asset = Fw()->Asset()->CreateNewAsset("OgreMaterial", "materials-test.material");
        QVERIFY(asset->LoadFromFileInMemory(cMaterialA.toUtf8()));
        auto* material = dynamic_cast<OgreMaterialAsset*>(asset.get());
        QVERIFY(!r->SetMaterial(entity, material, 3));
        QVERIFY(!r->SetMaterial(nullptr, material, 0));
        QVERIFY(!r->SetMaterial(entity, nullptr, 0));
        QVERIFY(r->SetMaterial(entity, material, 2));
        QCOMPARE(entity->getSubEntity(2)->getMaterialName(), material->OgreMaterialName());
        QVERIFY(r->SetMaterials(entity, {}));
        QVERIFY(!r->SetMaterials(nullptr, {material}));
        QVERIFY(!r->SetMaterials(entity, {material, nullptr}));  // the first is applied all the same
        QCOMPARE(entity->getSubEntity(0)->getMaterialName(), material->OgreMaterialName());
        QVERIFY(r->SetMaterials(entity, {material, material}));
        r.reset();
        Fw()->Asset()->ForgetAsset(mesh, false);
        Fw()->Asset()->ForgetAsset(asset, false);
    }

    void camera()
    {
        auto r = TextureRenderer();
        r->SetCameraTransform(Transform(float3(5, 0, 0), float3::zero, float3::one));
        QVERIFY(!r->CameraFollow());
        QCOMPARE(r->CameraPosition(), float3(5, 0, 0));
        r->SetCameraDistance(-5);
        QVERIFY(r->CameraFollow());
        QCOMPARE(r->CameraDistance(), 0.f);
        r->SetCameraDistance(10);

        // Follow: the first entity's world box centre (1, 2, 3), from +X.
        Ogre::Light* light = r->CreateLight();
        Q_UNUSED(light);
        Ogre::Entity* cube = r->CreateMesh(Ogre::SceneManager::PT_CUBE);
        r->SetNodeTransform(cube->getParentSceneNode(), Transform(float3(1, 2, 3), float3::zero, float3(0.01f, 0.01f, 0.01f)));
        Frame(0.1f);
        QVERIFY2(r->CameraPosition().Equals(float3(11, 2, 3), 1e-3f), qPrintable(r->CameraPosition().ToString()));
        const Ogre::Vector3 dir = r->OgreCamera()->getDerivedDirection();
        QVERIFY(dir.positionEquals(Ogre::Vector3::NEGATIVE_UNIT_X, 1e-3f));

        r->SetCameraLookAt(float3(11, 2, 10));
        QVERIFY(!r->CameraFollow());
        QVERIFY(r->OgreCamera()->getDerivedDirection().positionEquals(Ogre::Vector3::UNIT_Z, 1e-3f));
        Frame(0.1f);  // follow off: the camera stays
        QVERIFY(r->CameraPosition().Equals(float3(11, 2, 3), 1e-3f));
    }

    void debugLines()
    {
        auto r = TextureRenderer();
        r->AddDebugDrawAABB(AABB(float3(0, 0, 0), float3(1, 2, 3)), Color::Red, false);
        QCOMPARE(r->DebugDrawer(false)->LineCount(), 12);
        QCOMPARE(r->DebugDrawer(true)->LineCount(), 0);
        QCOMPARE(r->DebugDrawer(false)->getRenderQueueGroup(), Ogre::uint8(100));
        r->AddDebugDrawLineSegment(LineSegment(float3(0, 0, 0), float3(1, 0, 0)), Color::Green);
        QCOMPARE(r->DebugDrawer(true)->LineCount(), 1);
        // Lines stay after frames.
        Frame(0.1f);
        QCOMPARE(r->DebugDrawer(false)->LineCount(), 12);
    }

    /// A mesh and two materials served here: A loads, B fails.
    void asynchronousMesh()
    {
        const QString folder = QString("/m%1/").arg(++serial_);
        http_.Serve(folder + "three.mesh", RenderTest::MakeThreeSubmeshMesh(dir_.filePath("three.mesh")));
        http_.Serve(folder + "a.material", cMaterialA.toUtf8());
        http_.Serve(folder + "b.material", "gone", 404);
        auto r = TextureRenderer();
        r->CreateMesh(http_.Url(folder + "three.mesh"), {http_.Url(folder + "a.material"), http_.Url(folder + "b.material")},
                      Transform(float3(4, 5, 6), float3::zero, float3::one));
        QCOMPARE(r->PendingCreations().size(), 1);
        QVERIFY(PumpFramesUntil(Fw(), [&r]() { return r->PendingCreations().isEmpty(); }, 30000));
        Ogre::Entity* entity = FirstEntity(*r);
        QVERIFY(entity);
        QCOMPARE(r->NodeTransform(entity->getParentSceneNode()).pos, float3(4, 5, 6));
        QCOMPARE(entity->getSubEntity(0)->getMaterial()->getName(), MaterialName(folder + "a.material"));
        QCOMPARE(entity->getSubEntity(1)->getMaterialName(), std::string("BaseWhite"));
        QCOMPARE(entity->getSubEntity(2)->getMaterialName(), std::string("BaseWhite"));
    }

    /// Two submeshes naming the same material both get it from its one
    /// transfer; a request that cannot start leaves "BaseWhite" and the
    /// creation still completes.
    void sharedMaterial()
    {
        const QString folder = QString("/m%1/").arg(++serial_);
        http_.Serve(folder + "three.mesh", RenderTest::MakeThreeSubmeshMesh(dir_.filePath("three2.mesh")));
        http_.Serve(folder + "a.material", cMaterialA.toUtf8());
        auto r = TextureRenderer();
        const QString a = http_.Url(folder + "a.material");
        r->CreateMesh(http_.Url(folder + "three.mesh"), {a, a, QString()});
        QVERIFY(PumpFramesUntil(Fw(), [&r]() { return r->PendingCreations().isEmpty(); }, 30000));
        Ogre::Entity* entity = FirstEntity(*r);
        QVERIFY(entity);
        QCOMPARE(entity->getSubEntity(0)->getMaterial()->getName(), MaterialName(folder + "a.material"));
        QCOMPARE(entity->getSubEntity(1)->getMaterial()->getName(), MaterialName(folder + "a.material"));
        QCOMPARE(entity->getSubEntity(2)->getMaterialName(), std::string("BaseWhite"));
    }

    /// Two creations answered by one transfer: both listen on it, both complete.
    void sharedTransfer()
    {
        const QString folder = QString("/m%1/").arg(++serial_);
        http_.Serve(folder + "three.mesh", RenderTest::MakeThreeSubmeshMesh(dir_.filePath("three3.mesh")));
        auto r = TextureRenderer();
        r->CreateMesh(http_.Url(folder + "three.mesh"));
        r->CreateMesh(http_.Url(folder + "three.mesh"));
        QCOMPARE(r->PendingCreations().size(), 2);
        AssetTransferPtr transfer = Fw()->Asset()->RequestAsset(http_.Url(folder + "three.mesh"), "OgreMesh");
        QCOMPARE(transfer->property(PendingObjectCreation::cTransferProperty).toStringList().size(), 2);
        QCOMPARE(r->PendingCreation(transfer.get()).size(), 2);
        QVERIFY(PumpFramesUntil(Fw(), [&r]() { return r->PendingCreations().isEmpty(); }, 30000));
        int entities = 0;
        for (auto it = r->SceneManager()->getMovableObjectIterator("Entity"); it.hasMoreElements(); it.moveNext())
            ++entities;
        QCOMPARE(entities, 2);

        // A mesh that fails drops its creation silently.
        r->CreateMesh(http_.Url(folder + "missing.mesh"));
        QVERIFY(PumpFramesUntil(Fw(), [&r]() { return r->PendingCreations().isEmpty(); }, 30000));
    }

    void consoleOptions()
    {
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DARIZI_PLUGIN_DIR");
        env.remove("DARIZI_INSTALL_DIR");
        console.setProcessEnvironment(env);
        console.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/TravikConsole", {"--help"});
        QVERIFY(console.waitForFinished(60000));
        const QString help = QString::fromUtf8(console.readAllStandardOutput());
        QCOMPARE(console.exitCode(), 0);
        for (const char* option : {"\n  --vsync ", "\n  --vsyncFrequency ", "\n  --antialias "})
            QVERIFY2(help.contains(option), qPrintable(help));
    }

private:
    static Ogre::Entity* FirstEntity(TravikOgreSceneRenderer& r)
    {
        auto it = r.SceneManager()->getMovableObjectIterator("Entity");
        return it.hasMoreElements() ? static_cast<Ogre::Entity*>(it.getNext()) : nullptr;
    }
    std::string MaterialName(const QString& path) const
    {
        auto asset = Fw()->Asset()->FindAsset<OgreMaterialAsset>(http_.Url(path));
        return asset ? asset->OgreMaterialName() : std::string("(no asset)");
    }
};

/// A host without the rendering module.
class TestInvalidRenderer : public QObject
{
    Q_OBJECT
private slots:
    void invalid()
    {
        LogCapture log;
        TravikOgreSceneRenderer r(Fw(), QSize(32, 32), Ogre::PF_A8R8G8B8);
        QVERIFY(log.Contains("[TravikOgreSceneRenderer]: Ogre scene initialization failed"));
        QVERIFY(!r.IsValid() && !r.IsCameraValid());
        QVERIFY(!r.SceneManager() && !r.OgreCamera() && !r.OgreViewport() && !r.RenderTarget() && !r.RenderTexture());
        QVERIFY(!r.CreateSceneNode());
        QVERIFY(!r.CreateMesh(Ogre::SceneManager::PT_CUBE));
        QVERIFY(!r.CreateLight());
        QVERIFY(!r.DestroyObject(nullptr));
        QVERIFY(!r.CreateOverlay(float2(10, 10), float2(0, 0)));
        QVERIFY(r.ToQImage().isNull());
        r.SetBackgroundColor(Color::Red);
        r.Resize(QSize(8, 8));
        QVERIFY(!r.RenderTexture());

        TravikOgreSceneRenderer window(Fw(), static_cast<QWidget*>(nullptr));
        QVERIFY(!window.IsValid());
    }
};

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains("-no-rendering"))
    {
        int n = 1;
        return RunWithFramework<TestInvalidRenderer>(n, argv);
    }
    return RunWithRenderingModule<TestPreviewRenderer>(argc, argv);
}

#include "test_preview_renderer.moc"
